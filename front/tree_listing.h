// The listing of a tree (front/listing_lines.h for its lines), written
// from the very nodes and digests that the plain command folds, so that it
// never disagrees with the plain command's digest.
#ifndef GROVESUM_FRONT_TREE_LISTING_H_
#define GROVESUM_FRONT_TREE_LISTING_H_

#include "front/tree_walk.h"

struct ExcludeRules;

// Writes the listing of tree, whose directories' digests are folded
// already (HashTree), to standard output, in the form that this build
// writes: the form's line, the moment began that the walk began, a line
// for each of the rules the walk left entries out by (null: none), a line for
// each node below the top (and before each plain file's the status it was
// read with, where its node keeps one), in the tree's order but for each
// directory's line, which follows those below it, then the tree's line. Where the
// output is a terminal, names are shown as the console shows them. Stops at
// the run's first fault, which a failed write is, and at the break, polled
// before each piece of output (front/line_output.h) and left in
// *breakFlag.
void WriteListing(const WholeTree& tree, const DateStamp& began, const ExcludeRules* rules,
                  BreakFlag* breakFlag);

#endif  // GROVESUM_FRONT_TREE_LISTING_H_
