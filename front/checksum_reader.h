// A checksum file (front/checksum_lines.h) read back into a tree, which
// --diff compares with a walked one or a listing. It names plain files
// alone, in any order: its directories are those that their paths pass
// through, each directory's digest the fold of the files below it, and a
// directory that holds no file is not in it. Strict as a listing is: a
// line of none of its forms, a path that leaves the tree, a path given
// twice (or as a file and as a directory) is a fault naming the line, and
// nothing of the file is taken.
#ifndef GROVESUM_FRONT_CHECKSUM_READER_H_
#define GROVESUM_FRONT_CHECKSUM_READER_H_

#include <cstdint>

#include "front/operand_text.h"
#include "tree/tree_node.h"

// The tree of the checksum file in text, whose lines end as ending says
// (NUL: as sha256sum --zero writes them), in the run pool (front/
// listing_reader.h: ReadListing); its lines' escapes are undone in place.
// Null on a fault, recorded as the run's, with its line in *faultLine (0 for
// none: memory). A file without one checksum line is the fault
// ERROR_LISTING_ENDED.
TreeNode* ReadChecksumText(const OperandText& text, LineEnding ending, int64_t* faultLine);

#endif  // GROVESUM_FRONT_CHECKSUM_READER_H_
