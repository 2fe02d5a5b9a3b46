// The content digest of one plain file.
#ifndef GROVESUM_TREE_FILE_DIGEST_H_
#define GROVESUM_TREE_FILE_DIGEST_H_

#include <atomic>
#include <cstdint>

#include "tree/break_flag.h"
#include "tree/file_status.h"
#include "tree/link_table.h"
#include "tree/walk_options.h"

struct KnownFile;
struct LinkTable;

// Bytes read at a time, and between two polls of the break signal.
constexpr int32_t kFileChunkSize = 4194304;

// The SHA-256 of exactly the first size bytes of the file at path, where size
// is what the file system reports when the call starts, in a 32-byte block
// from the run pool that then belongs to the caller. The file is read in
// whole chunks of kFileChunkSize bytes, each preceded by a poll of the break
// signal, then the remainder without a poll.
//
// Null when the file has no digest: empty, a size that reads as negative,
// any failure to lock, examine, open or read it in full, a change that the
// file system recorded between the examination and the end of the reading
// (its size or its dates: the bytes read may then be of no moment of its
// life), no memory, or a break (then 1 is stored through breakFlag; it is
// never read or cleared here). Nothing is reported; every lock, handle and
// buffer is released. When empty is not null, true is stored there for a
// file examined as 0 bytes long, whose lack of a digest is no failure; it is
// left alone otherwise.
uint8_t* HashFile(const char* path, BreakFlag* breakFlag, bool* empty = nullptr);

// What a file's digest found beside the digest, for the walk to keep in
// the file's node.
struct FileOutcome {
  // Examined as 0 bytes long: no digest, and none is missing.
  bool Empty;
  // Status is the file's as it was examined: before its reading, and, where
  // a digest came of that, as it stayed until the reading was done.
  bool Examined;
  // The digest is an earlier listing's (WalkOptions::Known), or another
  // name's of the same file (link_table.h): the file was examined and not
  // opened.
  bool Taken;
  // A task's file examined with other names (hard links), left unread for
  // the walk, which alone knows whether another name gave its digest.
  bool Linked;
  uint64_t Device;  // as examined, beside Status
  FileStatus Status;
};

// A buffer of the caller's that a file is read through: Size bytes, at most
// kFileChunkSize.
struct ReadBuffer {
  uint8_t* Bytes;
  int32_t Size;
};

// HashFile, for a walk with options (walk_options.h; null: none, as
// HashFile), and for a file of at most most bytes as examined: a larger
// one that must be read is not opened, and null is returned for the caller
// to have it digested otherwise. *read is what a reading takes of the
// file, its size as examined, or 0 where it was not examined or needs no
// reading. outcome (cleared first) tells the rest.
//
// Where options->Known holds the file's path (the path from
// options->PathOffset on) and MayTakeKnownDigest allows it for the status
// just examined, the digest is the listing's, in a block from the run pool,
// and the file is not opened: Lock, Examine and UnLock are all its calls.
// Otherwise, with links (the walk's, link_table.h), a file examined with
// other names whose digest one of them gave at the very status takes that
// digest, unopened, the same way; one that is read enters what it gave
// there for its other names. Where its directory listed it under the
// number of a file with such a digest (listedNumber, ed_Number; 0: none),
// its status is first asked by name alone (ExamineEntry), and where that
// status lets the digest stand, that call is all. Otherwise the calls are
// HashFile's, but that where through is given, the file is read through
// it, as many reads a chunk as it takes, and the pool gives no buffer.
uint8_t* HashFileUpTo(const char* path, BreakFlag* breakFlag, int64_t most,
                      const WalkOptions* options, FileOutcome* outcome, int64_t* read,
                      LinkTable* links = nullptr, uint32_t listedNumber = 0,
                      const ReadBuffer* through = nullptr);

// A digest that another name of a file gave (32 bytes at Digest), and the
// status it stands for, copied from the walk's table of such files for a
// name that its directory listed under that file's number (link_table.h,
// FindLinkedByNumber).
struct OtherNamesDigest {
  OtherNameStatus Of;
  const uint8_t* Digest;
};

// The same digest, for a task beside the walk: written to digest (32
// bytes), read through buffer (kFileChunkSize bytes, the caller's), and
// nothing taken from the run pool. No file is begun and no chunk read once
// the break has come (the signal, which is left for the walk to clear, or
// breakFlag) or the run has a fault. False wherever HashFile gives null;
// options and outcome as for HashFileUpTo. With leaveLinked, a file
// examined with other names that no listing gives is not opened either:
// false, with outcome->Linked, for the walk to have one of its names read
// for all. known is options->Known's record of path (FindKnownFile), as
// the caller found it, or null: none is looked for here. other, where not
// null, is what another name of the file gave, as HashFileUpTo's
// listedNumber finds it: where no listing's record decides and the status
// by name alone lets it stand, its digest is the file's, and that call is
// all (its Digest may be digest itself).
bool DigestFileInto(const char* path, uint8_t* buffer, BreakFlag* breakFlag, uint8_t* digest,
                    const WalkOptions* options, const KnownFile* known, FileOutcome* outcome,
                    bool leaveLinked = false, const OtherNamesDigest* other = nullptr);

// Why the last HashFile or DigestFileInto of this thread that gave no
// digest left its file out, for ReportLeftOut: the platform's reason for a
// failure; ERROR_FILE_CHANGED for a file that changed while it was read, or
// that is no longer a plain file; 0 for an empty file or a break.
int32_t FileLeftOutReason();

// Names path on the error console as left out, for FileLeftOutReason,
// after this thread's HashFile gave no digest for a file that is not
// empty; nothing once the run has stopped (a break, a fault), where what
// is missing is no file's doing.
void ReportFileLeftOut(const char* path, const BreakFlag* breakFlag);

// The files digested in full so far, and their bytes, for a status line
// that someone watches while the run goes on. Tasks add to it beside the
// walk, so it only ever tells roughly where the run is.
struct DigestTally {
  std::atomic<int64_t> Files;
  std::atomic<int64_t> Bytes;
  // Files whose digest was taken unread, from an earlier listing or another
  // name (hard link) of the same file, and their bytes.
  std::atomic<int64_t> TakenFiles;
  std::atomic<int64_t> TakenBytes;
};

// The run's tally, or null while nobody watches (the plain command): then
// nothing is counted.
extern DigestTally* RunDigestTally;

// Counts a file of size bytes whose digest was taken unread, where someone
// watches.
void TallyTakenDigest(int64_t size);

#endif  // GROVESUM_TREE_FILE_DIGEST_H_
