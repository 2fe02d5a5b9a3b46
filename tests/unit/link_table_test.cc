#include "tree/link_table.h"

#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/run_fault.h"
#include "support/pool_fixture.h"

namespace {

FileInfoBlock Examined(uint64_t inode, int64_t size = 10, int64_t changed = 0) {
  FileInfoBlock fib{};
  fib.fib_DirEntryType = ST_FILE;
  fib.fib_Size = size;
  fib.fib_Date = {0, 0};
  fib.fib_Changed = {changed, 0};
  fib.fib_Device = 1;
  fib.fib_Inode = inode;
  fib.fib_Links = 2;
  return fib;
}

struct Digest {
  uint8_t Bytes[kSha256DigestSize];
};

Digest DigestOf(uint64_t seed) {
  Digest d;
  for (size_t i = 0; i < kSha256DigestSize; ++i) d.Bytes[i] = static_cast<uint8_t>(seed * 31 + i);
  return d;
}

// A file read with one status and its digest noted, as the walk does.
LinkedFile* ReadAndNoted(LinkTable* table, const FileInfoBlock& fib, const Digest& digest) {
  LinkedFile* file = EnterLinkedFile(table, fib.fib_Device, FileStatusOf(fib));
  if (file == nullptr) return nullptr;
  MarkLinkedReading(file, FileStatusOf(fib));
  NoteLinkedDigest(file, FileStatusOf(fib), digest.Bytes);
  return file;
}

class LinkTableTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    InitLinkTable(&table_);
  }
  LinkTable table_;
};

