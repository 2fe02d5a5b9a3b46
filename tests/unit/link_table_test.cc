// The table of a run's files with more than one name (tree/link_table.h),
// and its use by the walk and the tasks: a file reached by several hard
// links is read once, at every number of tasks and in every schedule.
#include "tree/link_table.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "front/command_entry.h"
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

// By a listing's number, the low 32 bits of a file's: only a file whose
// digest may stand for a name at its very status is found, and the one of
// that number, whether the names come in the order the files entered (a
// snapshot after another), backwards or at random.
TEST_F(LinkTableTest, AFileIsFoundByItsListedNumberOnlyWhereItsDigestMayStand) {
  constexpr uint64_t kFiles = 3000;
  for (uint64_t i = 0; i < kFiles; ++i) {
    ASSERT_NE(ReadAndNoted(&table_, Examined(i * 4096 + 1), DigestOf(i)), nullptr);
  }
  // Not read yet; being read; changed within its reading's step.
  EnterLinkedFile(&table_, 1, FileStatusOf(Examined(7)));
  MarkLinkedReading(EnterLinkedFile(&table_, 1, FileStatusOf(Examined(8))),
                    FileStatusOf(Examined(8)));
  ReadAndNoted(&table_, Examined(9, 10, INT32_MAX), DigestOf(9));
  for (uint32_t number : {0u, 7u, 8u, 9u, 4096u}) {
    EXPECT_EQ(FindLinkedByNumber(&table_, number), nullptr) << number;
  }
  // A number beyond 32 bits: found by its low ones, beside the other.
  uint64_t high = (uint64_t{1} << 32) + 2 * 4096 + 1;
  const LinkedFile* low = FindLinkedByNumber(&table_, 2 * 4096 + 1);
  ASSERT_NE(ReadAndNoted(&table_, Examined(high), DigestOf(99)), nullptr);
  const LinkedFile* either = FindLinkedByNumber(&table_, 2 * 4096 + 1);
  ASSERT_NE(either, nullptr);
  EXPECT_TRUE(either == low || either->Status.Inode == high);

  std::vector<uint64_t> order;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t i = 3; i < kFiles; ++i) order.push_back(i);
  }
  for (uint64_t i = kFiles; i-- > 3;) order.push_back(i);
  for (uint64_t i = 0; i < kFiles; ++i) order.push_back((i * 7919) % (kFiles - 3) + 3);
  for (uint64_t i : order) {
    const LinkedFile* file = FindLinkedByNumber(&table_, static_cast<uint32_t>(i * 4096 + 1));
    ASSERT_NE(file, nullptr) << i;
    ASSERT_EQ(file->Status.Inode, i * 4096 + 1);
    ASSERT_EQ(std::memcmp(file->Digest, DigestOf(i).Bytes, kSha256DigestSize), 0) << i;
  }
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
    // What entered before is still found whole; by number, none is, as
    // none was read, even where not one entered.
    for (uint64_t j = 0; j < i; ++j) EXPECT_NE(FindLinkedFile(&table_, 1, j + 1), nullptr);
    for (uint32_t number : {1u, 2u}) EXPECT_EQ(FindLinkedByNumber(&table_, number), nullptr);
    SimSetPoolLimit(0);
  }
}

// ---- A whole run over files of many names ----

constexpr int64_t kChunk = 4194304;

class HardLinkRunTest : public ::testing::Test {
 protected:
  void SetUp() override { SimReset(); }
  // The command on Work:d with GROVESUM_JOBS jobs on eight processors, the
  // tasks scheduled by seed; what it printed (or the fault it reported).
  std::string Run(const std::string& jobs, uint32_t seed = 0) {
    SimSetProcessors(8);
    SimSetVar("GROVESUM_JOBS", jobs);
    SimSetSchedule(seed);
    SimSetCommandLine({"Work:d"});
    int code = GrovesumMain();
    return code == RETURN_OK ? SimConsole() : "fault: " + SimErrorOutput();
  }
  void ExpectEverythingReturned() {
    SimHeld held = SimHeldNow();
    EXPECT_EQ(held.Locks + held.Files + held.DosObjects + held.OpenObjects, 0);
    EXPECT_FALSE(held.PoolExists);
  }
};

