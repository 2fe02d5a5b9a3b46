// The DOS object calls, written once for every platform build: locks, the
// stack of held directories, the hand-over of an examined file to the Open
// that follows, file reading and status, directory listings, the locks lent
// to other tasks and the objects kept free for them (Lock, UnLock, Examine,
// ExamineEntry, ExAll, ExAllAhead, Open, Read, ExamineFH, Close, DupLock,
// CurrentDir and ReserveObjects are defined in dos_objects.cc, and nowhere else). A
// platform supplies only the primitives declared below, which reach, read
// and release single objects, and its hook on the calls.
//
// Whatever rule dos.h states for those calls is kept here, so it holds on
// every platform by construction:
//  - a path that names an entry directly inside a directory the process
//    holds is reached relative to that directory, never by its path from the
//    top and never through a link;
//  - any other path is the user's, and links on it are followed;
//  - a FIFO, a device or a socket is never opened for reading;
//  - a listing is the directory as it stood when the listing began;
//  - what a lock keeps open is bounded: past the platform's budget the
//    shallower held directories give up their objects and are reached again,
//    checked to be the very directory that was locked.
//
// Each thread of the process has its own held directories, hand-over and
// current directory, as each Amiga process has its own.
#ifndef GROVESUM_PLATFORM_COMMON_DOS_OBJECTS_H_
#define GROVESUM_PLATFORM_COMMON_DOS_OBJECTS_H_

#include <cstddef>
#include <cstdint>

#include "platform/common/object_status.h"
#include "platform/common/platform_memory.h"
#include "platform/dos.h"

// ---- What a platform supplies ------------------------------------------

// The platform's handle on one object it has reached: an open descriptor on
// the host, an object of the simulated volumes in the tests.
struct PlatformObject;

// A user's path, as the user meant it: links followed all the way. A
// directory is opened, so that its entries can be reached relative to it;
// anything else is known by its status alone and never opened, so that a
// FIFO or a device named by the user cannot block. Null with IoErr set.
PlatformObject* ReachUserPath(const char* path, ObjectStatus* status);

// A user's path opened for reading, not following a link in its last
// component (ERROR_IS_SOFT_LINK) and never blocking. Null with IoErr set.
PlatformObject* OpenUserPath(const char* path, ObjectStatus* status);

// The entry called name (no '/') of the open directory, never following a
// link (ERROR_IS_SOFT_LINK) and never blocking. A directory or a plain file
// is opened for reading; anything else is known by its status alone. Null
// with IoErr set.
PlatformObject* ReachEntry(PlatformObject* directory, const char* name, ObjectStatus* status);

// The directory that names (one or more, joined by '/') lead to below the
// open directory, each one an entry of the one before: opened, never
// through a link in any of them (ERROR_IS_SOFT_LINK) and never outside
// directory. Anything but a directory at the end fails
// (ERROR_OBJECT_WRONG_TYPE). Null with IoErr set.
PlatformObject* ReachDirectoryBelow(PlatformObject* directory, const char* names,
                                    ObjectStatus* status);

// The status of the entry called name (no '/') of the open directory,
// never following a link (ERROR_IS_SOFT_LINK), or of a user's path (links
// followed) where directory is null; nothing is opened. False with IoErr
// set.
bool StatusOfEntry(PlatformObject* directory, const char* name, ObjectStatus* status);

// A second handle on the same open object, released on its own. Null with
// IoErr set.
PlatformObject* DuplicateObject(PlatformObject* object);

// Whether the object is open, rather than known by its status alone.
bool ObjectIsOpen(const PlatformObject* object);

// Adds every entry of the open directory but "." and ".." to listing with
// AddListedEntry, in an order of the platform's choosing. False with IoErr
// set.
struct ExAllListing;
bool ReadDirectory(PlatformObject* directory, ExAllListing* listing);

// The status of the open object as it is now. False with IoErr set.
bool StatusOfObject(PlatformObject* object, ObjectStatus* status);

// The moment now, by the clock that dates the objects' changes: a change
// made after this call is dated no earlier than it.
DateStamp ObjectClock();

// The coarsest step, in nanoseconds, in which the dates of status may
// count: a change made within one step of the last one that status shows
// may leave the same dates.
int64_t DateStepOf(const ObjectStatus& status);

// The number that the file system gave the open object when it made it,
// and gives no object made after it in its place; false where it keeps
// none.
bool GenerationOfObject(PlatformObject* object, uint64_t* generation);

// Reads up to length bytes of the open plain file at its position: length,
// fewer only at its end, or -1 with IoErr set.
int32_t ReadObject(PlatformObject* file, void* buffer, int32_t length);

void ReleaseObject(PlatformObject* object);  // null is ignored

// The calls' own memory and failures: platform_memory.h.

// How many held directories of one thread may keep their objects open at
// once (at least 2: the top one and the one being read).
size_t HeldObjectBudget();

// ---- The records, as the calls keep them -------------------------------

struct FileLock {
  PlatformObject* Object;  // null for a held directory that gave it up
  ObjectStatus Status;     // as reached when locked
  // The held directory it was reached through as an entry; null for a
  // user's path, and once that directory is released.
  FileLock* Parent;
  // What a held directory was as it gave its object up: the one that it
  // must be when it is reached again by names.
  ObjectStatus GaveUp;
  bool GaveUpDatesTell;  // changes made since would have left other dates
  bool GenerationKnown;
  uint64_t Generation;
  // A directory lock's number, unique in the process, and the number of the
  // directory an entry was reached through (0 for a user's path): what an
  // examined file is matched by when it is handed over, which a released
  // directory's address could not be.
  uint64_t Serial;
  uint64_t ParentSerial;
  FileLock* Below;   // on its thread's stack of held directories
  const char* Name;  // inside Path: the entry's name, or the whole path
  size_t PathLength;
  // The caller's path (only the name for an entry that is no directory,
  // which is never found by its path again), right after the record.
  char* Path;
};

struct FileHandle {
  PlatformObject* Object;
};

// ---- The platform's hook on the calls ---------------------------------
//
// Every DOS object call of dos.h is made here, once for every platform; a
// platform sees each one through its hook, which the host's leaves empty
// and the simulated platform's uses to log the call, to fail it where a
// test says, and to keep its own record of what is held.

enum class DosCall {
  Lock,
  UnLock,
  Examine,
  ExamineEntry,
  ExAll,
  ExAllAhead,
  Open,
  Read,
  ExamineFH,
  Close,
  DupLock,
  CurrentDir,
  ReserveObjects,
};

struct DosCallSeen {
  DosCall Call;
  const char* Path;    // the path that Lock, ExamineEntry or Open names; else null
  const void* Object;  // the lock or file that the call is made on; else null
  uint64_t Number;     // the length that Read asks for, the count that
                       // ReserveObjects keeps, the memory that ExAllAhead
                       // lists into; else 0
};

// Called as the call begins, once the steps that the call makes whatever
// happens are made (a kept file let go); false fails the call, with IoErr
// set (the calls that cannot fail go on).
bool DosCallBegins(const DosCallSeen& call);

// Called once Lock, Open or DupLock has made made.
void DosCallMade(const DosCallSeen& call, const void* made);

// The largest number of records that one ExAll batch holds: 0, as many as
// fit the buffer, but where a test asks for batches of its own.
uint32_t ListingBatchRecords();

// Releases what this thread keeps of released locks (an examined file that
// no Open took); for the end of a thread, and for a test that counts what
// is held.
void ReleaseKeptObjects();

#endif  // GROVESUM_PLATFORM_COMMON_DOS_OBJECTS_H_
