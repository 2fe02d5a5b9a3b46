#include "front/listing_reader.h"

#include <cstring>

#include "front/checksum_reader.h"
#include "front/digest_text.h"
#include "front/listing_lines.h"
#include "front/operand_text.h"
#include "front/status_line.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/exclude_rules.h"
#include "tree/known_files.h"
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
  OperandInput* Input;
  char* Copy;  // kMostTextLine + 1 bytes: a line taken while the text is kept
  OpenDirectory* Open;
  size_t Depth;
  bool TreeLineSeen;
  bool DirectoryLineSeen;
  // The listing's form: 0 before its first line, then 1 (no form's line:
  // each directory before its entries) or the one its first line gives
  // (after them; from kListingForm on, with #mount lines).
  int64_t Form;
  // The status line just read, which the next line, a file's, goes with.
  bool StatusPending;
  FileStatus Pending;
  int64_t PendingLine;
  // Where the caller wants them, the files of a listing that has statuses.
  KnownFiles** Wanted;
  KnownFiles* Known;
  // The rules the listing's walk left entries out by; null for none. They
  // stand before every entry and status.
  ExcludeRules* Rules;
  bool RulesEnded;
  uint8_t EmptyDigest[kSha256DigestSize];
  // What is wrong with the text as a listing: the run's fault only once it
  // is known to be one.
  int32_t FaultCode;
  int64_t FaultLine;
  bool BelowNoDirectory;  // the fault is an entry below a directory not open
};

bool Fail(ListingReader* reader, int32_t code, int64_t line) {
  if (reader->FaultCode == 0) {
    reader->FaultCode = code;
    reader->FaultLine = line;
  }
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
  // After its entries, a directory's own line closes it: one still open
  // has lost its line.
  if (reader->Form != 1 && reader->Depth > 1) {
    return Fail(reader, ERROR_LISTING_ORDER, reader->Input->Line);
  }
  while (reader->Depth > 1) {
    if (!Close(reader)) return false;
  }
  TreeNode* top = reader->Open[0].Node;
  if (line.HasDigest) {
    top->Digest = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
    if (top->Digest == nullptr) return false;  // the run's fault
    std::memcpy(top->Digest, line.Digest, kSha256DigestSize);
  }
  reader->Open[0].Line = reader->Input->Line;
  return Close(reader);
}

// The length of the path's directory part: up to its last '/', 0 for none.
size_t ParentLength(const char* path, size_t length) {
  while (length != 0 && path[length - 1] != '/') --length;
  return length != 0 ? length - 1 : 0;
}

// Takes the entry of line as the next child of the innermost open
// directory, in its order; a directory of the first form is opened.
bool TakeChild(ListingReader* reader, const ListingLine& line) {
  OpenDirectory& parent = reader->Open[reader->Depth - 1];
  // Siblings share the path up to their names, so their paths' order is
  // their names'.
  if (parent.Last != nullptr && ComparePaths(parent.Last->Name, line.Path) >= 0) {
    return Fail(reader, ERROR_LISTING_ORDER, reader->Input->Line);
  }
  NodeKind kind = NodeKind::File;
  const uint8_t* digest = line.HasDigest ? line.Digest : nullptr;
  if (line.Kind == ListingLineKind::Directory) {
    kind = NodeKind::Directory;
    reader->DirectoryLineSeen = true;
  } else if (line.Kind == ListingLineKind::MountPoint) {
    kind = NodeKind::MountPoint;
  } else if (digest != nullptr &&
             std::memcmp(digest, reader->EmptyDigest, kSha256DigestSize) == 0) {
    // As the walk leaves an empty file: it adds nothing to the fold.
    kind = NodeKind::EmptyFile;
    digest = nullptr;
  }
  TreeNode* node = NewKnownNode(parent.Node, line.Path, kind, digest);
  if (node == nullptr) return false;  // the run's fault
  parent.Last = node;
  CountListingEntry();
  if (kind == NodeKind::Directory && reader->Form == 1) {
    // The longest path leaves room for every level it can hold.
    reader->Open[reader->Depth++] = {node, line.PathLength, reader->Input->Line, nullptr};
  }
  return true;
}

