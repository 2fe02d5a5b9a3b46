#include "front/listing_reader.h"

#include <cstring>

#include "front/checksum_reader.h"
#include "front/digest_text.h"
#include "front/listing_lines.h"
#include "front/operand_text.h"
#include "front/status_line.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/tree_digest.h"

namespace {

// Directories open at once: the top and one for each component but the
// last that the longest path may hold.
constexpr size_t kMostOpenDirectories = kMostListingPath / 2 + 2;

// A directory whose entries may still follow.
struct OpenDirectory {
  TreeNode* Node;
  size_t PathLength;
  int64_t Line;    // its own line, where a fault of its digest lies
  TreeNode* Last;  // its last entry so far, which the next must follow
};

struct ListingReader {
  TextLines Lines;
  OpenDirectory* Open;
  size_t Depth;
  bool TreeLineSeen;
  bool WithoutDirectoryLines;
  uint8_t EmptyDigest[kSha256DigestSize];
  int64_t FaultLine;
};

bool Fail(ListingReader* reader, int32_t code, int64_t line) {
  RecordRunFault(code);
  reader->FaultLine = line;
  return false;
}

// A directory's entries are all there: its digest must be theirs.
bool Close(ListingReader* reader) {
  OpenDirectory& open = reader->Open[--reader->Depth];
  TreeNode* node = open.Node;
  bool agrees;
  if (node->Digest == nullptr) {
    agrees = node->ChildCount == 0;
  } else {
    uint8_t folded[kSha256DigestSize];
    FoldChildren(node, folded);
    agrees = node->ChildCount > 0 && std::memcmp(folded, node->Digest, kSha256DigestSize) == 0;
  }
  return agrees || Fail(reader, ERROR_LISTING_DIGEST, open.Line);
}

bool TakeTreeLine(ListingReader* reader, const ListingLine& line) {
  reader->TreeLineSeen = true;
  while (reader->Depth > 1) {
    if (!Close(reader)) return false;
  }
  TreeNode* top = reader->Open[0].Node;
  if (line.HasDigest) {
    top->Digest = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
    if (top->Digest == nullptr) return Fail(reader, ERROR_NO_FREE_STORE, 0);
    std::memcpy(top->Digest, line.Digest, kSha256DigestSize);
  }
  reader->Open[0].Line = reader->Lines.Line;
  return Close(reader);
}

// The length of the path's directory part: up to its last '/', 0 for none.
size_t ParentLength(const char* path, size_t length) {
  while (length != 0 && path[length - 1] != '/') --length;
  return length != 0 ? length - 1 : 0;
}

bool TakeEntry(ListingReader* reader, const ListingLine& line) {
  size_t parentLength = ParentLength(line.Path, line.PathLength);
  // The directories that this line is not below are complete.
  while (reader->Depth > 1) {
    const OpenDirectory& open = reader->Open[reader->Depth - 1];
    if (open.PathLength == parentLength &&
        std::memcmp(open.Node->Name, line.Path, parentLength) == 0) {
      break;
    }
    if (!Close(reader)) return false;
  }
  OpenDirectory& parent = reader->Open[reader->Depth - 1];
  if (parent.PathLength != parentLength) {
    // Where no directory has a line, they were all left out.
    return Fail(reader,
                reader->WithoutDirectoryLines ? ERROR_LISTING_NO_DIRECTORY : ERROR_LISTING_ORDER,
                reader->Lines.Line);
  }
  // Siblings share the path up to their names, so their paths' order is
  // their names'.
  if (parent.Last != nullptr && ComparePaths(parent.Last->Name, line.Path) >= 0) {
    return Fail(reader, ERROR_LISTING_ORDER, reader->Lines.Line);
  }
  NodeKind kind = NodeKind::File;
  const uint8_t* digest = line.HasDigest ? line.Digest : nullptr;
  if (line.Kind == ListingLineKind::Directory) {
    kind = NodeKind::Directory;
  } else if (digest != nullptr &&
             std::memcmp(digest, reader->EmptyDigest, kSha256DigestSize) == 0) {
    // As the walk leaves an empty file: it adds nothing to the fold.
    kind = NodeKind::EmptyFile;
    digest = nullptr;
  }
  TreeNode* node = NewKnownNode(parent.Node, line.Path, kind, digest);
  if (node == nullptr) return Fail(reader, ERROR_NO_FREE_STORE, 0);
  parent.Last = node;
  CountListingEntry();
  if (kind == NodeKind::Directory) {
    // The longest path leaves room for every level it can hold.
    reader->Open[reader->Depth++] = {node, line.PathLength, reader->Lines.Line, nullptr};
  }
  return true;
}

bool TakeLines(ListingReader* reader) {
  char* text;
  size_t length;
  while (NextTextLine(&reader->Lines, &text, &length)) {
    int64_t number = reader->Lines.Line;
    // A last line without its line feed is a listing cut short.
    if (EndedWithoutLineFeed(reader->Lines)) return Fail(reader, ERROR_LISTING_ENDED, number);
    if (length == 0) return Fail(reader, ERROR_BLANK_LINE, number);
    if (reader->TreeLineSeen) return Fail(reader, ERROR_LISTING_ORDER, number);
    ListingLine line;
    if (int32_t code = ParseListingLine(text, length, &line); code != 0) {
      return Fail(reader, code, number);
    }
    bool taken =
        line.Kind == ListingLineKind::Tree ? TakeTreeLine(reader, line) : TakeEntry(reader, line);
    if (!taken) return false;
  }
  return reader->TreeLineSeen || Fail(reader, ERROR_LISTING_ENDED, reader->Lines.Line + 1);
}

TreeNode* ReadListingText(const OperandText& text, bool withoutDirectoryLines, int64_t* faultLine) {
  ListingReader reader = {};
  reader.Lines = LinesOf(text);
  reader.WithoutDirectoryLines = withoutDirectoryLines;
  EmptyMessageDigest(reader.EmptyDigest);
  TreeNode* top = NewKnownNode(nullptr, "", NodeKind::Directory, nullptr);
  reader.Open =
      static_cast<OpenDirectory*>(PoolAlloc(sizeof(OpenDirectory) * kMostOpenDirectories));
  bool taken = false;
  if (top != nullptr && reader.Open != nullptr) {
    reader.Open[0] = {top, 0, 0, nullptr};
    reader.Depth = 1;
    taken = TakeLines(&reader);
  }
  PoolFree(reader.Open);
  *faultLine = reader.FaultLine;
  return taken ? top : nullptr;
}

}  // namespace

TreeNode* ReadListing(FileHandle* file, BreakFlag* breakFlag, int64_t* faultLine, bool* filesOnly) {
  OperandText text;
  *filesOnly = false;
  TreeNode* top = nullptr;
  if (ReadOperandText(file, breakFlag, &text, faultLine)) {
    // An empty text is neither: the writer of a listing failed, most often.
    if (text.Length == 0) {
      RecordRunFault(ERROR_LISTING_ENDED);
      *faultLine = 1;
    } else if (ListingTags tags = TagsIn(text); tags.Directory || tags.File || tags.Tree) {
      top = ReadListingText(text, !tags.Directory, faultLine);
    } else {
      *filesOnly = true;
      top = ReadChecksumText(text, faultLine);
    }
  }
  PoolFree(text.Text);
  return top;
}
