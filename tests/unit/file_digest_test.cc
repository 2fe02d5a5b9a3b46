#include "tree/file_digest.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "front/tree_walk.h"
#include "platform/dos.h"
#include "support/pool_fixture.h"
#include "support/reference_digest.h"
#include "tree/known_files.h"
#include "tree/tree_digest.h"
#include "tree/tree_node.h"
#include "tree/walk_limits.h"

namespace {

using Log = std::vector<std::string>;

class HashFileTest : public PoolTest {
 protected:
  uint8_t* Hash(const char* path = "Work:f") { return HashFile(path, &breakFlag_); }
  BreakFlag breakFlag_{0};
};

// The break is polled before each whole chunk of 4194304 bytes, but not before a shorter last one:
// 10000000 bytes are two whole chunks and 1611392 bytes more, hence two polls and three reads.
TEST_F(HashFileTest, ChunkEdges) {
  struct Case {
    int64_t Size;
    int Polls;
    Log Reads;
  } cases[] = {
      {1, 0, {"Read 1"}},
      {4194303, 0, {"Read 4194303"}},
      {4194304, 1, {"Read 4194304"}},
      {4194305, 1, {"Read 4194304", "Read 1"}},
      {5000000, 1, {"Read 4194304", "Read 805696"}},
      {10000000, 2, {"Read 4194304", "Read 4194304", "Read 1611392"}},
  };
  for (const Case& c : cases) {
    Restart();
    SimAddGeneratedFile("Work:f", c.Size);
    uint8_t* digest = Hash();
    ASSERT_NE(digest, nullptr) << c.Size;
    EXPECT_EQ(Hex(digest, 32), Hex(ReferenceGeneratedSha256(c.Size))) << c.Size;
    EXPECT_EQ(SimCount("CheckSignal"), c.Polls) << c.Size;
    EXPECT_EQ(SimCalls("Read"), c.Reads) << c.Size;
    EXPECT_EQ(SimHeldNow().Locks + SimHeldNow().Files, 0);
    EXPECT_EQ(breakFlag_, 0);
  }
}

// Both blocks are obtained before the file is opened. The lock is given back before Open, so the
// file is examined a second time through its handle, after the last read and before Close. The one
// block left is the 32-byte digest that the caller receives.
TEST_F(HashFileTest, CallsComeInOrderAndOnlyTheDigestBlockStays) {
  SimAddGeneratedFile("Work:f", 4194305);
  ASSERT_NE(Hash(), nullptr);
  EXPECT_EQ(SimCallLog(),
            (Log{"Lock Work:f", "Examine Work:f", "UnLock Work:f", "AllocVecPooled 32",
                 "AllocVecPooled 4194304", "Open Work:f", "CheckSignal", "Read 4194304", "Read 1",
                 "ExamineFH Work:f", "Close Work:f", "FreeVecPooled 4194304"}));
  EXPECT_EQ(SimHeldNow().PoolBlocks, 1);
}

TEST_F(HashFileTest, EmptyFileIsNeverOpenedAndCostsNoMemory) {
  // A size of -1 takes the same early way out as 0. Null with RunFault at 0 means that there is no
  // digest, not that the run failed.
  for (int64_t size : {int64_t{0}, int64_t{-1}}) {
    Restart();
    SimAddGeneratedFile("Work:f", size);
    EXPECT_EQ(Hash(), nullptr);
    EXPECT_EQ(SimCallLog(), (Log{"Lock Work:f", "Examine Work:f", "UnLock Work:f"})) << size;
    EXPECT_EQ(RunFault(), 0);
  }
}

TEST_F(HashFileTest, FailuresGiveNullAndReleaseEverything) {
  struct Case {
    const char* What;
    SimOp Op;
    // When this is set, Op is not used; the Lock in those rows only fills the field.
    size_t PoolSize;  // fail this pool request instead, when not 0
    int32_t RunFaultCode;
  } cases[] = {
      {"lock", SimOp::Lock, 0, 0},
      {"examine", SimOp::Examine, 0, 0},
      {"open", SimOp::Open, 0, 0},
      {"read error", SimOp::Read, 0, 0},
      {"short read", SimOp::ReadShort, 0, 0},
      {"status after the reads", SimOp::ExamineFH, 0, 0},
      {"digest block", SimOp::Lock, 32, ERROR_NO_FREE_STORE},
      {"read buffer", SimOp::Lock, 4194304, ERROR_NO_FREE_STORE},
  };
  for (const Case& c : cases) {
    Restart();
    SimAddGeneratedFile("Work:f", 5000000);
    if (c.PoolSize != 0) {
      SimFailPoolSize(c.PoolSize);
    } else {
      // 5000000 bytes take two reads. The read faults strike the second, so the failure comes when
      // a whole chunk has already been read.
      SimFail(c.Op, "Work:f", c.Op == SimOp::Read || c.Op == SimOp::ReadShort ? 2 : 1);
    }
    EXPECT_EQ(Hash(), nullptr) << c.What;
    SimHeld held = SimHeldNow();
    EXPECT_EQ(held.Locks, 0) << c.What;
    EXPECT_EQ(held.Files, 0) << c.What;
    EXPECT_EQ(held.PoolBlocks, 0) << c.What;
    EXPECT_EQ(breakFlag_, 0) << c.What;
    // Only a lack of memory becomes a fault of the run; a file that cannot be read just yields
    // null.
    EXPECT_EQ(RunFault(), c.RunFaultCode) << c.What;
    // Shows that the armed call was really reached, so the null is not owed to something else.
    // Refused pool requests are not in this count.
    EXPECT_EQ(SimFaultsFired(), c.PoolSize != 0 ? 0 : 1) << c.What;
  }
}

// The second poll stands before the second read, so one read is logged. ExamineFH is skipped on
// this way out, and the digest block is freed too, after the buffer.
TEST_F(HashFileTest, BreakAtTheSecondPollStopsBeforeTheSecondChunk) {
  SimAddGeneratedFile("Work:f", 10000000);
  SimBreakAtCheck(2);
  EXPECT_EQ(Hash(), nullptr);
  EXPECT_EQ(breakFlag_, 1);
  EXPECT_EQ(SimCalls("Read"), Log{"Read 4194304"});
  Log tail(SimCallLog().end() - 4, SimCallLog().end());
  EXPECT_EQ(tail,
            (Log{"CheckSignal", "Close Work:f", "FreeVecPooled 4194304", "FreeVecPooled 32"}));
  EXPECT_EQ(SimHeldNow().PoolBlocks, 0);
}

// Seven bytes are less than a chunk, so no poll happens, and a flag set beforehand must not cost
// the file its digest.
TEST_F(HashFileTest, BreakFlagAlreadySetIsNotLookedAt) {
  SimAddFile("Work:f", "content");
  breakFlag_ = 1;
  uint8_t* digest = Hash();
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(Hex(digest, 32), Hex(ReferenceSha256("content")));
}

// A file that changes between its examination and the end of its reading
// may give bytes of no moment of its life: it has no digest, however its
// reads came back; one that holds still through the reading has its own.
TEST_F(HashFileTest, AFileThatChangedWhileItWasReadHasNoDigest) {
  // The last row keeps the size at 5000000, so comparing sizes alone would not notice it.
  struct Case {
    const char* What;
    void (*Change)();
  } cases[] = {
      {"grown", [] { SimResizeOnOpen("Work:f", 5000001); }},
      {"shrunk", [] { SimResizeOnOpen("Work:f", 1000); }},
      // As a host's truncation can leave it: every read came back whole.
      {"cut during the last read",
       [] { SimOnCall("ExamineFH Work:f", [] { SimResize("Work:f", 5000000 - 64); }); }},
      {"rewritten in place at its size between two reads",
       [] { SimOnCall("Read 805696", [] { SimRewrite("Work:f", std::string(5000000, 'r')); }); }},
  };
  for (const Case& c : cases) {
    Restart();
    SimAddGeneratedFile("Work:f", 5000000);
    c.Change();
    EXPECT_EQ(Hash(), nullptr) << c.What;
    EXPECT_EQ(SimHeldNow().PoolBlocks, 0) << c.What;
    EXPECT_EQ(breakFlag_, 0) << c.What;
    EXPECT_EQ(RunFault(), 0) << c.What;
  }
  Restart();
  SimAddGeneratedFile("Work:f", 5000000);
  uint8_t* digest = Hash();
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(Hex(digest, 32), Hex(ReferenceGeneratedSha256(5000000)));
}

// Cut to 32 signed bits, 2^31 turns negative and 2^32 + 5 becomes 5.
TEST_F(HashFileTest, SizesPastThirtyTwoBitsAreReadInWholeChunks) {
  // Stopped by a break at the second poll, so that nothing near 4 GiB is
  // hashed: a size cut to 32 bits would show as a single short read, or as a
  // negative size that is never opened.
  for (int64_t size : {int64_t{1} << 31, (int64_t{1} << 32) + 5}) {
    Restart();
    // The pass before ended with the flag at 1, which would make the check below pass without a
    // break.
    breakFlag_ = 0;
    SimAddGeneratedFile("Work:big", size);
    SimBreakAtCheck(2);
    EXPECT_EQ(Hash("Work:big"), nullptr);
    EXPECT_EQ(SimCalls("Read"), Log{"Read 4194304"}) << size;
    EXPECT_EQ(breakFlag_, 1);
  }
}

// ---- A walk that trusts an earlier listing ----

// What a walk gave one plain file.
struct FileSeen {
  NodeKind Kind;
  std::string Digest;  // hexadecimal, empty for none
  bool HasStatus;
  FileStatus Status;
};

using FilesSeen = std::map<std::string, FileSeen>;

class KnownDigestTest : public PoolTest {
 protected:
  // Walks Work:d with jobs tasks, statuses kept, trusting known (null:
  // nothing), counted in tally_.
  TreeNode* Walk(int jobs, const KnownFiles* known) {
    std::strcpy(workPath_, "Work:d");
    options_ = WalkOptions{};
    options_.KeepStatus = true;
    options_.Known = known;
    for (auto* count : {&tally_.Files, &tally_.Bytes, &tally_.TakenFiles, &tally_.TakenBytes}) {
      count->store(0);
    }
    RunDigestTally = &tally_;
    TreeNode* top = WalkTree(workPath_, nullptr, jobs, &breakFlag_, &options_);
    RunDigestTally = nullptr;
    return top;
  }

