#include "front/tree_diff.h"

#include <algorithm>
#include <cstring>

#include "digest/sha256.h"
#include "front/difference_lines.h"
#include "front/digest_text.h"
#include "front/line_output.h"
#include "front/tree_shape.h"
#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"

namespace {

// The comparison is made three times over the same directories: to count
// the entries on one side only that could be moves, to collect them, and,
// once they are paired, to write the lines.
enum class Pass { Count, Collect, Write };

// An entry on one side only, with a digest that a move could keep.
struct MoveEnd {
  TreeNode* Node;
  bool InB;
  const uint8_t* Shape;  // a directory's: what it holds must be kept too; null for a file
  uint32_t Partner;      // 1 + the index of the end it is paired with; 0: none
  uint32_t Taken;        // on the first B end of a digest: how many of them are paired
};

struct Comparison {
  const WholeTree* A;
  const WholeTree* B;
  Pass Stage;
  MoveEnd* Ends;
  uint32_t EndCount;
  uint32_t NextEnd;
  TreeShapes Shapes;
  uint8_t EmptyDigest[kSha256DigestSize];
  uint64_t LinesWritten;
  DifferenceCounts Counts;
  LineOutput Output;
  OutputForm Form;
  char* Line;  // kMostDifferenceLine bytes
  const TextForm* Shown;
};

const char* PathIn(const WholeTree* tree, const TreeNode* node) {
  return node->Name + tree->PathOffset;
}

bool Unreadable(const TreeNode* node) {
  return node->Kind == NodeKind::File && node->Digest == nullptr;
}

// The side's end of a difference: the node, or none. An empty file adds
// nothing to a fold, but its digest is the empty message's, as sha256sum
// and a listing give it.
DifferenceEnd EndOf(const Comparison* run, const WholeTree* tree, const TreeNode* node) {
  if (node == nullptr) return {nullptr, false, nullptr, false};
  const uint8_t* digest = node->Kind == NodeKind::EmptyFile ? run->EmptyDigest : node->Digest;
  bool mount = node->Kind == NodeKind::MountPoint;
  return {PathIn(tree, node), node->Kind == NodeKind::Directory || mount, digest, mount};
}

// a and b: the entries of the difference in A and in B, where they are.
void WriteLine(Comparison* run, char letter, const TreeNode* a, const TreeNode* b) {
  Difference difference = {letter, EndOf(run, run->A, a), EndOf(run, run->B, b)};
  PutText(&run->Output, run->Line, FormatDifference(difference, run->Form, run->Shown, run->Line));
  CountDifference(letter, &run->Counts);
  ++run->LinesWritten;
}

// An entry whose digest a move could keep: one that adds something.
bool MayHaveMoved(const Comparison* run, const TreeNode* node) {
  return node->Digest != nullptr &&
         std::memcmp(node->Digest, run->EmptyDigest, kSha256DigestSize) != 0;
}

// A checksum file names files alone: a directory that holds none cannot be
// missing from it.
bool UnseenByTheOtherSide(const Comparison* run, const TreeNode* node, bool inB) {
  const WholeTree* other = inB ? run->A : run->B;
  if (!other->FilesOnly) return false;
  return node->Kind == NodeKind::MountPoint ||
         (node->Kind == NodeKind::Directory && !ShapeOf(run->Shapes, node).HoldsFile);
}

void OnlyOnOneSide(Comparison* run, TreeNode* node, bool inB) {
  if (UnseenByTheOtherSide(run, node, inB)) return;
  if (!MayHaveMoved(run, node)) {
    if (run->Stage == Pass::Write)
      WriteLine(run, inB ? 'A' : 'D', inB ? nullptr : node, inB ? node : nullptr);
    return;
  }
  switch (run->Stage) {
    case Pass::Count:
      ++run->EndCount;
      return;
    case Pass::Collect:
      run->Ends[run->NextEnd++] = {
          node, inB,
          node->Kind == NodeKind::Directory ? ShapeOf(run->Shapes, node).Digest : nullptr, 0, 0};
      return;
    case Pass::Write: {
      // The same entries come in the same order as when they were collected.
      const MoveEnd& end = run->Ends[run->NextEnd++];
      if (end.Partner == 0) {
        WriteLine(run, inB ? 'A' : 'D', inB ? nullptr : node, inB ? node : nullptr);
      } else if (!inB) {
        WriteLine(run, 'R', node, run->Ends[end.Partner - 1].Node);
      }
      return;
    }
  }
}

void CompareDirectories(Comparison* run, TreeNode* a, TreeNode* b);

// A mount point left out on both sides is the same, whatever lies below
// it on either (as rsync -x leaves both alone); against anything else it is
// a change of kind, since what the other side holds there was compared
// with nothing.
void CompareEntries(Comparison* run, TreeNode* a, TreeNode* b) {
  bool directoryA = a->Kind == NodeKind::Directory;
  bool directoryB = b->Kind == NodeKind::Directory;
  bool mountA = a->Kind == NodeKind::MountPoint;
  bool mountB = b->Kind == NodeKind::MountPoint;
  if (directoryA != directoryB || mountA != mountB) {
    if (run->Stage == Pass::Write) WriteLine(run, 'T', a, b);
  } else if (directoryA) {
    const DirectoryShape& shapeA = ShapeOf(run->Shapes, a);
    const DirectoryShape& shapeB = ShapeOf(run->Shapes, b);
    // A file that could not be read is told wherever it lies, even where
    // both sides lack it alike.
    if (!SameDigest(a->Digest, b->Digest) || !SameDigest(shapeA.Digest, shapeB.Digest) ||
        shapeA.HoldsUnreadable || shapeB.HoldsUnreadable) {
      CompareDirectories(run, a, b);
    }
  } else if (Unreadable(a) || Unreadable(b)) {
    if (run->Stage == Pass::Write) WriteLine(run, 'U', a, b);
  } else if (!SameDigest(a->Digest, b->Digest)) {
    if (run->Stage == Pass::Write) WriteLine(run, 'M', a, b);
  }
}

// Both sides' entries in the order of their names, which the same path up
// to them makes the order of their relative paths.
void CompareDirectories(Comparison* run, TreeNode* a, TreeNode* b) {
  TreeNode* x = FirstChild(a);
  TreeNode* y = FirstChild(b);
  while ((x != nullptr || y != nullptr) && RunFault() == 0 &&
         (run->Stage != Pass::Write || !OutputStopped(&run->Output))) {
    int order = x == nullptr   ? 1
                : y == nullptr ? -1
                               : ComparePaths(PathIn(run->A, x), PathIn(run->B, y));
    if (order < 0) {
      OnlyOnOneSide(run, x, false);
      x = NextChild(x);
    } else if (order > 0) {
      OnlyOnOneSide(run, y, true);
      y = NextChild(y);
    } else {
      CompareEntries(run, x, y);
      x = NextChild(x);
      y = NextChild(y);
    }
  }
}

// The order of two move ends by what they keep: the digest, files before
// directories, and a directory's names and kinds.
int KeptOrder(const MoveEnd& x, const MoveEnd& y) {
  int order = std::memcmp(x.Node->Digest, y.Node->Digest, kSha256DigestSize);
  if (order != 0) return order;
  if ((x.Shape == nullptr) != (y.Shape == nullptr)) return x.Shape == nullptr ? -1 : 1;
  return x.Shape == nullptr ? 0 : std::memcmp(x.Shape, y.Shape, kSha256DigestSize);
}

// Pairs each end in A, in the order met, with the first end in B not yet
// paired that keeps the same: the B ends sorted by what they keep, then by
// the order met, and each run of equal ones taken from its start.
void PairMoves(Comparison* run) {
  MoveEnd* ends = run->Ends;
  uint32_t count = 0;
  for (uint32_t i = 0; i < run->EndCount; ++i) count += ends[i].InB;
  if (count == 0 || count == run->EndCount) return;
  auto* sorted = static_cast<uint32_t*>(PoolAlloc(sizeof(uint32_t) * count));
  if (sorted == nullptr) return;
  uint32_t n = 0;
  for (uint32_t i = 0; i < run->EndCount; ++i) {
    if (ends[i].InB) sorted[n++] = i;
  }
  uint32_t* last = sorted + count;
  std::sort(sorted, last, [ends](uint32_t i, uint32_t j) {
    int order = KeptOrder(ends[i], ends[j]);
    return order != 0 ? order < 0 : i < j;
  });
  for (uint32_t i = 0; i < run->EndCount; ++i) {
    MoveEnd& end = ends[i];
    if (end.InB) continue;
    uint32_t* first =
        std::partition_point(sorted, last, [&](uint32_t j) { return KeptOrder(ends[j], end) < 0; });
    if (first == last || KeptOrder(ends[*first], end) != 0) continue;
    MoveEnd& head = ends[*first];
    uint32_t* next = first + head.Taken;
    if (next == last || KeptOrder(ends[*next], end) != 0) continue;
    ++head.Taken;
    end.Partner = *next + 1;
    ends[*next].Partner = i + 1;
  }
  PoolFree(sorted);
}

void RunPass(Comparison* run, Pass stage) {
  run->Stage = stage;
  run->NextEnd = 0;
  CompareDirectories(run, run->A->Top, run->B->Top);
}

}  // namespace

