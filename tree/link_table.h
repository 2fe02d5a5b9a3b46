// The plain files of one run that have more than one name (hard links), by
// their device and number: the status one of their names was read with and
// the digest it gave, or that one of their names is being read now, with
// the names that wait for that reading. A name of a file met again with the
// very status takes the digest, unread; so the bytes of a tree of
// snapshots that share their files are read once.
//
// What the trust rests on: a file's number names one file at a time on its
// device, and the status compared is the size and both dates, the change
// time among them, which the file system moves on every write, truncation
// and change of status, and which no call of a user sets back. A change
// made before the reading's last look at the status (file_digest.h: after
// the last byte) fails that reading; one made after it is dated no earlier
// than the moment noted before that look, so where the status read with is
// dated clearly before that moment (a step of the file system's dates, as
// DatedClearlyBefore rules), the change shows in the status, and a file
// rewritten, or a name made anew under a freed number, is read. A file
// changed within the step of its reading is read at each name.
//
// The walk's alone: made, searched and changed by the walk only (checked
// where the build checks states), with no atomic word, in the run pool. A
// file with one name never enters it, so it holds no more than the tree's
// linked files, whatever the size of the tree.
#ifndef GROVESUM_TREE_LINK_TABLE_H_
#define GROVESUM_TREE_LINK_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "digest/sha256.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "tree/file_status.h"

// Whoever waits for a name of a file being read: a record of the caller's
// that derives from it, listed in the order it came.
struct LinkWaiter {
  LinkWaiter* NextWaiter;
};

enum class LinkState : uint8_t {
  Unread,    // its last reading gave no digest: no name may take one
  Reading,   // one of its names is being read, with Status as examined
  Digested,  // Digest is its content's, read with Status
};

struct LinkedFile {
  LinkedFile* Next;  // in its bucket
  // The file found after it last (FindLinkedByNumber), or entered after
  // it; null: none yet.
  LinkedFile* NextFound;
  uint64_t Device;
  FileStatus Status;  // Status.Inode is its number
  LinkState State;
  // A moment no later than the reading's last look at the status.
  DateStamp ReadFrom;
  LinkWaiter* Waiting;  // first come first, while Reading
  LinkWaiter* LastWaiting;
  uint8_t Digest[kSha256DigestSize];
};

struct LinkTable {
  LinkedFile** Buckets;  // null until the first file enters
  size_t BucketCount;    // a power of two
  size_t Count;
  // The first file entered, the last, and the one FindLinkedByNumber found
  // last: a tree of snapshots meets the names of its files in one order
  // in each, so the file found after the last one found, the time before,
  // is the likely next (NextFound), one look instead of a probe of a table
  // seldom in the cache. Entered in the walk's order, as the walk alone
  // enters them, they are in that order even before.
  LinkedFile* FirstMade;
  LinkedFile* LastMade;
  LinkedFile* LastFound;
#ifdef GROVESUM_CHECKS
  Task* Walk;  // the thread that made it
#endif
};

// An empty table, for the walk that calls: nothing is allocated until a
// file enters.
void InitLinkTable(LinkTable* table);

// Whether a file so examined may share its content with another name: a
// plain file with more than one name, and content to read.
bool MayHaveOtherNames(const FileInfoBlock& fib);

// The entry for the file numbered inode on device, or null where none of
// its names has entered.
LinkedFile* FindLinkedFile(LinkTable* table, uint64_t device, uint64_t inode);

// A file whose digest may stand for any name of it examined with the very
// status it was read with (MayTakeLinkedDigest but for that status), whose
// number's low 32 bits are number (a directory listing's ed_Number, 0:
// none), or null: where the listing names an entry so, that entry is
// likely one of its names, so that asking its status by name alone
// (ExamineEntry) may be all it needs. Only likely: the status decides (the
// device, the number, the rest: OtherNameStatus). Where several such files
// share the number's low 32 bits, any of them.
const LinkedFile* FindLinkedByNumber(LinkTable* table, uint32_t number);

// What a name of a file found by FindLinkedByNumber is judged by, copied
// out of the table: for a task, which never touches it, and for the walk
// alike. The digest that goes with it is kept beside it by whoever copies.
struct OtherNameStatus {
  uint64_t Device;
  FileStatus Status;
};

// Whether a name examined as now (a plain file of many names) is a name of
// the file that other was copied from, as it was read: the digest stands.
bool MayTakeOtherNamesDigest(const OtherNameStatus& other, const FileInfoBlock& now);

// The entry for the file on device examined with status, made where it is
// missing (Unread, with that status); null when memory ran out, which is
// the run's fault.
LinkedFile* EnterLinkedFile(LinkTable* table, uint64_t device, const FileStatus& status);

// Whether the digest of file (its Digest) stands for a name of it whose
// status is now: it was read with that very status, dated clearly before
// the reading; not where it is being read, unread, read with another status
// (a change since, or another file under the number) or changed within its
// reading's step.
bool MayTakeLinkedDigest(const LinkedFile* file, const FileStatus& now);

// One of its names is being read from now on, as examined with status; the
// moment is taken now (CurrentDate), before that reading looks at the
// status for the last time.
void MarkLinkedReading(LinkedFile* file, const FileStatus& status);

// What the reading marked gave: digest, read with status (which may be
// newer than the one marked), or no digest (null). Whoever waits is left
// for the caller (NextLinkWaiter).
void NoteLinkedDigest(LinkedFile* file, const FileStatus& status, const uint8_t* digest);

// waiter waits for the reading under way (file is Reading).
void WaitForLinkedFile(LinkedFile* file, LinkWaiter* waiter);

// The first who waits for file, taken off its list; null when none does.
LinkWaiter* NextLinkWaiter(LinkedFile* file);

#endif  // GROVESUM_TREE_LINK_TABLE_H_
