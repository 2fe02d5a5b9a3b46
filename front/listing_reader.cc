#include "front/listing_reader.h"

#include <cstring>

#include "front/digest_text.h"
#include "front/listing_lines.h"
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
  FileHandle* File;
  BreakFlag* Break;
  char* Buffer;  // kListingChunkSize + kListingLineSize bytes
  size_t Start;  // of the next line
  size_t End;    // of what was read
  bool InputEnded;
  int64_t Line;  // of the last line taken
  OpenDirectory* Open;
  size_t Depth;
  bool TreeLineSeen;
  uint8_t EmptyDigest[kSha256DigestSize];
  int64_t FaultLine;
};

bool Fail(ListingReader* reader, int32_t code, int64_t line) {
  RecordRunFault(code);
  reader->FaultLine = line;
  return false;
}

// Reads more of the listing after what is left of the buffer; false on a
// fault or a break.
bool ReadMore(ListingReader* reader) {
  size_t left = reader->End - reader->Start;
  std::memmove(reader->Buffer, reader->Buffer + reader->Start, left);
  reader->Start = 0;
  reader->End = left;
  if ((CheckSignal(SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) != 0) {
    reader->Break->store(1, std::memory_order_relaxed);
    return false;
  }
  char* into = reader->Buffer + left;
  int32_t count = reader->File != nullptr ? Read(reader->File, into, kListingChunkSize)
                                          : ReadInput(into, kListingChunkSize);
  if (count < 0) {
    if (IoErr() == ERROR_BREAK) {
      reader->Break->store(1, std::memory_order_relaxed);
      return false;
    }
    return Fail(reader, IoErr() != 0 ? IoErr() : ERROR_SEEK_ERROR, 0);
  }
  reader->End += static_cast<size_t>(count);
  // A file's Read is short only at its end; the input may come in pieces.
  reader->InputEnded = count == 0 || (reader->File != nullptr && count < kListingChunkSize);
  // Ctrl-C on a terminal ends the command that writes the listing too: an
  // input that ends with the break pending ended because of it, and is not
  // a listing cut short.
  if (reader->InputEnded && (CheckSignal(SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) != 0) {
    reader->Break->store(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

// The next line, without its line feed, in *text and *length. False at the
// end of the listing, and on a fault or a break.
bool NextLine(ListingReader* reader, char** text, size_t* length) {
  for (;;) {
    char* start = reader->Buffer + reader->Start;
    size_t have = reader->End - reader->Start;
    auto* end = static_cast<char*>(std::memchr(start, '\n', have));
    if (end != nullptr) {
      *text = start;
      *length = static_cast<size_t>(end - start);
      reader->Start += *length + 1;
      ++reader->Line;
      return true;
    }
    if (have >= kListingLineSize - 1) return Fail(reader, ERROR_LINE_TOO_LONG, reader->Line + 1);
    if (reader->InputEnded) {
      // A last line without its line feed is a listing cut short.
      if (have != 0) return Fail(reader, ERROR_LISTING_ENDED, reader->Line + 1);
      return false;
    }
    if (!ReadMore(reader)) return false;
  }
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
  reader->Open[0].Line = reader->Line;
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
  if (parent.PathLength != parentLength) return Fail(reader, ERROR_LISTING_ORDER, reader->Line);
  // Siblings share the path up to their names, so their paths' order is
  // their names'.
  if (parent.Last != nullptr && ComparePaths(parent.Last->Name, line.Path) >= 0) {
    return Fail(reader, ERROR_LISTING_ORDER, reader->Line);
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
    reader->Open[reader->Depth++] = {node, line.PathLength, reader->Line, nullptr};
  }
  return true;
}

bool TakeLines(ListingReader* reader) {
  char* text;
  size_t length;
  while (NextLine(reader, &text, &length)) {
    if (reader->TreeLineSeen) return Fail(reader, ERROR_LISTING_ORDER, reader->Line);
    ListingLine line;
    if (int32_t code = ParseListingLine(text, length, &line); code != 0) {
      return Fail(reader, code, reader->Line);
    }
    bool taken =
        line.Kind == ListingLineKind::Tree ? TakeTreeLine(reader, line) : TakeEntry(reader, line);
    if (!taken) return false;
  }
  if (RunFault() != 0 || reader->Break->load(std::memory_order_relaxed) != 0) return false;
  return reader->TreeLineSeen || Fail(reader, ERROR_LISTING_ENDED, reader->Line + 1);
}

}  // namespace

TreeNode* ReadListing(FileHandle* file, BreakFlag* breakFlag, int64_t* faultLine) {
  ListingReader reader = {};
  reader.File = file;
  reader.Break = breakFlag;
  EmptyMessageDigest(reader.EmptyDigest);
  *faultLine = 0;
  TreeNode* top = NewKnownNode(nullptr, "", NodeKind::Directory, nullptr);
  reader.Buffer = static_cast<char*>(PoolAlloc(kListingChunkSize + kListingLineSize));
  reader.Open =
      static_cast<OpenDirectory*>(PoolAlloc(sizeof(OpenDirectory) * kMostOpenDirectories));
  bool taken = false;
  if (top != nullptr && reader.Buffer != nullptr && reader.Open != nullptr) {
    reader.Open[0] = {top, 0, 0, nullptr};
    reader.Depth = 1;
    taken = TakeLines(&reader);
  }
  PoolFree(reader.Open);
  PoolFree(reader.Buffer);
  *faultLine = reader.FaultLine;
  return taken ? top : nullptr;
}