bool SameDigest(const uint8_t* a, const uint8_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::memcmp(a, b, kSha256DigestSize) == 0;
}

bool WriteDifferences(const WholeTree& a, const WholeTree& b, OutputForm form,
                      BreakFlag* breakFlag) {
  Comparison run = {};
  run.A = &a;
  run.B = &b;
  run.Form = form;
  EmptyMessageDigest(run.EmptyDigest);
  if (!FoldShapes(a, b, &run.Shapes)) return false;
  RunPass(&run, Pass::Count);
  if (run.EndCount != 0) {
    run.Ends = static_cast<MoveEnd*>(PoolAlloc(sizeof(MoveEnd) * run.EndCount));
    if (run.Ends == nullptr) {
      PoolFree(run.Shapes.Slots);
      return false;
    }
    RunPass(&run, Pass::Collect);
    PairMoves(&run);
  }
  run.Line = static_cast<char*>(PoolAlloc(kMostDifferenceLine));
  if (run.Line != nullptr && RunFault() == 0 && BeginLineOutput(&run.Output, breakFlag)) {
    TextForm shown = {ConsoleIsUtf8(), true};
    run.Shown = ConsoleColumns() != 0 ? &shown : nullptr;
    RunPass(&run, Pass::Write);
    // The summary says that the lines are whole: it follows them only.
    if (form == OutputForm::Json && !OutputStopped(&run.Output)) {
      PutText(&run.Output, run.Line,
              FormatJsonSummary(a.Top->Digest, b.Top->Digest, run.Counts, run.Line));
    }
    EndLineOutput(&run.Output);
  }
  PoolFree(run.Line);
  PoolFree(run.Ends);
  PoolFree(run.Shapes.Slots);
  return run.LinesWritten != 0;
}
