// Reading a whole directory listing through ExAll, for the tests of the
// platform layers.
#ifndef GROVESUM_TESTS_SUPPORT_LISTING_H_
#define GROVESUM_TESTS_SUPPORT_LISTING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

struct ListedEntry {
  std::string Name;
  int32_t Type;
  uint32_t Number = 0;  // ed_Number, a hint that the entries' equality leaves aside
  bool operator==(const ListedEntry& other) const {
    return Name == other.Name && Type == other.Type;
  }
  bool operator<(const ListedEntry& other) const { return Name < other.Name; }
};

// Every entry that a listing of lock gives, in the order given, in batches
// that fill a buffer of size bytes; *batches counts the ExAll calls. Each
// batch's records must number eac_Entries, and the listing must end with
// ERROR_NO_MORE_ENTRIES.
inline std::vector<ListedEntry> ListEntries(FileLock* lock, int32_t size, int* batches = nullptr) {
  std::vector<ListedEntry> entries;
  auto* control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
  std::vector<uint64_t> storage(static_cast<size_t>(size) / 8 + 1);
  auto* buffer = reinterpret_cast<ExAllData*>(storage.data());
  control->eac_LastKey = 0;
  int calls = 0;
  bool more;
  do {
    more = ExAll(lock, buffer, size, ED_TYPE, control);
    if (!more) {
      EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    }
    ++calls;
    uint32_t count = 0;
    for (ExAllData* r = control->eac_Entries ? buffer : nullptr; r != nullptr; r = r->ed_Next) {
      entries.push_back({r->ed_Name, r->ed_Type, r->ed_Number});
      ++count;
    }
    EXPECT_EQ(count, control->eac_Entries);
  } while (more);
  FreeDosObject(DOS_EXALLCONTROL, control);
  if (batches != nullptr) *batches = calls;
  return entries;
}

#endif  // GROVESUM_TESTS_SUPPORT_LISTING_H_
