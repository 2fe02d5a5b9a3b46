// A listing read back into a tree, which --diff compares as it compares a
// walked one. A listing is input from elsewhere: no path it names is ever
// reached, and every line must be exactly as grovesum --list writes it, in
// the tree's order, every directory's digest the fold of its entries, and
// the tree's line last; otherwise nothing of it is taken.
#ifndef GROVESUM_FRONT_LISTING_READER_H_
#define GROVESUM_FRONT_LISTING_READER_H_

#include <cstdint>

#include "platform/dos.h"
#include "tree/break_flag.h"
#include "tree/tree_node.h"

// Bytes read at a time, and between two polls of the break signal.
constexpr int32_t kListingChunkSize = 65536;

// Reads the listing that file holds (null: standard input) into a tree in
// the run pool: a node for each line, named by its path relative to the top,
// which is named "". Directories and files have their kinds and digests as
// the walk leaves them (an empty file's none, and EmptyFile). Shows the
// entries read on the status line (front/status_line.h), if one is begun.
//
// Null when the listing is not taken: a fault, recorded as the run's, with
// the number of the line it lies on in *faultLine (the first line is 1;
// 0 for a fault of no one line, such as memory or a failed read); or a break
// (then 1 is stored through breakFlag).
TreeNode* ReadListing(FileHandle* file, BreakFlag* breakFlag, int64_t* faultLine);

#endif  // GROVESUM_FRONT_LISTING_READER_H_
