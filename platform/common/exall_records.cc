/*
 * Lays records end to end in the caller's buffer, each header directly followed by its name, and
 * moves the cursor only once a record fits.
 */
#include "platform/common/exall_records.h"

#include <cstddef>
#include <cstring>

ExAllBatch StartExAllBatch(ExAllData* buffer, int32_t size) {
  char* start = reinterpret_cast<char*>(buffer);
  return ExAllBatch{start, start + (size > 0 ? size : 0), nullptr, 0};
}

bool PackExAllRecord(ExAllBatch* batch, const char* name, int32_t type) {
  constexpr size_t align = alignof(ExAllData);
  size_t nameSize = std::strlen(name) + 1;
  // Rounded up so that the next record starts aligned: with a 24-byte header and alignment 8, the
  // name "abc" needs 28 bytes and takes 32.
  size_t recordSize = (sizeof(ExAllData) + nameSize + align - 1) & ~(align - 1);
  if (static_cast<size_t>(batch->Limit - batch->Cursor) < recordSize) return false;
  auto* record = reinterpret_cast<ExAllData*>(batch->Cursor);
  record->ed_Next = nullptr;
  record->ed_Name = batch->Cursor + sizeof(ExAllData);
  record->ed_Type = type;
  std::memcpy(record->ed_Name, name, nameSize);
  if (batch->Last != nullptr) batch->Last->ed_Next = record;
  batch->Last = record;
  batch->Cursor += recordSize;
  ++batch->Entries;
  return true;
}
