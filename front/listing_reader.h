// A listing, or a checksum file, read back into a tree, which --diff
// compares as it compares a walked one. Either is input from elsewhere: no
// path it names is ever reached. A text that holds a listing's own tags
// (front/operand_text.h) is a listing, and every line must be exactly as
// grovesum --list writes it, in the tree's order, every directory's digest
// the fold of its entries, and the tree's line last; any other text is a
// checksum file (front/checksum_reader.h). Otherwise nothing of it is
// taken.
#ifndef GROVESUM_FRONT_LISTING_READER_H_
#define GROVESUM_FRONT_LISTING_READER_H_

#include <cstdint>

#include "platform/dos.h"
#include "tree/break_flag.h"
#include "tree/tree_node.h"

struct ExcludeRules;
struct KnownFiles;

// Reads the listing or checksum file that file holds (null: standard input)
// into a tree in the run pool: a node for each entry, named by its path
// relative to the top, which is named "". Directories and files have their
// kinds and digests as the walk leaves them (an empty file's none, and
// EmptyFile); *filesOnly tells a checksum file's tree, whose directories
// are those its files lie in. Shows the entries read on the status line
// (front/status_line.h), if one is begun. Where known is not null, *known
// is set to the table of the files whose status the listing gives
// (tree/known_files.h), keyed by their paths relative to the top, with the
// listing's #began moment; null for a listing of the first form or a
// checksum file, which give none, and whenever null is returned.
//
// Where rules is not null, *rules is set to the rules that the listing's
// walk left entries out by (its #exclude lines, tree/exclude_rules.h); null
// where it holds none, and whenever null is returned.
//
// Null when the text is not taken: a fault, recorded as the run's, with
// the number of the line it lies on in *faultLine (the first line is 1;
// 0 for a fault of no one line, such as memory or a failed read); or a break
// (then 1 is stored through breakFlag). An empty text is the fault
// ERROR_LISTING_ENDED.
TreeNode* ReadListing(FileHandle* file, BreakFlag* breakFlag, int64_t* faultLine, bool* filesOnly,
                      KnownFiles** known = nullptr, ExcludeRules** rules = nullptr);

#endif  // GROVESUM_FRONT_LISTING_READER_H_
