// What every form of the command does around a directory it digests: the
// run's pool and fault record, the walk with its files digested by the
// tasks, and the top directory as the user gave it.
#ifndef GROVESUM_FRONT_TREE_WALK_H_
#define GROVESUM_FRONT_TREE_WALK_H_

#include <cstddef>
#include <cstdint>

#include "tree/break_flag.h"
#include "tree/tree_node.h"
#include "tree/walk_options.h"

// A whole tree, walked or read back from a listing or a checksum file: its
// top node, and how many bytes of each node's Name come before the node's
// path relative to the top (a walked node's Name is its full path; a node
// read back is named by its relative path alone, the top by "").
struct WholeTree {
  TreeNode* Top;
  size_t PathOffset;
  // Read from a checksum file, which names plain files alone: its
  // directories are those the files' paths pass through, and their digests
  // the fold of those files.
  bool FilesOnly;
  // Walked staying on the top's file system (WalkOptions::OneFileSystem):
  // its directories on others are NodeKind::MountPoint.
  bool OneFileSystem;
};

// The top directory where PATH is missing or empty.
constexpr char kDefaultPath[] = "PROGDIR:";

// Creates the run pool and clears the run's fault record. 0, with the run
// begun, or ERROR_NO_FREE_STORE: then there is no pool.
int32_t BeginRun();

// Returns the run's memory to the system, everything in it at once.
void EndRun();

// Copies path into workPath (kWorkPathSize bytes). False when it does not
// fit, which is recorded as the run's fault ERROR_LINE_TOO_LONG: refused
// rather than cut, as a digest of some other directory would answer the
// wrong question.
bool TakeWorkPath(char* workPath, const char* path);

// The tree below the directory whose path workPath holds, walked with its
// files digested by tasks tasks beside the walk (1: by the walk itself),
// every file's digest in its node once this returns; not folded. Null when
// memory for the top node could not be had. A break is left in *breakFlag,
// a fault in the run's record; either way the tree holds what was taken
// before it. options, where not null, asks for more than the digests
// (tree/walk_options.h); its Began and PathOffset are set here, before anything is
// reached.
TreeNode* WalkTree(char* workPath, ProgressLineFn progress, int tasks, BreakFlag* breakFlag,
                   WalkOptions* options = nullptr);

// How many bytes of a walked node's Name come before its path relative to
// the top, for the top's own path top: the top and the separator that
// AddPart put after it, if any.
size_t RelativePathOffset(const char* top);

#endif  // GROVESUM_FRONT_TREE_WALK_H_
