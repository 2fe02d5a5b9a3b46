// The walk: reads the tree below one directory into nodes, depth first.
#ifndef GROVESUM_TREE_DIRECTORY_SCANNER_H_
#define GROVESUM_TREE_DIRECTORY_SCANNER_H_

#include <cstddef>
#include <cstdint>

#include "tree/break_flag.h"
#include "tree/link_table.h"
#include "tree/tree_node.h"
#include "tree/walk_limits.h"
#include "tree/walk_options.h"

struct FileDigestStage;

// The tasks a walk may start beside it: Wanted (1: none), and their stage
// once started; and the walk's table of the files with more than one name
// (link_table.h), begun by ScanDirectory, which the stage goes on using
// until FinishFileDigests.
struct WalkTasks {
  int Wanted;
  FileDigestStage* Stage;
  LinkTable Links;
};

// What a walk with tasks wanted reads itself before it starts them: so
// many plain files, none larger than kLargeFile, of so many bytes in all.
// A tree of fewer, smaller files is over before tasks would pay for their
// start (threads, buffers, a shared lock and a wake-up each: about 1.3 ms
// for 15 tasks here, what the walk alone takes for some 200 files of a few
// kilobytes, or 2 MB of content); a tree beyond it loses at most what the
// tasks would have done of those files. Measured on the release build:
// README, Speed.
constexpr int kFilesBeforeTasks = 64;
constexpr int64_t kLargeFile = 1 << 20;
constexpr int64_t kBytesBeforeTasks = 4 << 20;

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
// before the failure), silently.
//
// With tasks wanted (tasks not null, Wanted above 1), the walk starts them
// (StartFileDigests) once the tree shows that it needs them: at the
// plain file after the first kFilesBeforeTasks, at one larger than
// kLargeFile, or at the one that brings what the walk read itself above
// kBytesBeforeTasks; a smaller tree is walked alone, call for call. From then on (tasks->Stage
// not null, for the caller to finish) each plain file is handed to the
// stage rather than digested on the spot, a few subdirectories of each
// batch are listed by its tasks ahead of the walk, and each directory is
// entered into it while it is read, so that its queued files are reached
// through a lock of the tasks' own.
//
// options, where not null, asks for more than the digests (walk_options.h);
// its Began and PathOffset are the caller's to set, before the call. An
// entry that its Rules leave out (IsEntryExcluded, by its path below the
// top) is passed over as a link is, polled for the break and nothing more:
// no node, no lock, no listing; a directory left out is neither listed by
// the walk nor ahead of it by a task, and nothing below it is reached.
void ScanDirectory(TreeNode* node, char* workPath, ProgressLineFn progress, BreakFlag* breakFlag,
                   WalkTasks* tasks = nullptr, const WalkOptions* options = nullptr);

#endif  // GROVESUM_TREE_DIRECTORY_SCANNER_H_
