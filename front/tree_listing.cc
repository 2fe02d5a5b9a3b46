#include "front/tree_listing.h"

#include "front/digest_text.h"
#include "front/line_output.h"
#include "front/listing_lines.h"
#include "front/shown_text.h"
#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/exclude_rules.h"

namespace {

struct ListingWriter {
  LineOutput Output;
  char* Line;  // kListingLineSize bytes
  const TextForm* Shown;
  LineEnding Ending;
  size_t PathOffset;
  uint8_t EmptyDigest[kSha256DigestSize];
};

void PutLine(ListingWriter* writer, const ListingLine& line) {
  size_t length = FormatListingLine(line, writer->Shown, writer->Line, writer->Ending);
  PutText(&writer->Output, writer->Line, length);
}

ListingLine LineWithout(ListingLineKind kind) {
  ListingLine line = {};
  line.Kind = kind;
  line.Path = "";
  return line;
}

ListingLineKind LineKindOf(NodeKind kind) {
  switch (kind) {
    case NodeKind::Directory:
      return ListingLineKind::Directory;
    case NodeKind::MountPoint:
      return ListingLineKind::MountPoint;
    case NodeKind::File:
    case NodeKind::EmptyFile:
      break;
  }
  return ListingLineKind::File;
}

// Each directory after its entries, so that it can be written as soon as it
// is complete.
void ListChildren(ListingWriter* writer, TreeNode* directory) {
  for (TreeNode* child = FirstChild(directory); child != nullptr; child = NextChild(child)) {
    if (OutputStopped(&writer->Output)) return;
    if (child->Kind == NodeKind::Directory) ListChildren(writer, child);
    ListingLine line = LineWithout(LineKindOf(child->Kind));
    line.Path = child->Name + writer->PathOffset;
    const uint8_t* digest =
        child->Kind == NodeKind::EmptyFile ? writer->EmptyDigest : child->Digest;
    line.HasDigest = digest != nullptr;
    if (digest != nullptr) CopyMem(digest, line.Digest, kSha256DigestSize);
    // The status a file's digest was taken with; none for a file not read.
    if (line.Kind == ListingLineKind::File && line.HasDigest && child->Status != nullptr &&
        StatusIsWritable(*child->Status)) {
      ListingLine status = LineWithout(ListingLineKind::Status);
      status.Status = *child->Status;
      PutLine(writer, status);
    }
    PutLine(writer, line);
  }
}

// The rules, each on its line: a pattern is no longer than a path, as the
// rules given may be no longer (front/given_rules.h).
void PutRules(ListingWriter* writer, const ExcludeRules* rules) {
  auto* copy = static_cast<char*>(PoolAlloc(kMostListingPath + 1));
  if (copy == nullptr) return;  // the run's fault
  for (size_t i = 0; i < ExcludeRuleCount(rules); ++i) {
    ListingLine rule = LineWithout(ListingLineKind::Exclude);
    const char* text = ExcludeRuleLine(rules, i, &rule.PathLength);
    CopyMem(text, copy, rule.PathLength);
    copy[rule.PathLength] = '\0';
    rule.Path = copy;
    PutLine(writer, rule);
  }
  PoolFree(copy);
}

}  // namespace

void WriteListing(const WholeTree& tree, const DateStamp& began, const ExcludeRules* rules,
                  BreakFlag* breakFlag, LineEnding ending) {
  ListingWriter writer;
  writer.Line = static_cast<char*>(PoolAlloc(kListingLineSize));
  if (writer.Line == nullptr) return;
  if (!BeginLineOutput(&writer.Output, breakFlag)) {
    PoolFree(writer.Line);
    return;
  }
  // A listing is for a program to read; on a terminal it is for a person,
  // whose terminal a name must not act on, -z or not (as --diff -z).
  TextForm shown = {ConsoleIsUtf8(), true};
  writer.Shown = ConsoleColumns() != 0 ? &shown : nullptr;
  writer.Ending = ending;
  writer.PathOffset = tree.PathOffset;
  EmptyMessageDigest(writer.EmptyDigest);
  ListingLine form = LineWithout(ListingLineKind::Form);
  bool leavesOut = tree.OneFileSystem || (rules != nullptr && ExcludeRuleCount(rules) != 0);
  form.Form = leavesOut ? kListingForm : kListingFormOfEveryEntry;
  PutLine(&writer, form);
  ListingLine walked = LineWithout(ListingLineKind::Began);
  walked.Began = began;
  PutLine(&writer, walked);
  if (rules != nullptr) PutRules(&writer, rules);
  ListChildren(&writer, tree.Top);
  ListingLine top = LineWithout(ListingLineKind::Tree);
  top.HasDigest = tree.Top->Digest != nullptr;
  if (top.HasDigest) CopyMem(tree.Top->Digest, top.Digest, kSha256DigestSize);
  if (!OutputStopped(&writer.Output)) PutLine(&writer, top);
  EndLineOutput(&writer.Output);
  PoolFree(writer.Line);
}
