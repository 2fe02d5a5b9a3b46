// Plain files digested, and directories listed, by tasks beside the walk.
// The walk goes on as it would alone (it makes the nodes in their order,
// shows the progress lines, takes each directory's listing in its turn);
// the scanner hands each plain file's node to the stage instead of
// digesting it on the spot, a task opens, examines, reads and digests the
// file relative to the directory the walk listed it from, and the walk
// places each result in its node. A few subdirectories of the directory
// the walk reads are listed by tasks before the walk gets there
// (listing_ahead.h), reached as entries of that directory, each with its
// first subdirectory and that one's in turn; the walk then locks each
// itself and takes its listing as read, so that listings are read many at
// once where the device is slow. The queues are bounded, so the walk waits
// while they are full, and whatever the tasks hold stays within a fixed
// number of buffers, listings and descriptors however large the tree. With
// one task wanted, none is started and the walk digests each file itself,
// as HashFile does, and lists each directory itself.
//
// The protocols it is made of, each with its contract: the queues and the
// hand-back (job_queue.h), the listings ahead (listing_ahead.h), memory
// given back and tasks retired (stage_memory.h), start, stop, descriptors
// and shared locks (stage_frame.h). Every call here is the walk's.
#ifndef GROVESUM_TREE_FILE_DIGEST_STAGE_H_
#define GROVESUM_TREE_FILE_DIGEST_STAGE_H_

#include "platform/dos.h"
#include "tree/break_flag.h"
#include "tree/link_table.h"
#include "tree/stage_job.h"
#include "tree/tree_node.h"
#include "tree/walk_options.h"

struct FileDigestStage;
struct ListingAhead;

// The most tasks a run may ask for.
constexpr int kMostFileDigestTasks = kMostQueueTasks;

// Starts tasks (2 or more) that digest files, each with a read buffer from
// the run pool; breakFlag is the walk's, and so are options (null: none),
// which the tasks digest their files for (HashFileUpTo) and only read, and
// links, its table of the files with more than one name, which the walk
// alone uses, until FinishFileDigests: a file of many names is read once
// for them all, never by two tasks at once. Fewer start where the
// descriptors, the memory or the host allow no more, and none of that is
// the run's fault. Null when none could: then the walk digests its files
// itself.
FileDigestStage* StartFileDigests(int tasks, BreakFlag* breakFlag, const WalkOptions* options,
                                  LinkTable* links);

// The walk reads the directory behind lock from now on, until
// LeaveFileDirectory; the directory it read before comes back after that.
void EnterFileDirectory(FileDigestStage* stage, FileDirectory* level, FileLock* lock);
void LeaveFileDirectory(FileDigestStage* stage, FileDirectory* level);

// The stage started while the walk reads the levels from innermost out
// (linked by Outer, none shared yet): each is entered, as if the stage had
// been there when the walk came to it.
void EnterFileDirectories(FileDigestStage* stage, FileDirectory* innermost);

// Queues the digest of node's file (a node made to be digested later,
// NewTreeNode), an entry of the directory entered last; waits first while
// the queue is full. The digest reaches node before FinishFileDigests
// returns. A file that the options' earlier listing gives, small, may wait
// in the walk's open chain until the chain is full, the walk enters or
// leaves a directory, or waits; so may a file whose directory listed it
// under the number of a file that another name gave a digest
// (listedNumber, ed_Number; 0: none), which a task judges by that copy.
void QueueFileDigest(FileDigestStage* stage, TreeNode* node, uint32_t listedNumber = 0);

// Asks a task to list the directory name, an entry of the directory entered
// last, whose path is directory, ahead of the walk; null where no more can
// be listed ahead now (the walk lists it itself when it gets there). The
// walk takes it with TakeListingAhead, or gives it up, and in either case
// ends with DropListingAhead.
ListingAhead* AskListingAhead(FileDigestStage* stage, const char* directory, const char* name);

// The listing asked for, where a task has read it by now: a control whose
// ExAll calls on the walk's own lock of the very directory hand it out (on
// a lock of another, they read that one). Null where it was not read, or
// not yet (the walk never waits for it, and reads the directory itself
// then). The control stays the stage's until DropListingAhead. Called
// again, once ChainedBelow (listing_ahead.h) named a subdirectory, it gives
// that one's listing in the same way.
ExAllControl* TakeListingAhead(FileDigestStage* stage, ListingAhead* ahead);

// The walk is done with ahead, taken or not.
void DropListingAhead(FileDigestStage* stage, ListingAhead* ahead);

// Places in their nodes the digests that are back by now, without waiting.
void PlaceFinishedDigests(FileDigestStage* stage);

// Waits until every queued file is digested and in its node, ends the
// tasks and releases what they held.
void FinishFileDigests(FileDigestStage* stage);

#endif  // GROVESUM_TREE_FILE_DIGEST_STAGE_H_
