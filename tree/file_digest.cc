#include "tree/file_digest.h"

#include <cstdint>
#include <cstring>

#include "digest/sha256.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/known_files.h"
#include "tree/link_table.h"

DigestTally* RunDigestTally = nullptr;

namespace {

bool Stopped(const BreakFlag* breakFlag) {
  return breakFlag->load(std::memory_order_relaxed) != 0 || RunFault() != 0;
}

// What the file system reports for path, after a lock, an examination and
// the release of the lock; false when it cannot be had.
bool ExamineFile(const char* path, FileInfoBlock* fib) {
  FileLock* lock = Lock(path, SHARED_LOCK);
  if (lock == nullptr) return false;
  bool examined = Examine(lock, fib);
  UnLock(lock);
  return examined;
}

bool SameStamp(const DateStamp& a, const DateStamp& b) {
  return a.ds_Seconds == b.ds_Seconds && a.ds_Nanoseconds == b.ds_Nanoseconds;
}

// Whether the open file is still as it was examined. A file truncated while
// it is read can give back bytes of no moment of its life (the host zeroes a
// page under a reader that still copies the old size), and one rewritten in
// place mixes two of them; a read that comes back whole tells neither. What
// the file system records after the examination, its size or a date, does.
bool StillAsExamined(FileHandle* file, const FileInfoBlock& examined) {
  FileInfoBlock now;
  return ExamineFH(file, &now) && now.fib_Size == examined.fib_Size &&
         SameStamp(now.fib_Date, examined.fib_Date) &&
         SameStamp(now.fib_Changed, examined.fib_Changed);
}

// Whether the break has come, before a whole chunk and, beside the walk,
// before a file: a task may have many queued, which it then skips. The walk
// alone clears the signal (CheckSignal); a task beside it only looks, so
// that every task sees the break, and stops as well where another task saw
// it first or the run has a fault.
bool BreakCame(BreakFlag* breakFlag, bool besideTheWalk) {
  if (besideTheWalk && Stopped(breakFlag)) return true;
  uint32_t signals = besideTheWalk ? SetSignal(0, 0) : CheckSignal(SIGBREAKF_CTRL_C);
  if ((signals & SIGBREAKF_CTRL_C) == 0) return false;
  breakFlag->store(1, std::memory_order_relaxed);
  return true;
}

// Reads length bytes; false, with IoErr set, where the file gave fewer (it
// was cut shorter since it was examined) or failed.
bool ReadWhole(FileHandle* file, uint8_t* buffer, int32_t length) {
  int32_t got = Read(file, buffer, length);
  if (got >= 0 && got != length) SetIoErr(ERROR_FILE_CHANGED);
  return got == length;
}

// Feeds the next length bytes of the file to context, read through buffer
// in pieces of at most bufferSize; false when a read comes back short.
bool DigestPieces(FileHandle* file, uint8_t* buffer, int32_t bufferSize, int32_t length,
                  Sha256Context* context) {
  for (int32_t done = 0; done < length;) {
    int32_t piece = length - done < bufferSize ? length - done : bufferSize;
    if (!ReadWhole(file, buffer, piece)) return false;
    Sha256Update(context, buffer, static_cast<uint32_t>(piece));
    done += piece;
  }
  return true;
}

// Feeds the file's first size bytes to context, through buffer
// (bufferSize bytes: kFileChunkSize, one read a chunk, or less, more reads
// a chunk and the break polled as often); false on a break or when a read
// comes back short.
bool DigestContent(FileHandle* file, const ReadBuffer& buffer, int64_t size, BreakFlag* breakFlag,
                   bool besideTheWalk, Sha256Context* context) {
  int64_t wholeChunks = size / kFileChunkSize;
  int32_t tail = static_cast<int32_t>(size % kFileChunkSize);
  for (int64_t i = 0; i < wholeChunks; ++i) {
    if (BreakCame(breakFlag, besideTheWalk)) return false;
    if (!DigestPieces(file, buffer.Bytes, buffer.Size, kFileChunkSize, context)) return false;
  }
  return tail == 0 || DigestPieces(file, buffer.Bytes, buffer.Size, tail, context);
}

// Opens path and writes the digest of its first examined bytes, read
// through buffer, to digest; false on any failure, a break, or a change
// after the examination.
bool DigestOpened(const char* path, const FileInfoBlock& examined, const ReadBuffer& buffer,
                  BreakFlag* breakFlag, bool besideTheWalk, uint8_t* digest) {
  FileHandle* file = Open(path, MODE_OLDFILE);
  if (file == nullptr) return false;
  Sha256Context context;
  Sha256Init(&context);
  bool complete =
      DigestContent(file, buffer, examined.fib_Size, breakFlag, besideTheWalk, &context);
  if (complete && !StillAsExamined(file, examined)) {
    complete = false;
    SetIoErr(ERROR_FILE_CHANGED);
  }
  if (complete) Sha256Final(&context, digest);
  Close(file);
  if (complete && RunDigestTally != nullptr) {
    RunDigestTally->Files.fetch_add(1, std::memory_order_relaxed);
    RunDigestTally->Bytes.fetch_add(examined.fib_Size, std::memory_order_relaxed);
  }
  return complete;
}

// The earlier listing's record of the file at path; null where the walk
// has no listing, or the listing no record of it.
const KnownFile* KnownRecordOf(const char* path, const WalkOptions* options) {
  if (options == nullptr || options->Known == nullptr) return nullptr;
  return FindKnownFile(options->Known, path + options->PathOffset);
}

// What becomes of a file just examined.
enum class FileCourse : uint8_t {
  None,   // no digest: empty, or a size that reads as negative
  Take,   // a digest known beforehand stands for its content, unread
  Leave,  // a task's file of many names, left unread for the walk
  Read,
};

// The one step between a file's examination and its opening where what is
// known of the file beforehand decides whether its content is read. First
// an earlier listing's record of it (options->Known), where its status now
// lets that record's digest stand (MayTakeKnownDigest), gives *taken. Then,
// for a file with other names (hard links): a task leaves it to the walk
// (leaveLinked); the walk, which alone keeps the table of them (links),
// takes the digest another name gave at the very status (link_table.h says
// why no change can hide behind it) into *taken, or reads it, and *noted is
// its entry, to mark and note the reading in, where no other name of it is
// being read. Last, the file is read.
//
// known is the listing's record of the file (KnownRecordOf).
FileCourse ChooseCourse(const FileInfoBlock& examined, const WalkOptions* options,
                        const KnownFile* known, LinkTable* links, bool leaveLinked,
                        FileOutcome* outcome, const uint8_t** taken, LinkedFile** noted) {
  outcome->Examined = true;
  outcome->Device = examined.fib_Device;
  outcome->Status = FileStatusOf(examined);
  if (examined.fib_Size == 0) outcome->Empty = true;
  if (examined.fib_Size <= 0) return FileCourse::None;
  if (known != nullptr && !known->Empty && examined.fib_DirEntryType == ST_FILE &&
      MayTakeKnownDigest(options->Known, *known, outcome->Status)) {
    *taken = known->Digest;
    return FileCourse::Take;
  }
  if (!MayHaveOtherNames(examined)) return FileCourse::Read;
  if (leaveLinked) {
    outcome->Linked = true;
    return FileCourse::Leave;
  }
  // Memory that runs out for the entry is the run's fault; the file is
  // read all the same, as the walk stops anyway.
  LinkedFile* file =
      links != nullptr ? EnterLinkedFile(links, examined.fib_Device, outcome->Status) : nullptr;
  if (file != nullptr && MayTakeLinkedDigest(file, outcome->Status)) {
    *taken = file->Digest;
    return FileCourse::Take;
  }
  if (file != nullptr && file->State != LinkState::Reading) *noted = file;
  return FileCourse::Read;
}

// Whether the status of the file at path, by its name alone, decides its
// course where the earlier listing has a record of it (known): no lock and
// no open, so a file that the listing vouches for costs one status call.
// Empty, it has no digest to read (None); else the record's digest stands
// where the rule that judges a locked file's status lets it (ChooseCourse,
// MayTakeKnownDigest: the kind, the size, both dates to the nanosecond,
// the inode, and a change date clearly before the listing's walk began).
// Nothing is read after it, so no later status could tell more: a lock's
// examination is the status as the lock was made, this one the status as
// the call was made, and a change after either is the next run's to see.
// Where it does not decide, *outcome is left as it was, and the file goes
// the way of any other, examined again through its lock.
bool DecidedByStatus(const char* path, const WalkOptions* options, const KnownFile* known,
                     FileInfoBlock* examined, FileOutcome* outcome, const uint8_t** taken,
                     FileCourse* course) {
  if (known == nullptr || !ExamineEntry(path, examined)) return false;
  if (examined->fib_DirEntryType != ST_FILE || examined->fib_Size < 0) return false;
  FileStatus now = FileStatusOf(*examined);
  bool empty = examined->fib_Size == 0;
  if (!empty && (known->Empty || !MayTakeKnownDigest(options->Known, *known, now))) return false;
  outcome->Examined = true;
  outcome->Device = examined->fib_Device;
  outcome->Status = now;
  outcome->Empty = empty;
  *course = empty ? FileCourse::None : FileCourse::Take;
  if (!empty) *taken = known->Digest;
  return true;
}

// Whether the status of the file at path, by its name alone, lets it take
// the digest that another of its names gave (other: what the walk's table
// holds for the number the file's directory listed it under,
// FindLinkedByNumber, or a task's copy of it), so that a tree without such names makes not
// one call more, and each name of a snapshot's file after the first costs
// one status call instead of a lock, an examination and a release. The
// rule is ChooseCourse's (MayTakeLinkedDigest, the very device and number
// among it: MayTakeOtherNamesDigest), on a status of which, as in
// DecidedByStatus, no later one could tell more. Where it does not decide
// (the number was that of another file, or the file changed), *outcome is
// left as it was, and the file goes the way of any other.
bool DecidedByOtherName(const char* path, const OtherNamesDigest* other, FileInfoBlock* examined,
                        FileOutcome* outcome, const uint8_t** taken, FileCourse* course) {
  if (other == nullptr || !ExamineEntry(path, examined)) return false;
  if (!MayTakeOtherNamesDigest(other->Of, *examined)) return false;
  outcome->Examined = true;
  outcome->Device = examined->fib_Device;
  outcome->Status = FileStatusOf(*examined);
  *course = FileCourse::Take;
  *taken = other->Digest;
  return true;
}

// Examines the file at path, by its name alone where the listing vouches
// for it (DecidedByStatus: known is its record there) or another of its
// names gave a digest (DecidedByOtherName), else through its lock, and
// chooses its course (ChooseCourse); false where it could not be examined.
bool ExamineAndChoose(const char* path, const WalkOptions* options, const KnownFile* known,
                      const OtherNamesDigest* other, LinkTable* links, bool leaveLinked,
                      FileInfoBlock* examined, FileOutcome* outcome, const uint8_t** taken,
                      LinkedFile** noted, FileCourse* course) {
  if (DecidedByStatus(path, options, known, examined, outcome, taken, course)) return true;
  // A file the listing has a record of was just asked its status: the
  // listing's rule has judged it, and a second status call by name would
  // rarely find another name's digest where the listing's would not stand.
  if (known == nullptr && DecidedByOtherName(path, other, examined, outcome, taken, course)) {
    return true;
  }
  if (!ExamineFile(path, examined)) return false;
  *course = ChooseCourse(*examined, options, known, links, leaveLinked, outcome, taken, noted);
  return true;
}

// The digest known beforehand, as the file's (where it is not there
// already), counted as taken.
void TakeDigest(const uint8_t* taken, const FileInfoBlock& examined, FileOutcome* outcome,
                uint8_t* digest) {
  if (taken != digest) std::memcpy(digest, taken, kSha256DigestSize);
  outcome->Taken = true;
  TallyTakenDigest(examined.fib_Size);
}

}  // namespace

