#include "front/tree_diff.h"

#include <algorithm>
#include <cstring>

#include "digest/sha256.h"
#include "front/digest_text.h"
#include "front/line_output.h"
#include "front/listing_lines.h"
#include "front/shown_text.h"
#include "front/tree_shape.h"
#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"

namespace {

// A path quoted with every byte escaped as \ooo, its quotes and a '/'.
constexpr size_t kMostShownPath = 4 * kMostListingPath + 3;
// The letter, two tabs, two paths and the line feed, and a terminator.
constexpr size_t kDifferenceLineSize = 2 * kMostShownPath + 5;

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
  LineOutput Output;
  char* Line;  // kDifferenceLineSize bytes
  const TextForm* Shown;
};

const char* PathIn(const WholeTree* tree, const TreeNode* node) {
  return node->Name + tree->PathOffset;
}

bool Unreadable(const TreeNode* node) {
  return node->Kind == NodeKind::File && node->Digest == nullptr;
}

bool NeedsQuotes(const char* path) {
  for (const auto* c = reinterpret_cast<const unsigned char*>(path); *c != '\0'; ++c) {
    if (*c < 0x20 || *c == 0x7F || *c == '"' || *c == '\\') return true;
  }
  return false;
}

// C's escape for c, or 0 where it has none but \ooo.
char EscapeLetter(unsigned char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// Writes the node's path as a line shows it; returns its length.
size_t PutPath(const Comparison* run, const WholeTree* tree, const TreeNode* node, char* out) {
  const char* path = PathIn(tree, node);
  bool quoted = NeedsQuotes(path);
  size_t n = 0;
  if (quoted) out[n++] = '"';
  for (const auto* c = reinterpret_cast<const unsigned char*>(path); *c != '\0'; ++c) {
    if (!quoted || (*c >= 0x20 && *c != 0x7F && *c != '"' && *c != '\\')) {
      out[n++] = static_cast<char>(*c);
    } else if (char letter = EscapeLetter(*c); letter != 0) {
      out[n++] = '\\';
      out[n++] = letter;
    } else {
      out[n++] = '\\';
      out[n++] = static_cast<char>('0' + (*c >> 6));
      out[n++] = static_cast<char>('0' + ((*c >> 3) & 7));
      out[n++] = static_cast<char>('0' + (*c & 7));
    }
  }
  if (node->Kind == NodeKind::Directory) out[n++] = '/';
  if (quoted) out[n++] = '"';
  if (run->Shown != nullptr) {
    out[n] = '\0';
    ShowInPlace(out, *run->Shown);
    n = std::strlen(out);
  }
  return n;
}

void WriteLine(Comparison* run, char letter, const TreeNode* a, const TreeNode* b) {
  char* line = run->Line;
  size_t n = 0;
  line[n++] = letter;
  line[n++] = '\t';
  if (a != nullptr) n += PutPath(run, run->A, a, line + n);
  if (a != nullptr && b != nullptr) line[n++] = '\t';
  if (b != nullptr) n += PutPath(run, run->B, b, line + n);
  line[n++] = '\n';
  PutText(&run->Output, line, n);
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
  return other->FilesOnly && node->Kind == NodeKind::Directory &&
         !ShapeOf(run->Shapes, node).HoldsFile;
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

void CompareEntries(Comparison* run, TreeNode* a, TreeNode* b) {
  bool directoryA = a->Kind == NodeKind::Directory;
  bool directoryB = b->Kind == NodeKind::Directory;
  if (directoryA != directoryB) {
    if (run->Stage == Pass::Write) WriteLine(run, 'T', a, nullptr);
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
    if (run->Stage == Pass::Write) WriteLine(run, 'U', a, nullptr);
  } else if (!SameDigest(a->Digest, b->Digest)) {
    if (run->Stage == Pass::Write) WriteLine(run, 'M', a, nullptr);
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

bool WriteDifferences(const WholeTree& a, const WholeTree& b, BreakFlag* breakFlag) {
  Comparison run = {};
  run.A = &a;
  run.B = &b;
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
  run.Line = static_cast<char*>(PoolAlloc(kDifferenceLineSize));
  if (run.Line != nullptr && RunFault() == 0 && BeginLineOutput(&run.Output, breakFlag)) {
    TextForm shown = {ConsoleIsUtf8(), true};
    run.Shown = ConsoleColumns() != 0 ? &shown : nullptr;
    RunPass(&run, Pass::Write);
    EndLineOutput(&run.Output);
  }
  PoolFree(run.Line);
  PoolFree(run.Ends);
  PoolFree(run.Shapes.Slots);
  return run.LinesWritten != 0;
}