// The first form: a directory's line before its entries, and the
// directories that a line is not below are complete.
bool TakeEntryBefore(ListingReader* reader, const ListingLine& line) {
  size_t parentLength = ParentLength(line.Path, line.PathLength);
  while (reader->Depth > 1) {
    const OpenDirectory& open = reader->Open[reader->Depth - 1];
    if (open.PathLength == parentLength &&
        std::memcmp(open.Node->Name, line.Path, parentLength) == 0) {
      break;
    }
    if (!Close(reader)) return false;
  }
  if (reader->Open[reader->Depth - 1].PathLength != parentLength) {
    reader->BelowNoDirectory = true;
    return Fail(reader, ERROR_LISTING_ORDER, reader->Input->Line);
  }
  return TakeChild(reader, line);
}

// Whether path (length bytes) lies below the open directory.
bool IsBelow(const OpenDirectory& open, const char* path, size_t length) {
  if (open.PathLength == 0) return true;  // the top
  return length > open.PathLength && path[open.PathLength] == '/' &&
         std::memcmp(open.Node->Name, path, open.PathLength) == 0;
}

// The later form: a directory's entries come first, the first of them
// opening it (and those between it and the innermost open directory), and
// its own line closes it.
bool TakeEntryAfter(ListingReader* reader, const ListingLine& line) {
  OpenDirectory* open = &reader->Open[reader->Depth - 1];
  if (line.Kind == ListingLineKind::Directory && reader->Depth > 1 &&
      open->PathLength == line.PathLength &&
      std::memcmp(open->Node->Name, line.Path, line.PathLength) == 0) {
    if (line.HasDigest) {
      open->Node->Digest = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
      if (open->Node->Digest == nullptr) return false;  // the run's fault
      std::memcpy(open->Node->Digest, line.Digest, kSha256DigestSize);
    }
    open->Line = reader->Input->Line;
    return Close(reader);
  }
  // An entry of a directory whose line has not come is below it.
  if (!IsBelow(*open, line.Path, line.PathLength)) {
    return Fail(reader, ERROR_LISTING_ORDER, reader->Input->Line);
  }
  size_t parentLength = ParentLength(line.Path, line.PathLength);
  char* path = const_cast<char*>(line.Path);
  while (open->PathLength != parentLength) {
    // The next directory down, named by the path up to its next '/'.
    size_t from = open->PathLength == 0 ? 0 : open->PathLength + 1;
    size_t length = from + std::strcspn(path + from, "/");
    ListingLine directory = {};
    directory.Kind = ListingLineKind::Directory;
    directory.Path = path;
    directory.PathLength = length;
    path[length] = '\0';
    bool taken = TakeChild(reader, directory);
    path[length] = '/';
    if (!taken) return false;
    reader->Open[reader->Depth++] = {open->Last, length, 0, nullptr};
    open = &reader->Open[reader->Depth - 1];
  }
  // A directory's line before any entry of it: one without entries, which
  // has no digest to fold.
  if (line.Kind == ListingLineKind::Directory && line.HasDigest) {
    return Fail(reader, ERROR_LISTING_DIGEST, reader->Input->Line);
  }
  return TakeChild(reader, line);
}

// The status that the line of a file read goes with, into the files known.
bool TakeStatus(ListingReader* reader, const ListingLine& line) {
  reader->StatusPending = false;
  if (line.Kind != ListingLineKind::File || !line.HasDigest) {
    return Fail(reader, ERROR_LISTING_STATUS_PLACE, reader->PendingLine);
  }
  if (reader->Known == nullptr) return true;
  KnownFile file;
  file.Status = reader->Pending;
  file.Empty = std::memcmp(line.Digest, reader->EmptyDigest, kSha256DigestSize) == 0;
  std::memcpy(file.Digest, line.Digest, kSha256DigestSize);
  return AddKnownFile(reader->Known, line.Path, line.PathLength, file);  // else the run's fault
}

