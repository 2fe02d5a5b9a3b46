// The plain files of an earlier listing, by their paths relative to the
// top: the status each was read with and its digest, so that a walk can
// take the digest of a file unchanged since instead of reading it. Filled
// by whoever reads the listing, before the walk; read only (by the walk and
// its tasks at once) while it runs. Everything is in the run pool.
#ifndef GROVESUM_TREE_KNOWN_FILES_H_
#define GROVESUM_TREE_KNOWN_FILES_H_

#include <cstddef>
#include <cstdint>

#include "digest/sha256.h"
#include "platform/dos.h"
#include "tree/file_status.h"

struct KnownFile {
  FileStatus Status;
  bool Empty;  // read as 0 bytes long: no digest
  uint8_t Digest[kSha256DigestSize];
};

struct KnownFiles;

// An empty table for a listing whose walk began at began (the listing's
// own record of it). Null when memory ran out.
KnownFiles* NewKnownFiles(const DateStamp& began);

// Adds the file at path (length bytes, relative to the top, without
// escapes), as the listing gives it; a path given twice keeps the later
// record. False when memory ran out. The table grows while it is filled,
// by doubling at half full.
bool AddKnownFile(KnownFiles* known, const char* path, size_t length, const KnownFile& file);

// The file the listing gives for path (terminated, relative to the top), or
// null.
const KnownFile* FindKnownFile(const KnownFiles* known, const char* path);

// A place among the files of a listing, in the order they were added: a
// walk meets the files of a tree much in the order its listing gives them,
// so the record after the last one found is the likely next. Its owner's
// alone; empty (Next null) to begin with.
struct KnownCursor {
  const void* Next;  // the record after the last one found, or null
};

// FindKnownFile, asking first whether path is the record at cursor, where
// it costs a comparison of the paths rather than a probe of the table,
// whose slots and records of a large listing are seldom in the cache; the
// cursor then stands after the record found, or stays where it was.
const KnownFile* FindKnownFileAt(const KnownFiles* known, KnownCursor* cursor, const char* path);

// Whether the digest of file (a record of known) may stand, without a
// reading, for the file at its path whose status is now (examined just now
// and found a plain file: the caller judges the kind, which a status does
// not hold): the same size, both dates to the nanosecond and the same
// inode, and not racily clean, both dates at least a step of the file
// system's dates older than the moment the listing's walk began
// (DatedClearlyBefore), as a change within the step of the last could
// leave the same dates.
bool MayTakeKnownDigest(const KnownFiles* known, const KnownFile& file, const FileStatus& now);

#endif  // GROVESUM_TREE_KNOWN_FILES_H_