  // The listing that the walk just made of top would give.
  KnownFiles* ListingOf(TreeNode* top) {
    KnownFiles* known = NewKnownFiles(options_.Began);
    if (known != nullptr) AddFiles(known, top);
    return known;
  }

  void AddFiles(KnownFiles* known, TreeNode* node) {
    for (TreeNode* child = FirstChild(node); child != nullptr; child = NextChild(child)) {
      if (child->Kind == NodeKind::Directory) {
        AddFiles(known, child);
        continue;
      }
      if (child->Status == nullptr || (child->Kind == NodeKind::File && child->Digest == nullptr)) {
        continue;
      }
      KnownFile file{};
      file.Status = *child->Status;
      file.Empty = child->Kind == NodeKind::EmptyFile;
      if (child->Digest != nullptr) std::memcpy(file.Digest, child->Digest, kSha256DigestSize);
      const char* path = child->Name + options_.PathOffset;
      ASSERT_TRUE(AddKnownFile(known, path, std::strlen(path), file));
    }
  }

  static void Collect(TreeNode* node, FilesSeen* seen) {
    for (TreeNode* child = FirstChild(node); child != nullptr; child = NextChild(child)) {
      if (child->Kind == NodeKind::Directory) {
        Collect(child, seen);
        continue;
      }
      FileSeen& file = (*seen)[child->Name];
      file.Kind = child->Kind;
      file.Digest = child->Digest != nullptr ? Hex(child->Digest, kSha256DigestSize) : "";
      file.HasStatus = child->Status != nullptr;
      if (file.HasStatus) file.Status = *child->Status;
    }
  }