TEST_F(LinkTableTest, OnlyAPlainFileWithContentAndMoreNamesMayShareIt) {
  struct Row {
    const char* What;
    int32_t Type;
    int64_t Size;
    uint32_t Links;
    bool May;
  } rows[] = {
      {"two names", ST_FILE, 10, 2, true},    {"many names", ST_FILE, 1, 40, true},
      {"one name", ST_FILE, 10, 1, false},    {"empty", ST_FILE, 0, 2, false},
      {"directory", ST_USERDIR, 0, 3, false}, {"negative size", ST_FILE, -1, 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    FileInfoBlock fib = Examined(7, row.Size);
    fib.fib_DirEntryType = row.Type;
    fib.fib_Links = row.Links;
    EXPECT_EQ(MayHaveOtherNames(fib), row.May);
  }
}

TEST_F(LinkTableTest, ADigestIsTakenOnlyWithTheVeryStatusItWasReadWith) {
  const FileInfoBlock read = Examined(7);
  struct Row {
    const char* What;
    void (*Change)(FileInfoBlock*);
    bool Found;
    bool Taken;
  } rows[] = {
      {"the same status", [](FileInfoBlock*) {}, true, true},
      {"another name's links counted anew", [](FileInfoBlock* f) { f->fib_Links = 3; }, true, true},
      {"another size", [](FileInfoBlock* f) { f->fib_Size = 11; }, true, false},
      {"modified since", [](FileInfoBlock* f) { f->fib_Date.ds_Nanoseconds = 1; }, true, false},
      {"changed since, modification put back",
       [](FileInfoBlock* f) { f->fib_Changed.ds_Nanoseconds = 1; }, true, false},
      {"another number", [](FileInfoBlock* f) { f->fib_Inode = 8; }, false, false},
      {"the number on another device", [](FileInfoBlock* f) { f->fib_Device = 2; }, false, false},
  };
  Digest digest = DigestOf(1);
  ASSERT_NE(ReadAndNoted(&table_, read, digest), nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    FileInfoBlock now = read;
    row.Change(&now);
    LinkedFile* file = FindLinkedFile(&table_, now.fib_Device, now.fib_Inode);
    EXPECT_EQ(file != nullptr, row.Found);
    EXPECT_EQ(file != nullptr && MayTakeLinkedDigest(file, FileStatusOf(now)), row.Taken);
    EXPECT_TRUE(!row.Taken || std::memcmp(file->Digest, digest.Bytes, kSha256DigestSize) == 0);
  }
}

TEST_F(LinkTableTest, NoDigestIsTakenWhileBeingReadAfterAFailureOrWithinTheReadingsStep) {
  // Being read.
  FileInfoBlock fib = Examined(7);
  LinkedFile* file = EnterLinkedFile(&table_, fib.fib_Device, FileStatusOf(fib));
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(MayTakeLinkedDigest(file, FileStatusOf(fib)));
  MarkLinkedReading(file, FileStatusOf(fib));
  EXPECT_FALSE(MayTakeLinkedDigest(file, FileStatusOf(fib)));
  // The reading gave none.
  NoteLinkedDigest(file, FileStatusOf(fib), nullptr);
  EXPECT_FALSE(MayTakeLinkedDigest(file, FileStatusOf(fib)));
  // Changed as late as the reading: a change after it could leave the
  // same dates.
  FileInfoBlock late = Examined(9, 10, 5);
  ASSERT_NE(ReadAndNoted(&table_, late, DigestOf(2)), nullptr);
  EXPECT_FALSE(MayTakeLinkedDigest(FindLinkedFile(&table_, late.fib_Device, late.fib_Inode),
                                   FileStatusOf(late)));
  // A reading that saw a newer status than the one marked: its digest is
  // that status's.
  FileInfoBlock before = Examined(11);
  FileInfoBlock after = Examined(11, 12);
  LinkedFile* grown = EnterLinkedFile(&table_, before.fib_Device, FileStatusOf(before));
  MarkLinkedReading(grown, FileStatusOf(before));
  NoteLinkedDigest(grown, FileStatusOf(after), DigestOf(3).Bytes);
  EXPECT_FALSE(MayTakeLinkedDigest(grown, FileStatusOf(before)));
  EXPECT_TRUE(MayTakeLinkedDigest(grown, FileStatusOf(after)));
}

TEST_F(LinkTableTest, ManyFilesAreEachFoundWithTheirOwnDigest) {
  constexpr uint64_t kFiles = 5000;
  for (uint64_t i = 0; i < kFiles; ++i) {
    ASSERT_NE(ReadAndNoted(&table_, Examined(i * 4096 + 1), DigestOf(i)), nullptr);
  }
  EXPECT_EQ(table_.Count, kFiles);
  EXPECT_GE(table_.BucketCount, kFiles);
  for (uint64_t i = 0; i < kFiles; ++i) {
    FileInfoBlock fib = Examined(i * 4096 + 1);
    LinkedFile* file = EnterLinkedFile(&table_, fib.fib_Device, FileStatusOf(fib));
    ASSERT_TRUE(MayTakeLinkedDigest(file, FileStatusOf(fib)));
    ASSERT_EQ(std::memcmp(file->Digest, DigestOf(i).Bytes, kSha256DigestSize), 0) << i;
  }
  EXPECT_EQ(table_.Count, kFiles);  // entering a file again makes no other entry
  EXPECT_EQ(RunFault(), 0);
}

TEST_F(LinkTableTest, WaitersComeBackInTheOrderTheyCame) {
  FileInfoBlock fib = Examined(7);
  LinkedFile* file = EnterLinkedFile(&table_, fib.fib_Device, FileStatusOf(fib));
  MarkLinkedReading(file, FileStatusOf(fib));
  LinkWaiter waiters[3];
  for (LinkWaiter& waiter : waiters) WaitForLinkedFile(file, &waiter);
  EXPECT_EQ(NextLinkWaiter(file), &waiters[0]);
  EXPECT_EQ(NextLinkWaiter(file), &waiters[1]);
  LinkWaiter late;
  WaitForLinkedFile(file, &late);
  EXPECT_EQ(NextLinkWaiter(file), &waiters[2]);
  EXPECT_EQ(NextLinkWaiter(file), &late);
  EXPECT_EQ(NextLinkWaiter(file), nullptr);
  NoteLinkedDigest(file, FileStatusOf(fib), DigestOf(1).Bytes);
}

TEST_F(LinkTableTest, MemoryRunningOutAsTheTableGrowsIsTheRunsFault) {
  for (size_t limit : {size_t{1}, size_t{600}, size_t{3000}}) {
    SCOPED_TRACE(limit);
    Restart();
    InitLinkTable(&table_);
    SimSetPoolLimit(limit);
    LinkedFile* last = nullptr;
    uint64_t i = 0;
    for (; i < 1000; ++i) {
      last = EnterLinkedFile(&table_, 1, FileStatusOf(Examined(i + 1)));
      if (last == nullptr) break;
    }
    EXPECT_EQ(last, nullptr);
    EXPECT_EQ(RunFault(), ERROR_NO_FREE_STORE);
    // What entered before is still found whole.
    for (uint64_t j = 0; j < i; ++j) EXPECT_NE(FindLinkedFile(&table_, 1, j + 1), nullptr);
    SimSetPoolLimit(0);
  }
}

}  // namespace