void TallyTakenDigest(int64_t size) {
  if (RunDigestTally == nullptr) return;
  RunDigestTally->TakenFiles.fetch_add(1, std::memory_order_relaxed);
  RunDigestTally->TakenBytes.fetch_add(size, std::memory_order_relaxed);
}

int32_t FileLeftOutReason() {
  int32_t code = IoErr();
  // Listed as a plain file, it is a link or a directory now.
  if (code == ERROR_IS_SOFT_LINK || code == ERROR_OBJECT_WRONG_TYPE) return ERROR_FILE_CHANGED;
  return FailureReason();
}

void ReportFileLeftOut(const char* path, const BreakFlag* breakFlag) {
  if (breakFlag->load(std::memory_order_relaxed) != 0 || RunFault() != 0) return;
  ReportLeftOut(path, FileLeftOutReason());
}

uint8_t* HashFile(const char* path, BreakFlag* breakFlag, bool* empty) {
  FileOutcome outcome;
  int64_t read = 0;
  uint8_t* digest = HashFileUpTo(path, breakFlag, INT64_MAX, nullptr, &outcome, &read);
  if (outcome.Empty && empty != nullptr) *empty = true;
  return digest;
}

uint8_t* HashFileUpTo(const char* path, BreakFlag* breakFlag, int64_t most,
                      const WalkOptions* options, FileOutcome* outcome, int64_t* read,
                      LinkTable* links, uint32_t listedNumber, const ReadBuffer* through) {
  *outcome = {};
  *read = 0;
  FileInfoBlock examined;
  const uint8_t* taken = nullptr;
  LinkedFile* noted = nullptr;
  FileCourse course;
  // Judged as a task judges it, by what the entry holds now; nothing
  // changes the entry before the course is chosen. Not looked for where
  // the listing's record judges the file (ExamineAndChoose).
  const KnownFile* known = KnownRecordOf(path, options);
  const LinkedFile* file =
      links != nullptr && known == nullptr ? FindLinkedByNumber(links, listedNumber) : nullptr;
  OtherNamesDigest other;
  if (file != nullptr) other = {{file->Device, file->Status}, file->Digest};
  if (!ExamineAndChoose(path, options, known, file != nullptr ? &other : nullptr, links, false,
                        &examined, outcome, &taken, &noted, &course)) {
    return nullptr;
  }
  if (course == FileCourse::None) return nullptr;
  if (course == FileCourse::Read) {
    *read = examined.fib_Size;
    if (examined.fib_Size > most) return nullptr;
  }
  auto* digest = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
  if (digest == nullptr) return nullptr;
  if (course == FileCourse::Take) {
    TakeDigest(taken, examined, outcome, digest);
    return digest;
  }
  ReadBuffer buffer =
      through != nullptr
          ? *through
          : ReadBuffer{static_cast<uint8_t*>(PoolAlloc(kFileChunkSize)), kFileChunkSize};
  if (buffer.Bytes == nullptr) {
    PoolFree(digest);
    return nullptr;
  }
  // Marked as being read only now, so that nothing above leaves the mark
  // behind; read in full, the file stayed as examined (DigestOpened), so
  // the digest is that status's.
  if (noted != nullptr) MarkLinkedReading(noted, outcome->Status);
  bool complete = DigestOpened(path, examined, buffer, breakFlag, false, digest);
  if (through == nullptr) PoolFree(buffer.Bytes);
  if (noted != nullptr) NoteLinkedDigest(noted, outcome->Status, complete ? digest : nullptr);
  if (complete) return digest;
  PoolFree(digest);
  return nullptr;
}

bool DigestFileInto(const char* path, uint8_t* buffer, BreakFlag* breakFlag, uint8_t* digest,
                    const WalkOptions* options, const KnownFile* known, FileOutcome* outcome,
                    bool leaveLinked, const OtherNamesDigest* other) {
  *outcome = {};
  if (BreakCame(breakFlag, true)) return false;
  FileInfoBlock examined;
  const uint8_t* taken = nullptr;
  LinkedFile* noted = nullptr;
  FileCourse course;
  if (!ExamineAndChoose(path, options, known, other, nullptr, leaveLinked, &examined, outcome,
                        &taken, &noted, &course)) {
    return false;
  }
  switch (course) {
    case FileCourse::None:
    case FileCourse::Leave:
      return false;
    case FileCourse::Take:
      TakeDigest(taken, examined, outcome, digest);
      return true;
    case FileCourse::Read:
      break;
  }
  return DigestOpened(path, examined, {buffer, kFileChunkSize}, breakFlag, true, digest);
}