  char workPath_[kWorkPathSize];
  WalkOptions options_{};
  DigestTally tally_;
  BreakFlag breakFlag_{0};
};

constexpr int64_t kChunk = 4194304;
constexpr int kManyFiles = 70;  // past the files the walk reads before tasks

void BuildTree() {
  for (int i = 0; i < kManyFiles; ++i) {
    SimAddFile("Work:d/m/f" + std::to_string(100 + i), "content " + std::to_string(i));
  }
  SimAddFile("Work:d/t", "the target");
  SimAddFile("Work:d/other", "another file");
  SimAddFile("Work:d/empty", "");
  SimAddGeneratedFile("Work:d/big", kChunk + 17);
  SimAddFile("Work:d/s/x", "x");
}

// The status of the file at path as Examine reports it now.
FileStatus ExaminedNow(const std::string& path) {
  FileInfoBlock fib{};
  FileLock* lock = Lock(path.c_str(), SHARED_LOCK);
  EXPECT_NE(lock, nullptr) << path;
  if (lock == nullptr) return {};
  EXPECT_TRUE(Examine(lock, &fib)) << path;
  UnLock(lock);
  return FileStatusOf(fib);
}

TEST_F(KnownDigestTest, AFileUnchangedSinceTheListingIsTakenUnreadAndAnyOtherIsRead) {
  struct Case {
    const char* What;
    int64_t ClockStep;  // of the volumes' dates, from before the tree is made
    std::function<void(int64_t listed)> Change;  // listed: t's listed modification date
    bool TargetRead;
    bool AllRead;
  } cases[] = {
      {"unchanged", 1, [](int64_t) {}, false, false},
      {"rewritten, the same size", 1, [](int64_t) { SimRewrite("Work:d/t", "THE TARGET"); }, true,
       false},
      {"rewritten, its size and modification date put back", 1,
       [](int64_t listed) {
         SimRewrite("Work:d/t", "the tarGET");
         SimSetModified("Work:d/t", listed);
       },
       true, false},
      {"its status changed alone", 1, [](int64_t listed) { SimSetModified("Work:d/t", listed); },
       true, false},
      {"appended to", 1, [](int64_t) { SimRewrite("Work:d/t", "the target, and more"); }, true,
       false},
      {"cut shorter", 1, [](int64_t) { SimResize("Work:d/t", 3); }, true, false},
      {"removed and made anew, the same", 1,
       [](int64_t) {
         SimRemove("Work:d/t");
         SimAddFile("Work:d/t", "the target");
       },
       true, false},
      {"another moved onto its name", 1,
       [](int64_t) {
         SimAddFile("Work:d/new", "the target");
         SimRemove("Work:d/t");
         SimMove("Work:d/new", "Work:d/t");
       },
       true, false},
      {"a directory now", 1,
       [](int64_t) {
         SimRemove("Work:d/t");
         SimAddFile("Work:d/t/inner", "inner");
       },
       false, false},
      // Dates of a thousand moments: everything was made within the step of the
      // moment the listing's walk began, so nothing can be trusted.
      {"dated within the listing's step", 1000, [](int64_t) {}, false, true},
  };
  for (const Case& c : cases) {
    for (int jobs : {1, 8}) {
      for (uint32_t seed : {0u, 3u}) {
        if (jobs == 1 && seed != 0) continue;
        std::string at = std::string(c.What) + ", jobs " + std::to_string(jobs) + ", seed " +
                         std::to_string(seed);
        Restart();
        SimSetSchedule(seed);
        SimSetClockStep(c.ClockStep);
        BuildTree();
        TreeNode* first = Walk(jobs, nullptr);
        ASSERT_NE(first, nullptr) << at;
        FilesSeen firstSeen;
        Collect(first, &firstSeen);
        int64_t listed = firstSeen["Work:d/t"].Status.Modified.ds_Seconds;
        KnownFiles* known = ListingOf(first);
        ASSERT_NE(known, nullptr) << at;
        c.Change(listed);
        // What a full walk of the tree as it is now gives, beside the walk
        // that trusts the listing.
        TreeNode* full = Walk(jobs, nullptr);
        ASSERT_NE(full, nullptr) << at;
        FilesSeen fullSeen;
        Collect(full, &fullSeen);
        int64_t contentFiles = tally_.Files.load();
        int64_t contentBytes = tally_.Bytes.load();
        SimClearLog();
        TreeNode* trusted = Walk(jobs, known);
        ASSERT_NE(trusted, nullptr) << at;
        std::vector<std::string> opened = SimCalls("Open ");
        EXPECT_EQ(SimCount("CreateTask") != 0, jobs > 1) << at;
        FilesSeen seen;
        Collect(trusted, &seen);

        EXPECT_EQ(Hex(HashTree(trusted), 32), Hex(HashTree(full), 32)) << at;
        ASSERT_EQ(seen.size(), fullSeen.size()) << at;
        for (const auto& [path, file] : seen) {
          const FileSeen& expected = fullSeen[path];
          EXPECT_EQ(file.Kind, expected.Kind) << at << " " << path;
          EXPECT_EQ(file.Digest, expected.Digest) << at << " " << path;
          // The status it was read with, or its status now where it was not.
          ASSERT_TRUE(file.HasStatus) << at << " " << path;
          EXPECT_TRUE(SameFileStatus(file.Status, ExaminedNow(path))) << at << " " << path;
        }
        std::vector<std::string> expectedOpened;
        if (c.TargetRead) expectedOpened.push_back("Open Work:d/t");
        if (std::strcmp(c.What, "a directory now") == 0) {
          expectedOpened.push_back("Open Work:d/t/inner");
        }
        if (c.AllRead) {
          EXPECT_EQ(static_cast<int64_t>(opened.size()), contentFiles) << at;
          EXPECT_EQ(tally_.TakenFiles.load(), 0) << at;
        } else {
          std::sort(opened.begin(), opened.end());
          EXPECT_EQ(opened, expectedOpened) << at;
          EXPECT_EQ(tally_.Files.load(), static_cast<int64_t>(expectedOpened.size())) << at;
          EXPECT_EQ(tally_.TakenFiles.load() + tally_.Files.load(), contentFiles) << at;
          EXPECT_EQ(tally_.TakenBytes.load() + tally_.Bytes.load(), contentBytes) << at;
          EXPECT_GE(tally_.TakenBytes.load(), kChunk + 17) << at;  // big among them
        }
        EXPECT_EQ(SimHeldNow().Locks + SimHeldNow().Files + SimHeldNow().OpenObjects, 0) << at;
        EXPECT_EQ(SimErrorOutput(), "") << at;
        EXPECT_EQ(RunFault(), 0) << at;
      }
    }
  }
}

TEST_F(KnownDigestTest, StatusesAreWhatTheExaminationFoundAndOnlyWhereKept) {
  for (int jobs : {1, 8}) {
    Restart();
    BuildTree();
    TreeNode* top = Walk(jobs, nullptr);
    ASSERT_NE(top, nullptr);
    FilesSeen seen;
    Collect(top, &seen);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kManyFiles + 5));
    for (const auto& [path, file] : seen) {
      ASSERT_TRUE(file.HasStatus) << jobs << " " << path;
      FileStatus now = ExaminedNow(path);
      EXPECT_TRUE(SameFileStatus(file.Status, now)) << jobs << " " << path;
    }
    EXPECT_EQ(seen["Work:d/empty"].Kind, NodeKind::EmptyFile);
    EXPECT_EQ(seen["Work:d/empty"].Status.Size, 0);
    EXPECT_EQ(seen["Work:d/big"].Status.Size, kChunk + 17);
    EXPECT_EQ(tally_.TakenFiles.load(), 0);
    EXPECT_EQ(tally_.Files.load(), kManyFiles + 4);