// A rule of the listing's walk, exactly as --list writes it: a pattern
// that the rules take, as one rule whose line is the pattern as written.
bool TakeRule(ListingReader* reader, const ListingLine& line, int64_t number) {
  if (reader->Rules == nullptr) {
    reader->Rules = NewExcludeRules();
    if (reader->Rules == nullptr) return false;  // the run's fault
  }
  size_t before = ExcludeRuleCount(reader->Rules);
  int32_t code = AddExcludePattern(reader->Rules, line.Path, line.PathLength);
  if (code == ERROR_NO_FREE_STORE) return false;  // the run's fault
  if (code != 0) return Fail(reader, code, number);
  size_t length = 0;
  bool same = ExcludeRuleCount(reader->Rules) == before + 1 &&
              ExcludeRuleLine(reader->Rules, before, &length) != nullptr &&
              length == line.PathLength;
  return same || Fail(reader, ERROR_LISTING_LINE, number);
}

// The lines that say the listing's form, when it began and each file's
// status: each only in its place.
bool TakeFormLines(ListingReader* reader, const ListingLine& line, bool* taken) {
  int64_t number = reader->Input->Line;
  *taken = true;
  if (number == 1) {
    reader->Form = line.Kind == ListingLineKind::Form ? line.Form : 1;
    if (reader->Form != 1) return true;
    // NUL-ended lines are a later form's: its first line says so.
    if (reader->Input->Ending == LineEnding::Nul) return Fail(reader, ERROR_LISTING_NUL, number);
  }
  bool later = reader->Form != 1;
  switch (line.Kind) {
    case ListingLineKind::Form:
      return Fail(reader, ERROR_LISTING_STATUS_PLACE, number);
    case ListingLineKind::Began:
      if (!later || number != 2) return Fail(reader, ERROR_LISTING_STATUS_PLACE, number);
      if (reader->Wanted != nullptr) {
        reader->Known = NewKnownFiles(line.Began);
        if (reader->Known == nullptr) return false;  // the run's fault
      }
      return true;
    case ListingLineKind::Exclude:
      // Only a listing that says the form of entries left out holds one.
      if (reader->Form < kListingForm || number <= 2 || reader->RulesEnded) {
        return Fail(reader, ERROR_LISTING_STATUS_PLACE, number);
      }
      return TakeRule(reader, line, number);
    case ListingLineKind::Status:
      reader->RulesEnded = true;
      if (!later || number <= 2 || reader->StatusPending) {
        return Fail(reader, ERROR_LISTING_STATUS_PLACE,
                    reader->StatusPending ? reader->PendingLine : number);
      }
      reader->StatusPending = true;
      reader->Pending = line.Status;
      reader->PendingLine = number;
      return true;
    default:
      break;
  }
  // The line after the form's says when the listing began.
  if (later && number == 2) return Fail(reader, ERROR_LISTING_STATUS_PLACE, number);
  reader->RulesEnded = true;
  *taken = false;
  return !reader->StatusPending || TakeStatus(reader, line);
}

bool TakeLines(ListingReader* reader) {
  OperandInput* input = reader->Input;
  char* text;
  size_t length;
  bool lastWithoutFeed;
  while (NextInputLine(input, &text, &length, &lastWithoutFeed)) {
    int64_t number = input->Line;
    // A last line without its line end is a listing cut short, or one that
    // a line feed ends where a NUL should.
    if (lastWithoutFeed) {
      bool fed = input->Ending == LineEnding::Nul && std::memchr(text, '\n', length) != nullptr;
      return Fail(reader, fed ? ERROR_LISTING_LINE_FEED : ERROR_LISTING_ENDED, number);
    }
    if (length == 0) return Fail(reader, ERROR_BLANK_LINE, number);
    if (length > kMostTextLine) return Fail(reader, ERROR_LINE_TOO_LONG, number);
    if (reader->TreeLineSeen) return Fail(reader, ERROR_LISTING_ORDER, number);
    if (input->Keep && BeginsWithListingTag(text, length)) {
      // A listing, for sure: what is read of it need not be kept.
      input->Keep = false;
    }
    if (input->Keep) {
      // It may yet be a checksum file, to be read from its first line.
      std::memcpy(reader->Copy, text, length);
      text = reader->Copy;
    }
    ListingLine line;
    if (int32_t code = ParseListingLine(text, length, &line, input->Ending); code != 0) {
      // A later form is told as that only where it says so, first.
      if (code == ERROR_LISTING_LATER_FORM && number != 1) code = ERROR_LISTING_STATUS_PLACE;
      return Fail(reader, code, number);
    }
    bool formLine;
    if (!TakeFormLines(reader, line, &formLine)) return false;
    if (formLine) continue;
    // Only a listing that says the form of mount points holds one.
    if (line.Kind == ListingLineKind::MountPoint && reader->Form < kListingForm) {
      return Fail(reader, ERROR_LISTING_LINE, number);
    }
    bool taken = line.Kind == ListingLineKind::Tree ? TakeTreeLine(reader, line)
                 : reader->Form == 1                ? TakeEntryBefore(reader, line)
                                                    : TakeEntryAfter(reader, line);
    if (!taken) return false;
  }
  if (InputFailed(*input)) return false;
  return reader->TreeLineSeen || Fail(reader, ERROR_LISTING_ENDED, input->Line + 1);
}

