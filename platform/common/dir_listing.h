// A directory listing as ExAll hands it out, written once for every
// platform build: the names and kinds read when the listing begins, then
// packed batch by batch into the caller's buffer.
#ifndef GROVESUM_PLATFORM_COMMON_DIR_LISTING_H_
#define GROVESUM_PLATFORM_COMMON_DIR_LISTING_H_

#include <cstddef>
#include <cstdint>

#include "platform/common/object_status.h"
#include "platform/dos.h"

struct ExAllListing {
  // Every name, NUL-terminated: end to end from the start in the
  // platform's memory; from the end down in a caller's, where NamesUsed is
  // the offset of the lowest name.
  char* Names;
  size_t NamesUsed;
  size_t NamesCapacity;
  // 24 bytes an entry: a large directory costs little beside its names.
  struct Entry {
    // The name's first eight bytes, the first in the highest, zeros after
    // a shorter name's end: most names are put in order by it alone, with
    // no look at the names themselves, which lie all over memory.
    uint64_t Key;
    uint32_t NameOffset;  // from Names
    int32_t Type;
    uint32_t Number;  // ed_Number
  } * Entries;
  size_t Count;
  size_t Capacity;
  size_t Next;  // the first entry not yet handed out
  // The listed directory as it was when its reading ended: the listing is
  // handed out only for that very directory (ExAll).
  ObjectStatus Listed;
  // Read ahead (ExAllAhead), and then whether it is the directory in one
  // state that no later change or remaking can leave unseen: the directory
  // did not change while it was read, and its dates are at least a step
  // older than the reading's beginning.
  bool ReadAhead;
  bool OneState;
  bool InCallersMemory;  // the record and its arrays lie in memory of the caller's
};

// An empty listing from the platform's memory; null when there is none.
ExAllListing* NewListing();

// An empty listing that lies, with everything it will hold, in the size
// bytes at memory; null, with IoErr ERROR_BUFFER_OVERFLOW, when not even
// the record fits.
ExAllListing* NewListingIn(void* memory, size_t size);

void FreeListing(ExAllListing* listing);  // null is ignored

// Appends one entry, of number as ed_Number gives it; false when memory
// runs out: in the platform's, with the failure recorded; in a caller's,
// with IoErr ERROR_BUFFER_OVERFLOW and nothing recorded.
bool AddListedEntry(ExAllListing* listing, const char* name, int32_t type, uint32_t number);

// Puts the entries in byte order of their names.
void SortListing(ExAllListing* listing);

// Packs as many of the entries not yet handed out as fit size bytes at
// buffer, as a chain of records from its first byte, and sets eac_Entries.
// ExAll's result: true while entries remain; false at the end, with IoErr
// ERROR_NO_MORE_ENTRIES, or when not even one record fits
// (ERROR_BUFFER_OVERFLOW).
bool HandOutBatch(ExAllListing* listing, ExAllData* buffer, int32_t size, ExAllControl* control,
                  uint32_t mostRecords);

#endif  // GROVESUM_PLATFORM_COMMON_DIR_LISTING_H_
