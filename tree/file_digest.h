// The content digest of one plain file.
#ifndef GROVESUM_TREE_FILE_DIGEST_H_
#define GROVESUM_TREE_FILE_DIGEST_H_

#include <atomic>
#include <cstdint>

#include "tree/break_flag.h"
#include "tree/file_status.h"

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

// HashFile, for a file of at most most bytes as examined; a larger one is
// not opened, and null is returned for the caller to have it digested
// otherwise. *size is the size examined (0 where the file could not be
// examined). The calls for a file that is not larger are HashFile's.
//
// With links (the walk's, link_table.h), a file examined with other names
// (hard links) whose digest one of them gave with the very status is not
// opened, and takes that digest; one that is read enters what it gave
// there for its other names.
uint8_t* HashFileUpTo(const char* path, BreakFlag* breakFlag, bool* empty, int64_t most,
                      int64_t* size, LinkTable* links = nullptr);

// A task's file with other names (hard links), read once for all of them by
// the walk's leave (link_table.h). ReadLinked, the walk's, says to read it
// all the same; otherwise a file examined with other names is not opened,
// and Linked says so. Device and Examined are the file's as examined,
// wherever it could be: the status a digest was read with.
struct LinkedReading {
  bool ReadLinked;
  bool Linked;
  uint64_t Device;
  FileStatus Examined;
};

// The same digest, for a task beside the walk: written to digest (32
// bytes), read through buffer (kFileChunkSize bytes, the caller's), and
// nothing taken from the run pool. No file is begun and no chunk read once
// the break has come (the signal, which is left for the walk to clear, or
// breakFlag) or the run has a fault. False wherever HashFile gives null,
// and for a file left unread for its other names (linked, where not null);
// empty as for HashFile.
bool DigestFileInto(const char* path, uint8_t* buffer, BreakFlag* breakFlag, uint8_t* digest,
                    bool* empty = nullptr, LinkedReading* linked = nullptr);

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