    // Without KeepStatus nothing is kept; a file that cannot be examined
    // has none either way.
    Restart();
    BuildTree();
    SimFail(SimOp::Examine, "Work:d/other");
    std::strcpy(workPath_, "Work:d");
    WalkOptions bare{};
    TreeNode* plain = WalkTree(workPath_, nullptr, jobs, &breakFlag_, &bare);
    ASSERT_NE(plain, nullptr);
    FilesSeen plainSeen;
    Collect(plain, &plainSeen);
    for (const auto& [path, file] : plainSeen) EXPECT_FALSE(file.HasStatus) << jobs << " " << path;
    Restart();
    BuildTree();
    SimFail(SimOp::Examine, "Work:d/other");
    top = Walk(jobs, nullptr);
    seen.clear();
    Collect(top, &seen);
    EXPECT_FALSE(seen["Work:d/other"].HasStatus) << jobs;
    EXPECT_TRUE(seen["Work:d/t"].HasStatus) << jobs;
  }
}

// A file taken from the listing costs one status call by its name and its
// digest's block: no lock, buffer, open or read; an empty one the status
// call alone, whatever the listing says of it. A file the listing vouches
// for that cannot be taken on that status costs it besides the calls
// HashFile makes today, and is judged by the lock's examination, the later
// one; a file the listing has no digest for costs exactly today's calls.
TEST_F(KnownDigestTest, AFileTakenIsExaminedAndNeverOpened) {
  struct Case {
    const char* What;
    const char* Path;
    std::function<void()> Change;  // after the listing is made
    bool StatusCall;               // ExamineEntry is asked
    bool Taken;
    bool Empty = false;  // and so decided by its status alone
  } cases[] = {
      {"unchanged", "Work:d/f", nullptr, true, true},
      {"not in the listing", "Work:d/g", nullptr, false, false},
      {"listed as empty, now full", "Work:d/e", nullptr, true, false},
      {"listed as empty, still empty", "Work:d/z", nullptr, true, false, true},
      {"listed in full, now empty", "Work:d/f", [] { SimResize("Work:d/f", 0); }, true, false,
       true},
      {"rewritten, the same size", "Work:d/f",
       [] {
         std::string content(kChunk + 5, 'x');
         SimRewrite("Work:d/f", content);
       },
       true, false},
      {"changed as it is examined by name", "Work:d/f",
       [] { SimOnCall("ExamineEntry Work:d/f", [] { SimResize("Work:d/f", kChunk + 5 + 1); }); },
       true, false},
      // The status by name fails: the lock's examination decides, and finds
      // the file as listed.
      {"examined by name in vain", "Work:d/f", [] { SimFail(SimOp::ExamineEntry, "Work:d/f"); },
       true, true},
  };
  for (const Case& c : cases) {
    for (bool racy : {false, true}) {
      std::string at = std::string(c.What) + (racy ? ", racily clean" : "");
      Restart();
      SimAddGeneratedFile("Work:d/f", kChunk + 5);
      SimAddGeneratedFile("Work:d/g", kChunk + 5);
      SimAddGeneratedFile("Work:d/e", kChunk + 5);
      SimAddFile("Work:d/z", "");
      KnownFile file{};
      file.Status = ExaminedNow("Work:d/f");
      // Racily clean: the listing's walk began within the step of the
      // file's dates, so that no status can vouch for it.
      KnownFiles* known = NewKnownFiles(racy ? file.Status.Changed : CurrentDate());
      ASSERT_NE(known, nullptr);
      std::memset(file.Digest, 0xA5, sizeof file.Digest);
      ASSERT_TRUE(AddKnownFile(known, "f", 1, file));
      KnownFile empty{};
      empty.Status = ExaminedNow("Work:d/e");
      empty.Empty = true;
      ASSERT_TRUE(AddKnownFile(known, "e", 1, empty));
      empty.Status = ExaminedNow("Work:d/z");
      ASSERT_TRUE(AddKnownFile(known, "z", 1, empty));
      WalkOptions options{};
      options.Known = known;
      options.PathOffset = 7;
      if (c.Change) c.Change();
      bool taken = c.Taken && !racy;
      SimClearLog();
      FileOutcome outcome;
      int64_t read = -1;
      uint8_t* digest = HashFileUpTo(c.Path, &breakFlag_, INT64_MAX, &options, &outcome, &read);
      Log log = SimCallLog();
      EXPECT_EQ(outcome.Taken, taken) << at;
      EXPECT_TRUE(outcome.Examined) << at;
      EXPECT_EQ(outcome.Empty, c.Empty) << at;
      std::string p = c.Path;
      int64_t size = ExaminedNow(p).Size;
      EXPECT_EQ(outcome.Status.Size, size) << at;
      Log expected;
      if (c.StatusCall) expected.push_back("ExamineEntry " + p);
      if (c.Empty) {
        EXPECT_EQ(digest, nullptr) << at;
        EXPECT_EQ(log, expected) << at;
        continue;
      }
      ASSERT_NE(digest, nullptr) << at;
      if (!taken || SimFaultsFired() != 0) {
        expected.insert(expected.end(), {"Lock " + p, "Examine " + p, "UnLock " + p});
      }
      expected.push_back("AllocVecPooled 32");
      if (taken) {
        EXPECT_EQ(read, 0) << at;
        EXPECT_EQ(Hex(digest, 32), Hex(file.Digest, 32)) << at;
      } else {
        EXPECT_EQ(read, size) << at;
        expected.insert(expected.end(), {"AllocVecPooled 4194304", "Open " + p, "CheckSignal",
                                         "Read 4194304", "Read " + std::to_string(size - kChunk),
                                         "ExamineFH " + p, "Close " + p, "FreeVecPooled 4194304"});
      }
      EXPECT_EQ(log, expected) << at;
      EXPECT_EQ(SimHeldNow().Locks + SimHeldNow().Files + SimHeldNow().OpenObjects, 0) << at;
    }
  }
}