// Empty files that the walk meets first: past them, a run with tasks has
// started them, so that every other file goes through the tasks.
void AddTaskStarters() {
  for (int i = 0; i < 65; ++i) SimAddFile("Work:d/!" + std::to_string(100 + i), "");
}

// How often the files at paths (names of one file or not) were opened to
// be read.
int Opens(const std::vector<std::string>& paths) {
  int opens = 0;
  for (const std::string& path : paths) opens += SimCount("Open " + path);
  return opens;
}

struct Layout {
  const char* What;
  // The tree: where linked, the second names are made as hard links; where
  // not, as plain copies of the same content.
  std::function<void(bool linked)> Make;
  std::vector<std::string> Names;  // of the one file read once
};

void FileAndName(const std::string& first, const std::string& second, bool linked, int64_t size) {
  SimAddGeneratedFile(first, size);
  if (linked) {
    SimAddHardLink(first, second);
  } else {
    SimAddGeneratedFile(second, size);
  }
}

const Layout kLayouts[] = {
    {"two names in one directory",
     [](bool linked) {
       SimAddFile("Work:d/0", "before");
       FileAndName("Work:d/a", "Work:d/b", linked, 5000);
       SimAddFile("Work:d/c", "after");
     },
     {"Work:d/a", "Work:d/b"}},
    {"names in two directories, of a file of whole chunks and a tail",
     [](bool linked) { FileAndName("Work:d/x/a", "Work:d/y/z/a", linked, 2 * kChunk + 3); },
     {"Work:d/x/a", "Work:d/y/z/a"}},
    {"ten snapshots",
     [](bool linked) {
       SimAddGeneratedFile("Work:d/s0/f", 70000);
       SimAddFile("Work:d/s0/g", "own");
       for (int i = 1; i < 10; ++i) {
         std::string snapshot = "Work:d/s" + std::to_string(i);
         if (linked) {
           SimAddHardLink("Work:d/s0/f", snapshot + "/f");
         } else {
           SimAddGeneratedFile(snapshot + "/f", 70000);
         }
         SimAddFile(snapshot + "/g", "own " + std::to_string(i));
       }
     },
     {"Work:d/s0/f", "Work:d/s1/f", "Work:d/s2/f", "Work:d/s3/f", "Work:d/s4/f", "Work:d/s5/f",
      "Work:d/s6/f", "Work:d/s7/f", "Work:d/s8/f", "Work:d/s9/f"}},
    {"one name in the tree, another outside",
     [](bool linked) {
       SimAddGeneratedFile("Work:d/a", 3000);
       if (linked) SimAddHardLink("Work:d/a", "Other:a");
     },
     {"Work:d/a"}},
};

TEST_F(HardLinkRunTest, AFileOfManyNamesIsReadOnceAndDigestedAsPlainCopies) {
  for (const Layout& layout : kLayouts) {
    for (bool tasks : {false, true}) {
      SCOPED_TRACE(std::string(layout.What) + (tasks ? ", tasks started" : ""));
      SetUp();
      if (tasks) AddTaskStarters();
      layout.Make(false);
      const std::string copies = Run("1");
      ASSERT_EQ(copies.find("fault"), std::string::npos) << copies;
      for (const char* jobs : {"1", "2", "8"}) {
        for (uint32_t seed : {0u, 1u, 7u}) {
          SCOPED_TRACE(std::string("J=") + jobs + ", seed " + std::to_string(seed));
          SetUp();
          if (tasks) AddTaskStarters();
          layout.Make(true);
          EXPECT_EQ(Run(jobs, seed), copies);
          EXPECT_EQ(Opens(layout.Names), 1);
          EXPECT_EQ(SimErrorOutput(), "");
          bool one = jobs == std::string("1");
          // Alone, the walk asks each name after the one read for its
          // status by name, and nothing more.
          for (size_t i = 1; one && i < layout.Names.size(); ++i) {
            EXPECT_EQ(SimCount("Lock " + layout.Names[i]), 0) << layout.Names[i];
            EXPECT_EQ(SimCount("ExamineEntry " + layout.Names[i]), 1) << layout.Names[i];
          }
          EXPECT_TRUE(!one || SimCount("CreateTask") == 0);
          EXPECT_TRUE(one || !tasks || SimCount("CreateTask") > 0);
          ExpectEverythingReturned();
        }
      }
    }
  }
}

