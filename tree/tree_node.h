// The tree of a run: one node per directory and plain file, each directory's
// children kept in ascending order of their paths.
#ifndef GROVESUM_TREE_TREE_NODE_H_
#define GROVESUM_TREE_TREE_NODE_H_

#include <cstdint>

#include "platform/exec.h"
#include "tree/break_flag.h"
#include "tree/file_status.h"

// What a node stands for. The fold needs none of it (a node with children is
// a directory, and every other node adds its digest or nothing); a listing
// of the tree, which shows every entry, does: a directory without taken
// entries, an empty file and a file that could not be read all lack a
// digest.
enum class NodeKind : uint8_t {
  Directory,
  File,       // a plain file: Digest is its content's, or null when it could not be read
  EmptyFile,  // a plain file examined as 0 bytes long: no digest, and none is missing
  // A directory on another file system than the top's, where the walk stays
  // on the top's: locked and examined, never listed; no digest, no children.
  MountPoint,
};

// Succ and Pred come first, in the layout of MinNode, so that a node is an
// element of its parent's Children list. A node with children is a
// directory; one without is a plain file (Digest is its content's) or a
// directory without taken entries (Digest stays null), as Kind tells.
struct TreeNode : MinNode {
  char* Name;        // the full path when created; a private copy
  uint8_t* Digest;   // 32 bytes, or null: the node contributes nothing
  MinList Children;  // ascending by Name; equal names in order of creation
  int32_t ChildCount;
  NodeKind Kind;
  // The walk's: a plain file whose digest a task has yet to give back, and
  // a directory whose Digest is its final fold already (tree_digest.h).
  bool Pending;
  bool Folded;
  // A plain file's status as its digest was taken, where the walk keeps
  // statuses (walk_options.h); null otherwise, and for a file that could
  // not be examined.
  FileStatus* Status;
};

struct FileOutcome;
struct LinkTable;
struct ReadBuffer;
struct WalkOptions;

// Shows one node's path while the walk runs; null when nothing is shown.
using ProgressLineFn = void (*)(const char* path);

// The order of two paths: byte-wise, so names that differ only in letter
// case keep an order that does not depend on the listing.
int ComparePaths(const char* a, const char* b);

// Creates the node for path, whose entry type is type (ST_FILE makes a plain
// file, anything else a directory). Everything comes from the run pool and
// stays there until the pool is deleted. In order: the node and its name copy
// are obtained, the progress line is shown (when progress is not null), a
// plain file's content is digested (breakFlag is passed on for that and may
// be null for a directory), unless digestLater says that the caller has it
// digested (a stage of tasks, tree/file_digest_stage.h), and the node is
// linked into parent's children at its sorted place, after any equal
// paths, and counted.
//
// Returns the node, or null when memory ran out: then nothing was shown or
// digested and parent is unchanged.
TreeNode* NewTreeNode(TreeNode* parent, const char* path, int32_t type, ProgressLineFn progress,
                      BreakFlag* breakFlag, bool digestLater = false);

// Digests the plain file of node where it stands, by the walk itself: its
// Digest as HashFile gives it, or as HashFileUpTo gives it for the walk's
// options (null: none), links (the walk's files of many names; null:
// none), listedNumber (the file's ed_Number; 0: none) and through (a
// buffer of the caller's to read it through; null: one from the pool),
// kept as KeepFileOutcome keeps it; a file without a digest that is not
// empty is reported left out.
void DigestFileNode(TreeNode* node, BreakFlag* breakFlag, const WalkOptions* options = nullptr,
                    LinkTable* links = nullptr, uint32_t listedNumber = 0,
                    const ReadBuffer* through = nullptr);

// What the digest of node's plain file found, kept in node by the walk
// (which alone allocates from the run pool): Kind EmptyFile for one
// examined as 0 bytes long, and, where options keep statuses, Status, a
// copy of the status examined, for one that was examined at all.
void KeepFileOutcome(TreeNode* node, const FileOutcome& outcome, const WalkOptions* options);

// A node of kind for path whose digest is already known (a copy of digest's
// 32 bytes; none when digest is null), made without reaching anything: for
// a tree read back from a listing rather than walked. It is appended as
// parent's last child (parent may be null), so the caller gives the
// children in their order. Null when memory ran out, parent unchanged.
TreeNode* NewKnownNode(TreeNode* parent, const char* path, NodeKind kind, const uint8_t* digest);

// The first child, or null for a node without children.
TreeNode* FirstChild(TreeNode* node);

// The child after child, or null after the last.
TreeNode* NextChild(TreeNode* child);

#endif  // GROVESUM_TREE_TREE_NODE_H_
