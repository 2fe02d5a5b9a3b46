#include "tree/link_table.h"

#include <cstring>

#include "platform/impossible.h"
#include "platform/run_pool.h"

namespace {

constexpr size_t kFirstBuckets = 64;

// Puts item last on the list from *first to *last, linked by next.
template <typename T>
void AppendTo(T** first, T** last, T* item, T* T::*next) {
  item->*next = nullptr;
  if (*last != nullptr) {
    (*last)->*next = item;
  } else {
    *first = item;
  }
  *last = item;
}

void WalkOnly([[maybe_unused]] const LinkTable* table) {
#ifdef GROVESUM_CHECKS
  GROVESUM_IMPOSSIBLE_IF(FindTask(nullptr) != table->Walk, "the walk's links, touched by a task");
#endif
}

// By the number's low 32 bits alone, which is all that a directory's
// listing tells of an entry (ed_Number): FindLinkedByNumber looks there.
// Numbers come in runs on a device: mixed, so that a run spreads; files of
// another device or of numbers beyond 32 bits that share a bucket only
// make its chain longer.
size_t BucketOf(const LinkTable* table, uint64_t inode) {
  uint64_t mixed = static_cast<uint32_t>(inode) * 0xBF58476D1CE4E5B9ull;
  return static_cast<size_t>(mixed >> 32) & (table->BucketCount - 1);
}

// Twice the buckets, once the table holds as many files as it has buckets;
// where the memory cannot be had, the chains only grow longer.
void GrowWhereFull(LinkTable* table) {
  if (table->Buckets != nullptr && table->Count < table->BucketCount) return;
  size_t count = table->Buckets == nullptr ? kFirstBuckets : table->BucketCount * 2;
  void* block = table->Buckets == nullptr ? PoolAlloc(sizeof(LinkedFile*) * count)
                                          : PoolTryAlloc(sizeof(LinkedFile*) * count);
  if (block == nullptr) return;
  auto* buckets = static_cast<LinkedFile**>(block);
  for (size_t i = 0; i < count; ++i) buckets[i] = nullptr;
  LinkedFile** old = table->Buckets;
  size_t oldCount = table->BucketCount;
  table->Buckets = buckets;
  table->BucketCount = count;
  for (size_t i = 0; i < oldCount; ++i) {
    for (LinkedFile* file = old[i]; file != nullptr;) {
      LinkedFile* next = file->Next;
      size_t at = BucketOf(table, file->Status.Inode);
      file->Next = buckets[at];
      buckets[at] = file;
      file = next;
    }
  }
  PoolFree(old);
}

}  // namespace

void InitLinkTable(LinkTable* table) {
  table->Buckets = nullptr;
  table->BucketCount = 0;
  table->Count = 0;
  table->FirstMade = nullptr;
  table->LastMade = nullptr;
  table->LastFound = nullptr;
#ifdef GROVESUM_CHECKS
  table->Walk = FindTask(nullptr);
#endif
}

bool MayHaveOtherNames(const FileInfoBlock& fib) {
  return fib.fib_DirEntryType == ST_FILE && fib.fib_Links > 1 && fib.fib_Size > 0;
}

LinkedFile* FindLinkedFile(LinkTable* table, uint64_t device, uint64_t inode) {
  WalkOnly(table);
  if (table->Buckets == nullptr) return nullptr;
  LinkedFile* file = table->Buckets[BucketOf(table, inode)];
  while (file != nullptr && (file->Device != device || file->Status.Inode != inode)) {
    file = file->Next;
  }
  return file;
}

namespace {

bool MayVouchUnder(const LinkedFile* file, uint32_t number) {
  return static_cast<uint32_t>(file->Status.Inode) == number &&
         MayTakeLinkedDigest(file, file->Status);
}

}  // namespace