// A name whose file is not the one read, or no longer as it was read, is
// read itself, and gives its own digest: where its directory is listed
// after the change, and where it was listed before, under the number of
// the file read.
TEST_F(HardLinkRunTest, ANameChangedOrReplacedSinceAnotherWasReadIsReadItself) {
  struct Change {
    const char* What;
    std::function<void(const std::string& b)> Make;  // once the first name is read
    bool OfTheDirectory;                             // a name taken and given in b's directory
  } changes[] = {
      {"the file rewritten at its size",
       [](const std::string& b) { SimRewrite(b, std::string(4000, 'R')); }, false},
      {"the name given to another file of the same size, with names of its own",
       [](const std::string& b) {
         SimRemove(b);
         SimAddFile(b, std::string(4000, 'N'));
         SimAddHardLink(b, "Other:n");
       },
       true},
      {"the file grown", [](const std::string& b) { SimResize(b, 4001); }, false},
      {"the file given a name more", [](const std::string& b) { SimAddHardLink(b, "Other:more"); },
       false},
  };
  const std::pair<std::string, std::string> names[] = {{"Work:d/x/a", "Work:d/y/b"},
                                                       {"Work:d/a", "Work:d/b"}};
  for (const auto& [a, b] : names) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.What) + ": " + b);
      // The digest of the tree as the change leaves it, read with no link.
      SetUp();
      SimAddGeneratedFile(a, 4000);
      SimAddGeneratedFile(b, 4000);
      change.Make(b);
      const std::string expected = Run("1");
      SetUp();
      SimAddGeneratedFile(a, 4000);
      SimAddHardLink(a, b);
      SimOnCall("Close " + a, [&change, &b] { change.Make(b); });
      EXPECT_EQ(Run("1"), expected);
      EXPECT_EQ(SimCount("Open " + a), 1);
      EXPECT_EQ(SimCount("Open " + b), 1);
      // Where both names are of one directory, it changed while it was
      // read, and says so.
      bool told = change.OfTheDirectory && b == "Work:d/b";
      EXPECT_EQ(SimErrorOutput(),
                told ? "grovesum: Work:d: directory changed as we read it\n" : "");
      ExpectEverythingReturned();
    }
  }
}

