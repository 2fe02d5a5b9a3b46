#include "platform/common/dir_listing.h"

#include <algorithm>
#include <cstring>

#include "platform/common/platform_memory.h"

namespace {

// How many records ahead of the one being packed a batch asks for a name.
constexpr size_t kNamesFetchedAhead = 8;

template <typename T>
bool Grow(T** array, size_t* capacity, size_t needed) {
  if (needed <= *capacity) return true;
  size_t next = *capacity < 64 ? 64 : *capacity;
  while (next < needed) next *= 2;
  void* grown = PlatformReallocate(*array, next * sizeof(T));
  if (grown == nullptr) return false;
  *array = static_cast<T*>(grown);
  *capacity = next;
  return true;
}

// Appends one record holding a copy of name after last, at cursor; false,
// with nothing written, when it does not fit before limit.
bool PackRecord(char** cursor, char* limit, ExAllData** last, const char* name,
                const ExAllListing::Entry& entry) {
  constexpr size_t align = alignof(ExAllData);
  size_t nameSize = std::strlen(name) + 1;
  size_t recordSize = (sizeof(ExAllData) + nameSize + align - 1) & ~(align - 1);
  if (static_cast<size_t>(limit - *cursor) < recordSize) return false;
  auto* record = reinterpret_cast<ExAllData*>(*cursor);
  record->ed_Next = nullptr;
  record->ed_Name = *cursor + sizeof(ExAllData);
  record->ed_Type = entry.Type;
  record->ed_Number = entry.Number;
  std::memcpy(record->ed_Name, name, nameSize);
  if (*last != nullptr) (*last)->ed_Next = record;
  *last = record;
  *cursor += recordSize;
  return true;
}

}  // namespace

ExAllListing* NewListing() {
  auto* listing = static_cast<ExAllListing*>(PlatformAllocate(sizeof(ExAllListing)));
  if (listing != nullptr) *listing = ExAllListing{};
  return listing;
}

// Where the entries of a listing in a caller's memory begin: after the
// record, the names coming down from the end to meet them.
constexpr size_t kEntriesOffset =
    (sizeof(ExAllListing) + alignof(ExAllListing::Entry) - 1) & ~(alignof(ExAllListing::Entry) - 1);

ExAllListing* NewListingIn(void* memory, size_t size) {
  if (size < kEntriesOffset || reinterpret_cast<uintptr_t>(memory) % alignof(ExAllListing) != 0) {
    PlatformFail(ERROR_BUFFER_OVERFLOW);
    return nullptr;
  }
  if (size > UINT32_MAX) size = UINT32_MAX;
  auto* listing = static_cast<ExAllListing*>(memory);
  *listing = ExAllListing{};
  listing->Names = static_cast<char*>(memory);
  listing->NamesUsed = size;
  listing->NamesCapacity = size;
  listing->Entries = reinterpret_cast<ExAllListing::Entry*>(listing->Names + kEntriesOffset);
  listing->InCallersMemory = true;
  return listing;
}

void FreeListing(ExAllListing* listing) {
  if (listing == nullptr || listing->InCallersMemory) return;
  PlatformFree(listing->Names);
  PlatformFree(listing->Entries);
  PlatformFree(listing);
}

static uint64_t KeyOf(const char* name, size_t length) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    key <<= 8;
    if (i < length) key |= static_cast<unsigned char>(name[i]);
  }
  return key;
}

// Appends one entry to a listing in a caller's memory, whose names and
// entries grow towards each other.
static bool AddInCallersMemory(ExAllListing* listing, const char* name, size_t length, int32_t type,
                               uint32_t number) {
  size_t entriesEnd = kEntriesOffset + (listing->Count + 1) * sizeof(ExAllListing::Entry);
  if (listing->NamesUsed < entriesEnd || listing->NamesUsed - entriesEnd < length) {
    PlatformFail(ERROR_BUFFER_OVERFLOW);
    return false;
  }
  listing->NamesUsed -= length;
  std::memcpy(listing->Names + listing->NamesUsed, name, length);
  listing->Entries[listing->Count++] = {KeyOf(name, length - 1),
                                        static_cast<uint32_t>(listing->NamesUsed), type, number};
  return true;
}

bool AddListedEntry(ExAllListing* listing, const char* name, int32_t type, uint32_t number) {
  size_t length = std::strlen(name) + 1;
  if (listing->InCallersMemory) return AddInCallersMemory(listing, name, length, type, number);
  if (listing->NamesUsed + length > UINT32_MAX) {
    PlatformFail(ERROR_NO_FREE_STORE);
    return false;
  }
  if (!Grow(&listing->Names, &listing->NamesCapacity, listing->NamesUsed + length) ||
      !Grow(&listing->Entries, &listing->Capacity, listing->Count + 1)) {
    return false;
  }
  std::memcpy(listing->Names + listing->NamesUsed, name, length);
  listing->Entries[listing->Count++] = {KeyOf(name, length - 1),
                                        static_cast<uint32_t>(listing->NamesUsed), type, number};
  listing->NamesUsed += length;
  return true;
}

void SortListing(ExAllListing* listing) {
  const char* names = listing->Names;
  // Keys in the order of the names' bytes; equal keys of a name shorter
  // than eight bytes are equal names, and longer ones go on after the key.
  std::sort(listing->Entries, listing->Entries + listing->Count,
            [names](const ExAllListing::Entry& a, const ExAllListing::Entry& b) {
              if (a.Key != b.Key) return a.Key < b.Key;
              if ((a.Key & 0xff) == 0) return false;
              return std::strcmp(names + a.NameOffset + 8, names + b.NameOffset + 8) < 0;
            });
}

bool HandOutBatch(ExAllListing* listing, ExAllData* buffer, int32_t size, ExAllControl* control,
                  uint32_t mostRecords) {
  char* cursor = reinterpret_cast<char*>(buffer);
  char* limit = cursor + (size > 0 ? size : 0);
  ExAllData* last = nullptr;
  uint32_t entries = 0;
  while (listing->Next < listing->Count && (mostRecords == 0 || entries < mostRecords)) {
    // The names lie in the order they were read, the entries in sorted
    // order: each name is a miss of the cache, asked for a few records
    // before it is packed.
    if (listing->Next + kNamesFetchedAhead < listing->Count) {
      __builtin_prefetch(listing->Names +
                         listing->Entries[listing->Next + kNamesFetchedAhead].NameOffset);
    }
    const ExAllListing::Entry& entry = listing->Entries[listing->Next];
    if (!PackRecord(&cursor, limit, &last, listing->Names + entry.NameOffset, entry)) break;
    ++listing->Next;
    ++entries;
  }
  control->eac_Entries = entries;
  if (listing->Next < listing->Count) {
    if (entries != 0) return true;
    PlatformFail(ERROR_BUFFER_OVERFLOW);
    return false;
  }
  PlatformFail(ERROR_NO_MORE_ENTRIES);
  return false;
}
