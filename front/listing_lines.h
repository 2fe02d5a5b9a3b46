// The lines of a listing, as grovesum --list writes them and reads them
// back. Each ends with a line feed (or, with -z, a NUL: below):
//
//   #grovesum-listing 2 the first line: the listing's form. A reader
//                       refuses a later form than its own (a number above
//                       3, whatever follows it) as one it cannot read,
//                       rather than misread it; a listing without this
//                       line is of the first form (below). Form 3 is form
//                       2 that may hold #exclude and #mount lines: the
//                       listing of a walk that leaves entries out, by rules
//                       or at mount points (-x), says 3, so that a build
//                       that knows neither refuses it as later, and every
//                       other listing says 2
//   #began SECONDS.NANOSECONDS
//                       the second line: the moment the listing's walk
//                       began, before any entry was examined
//   #exclude PATTERN    (form 3) after #began, before any other: a rule of the
//                       entries the walk left out (tree/exclude_rules.h),
//                       one a line in the order they apply, the pattern
//                       escaped as a path is in the '#' lines
//   #status SIZE MODIFIED CHANGED INODE
//                       before a plain file's line: the status its digest
//                       was taken with, the dates as on #began; where the
//                       walk kept none (or a date lies before 1970), none
//   DIGEST  PATH        a plain file and its content's digest, the line that
//                       coreutils sha256sum writes and checks; an empty
//                       file has the digest of the empty message, which
//                       marks it as one that adds nothing to the fold
//   \DIGEST  PATH       the same where the name holds a backslash, a line
//                       feed or a carriage return, written as \\, \n and \r
//   #file -  PATH       a plain file that could not be read: no digest, and
//                       no status line
//   #dir DIGEST  PATH   a directory with taken entries, and its digest,
//                       AFTER the lines of its entries (as du prints a
//                       directory after its contents), so that a directory
//                       can be written as soon as it is complete
//   #dir -  PATH        a directory without taken entries, which adds
//                       nothing
//   #mount -  PATH      (form 3) a directory on another file system than
//                       the top's, in the place its #dir line would take:
//                       not entered, so it adds nothing, and what lies
//                       below it is not in the listing
//   #tree DIGEST        the last line: the tree's digest, as the plain
//                       command prints it for the top; "#tree -" for a top
//                       without taken entries
//
// The first form, which earlier builds wrote, has no #grovesum-listing,
// #began or #status line, and each #dir line BEFORE its entries; it is read
// as it always was, and trusts nothing about a file's status.
//
// sha256sum -c passes over the lines that begin with '#' without a word.
// PATH is relative to the top, its components joined by '/'; in the '#'
// lines it is always written with the escapes. A digest is 64 lowercase
// hexadecimal digits; every number is decimal without a sign or a leading
// zero, and a date's nanoseconds are exactly 9 digits. Only these forms are
// read back, each exactly as it is written, so that a tree has one listing.
//
// With -z every line, the '#' lines too, ends with a NUL instead, and every
// path is written as its bytes, with no escape and no leading backslash, as
// sha256sum --zero writes it; a line feed is then a byte of a path and
// nothing else. Such a listing begins "#grovesum-listing 2" and a NUL, which
// tells it from a text of lines that a stray NUL spoils.
#ifndef GROVESUM_FRONT_LISTING_LINES_H_
#define GROVESUM_FRONT_LISTING_LINES_H_

#include <cstddef>
#include <cstdint>

#include "digest/sha256.h"
#include "front/shown_text.h"
#include "platform/dos.h"
#include "tree/directory_scanner.h"
#include "tree/file_status.h"

// The latest form that this build reads, which it writes for a walk that
// leaves entries out (by rules, #exclude, or at mount points, #mount); and
// the one it writes for any other, which holds neither line, so that a
// build that knows neither reads it and refuses the other as a later form.
constexpr int64_t kListingForm = 3;
constexpr int64_t kListingFormOfEveryEntry = 2;

enum class ListingLineKind : uint8_t {
  File,
  Directory,
  Tree,
  Form,
  Began,
  Status,
  Exclude,
  MountPoint,
};

// How a listing's lines end, and with that how its paths are written.
enum class LineEnding : uint8_t { Feed, Nul };

constexpr char LineEndByte(LineEnding ending) {
  return ending == LineEnding::Nul ? '\0' : '\n';
}

struct ListingLine {
  ListingLineKind Kind;
  bool HasDigest;
  uint8_t Digest[kSha256DigestSize];
  // Relative to the top, without escapes; the pattern on an exclude line;
  // "" on the other lines.
  const char* Path;
  size_t PathLength;
  int64_t Form;       // on the form's line
  DateStamp Began;    // on the began line
  FileStatus Status;  // on a status line
};

// The longest path a line may name: as long as a path of the walk may be.
constexpr size_t kMostListingPath = kWorkPathSize - 1;

// A line's room: the longest tag, a digest, two blanks, the longest path
// with every byte escaped, the line feed and a terminator.
constexpr size_t kListingLineSize = 6 + 64 + 2 + 2 * kMostListingPath + 2;

// Whether a status line can say status: a size and dates of 0 or more
// (a date before 1970 has none).
bool StatusIsWritable(const FileStatus& status);

// Writes line to out (kListingLineSize bytes), its line end included, and
// returns its length; out is terminated after it. Where the listing goes to
// a terminal, shown is its form: the path is then shown as the console shows
// names (front/shown_text.h), which only a terminal needs; null elsewhere.
size_t FormatListingLine(const ListingLine& line, const TextForm* shown, char* out,
                         LineEnding ending = LineEnding::Feed);

// Reads the line at text (length bytes, without its line end; text[length]
// is writable) into line, whose Path then points into text: the escapes
// are undone in place. 0, or the reason it is not a line that
// FormatListingLine writes with that ending: ERROR_LISTING_NUL,
// ERROR_LISTING_LINE, ERROR_LISTING_PATH, ERROR_LINE_TOO_LONG for a path
// longer than kMostListingPath, ERROR_LISTING_LATER_FORM for the form's line
// of a later form than kListingForm, or, in a listing of NUL-ended lines,
// ERROR_LISTING_LINE_FEED for a line that a line feed outside its path
// spoils (a line of the other ending). Where each line may stand is the
// reader's to check.
int32_t ParseListingLine(char* text, size_t length, ListingLine* line,
                         LineEnding ending = LineEnding::Feed);

// Undoes coreutils' escapes of the terminated path in place (\\, \n and
// \r), and sets *length to what is left; false at a backslash that begins
// none, or at a line feed or carriage return that should have been escaped.
bool UndoPathEscapes(char* path, size_t* length);

// Whether the path (length bytes) names an entry below the top, and nothing
// else: no leading or trailing '/', and no component that is empty, "." or
// "..".
bool StaysBelowTheTop(const char* path, size_t length);

#endif  // GROVESUM_FRONT_LISTING_LINES_H_
