// The walk: reads the tree below one directory into nodes, depth first.
#ifndef GROVESUM_TREE_DIRECTORY_SCANNER_H_
#define GROVESUM_TREE_DIRECTORY_SCANNER_H_

#include <cstddef>

#include "tree/break_flag.h"
#include "tree/tree_node.h"
#include "tree/walk_limits.h"

struct FileDigestStage;

// Creates a child of node for every directory and plain file entry of the
// directory whose path workPath holds (kWorkPathSize bytes), and scans every
// such subdirectory in turn; other kinds of entry are passed over. Each
// entry's full path is built in workPath, which holds the directory's path
// again when the call returns.
//
// The break signal is polled before every entry; once *breakFlag is set, or
// the run has a fault, no level of the walk takes another entry. An entry
// whose full path would not fit workPath is recorded as the run's fault
// ERROR_LINE_TOO_LONG; a lack of memory as ERROR_NO_FREE_STORE. A directory
// that cannot be locked or listed gets no children (or keeps those listed
// before the failure), silently. With a stage of tasks (stage, not null),
// each plain file is handed to it rather than digested on the spot, a few
// subdirectories of each batch are listed by its tasks ahead of the walk,
// and each directory is entered into it while it is read, so that its
// queued files are reached through a lock of the tasks' own.
void ScanDirectory(TreeNode* node, char* workPath, ProgressLineFn progress, BreakFlag* breakFlag,
                   FileDigestStage* stage = nullptr);

#endif  // GROVESUM_TREE_DIRECTORY_SCANNER_H_