// The log entries that name path, in their order.
Log CallsNaming(const Log& log, const std::string& path) {
  Log naming;
  for (const std::string& entry : log) {
    size_t space = entry.find(' ');
    if (space != std::string::npos && entry.compare(space + 1, std::string::npos, path) == 0) {
      naming.push_back(entry);
    }
  }
  return naming;
}

// At every number of tasks, a file the listing vouches for costs its one
// status call wherever it is digested, the walk or a task; any other file
// costs what a walk without a listing spends on it, and the status call
// first where the listing holds a digest for it.
TEST_F(KnownDigestTest, ATrustedFileCostsOneStatusCallAtEveryNumberOfTasks) {
  for (int jobs : {1, 8}) {
    for (uint32_t seed : {0u, 3u}) {
      if (jobs == 1 && seed != 0) continue;
      std::string at = "jobs " + std::to_string(jobs) + ", seed " + std::to_string(seed);
      Restart();
      SimSetSchedule(seed);
      BuildTree();
      TreeNode* first = Walk(jobs, nullptr);
      ASSERT_NE(first, nullptr) << at;
      KnownFiles* known = ListingOf(first);
      ASSERT_NE(known, nullptr) << at;
      SimRewrite("Work:d/other", "ANOTHER FILE");
      SimAddFile("Work:d/m/new", "not listed");
      SimClearLog();
      TreeNode* full = Walk(jobs, nullptr);
      ASSERT_NE(full, nullptr) << at;
      Log plainLog = SimCallLog();
      SimClearLog();
      TreeNode* trusted = Walk(jobs, known);
      ASSERT_NE(trusted, nullptr) << at;
      Log trustedLog = SimCallLog();
      EXPECT_EQ(Hex(HashTree(trusted), 32), Hex(HashTree(full), 32)) << at;
      FilesSeen seen;
      Collect(full, &seen);
      ASSERT_EQ(seen.size(), static_cast<size_t>(kManyFiles + 6)) << at;
      for (const auto& [path, file] : seen) {
        bool vouched = path != "Work:d/m/new";
        Log expected;
        if (vouched) expected.push_back("ExamineEntry " + path);
        if (!vouched || path == "Work:d/other") {
          Log today = CallsNaming(plainLog, path);
          expected.insert(expected.end(), today.begin(), today.end());
        }
        EXPECT_EQ(CallsNaming(trustedLog, path), expected) << at << " " << path;
      }
      EXPECT_EQ(tally_.Files.load(), 2) << at;  // other and new
      EXPECT_EQ(SimHeldNow().Locks + SimHeldNow().Files + SimHeldNow().OpenObjects, 0) << at;
      EXPECT_EQ(RunFault(), 0) << at;
    }
  }
}

// A walk whose options ask for nothing more makes the plain walk's calls.
TEST_F(KnownDigestTest, OptionsThatAskForNothingMakeThePlainWalksCalls) {
  for (int jobs : {1, 8}) {
    Restart();
    BuildTree();
    std::strcpy(workPath_, "Work:d");
    TreeNode* plain = WalkTree(workPath_, nullptr, jobs, &breakFlag_, nullptr);
    ASSERT_NE(plain, nullptr);
    std::vector<std::string> plainLog = SimCallLog();
    Restart();
    BuildTree();
    std::strcpy(workPath_, "Work:d");
    WalkOptions bare{};
    TreeNode* walked = WalkTree(workPath_, nullptr, jobs, &breakFlag_, &bare);
    ASSERT_NE(walked, nullptr);
    EXPECT_EQ(SimCallLog(), plainLog) << jobs;
  }
}

}  // namespace