// With tasks, a name that its directory lists under the number of a file
// whose other name gave a digest goes to a task with a copy of that
// digest and its status, and costs it one status by name; a name whose
// file changed after the copy, before that status, is read itself.
TEST_F(HardLinkRunTest, ATaskJudgesANameByACopyOfWhatAnotherNameGave) {
  // Directories before the second name, so that the first name's reading
  // is mostly back when the walk meets it (it places what is back as it
  // enters each).
  auto make = [](bool linked) {
    AddTaskStarters();
    SimAddGeneratedFile("Work:d/x/a", 5000);
    for (int i = 0; i < 40; ++i) SimAddFile("Work:d/x" + std::to_string(100 + i) + "/f", "between");
    if (linked) {
      SimAddHardLink("Work:d/x/a", "Work:d/y/b");
    } else {
      SimAddGeneratedFile("Work:d/y/b", 5000);
    }
  };
  make(false);
  const std::string copies = Run("1");
  SetUp();
  make(false);
  SimRewrite("Work:d/y/b", std::string(5000, 'R'));
  const std::string rewritten = Run("1");
  int judged = 0;
  for (bool change : {false, true}) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(std::string(change ? "changed after the copy" : "unchanged") + ", seed " +
                   std::to_string(seed));
      SetUp();
      make(true);
      if (change) {
        SimOnCall("ExamineEntry Work:d/y/b",
                  [] { SimRewrite("Work:d/y/b", std::string(5000, 'R')); });
      }
      std::string output = Run("8", seed);
      ASSERT_GT(SimCount("CreateTask"), 0);
      bool byCopy = SimCount("ExamineEntry Work:d/y/b") > 0;
      judged += byCopy ? 1 : 0;
      EXPECT_EQ(output, change && byCopy ? rewritten : copies);
      EXPECT_EQ(Opens({"Work:d/x/a", "Work:d/y/b"}), change && byCopy ? 2 : 1);
      if (byCopy && !change) {
        EXPECT_EQ(SimCount("Lock Work:d/y/b"), 0);
      }
      EXPECT_EQ(SimErrorOutput(), "");
      ExpectEverythingReturned();
    }
  }
  // The copy is what most schedules take.
  EXPECT_GT(judged, 8);
}

// The file changes while the name read for all is read: that name is left
// out, as any file changed as it is read, and the other, whether it waited
// for that reading or came after it, is read itself, in every schedule.
TEST_F(HardLinkRunTest, AFileChangedAsOneNameIsReadIsReadAgainByTheOther) {
  SimAddFile("Work:d/a", std::string(3000, 'N'));
  const std::string expected = Run("1");
  for (const char* jobs : {"1", "2", "8"}) {
    for (uint32_t seed : {0u, 1u, 2u, 3u, 7u}) {
      SCOPED_TRACE(std::string("J=") + jobs + ", seed " + std::to_string(seed));
      SetUp();
      AddTaskStarters();
      SimAddGeneratedFile("Work:d/a", 3000);
      SimAddHardLink("Work:d/a", "Work:d/b");
      bool changed = false;
      for (const char* open : {"Open Work:d/a", "Open Work:d/b"}) {
        SimOnCall(open, [&changed] {
          if (!changed) SimRewrite("Work:d/a", std::string(3000, 'N'));
          changed = true;
        });
      }
      EXPECT_EQ(Run(jobs, seed), expected);
      EXPECT_EQ(Opens({"Work:d/a", "Work:d/b"}), 2);
      const std::string errors = SimErrorOutput();
      EXPECT_TRUE(errors == "grovesum: Work:d/a: file changed as we read it\n" ||
                  errors == "grovesum: Work:d/b: file changed as we read it\n")
          << errors;
      ExpectEverythingReturned();
    }
  }
}

// Memory that runs out for the table as it grows is the run's fault, as
// anywhere else; the same tree of plain copies needs no table.
TEST_F(HardLinkRunTest, MemoryRunningOutForTheTableIsTheRunsFault) {
  for (const char* jobs : {"1", "8"}) {
    for (bool linked : {false, true}) {
      SCOPED_TRACE(std::string("J=") + jobs + (linked ? ", linked" : ", copies"));
      SetUp();
      AddTaskStarters();
      for (int i = 0; i < 40; ++i) {
        FileAndName("Work:d/a/" + std::to_string(i), "Work:d/b/" + std::to_string(i), linked,
                    100 + i);
      }
      SimFailPoolSize(sizeof(LinkedFile));
      std::string output = Run(jobs);
      if (linked) {
        EXPECT_EQ(output, "fault: grovesum: not enough memory available\n");
      } else {
        EXPECT_EQ(output.find("fault"), std::string::npos) << output;
      }
      ExpectEverythingReturned();
    }
  }
}

}  // namespace
