// The differences of two trees, each walked or read back from a listing,
// one line for each, in the letters that git diff --name-status uses:
//
//   M  a file on both sides whose contents differ (an emptied one too)
//   A  an entry only in B (a file, or a whole directory in one line)
//   D  an entry only in A
//   T  a file on one side and a directory on the other, or a mount point
//      (a directory on another file system, not entered: -x) on one side
//      and anything else on the other; two mount points are the same
//   U  a file on both sides that could not be read on one or both, whose
//      contents were therefore not compared
//   R  an entry only in A and one only in B with the same digest: moved;
//      the line names both, A's first
//
// Each line is the letter, a tab and the path relative to the top (a tab
// and the second path after R); a directory's path ends in '/'. A path
// that holds a control character, a '"' or a '\' is written in double
// quotes with C's escapes, as git writes it; where the output is a terminal,
// whatever else could act on it is shown as '?' besides. With -z the same
// fields each end in a NUL, unquoted; with --json each line is an object,
// and a summary follows them (front/difference_lines.h).
//
// The lines come in the tree's order, the entries of a directory in the
// order of their names; an R line comes where A's entry is. Below the tops,
// a pair of directories is compared entry by entry where their content
// digests or their shapes (the names and kinds below them,
// front/tree_shape.h) differ, or where either holds a file that could not
// be read: two equal subtrees cost nothing more than their walks, and
// nothing that either digest sees is missed at any depth. A directory
// moved keeps both its digests; a move pairs a file with a file and a
// directory with a directory, of what adds to a content digest: empty
// files and directories of nothing are never moves. Beside a checksum file
// (WholeTree::FilesOnly), which names no directory, a directory that holds
// no file at any depth is not an entry, nor is a mount point.
#ifndef GROVESUM_FRONT_TREE_DIFF_H_
#define GROVESUM_FRONT_TREE_DIFF_H_

#include "front/form_options.h"
#include "front/tree_walk.h"

// Writes the differences of a and b, whose directories' digests are
// folded, to standard output in the given form; true when it wrote any
// line of a difference. Stops at the run's first fault; a lack of memory
// for the shapes, the moves or the lines is one. So is the break, polled
// before each piece of output (front/line_output.h) and left in
// *breakFlag.
bool WriteDifferences(const WholeTree& a, const WholeTree& b, OutputForm form,
                      BreakFlag* breakFlag);

// Whether two digests (null: none) are the same; two that are none are.
bool SameDigest(const uint8_t* a, const uint8_t* b);

#endif  // GROVESUM_FRONT_TREE_DIFF_H_
