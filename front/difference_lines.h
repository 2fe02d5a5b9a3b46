// One difference of two trees as --diff writes it, in each form of output
// (front/form_options.h). The letters are those of git diff --name-status
// (front/tree_diff.h says what each means).
//
// Text: the letter, a tab and the path relative to the top, and after R a
// tab and B's path; then a line feed. A directory's path ends in '/', a
// mount point's too. A
// path that holds a control character, a '"' or a '\' is written in double
// quotes with C's escapes, as git writes it.
//
// Zero (-z), as git diff --name-status -z writes its fields: the letter,
// the path and after R B's path, each followed by a NUL, every byte of a
// path as it is. A directory's path ends in '/' here too, which no name
// can: the lines that git has no letter or no entry for (a directory added,
// deleted or moved whole, T for a file and a directory, U for a file that
// could not be read) come in the same fields as the others.
//
// Json (--json): one object on a line, with its keys in this order:
//   "grovesum_diff"  1, the version of this form
//   "type"           "difference"
//   "letter"         "M", "A", "D", "T", "R" or "U"
//   "path"           A's path (B's for A), without a directory's '/'
//   "path_base64"    the path's bytes, only where they are no UTF-8
//   "b_path"         after R: B's path ("b_path_base64" as for "path")
//   "kind"           "file", "directory" or "mount" (a directory on
//                    another file system, not entered: -x): the kind in A
//                    (in B for A)
//   "b_kind"         after T: the kind in B
//   "a_digest"       where A holds the entry: its digest, or null where it
//                    has none (a file that could not be read, a directory
//                    without taken entries)
//   "b_digest"       the same for B
// Strings as front/json_text.h writes them; a path that is no UTF-8 holds
// its likeness, and the exact bytes are "path_base64"'s.
//
// Where the output is a terminal, the text and -z forms show each path as
// the console shows it (front/shown_text.h); JSON escapes what could act
// on one, and there, where its character set is not UTF-8, every
// character past ASCII (front/json_text.h).
#ifndef GROVESUM_FRONT_DIFFERENCE_LINES_H_
#define GROVESUM_FRONT_DIFFERENCE_LINES_H_

#include <cstddef>
#include <cstdint>

#include "front/form_options.h"
#include "front/json_text.h"
#include "front/listing_lines.h"
#include "front/shown_text.h"

// One side's entry of a difference.
struct DifferenceEnd {
  const char* Path;       // relative to the top; null where the side has none
  bool Directory;         // otherwise a plain file
  const uint8_t* Digest;  // null where it has none
  bool MountPoint;        // a directory not entered: on another file system (-x)
};

struct Difference {
  char Letter;
  DifferenceEnd A, B;
};

// The letters, in the order the summary counts them.
constexpr char kDifferenceLetters[] = "MADTRU";
constexpr size_t kDifferenceLetterCount = sizeof kDifferenceLetters - 1;

// The lines written, by letter (kDifferenceLetters).
struct DifferenceCounts {
  uint64_t ByLetter[kDifferenceLetterCount];
};

// A path as a JSON object carries it: the string, its bytes, their keys.
constexpr size_t kMostJsonPath =
    JsonStringSize(kMostListingPath) + Base64Size(kMostListingPath) + 40;
// The longest line of any form, with room for a terminator: JSON's, with
// two paths of its most and the rest of its fields.
constexpr size_t kMostDifferenceLine = 2 * kMostJsonPath + 512;

// Writes the difference as form writes it to line (kMostDifferenceLine
// bytes); returns its length. shown: the console's form where the output is
// a terminal, else null.
size_t FormatDifference(const Difference& difference, OutputForm form, const TextForm* shown,
                        char* line);

// Adds the difference's line to counts.
void CountDifference(char letter, DifferenceCounts* counts);

// The last line of the JSON form, an object with these keys in this order:
//   "grovesum_diff"  1
//   "type"           "summary"
//   "a_digest"       the tree's digest (the plain command's for a
//                    directory), or null for a tree without entries
//   "b_digest"       the same for B
//   "differences"    the lines above it
//   "counts"         an object of the lines by letter, every letter given
//   "answer"         "same" where there is no line, else "different"
// Returns its length; line is kMostDifferenceLine bytes. A run that ends
// with a fault writes none.
size_t FormatJsonSummary(const uint8_t* digestA, const uint8_t* digestB,
                         const DifferenceCounts& counts, char* line);

#endif  // GROVESUM_FRONT_DIFFERENCE_LINES_H_
