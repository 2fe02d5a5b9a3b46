// The digest of a directory: the SHA-256 of its children's 32-byte digests
// joined end to end in child-list order; children without a digest add
// nothing.
#ifndef GROVESUM_TREE_TREE_DIGEST_H_
#define GROVESUM_TREE_TREE_DIGEST_H_

#include <cstdint>

#include "tree/tree_node.h"

// Folds the complete subtree below node, depth first: every descendant with
// children gets its digest (or null, when no block could be had for it)
// before it is fed to its parent, but for those that FoldWhatIsComplete
// folded already. Returns node's digest in a 32-byte block from the run
// pool, or null when that block cannot be had; node itself is not changed.
// Reads no file and never polls the break.
uint8_t* HashTree(TreeNode* node);

// Folds, as HashTree would, every descendant of node whose own descendants
// are all in their final state (no file Pending), and marks it Folded, so
// that HashTree does not fold it again: the part of the tree that is done
// while tasks still digest its last files. One that no block could be had
// for is left to HashTree. node itself is not changed.
void FoldWhatIsComplete(TreeNode* node);

// The digest of node's children as they stand, written to digest (32
// bytes): the fold of one level, for a tree whose directories' digests are
// known already (one read back from a listing). Folds no child again.
void FoldChildren(TreeNode* node, uint8_t* digest);

#endif  // GROVESUM_TREE_TREE_DIGEST_H_
