#include "tree/known_files.h"

#include <cstddef>
#include <cstring>

#include "platform/run_pool.h"

namespace {

// One file of the listing: its record, the next record added, then its
// path (not terminated).
struct KnownRecord {
  KnownFile File;
  const KnownRecord* Next;
  size_t Length;
  char Path[1];
};

struct KnownSlot {
  uint64_t Hash;
  KnownRecord* Record;  // null: free
};

constexpr size_t kFirstSlots = 256;  // a power of two

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t Mixed(uint64_t value) {
  value *= kMultiplier;
  return value ^ (value >> 29);
}

// Eight bytes at a time: paths of a large tree are long and mostly share
// their beginnings, so every byte counts, and a byte at a time would cost
// more than the probe.
uint64_t PathHash(const char* path, size_t length) {
  uint64_t hash = Mixed(length + 1);
  while (length >= 8) {
    uint64_t word;
    std::memcpy(&word, path, 8);
    hash = Mixed(hash ^ word);
    path += 8;
    length -= 8;
  }
  if (length != 0) {
    uint64_t word = 0;
    std::memcpy(&word, path, length);
    hash = Mixed(hash ^ word);
  }
  return hash ^ (hash >> 32);
}

}  // namespace

struct KnownFiles {
  DateStamp Began;
  KnownSlot* Slots;
  size_t Mask;  // slots - 1
  size_t Count;
  KnownRecord* Last;  // added last, or null
};

namespace {

// The slot that holds path, or the free slot where it belongs.
KnownSlot* SlotFor(const KnownFiles* known, const char* path, size_t length, uint64_t hash) {
  size_t index = static_cast<size_t>(hash) & known->Mask;
  for (;;) {
    KnownSlot* slot = &known->Slots[index];
    const KnownRecord* record = slot->Record;
    if (record == nullptr) return slot;
    if (slot->Hash == hash && record->Length == length &&
        std::memcmp(record->Path, path, length) == 0) {
      return slot;
    }
    index = (index + 1) & known->Mask;
  }
}

bool Grow(KnownFiles* known) {
  size_t slots = (known->Mask + 1) * 2;
  auto* grown = static_cast<KnownSlot*>(PoolAllocClear(slots * sizeof(KnownSlot)));
  if (grown == nullptr) return false;
  KnownSlot* old = known->Slots;
  size_t oldSlots = known->Mask + 1;
  known->Slots = grown;
  known->Mask = slots - 1;
  for (size_t i = 0; i < oldSlots; ++i) {
    if (old[i].Record == nullptr) continue;
    size_t index = static_cast<size_t>(old[i].Hash) & known->Mask;
    while (grown[index].Record != nullptr) index = (index + 1) & known->Mask;
    grown[index] = old[i];
  }
  PoolFree(old);
  return true;
}

}  // namespace

KnownFiles* NewKnownFiles(const DateStamp& began) {
  auto* known = static_cast<KnownFiles*>(PoolAlloc(sizeof(KnownFiles)));
  if (known == nullptr) return nullptr;
  known->Slots = static_cast<KnownSlot*>(PoolAllocClear(kFirstSlots * sizeof(KnownSlot)));
  if (known->Slots == nullptr) {
    PoolFree(known);
    return nullptr;
  }
  known->Began = began;
  known->Mask = kFirstSlots - 1;
  known->Count = 0;
  known->Last = nullptr;
  return known;
}

bool AddKnownFile(KnownFiles* known, const char* path, size_t length, const KnownFile& file) {
  // At most half full, so that a probe for a path that is not there, as
  // for every file made since the listing, stops after a slot or two.
  if ((known->Count + 1) * 2 > known->Mask + 1 && !Grow(known)) return false;
  uint64_t hash = PathHash(path, length);
  KnownSlot* slot = SlotFor(known, path, length, hash);
  if (slot->Record != nullptr) {  // the same path again: the later stands
    slot->Record->File = file;
    return true;
  }
  auto* record = static_cast<KnownRecord*>(PoolAlloc(offsetof(KnownRecord, Path) + length));
  if (record == nullptr) return false;
  record->File = file;
  record->Next = nullptr;
  record->Length = length;
  std::memcpy(record->Path, path, length);
  slot->Hash = hash;
  slot->Record = record;
  if (known->Last != nullptr) known->Last->Next = record;
  known->Last = record;
  ++known->Count;
  return true;
}

const KnownFile* FindKnownFile(const KnownFiles* known, const char* path) {
  size_t length = std::strlen(path);
  const KnownRecord* record = SlotFor(known, path, length, PathHash(path, length))->Record;
  return record != nullptr ? &record->File : nullptr;
}

const KnownFile* FindKnownFileAt(const KnownFiles* known, KnownCursor* cursor, const char* path) {
  size_t length = std::strlen(path);
  const auto* record = static_cast<const KnownRecord*>(cursor->Next);
  if (record == nullptr || record->Length != length ||
      std::memcmp(record->Path, path, length) != 0) {
    record = SlotFor(known, path, length, PathHash(path, length))->Record;
    if (record == nullptr) return nullptr;
  }
  cursor->Next = record->Next;
  return &record->File;
}

bool MayTakeKnownDigest(const KnownFiles* known, const KnownFile& file, const FileStatus& now) {
  // What makes the digest trustworthy is the change date. The file system
  // sets it to the moment of every change of the file's content or status
  // (a write, a truncation, new permissions, a new name or link, a rename
  // onto the path, which also brings another inode or its own date), and
  // no call a user can make sets it back (a copied modification date comes
  // with a new change date); only the clock itself going back could.
  //
  // The listing read the file after its walk began, with this status
  // before and after the reading. A change made after that beginning is
  // dated no earlier than a step before it, so a status dated at least a
  // step before the beginning is one that no change since has touched: the
  // bytes read then are the bytes now. A status dated later may have been
  // left as it was by a change within the same step (racily clean), and
  // the file is read again. The modification date is held to the same
  // rule, as one set ahead of the clock tells nothing either.
  return SameFileStatus(file.Status, now) && DatedClearlyBefore(now.Changed, known->Began) &&
         DatedClearlyBefore(now.Modified, known->Began);
}