const LinkedFile* FindLinkedByNumber(LinkTable* table, uint32_t number) {
  WalkOnly(table);
  if (table->Buckets == nullptr || number == 0) return nullptr;
  LinkedFile* last = table->LastFound;
  LinkedFile* likely = last != nullptr ? last->NextFound : table->FirstMade;
  // Past the last, the next snapshot begins where the first did. (None
  // where the memory for the first ran out once its buckets were had.)
  if (likely == nullptr) likely = table->FirstMade;
  if (likely != nullptr && MayVouchUnder(likely, number)) {
    table->LastFound = likely;
    return likely;
  }
  LinkedFile* file = table->Buckets[BucketOf(table, number)];
  while (file != nullptr && !MayVouchUnder(file, number)) file = file->Next;
  if (file == nullptr) return nullptr;
  // Learnt for the next snapshot, where the tasks entered the files in the
  // order they came back rather than the walk's.
  if (last != nullptr) last->NextFound = file;
  table->LastFound = file;
  return file;
}

bool MayTakeOtherNamesDigest(const OtherNameStatus& other, const FileInfoBlock& now) {
  // The copy is of a file that FindLinkedByNumber found read with that
  // status, dated clearly before the reading: as in MayTakeLinkedDigest, a
  // change since, or another file under the freed number, moves the change
  // time, which no call sets back; the number alone, a hint, decides
  // nothing.
  return MayHaveOtherNames(now) && now.fib_Device == other.Device &&
         SameFileStatus(other.Status, FileStatusOf(now));
}

LinkedFile* EnterLinkedFile(LinkTable* table, uint64_t device, const FileStatus& status) {
  if (LinkedFile* found = FindLinkedFile(table, device, status.Inode)) return found;
  GrowWhereFull(table);
  if (table->Buckets == nullptr) return nullptr;
  auto* file = static_cast<LinkedFile*>(PoolAlloc(sizeof(LinkedFile)));
  if (file == nullptr) return nullptr;
  file->Device = device;
  file->Status = status;
  file->State = LinkState::Unread;
  file->ReadFrom = {0, 0};
  file->Waiting = nullptr;
  file->LastWaiting = nullptr;
  size_t at = BucketOf(table, file->Status.Inode);
  file->Next = table->Buckets[at];
  table->Buckets[at] = file;
  AppendTo(&table->FirstMade, &table->LastMade, file, &LinkedFile::NextFound);
  ++table->Count;
  return file;
}

bool MayTakeLinkedDigest(const LinkedFile* file, const FileStatus& now) {
  // The status, the change time among them, is the one read with, and that
  // was dated clearly before the reading's last look at it: no change since
  // can have left it so (link_table.h).
  return file->State == LinkState::Digested && SameFileStatus(file->Status, now) &&
         DatedClearlyBefore(file->Status.Changed, file->ReadFrom);
}

void MarkLinkedReading(LinkedFile* file, const FileStatus& status) {
  GROVESUM_IMPOSSIBLE_IF(file->State == LinkState::Reading, "one file read twice at once");
  file->State = LinkState::Reading;
  file->Status = status;
  file->ReadFrom = CurrentDate();
}

void NoteLinkedDigest(LinkedFile* file, const FileStatus& status, const uint8_t* digest) {
  GROVESUM_IMPOSSIBLE_IF(file->State != LinkState::Reading, "a reading noted that was not marked");
  file->Status = status;
  file->State = digest != nullptr ? LinkState::Digested : LinkState::Unread;
  if (digest != nullptr) std::memcpy(file->Digest, digest, kSha256DigestSize);
}

void WaitForLinkedFile(LinkedFile* file, LinkWaiter* waiter) {
  GROVESUM_IMPOSSIBLE_IF(file->State != LinkState::Reading, "a wait for no reading");
  AppendTo(&file->Waiting, &file->LastWaiting, waiter, &LinkWaiter::NextWaiter);
}

LinkWaiter* NextLinkWaiter(LinkedFile* file) {
  LinkWaiter* first = file->Waiting;
  if (first == nullptr) return nullptr;
  file->Waiting = first->NextWaiter;
  if (file->Waiting == nullptr) file->LastWaiting = nullptr;
  return first;
}
