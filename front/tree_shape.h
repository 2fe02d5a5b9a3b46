// What the content digests leave out of a tree, folded as they are: for
// each directory, a digest of the names and kinds of everything below it.
// --diff goes down into a pair of directories wherever either digest
// differs, so that a rename, an empty entry or a directory swapped for a
// file of its digests is seen at any depth, while two equal subtrees still
// cost nothing but their walks.
//
// A directory's shape is the SHA-256 of, for each of its entries in
// child-list order: the entry's name (the last component of its path) with
// its terminating NUL, one byte for its kind ('d' a directory, 'f' a plain
// file, empty or not, read or not), and, after a directory's, that
// directory's own shape. A name holds no NUL, so the record of one entry
// cannot be read as that of another; the directory's own name is its
// parent's to fold, so a subtree moved whole keeps its shape.
#ifndef GROVESUM_FRONT_TREE_SHAPE_H_
#define GROVESUM_FRONT_TREE_SHAPE_H_

#include <cstdint>

#include "digest/sha256.h"
#include "front/tree_walk.h"

struct DirectoryShape {
  const TreeNode* Directory;  // null: a free slot
  uint8_t Digest[kSha256DigestSize];
  bool HoldsFile;        // a plain file somewhere below
  bool HoldsUnreadable;  // a plain file that could not be read, somewhere below
};

// The shapes of the directories of one or more trees, by node: an open
// table in the run pool.
struct TreeShapes {
  DirectoryShape* Slots;  // null once memory ran out
  uint32_t Mask;          // the slots' count, a power of two, less one
  uint32_t Count;         // of the slots taken
};

// The shape of every directory of a and of b, their tops included. False
// when no memory could be had for the table (the run's fault).
bool FoldShapes(const WholeTree& a, const WholeTree& b, TreeShapes* shapes);

// The shape of directory, one of the trees' that FoldShapes folded.
const DirectoryShape& ShapeOf(const TreeShapes& shapes, const TreeNode* directory);

#endif  // GROVESUM_FRONT_TREE_SHAPE_H_