// Whether a line that the reader has not taken begins with "#dir ".
bool DirectoryLineFollows(OperandInput* input) {
  char* text;
  size_t length;
  bool lastWithoutFeed;
  while (NextInputLine(input, &text, &length, &lastWithoutFeed)) {
    if (length >= 5 && std::memcmp(text, "#dir ", 5) == 0) return true;
  }
  return false;
}

// The listing's fault, now that the text is known to be one: an entry
// below a directory in a listing without any #dir line is told as that.
void RecordListingFault(ListingReader* reader, bool directoryLines, int64_t* faultLine) {
  int32_t code = reader->FaultCode;
  if (reader->BelowNoDirectory && !directoryLines) code = ERROR_LISTING_NO_DIRECTORY;
  RecordRunFault(code);
  *faultLine = reader->FaultLine;
}

}  // namespace

TreeNode* ReadListing(FileHandle* file, BreakFlag* breakFlag, int64_t* faultLine, bool* filesOnly,
                      KnownFiles** known, ExcludeRules** rules) {
  *faultLine = 0;
  *filesOnly = false;
  if (known != nullptr) *known = nullptr;
  if (rules != nullptr) *rules = nullptr;
  OperandInput input;
  ListingReader reader = {};
  reader.Input = &input;
  reader.Wanted = known;
  EmptyMessageDigest(reader.EmptyDigest);
  TreeNode* top = NewKnownNode(nullptr, "", NodeKind::Directory, nullptr);
  reader.Copy = static_cast<char*>(PoolAlloc(kMostTextLine + 1));
  reader.Open =
      static_cast<OpenDirectory*>(PoolAlloc(sizeof(OpenDirectory) * kMostOpenDirectories));
  bool begun = BeginInput(&input, file, breakFlag);
  TreeNode* taken = nullptr;
  if (top != nullptr && reader.Copy != nullptr && reader.Open != nullptr && begun) {
    reader.Open[0] = {top, 0, 0, nullptr};
    reader.Depth = 1;
    if (TakeLines(&reader)) {
      taken = top;
      if (known != nullptr) *known = reader.Known;
      if (rules != nullptr) *rules = reader.Rules;
    } else if (!InputFailed(input) && input.Keep) {
      // No line of it is a listing's own so far: a checksum file, unless a
      // later one is.
      if (ReadToEnd(&input)) {
        ListingTags tags = TagsIn(input.Held, input.Ending);
        if (tags.Directory || tags.File || tags.Tree || tags.Status) {
          RecordListingFault(&reader, tags.Directory, faultLine);
        } else if (input.Ending == LineEnding::Nul &&
                   input.Held.Text[input.Held.Length - 1] != '\0') {
          // sha256sum --zero ends every line, the last too: a NUL in the
          // first line of anything else is a stray one.
          RecordRunFault(ERROR_LISTING_NUL);
          *faultLine = 1;
        } else {
          *filesOnly = true;
          RestartListingCount();
          taken = ReadChecksumText(input.Held, input.Ending, faultLine);
        }
      }
    } else if (!InputFailed(input)) {
      bool directoryLines =
          reader.DirectoryLineSeen || (reader.BelowNoDirectory && DirectoryLineFollows(&input));
      if (!InputFailed(input)) RecordListingFault(&reader, directoryLines, faultLine);
    }
    if (RunFault() != 0 && *faultLine == 0) *faultLine = input.FaultLine;
  }
  EndInput(&input);
  PoolFree(reader.Open);
  PoolFree(reader.Copy);
  return taken;
}
