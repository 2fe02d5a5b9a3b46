// The differences of two trees, each walked or read back from a listing,
// one line for each, in the letters that git diff --name-status uses:
//
//   M  a file on both sides whose contents differ (an emptied one too)
//   A  an entry only in B (a file, or a whole directory in one line)
//   D  an entry only in A
//   T  a file on one side and a directory on the other
//   U  a file on both sides that could not be read on one or both, whose
//      contents were therefore not compared
//   R  an entry only in A and one only in B with the same digest: moved;
//      the line names both, A's first
//
// Each line is the letter, a tab and the path relative to the top (a tab
// and the second path after R); a directory's path ends in '/'. A path
// that holds a control character, a '"' or a '\' is written in double
// quotes with C's escapes, as git writes it; where the output is a terminal,
// whatever else could act on it is shown as '?' besides.
//
// The lines come in the tree's order, the entries of a directory in the
// order of their names; an R line comes where A's entry is. The tops are
// always compared entry by entry; below them, only directories whose
// digests differ: two equal subtrees cost nothing more than their walks,
// and what no digest sees (names in an order kept, empty files, directories
// without entries) is shown only where a directory is compared anyway.
#ifndef GROVESUM_FRONT_TREE_DIFF_H_
#define GROVESUM_FRONT_TREE_DIFF_H_

#include "front/tree_walk.h"

// Writes the differences of a and b, whose directories' digests are
// folded, to standard output. Stops at the run's first fault; a lack of
// memory for the moves or the lines is one.
void WriteDifferences(const WholeTree& a, const WholeTree& b);

// Whether two digests (null: none) are the same; two that are none are.
bool SameDigest(const uint8_t* a, const uint8_t* b);

#endif  // GROVESUM_FRONT_TREE_DIFF_H_
