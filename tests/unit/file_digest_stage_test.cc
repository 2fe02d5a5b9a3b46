// The file-digest stage (tree/file_digest_stage.h): files digested by tasks
// beside the walk, on the simulated platform, whose tasks take turns by a
// seeded schedule: every seed is one interleaving of the walk and the
// tasks, repeated exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "front/command_entry.h"
#include "platform/dos.h"
#include "platform/sim/sim_platform.h"
#include "support/reference_digest.h"
#include "tree/directory_scanner.h"
#include "tree/tree_node.h"

namespace {

using Log = std::vector<std::string>;

constexpr int64_t kChunk = 4194304;

class FileDigestStageTest : public ::testing::Test {
 protected:
  void SetUp() override { SimReset(); }
  // A run with the given GROVESUM_JOBS ("" leaves it unset) on a host of
  // eight processors, its tasks scheduled by seed.
  int Run(const std::vector<std::string>& words, const std::string& jobs, uint32_t seed = 0) {
    SimSetProcessors(8);
    if (!jobs.empty()) SimSetVar("GROVESUM_JOBS", jobs);
    SimSetSchedule(seed);
    SimSetCommandLine(words);
    return GrovesumMain();
  }
  void ExpectEverythingReturned() {
    SimHeld held = SimHeldNow();
    EXPECT_EQ(held.Locks + held.Files + held.DosObjects + held.OpenObjects, 0);
    EXPECT_FALSE(held.PoolExists);
    for (size_t size : {32768u, 4194304u}) EXPECT_EQ(SimBlocksLeftAtDelete(size), 0) << size;
  }
};

// Files of every size that matters, empty ones, links, a FIFO, and
// directories several levels deep, some of them alike in content.
void BuildTree() {
  SimAddFile("Work:d/a", "a");
  SimAddFile("Work:d/empty", "");
  SimAddGeneratedFile("Work:d/big", 2 * kChunk + 17);
  SimAddGeneratedFile("Work:d/chunk", kChunk);
  SimAddLink("Work:d/link", "Work:d/a");
  SimAddFifo("Work:d/fifo");
  for (int i = 0; i < 12; ++i) {
    std::string level = "Work:d/s" + std::to_string(i % 3) + "/t" + std::to_string(i);
    SimAddFile(level + "/x", "x" + std::to_string(i));
    SimAddFile(level + "/y", "y");
    SimAddGeneratedFile(level + "/z", 1000 * i);
  }
  SimAddDirectory("Work:d/void");
}

TEST_F(FileDigestStageTest, EveryScheduleAndNumberOfTasksGivesTheSameOutput) {
  BuildTree();
  ASSERT_EQ(Run({"Work:d", "V"}, "1"), RETURN_OK);
  const std::string alone = SimConsole();
  EXPECT_EQ(SimCount("CreateTask"), 0);
  ASSERT_EQ(alone.substr(alone.size() - 78).find("Aborted"), std::string::npos);
  for (const char* jobs : {"2", "3", "8"}) {
    for (uint32_t seed : {0u, 1u, 2u, 3u, 77u, 4096u}) {
      SetUp();
      BuildTree();
      ASSERT_EQ(Run({"Work:d", "V"}, jobs, seed), RETURN_OK) << jobs << " " << seed;
      // The progress lines too: only the walk writes, in its own order.
      EXPECT_EQ(SimConsole(), alone) << jobs << " " << seed;
      EXPECT_EQ(SimCount("CreateTask"), std::stoi(jobs));
      EXPECT_EQ(SimErrorOutput(), "");
      ExpectEverythingReturned();
    }
  }
}

// Directories listed by tasks ahead of the walk give the walk's own
// listings: the same bytes in every schedule, and a listing task that
// fails leaves its directory to the walk, which lists it as it would alone.
TEST_F(FileDigestStageTest, ListingsReadAheadGiveTheSameOutputAsTheWalkAlone) {
  BuildTree();
  ASSERT_EQ(Run({"Work:d", "V"}, "1"), RETURN_OK);
  const std::string alone = SimConsole();
  EXPECT_EQ(SimCount("ExAllAhead"), 0);
  struct Case {
    const char* What;
    const char* Failing;  // the listings ahead that fail, or null
  } cases[] = {{"listed ahead", nullptr}, {"s1 fails", "Work:d/s1"}, {"all fail", ""}};
  for (const Case& c : cases) {
    int ahead = 0;
    for (const char* jobs : {"2", "3", "8"}) {
      for (uint32_t seed : {0u, 1u, 5u, 99u}) {
        SetUp();
        BuildTree();
        if (c.Failing != nullptr) SimFail(SimOp::ExAllAhead, c.Failing);
        ASSERT_EQ(Run({"Work:d", "V"}, jobs, seed), RETURN_OK);
        EXPECT_EQ(SimConsole(), alone) << c.What << ", " << jobs << " " << seed;
        EXPECT_EQ(SimErrorOutput(), "");
        ahead += SimCount("ExAllAhead");
        ExpectEverythingReturned();
      }
    }
    EXPECT_GT(ahead, 0) << c.What;
  }
  // The break that comes while a task lists a directory ahead ends the run
  // as anywhere else, with everything given back (in the schedules where a
  // task lists that directory at all, rather than the walk).
  int broken = 0;
  for (uint32_t seed : {0u, 1u, 5u, 6u, 7u}) {
    SetUp();
    BuildTree();
    SimOnCall("ExAllAhead Work:d/s1", [] { SimRaiseBreak(); });
    ASSERT_EQ(Run({"Work:d"}, "3", seed), RETURN_OK);
    if (SimCount("ExAllAhead Work:d/s1") == 0) continue;
    ++broken;
    EXPECT_EQ(SimConsole(), std::string("Aborted") + std::string(69, ' ') + "\r\n") << seed;
    ExpectEverythingReturned();
  }
  EXPECT_GT(broken, 0);
}

// A directory replaced between the task's listing and the walk's lock is
// read anew: the walk's tree is the one before or the one after, never the
// old listing's names looked for in the new directory. Both for a directory
// asked for ahead (s1) and for the first subdirectory that the task listed
// after it (s1/t1, the first of t1, t10, t4 and t7).
TEST_F(FileDigestStageTest, ADirectoryReplacedAfterItWasListedAheadIsReadAnew) {
  for (std::string directory : {"Work:d/s1", "Work:d/s1/t1"}) {
    auto replace = [directory] {
      SimMove(directory, "Work:gone");
      SimAddFile(directory + "/new", "new");
    };
    SetUp();
    BuildTree();
    ASSERT_EQ(Run({"Work:d"}, "1"), RETURN_OK);
    const std::string before = SimConsole();
    SetUp();
    BuildTree();
    SimOnCall("Lock " + directory, replace);
    ASSERT_EQ(Run({"Work:d"}, "1"), RETURN_OK);
    const std::string after = SimConsole();
    ASSERT_NE(before, after);
    int replaced = 0;
    for (const char* jobs : {"2", "8"}) {
      for (uint32_t seed : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 21u}) {
        SetUp();
        BuildTree();
        // The first lock of the directory is a task's, where it was listed
        // ahead; it is replaced before the second, the walk's.
        SimOnCall("Lock " + directory, [&] { SimOnCall("Lock " + directory, replace); });
        ASSERT_EQ(Run({"Work:d"}, jobs, seed), RETURN_OK);
        std::string output = SimConsole();
        EXPECT_TRUE(output == before || output == after)
            << directory << " " << jobs << " " << seed << ": " << output;
        replaced += output == after;
        ExpectEverythingReturned();
      }
    }
    EXPECT_GT(replaced, 0) << directory;
  }
}

TEST_F(FileDigestStageTest, OneTaskIsTheWalkAloneCallForCall) {
  // One entry of every kind, in the order listed: a file of one byte, one
  // of a whole chunk and a tail, an empty file, a link, a FIFO, a directory
  // with a file, an empty directory.
  auto build = [] {
    SimAddFile("Work:d/a", "a");
    SimAddGeneratedFile("Work:d/big", kChunk + 17);
    SimAddFile("Work:d/empty", "");
    SimAddLink("Work:d/link", "Work:d/a");
    SimAddFifo("Work:d/fifo");
    SimAddFile("Work:d/s/x", "x");
    SimAddDirectory("Work:d/void");
  };
  // A node, then the copy of its path (its length and the terminator).
  const std::string node = "AllocVecPooled " + std::to_string(sizeof(TreeNode));
  // No task started and no lock shared: the walk reads each file itself,
  // the break polled before every entry and every whole chunk.
  const Log expected = {
      "OpenLibrary", "GetVar GROVESUM_JOBS", "AllocDosObject 5", "ReadArgs", "CreatePool",
      // The top directory: its node, its lock and its listing.
      node, "AllocVecPooled 7", "Lock Work:d", "AllocVecPooled 32768", "AllocDosObject 1",
      "ExAll Work:d",
      // a: examined through a lock of its own, opened, read, and examined
      // again open, for a change since its examination.
      "CheckSignal", node, "AllocVecPooled 9", "Lock Work:d/a", "Examine Work:d/a",
      "UnLock Work:d/a", "AllocVecPooled 32", "AllocVecPooled 4194304", "Open Work:d/a", "Read 1",
      "ExamineFH Work:d/a", "Close Work:d/a", "FreeVecPooled 4194304",
      // big: a poll before its whole chunk, none before its tail.
      "CheckSignal", node, "AllocVecPooled 11", "Lock Work:d/big", "Examine Work:d/big",
      "UnLock Work:d/big", "AllocVecPooled 32", "AllocVecPooled 4194304", "Open Work:d/big",
      "CheckSignal", "Read 4194304", "Read 17", "ExamineFH Work:d/big", "Close Work:d/big",
      "FreeVecPooled 4194304",
      // empty: examined, never opened, no memory for a digest.
      "CheckSignal", node, "AllocVecPooled 13", "Lock Work:d/empty", "Examine Work:d/empty",
      "UnLock Work:d/empty",
      // link and fifo: polled for, passed over.
      "CheckSignal", "CheckSignal",
      // s: listed, and its file read, before the walk goes on.
      "CheckSignal", node, "AllocVecPooled 9", "Lock Work:d/s", "AllocVecPooled 32768",
      "AllocDosObject 1", "ExAll Work:d/s", "CheckSignal", node, "AllocVecPooled 11",
      "Lock Work:d/s/x", "Examine Work:d/s/x", "UnLock Work:d/s/x", "AllocVecPooled 32",
      "AllocVecPooled 4194304", "Open Work:d/s/x", "Read 1", "ExamineFH Work:d/s/x",
      "Close Work:d/s/x", "FreeVecPooled 4194304", "FreeDosObject 1", "FreeVecPooled 32768",
      "UnLock Work:d/s",
      // void: listed, nothing in it.
      "CheckSignal", node, "AllocVecPooled 12", "Lock Work:d/void", "AllocVecPooled 32768",
      "AllocDosObject 1", "ExAll Work:d/void", "FreeDosObject 1", "FreeVecPooled 32768",
      "UnLock Work:d/void", "FreeDosObject 1", "FreeVecPooled 32768", "UnLock Work:d",
      // The fold: the top directory's digest, then s's; void has none.
      "AllocVecPooled 32", "AllocVecPooled 32", "DeletePool", "FreeArgs", "FreeDosObject 5",
      "CloseLibrary"};
  build();
  ASSERT_EQ(Run({"Work:d"}, "1"), RETURN_OK);
  EXPECT_EQ(SimCallLog(), expected);
  Bytes top = ReferenceFold({ReferenceSha256("a"), ReferenceGeneratedSha256(kChunk + 17),
                             ReferenceFold({ReferenceSha256("x")})});
  EXPECT_EQ(SimConsole(), Hex(top) + std::string(12, ' ') + "\r\n");
  SetUp();
  build();
  SimSetCommandLine({"Work:d"});
  ASSERT_EQ(GrovesumMain(), RETURN_OK);  // one processor, nothing set
  EXPECT_EQ(SimCallLog(), expected);

  // Nothing set is the same on a larger tree, deeper and of many sizes.
  SetUp();
  BuildTree();
  ASSERT_EQ(Run({"Work:d"}, "1"), RETURN_OK);
  Log one = SimCallLog();
  SetUp();
  BuildTree();
  SimSetCommandLine({"Work:d"});
  ASSERT_EQ(GrovesumMain(), RETURN_OK);
  EXPECT_EQ(SimCallLog(), one);
  EXPECT_EQ(SimCount("CreateTask") + SimCount("DupLock") + SimCount("CurrentDir"), 0);
}

// Tasks start only where the tree shows it needs them: a tree of a few
// small files is walked as by the walk alone, call for call; the file after
// the first kFilesBeforeTasks, one larger than kLargeFile, or the one that
// brings the bytes the walk read itself above kBytesBeforeTasks, starts
// them, and is the first they digest.
TEST_F(FileDigestStageTest, TasksStartOnlyWhereTheTreeNeedsThem) {
  struct Case {
    const char* What;
    int Small;      // small files, in directories of ten
    int64_t Large;  // the size of one more file at the end, or 0
    bool TasksStart;
    int Medium = 0;  // files of kLargeFile bytes before it
  } cases[] = {
      {"one file", 1, 0, false},
      {"as many files as the walk reads alone", kFilesBeforeTasks, 0, false},
      {"one file more", kFilesBeforeTasks + 1, 0, true},
      {"the largest file the walk reads alone", 3, kLargeFile, false},
      {"one byte more", 3, kLargeFile + 1, true},
      {"one large file", 0, 3 * kChunk, true},
      {"as many bytes in all as the walk reads alone", 0, kLargeFile, false,
       kBytesBeforeTasks / kLargeFile - 1},
      {"more", 1, kLargeFile, true, kBytesBeforeTasks / kLargeFile - 1},
  };
  for (const Case& c : cases) {
    auto build = [&c] {
      for (int i = 0; i < c.Small; ++i) {
        SimAddFile("Work:d/s" + std::to_string(i / 10) + "/f" + std::to_string(100 + i), "f");
      }
      for (int i = 0; i < c.Medium; ++i) {
        SimAddGeneratedFile("Work:d/m" + std::to_string(i), kLargeFile);
      }
      if (c.Large != 0) SimAddGeneratedFile("Work:d/z", c.Large);
    };
    SetUp();
    build();
    ASSERT_EQ(Run({"Work:d"}, "1"), RETURN_OK);
    const Log alone = SimCallLog();
    const std::string console = SimConsole();
    for (uint32_t seed : {0u, 3u}) {
      SetUp();
      build();
      ASSERT_EQ(Run({"Work:d"}, "8", seed), RETURN_OK) << c.What;
      EXPECT_EQ(SimConsole(), console) << c.What;
      EXPECT_EQ(SimCount("CreateTask"), c.TasksStart ? 8 : 0) << c.What;
      if (!c.TasksStart) {
        // The walk alone's calls, every one.
        EXPECT_EQ(SimCallLog(), alone) << c.What;
      }
      ExpectEverythingReturned();
    }
  }
}

TEST_F(FileDigestStageTest, AFileThatFailsInATaskFailsAsInTheWalk) {
  struct Case {
    const char* What;
    std::function<void()> Fault;
  } cases[] = {
      {"open", [] { SimFail(SimOp::Open, "Work:d/s1/t4/x"); }},
      {"read", [] { SimFail(SimOp::Read, "Work:d/big", 2); }},
      {"short read", [] { SimFail(SimOp::ReadShort, "Work:d/s1/t4/z"); }},
      {"lock", [] { SimFail(SimOp::Lock, "Work:d/a"); }},
      {"examine", [] { SimFail(SimOp::Examine, "Work:d/chunk"); }},
      {"the platform's memory", [] { SimFail(SimOp::PlatformAlloc, "Work:d/s2/t5/y"); }},
  };
  for (const Case& c : cases) {
    SetUp();
    BuildTree();
    c.Fault();
    int alone = Run({"Work:d"}, "1");
    std::string aloneConsole = SimConsole(), aloneErrors = SimErrorOutput();
    for (uint32_t seed : {0u, 5u, 9u}) {
      SetUp();
      BuildTree();
      c.Fault();
      EXPECT_EQ(Run({"Work:d"}, "4", seed), alone) << c.What;
      EXPECT_EQ(SimConsole(), aloneConsole) << c.What;
      EXPECT_EQ(SimErrorOutput(), aloneErrors) << c.What;
      EXPECT_EQ(SimFaultsFired(), 1) << c.What;
      ExpectEverythingReturned();
    }
  }
}

// The break arrives right before the kth call logged as entry.
void BreakAtCall(const std::string& entry, int k) {
  if (k == 1) {
    SimOnCall(entry, SimRaiseBreak);
  } else {
    SimOnCall(entry, [entry, k] { BreakAtCall(entry, k - 1); });
  }
}

// The break arrives right before the kth whole chunk is read.
void BreakAtChunk(int k) {
  BreakAtCall("Read 4194304", k);
}

// The break arrives right before the kth poll of the walk, which clears it.
void BreakAtWalkPoll(int k) {
  SimBreakAtCheck(k);
}

TEST_F(FileDigestStageTest, ABreakStopsEveryTaskAndTheWalk) {
  // Big files first, so that tasks read while the walk still lists.
  auto build = [] {
    for (int i = 0; i < 6; ++i) SimAddGeneratedFile("Work:d/b" + std::to_string(i), 3 * kChunk);
    for (int i = 0; i < 30; ++i) SimAddFile("Work:d/s/f" + std::to_string(i), "small");
  };
  for (auto arrive : {BreakAtChunk, BreakAtWalkPoll}) {
    for (int k : {1, 2, 3, 5, 8, 12}) {
      for (uint32_t seed : {0u, 3u, 12u}) {
        SetUp();
        build();
        arrive(k);
        ASSERT_EQ(Run({"Work:d"}, "4", seed), RETURN_OK);
        EXPECT_EQ(SimConsole(), std::string("Aborted") + std::string(69, ' ') + "\r\n");
        // Once the break has come, a task may finish the chunk it polled for
        // before, or open the file or list the directory it took before;
        // nothing more: no further chunk, file or listing; and once the walk
        // has polled, no further entry (the walk's listing of a directory).
        Log log = SimCallLog();
        const char* arrival = arrive == BreakAtWalkPoll ? "CheckSignal" : "Read 4194304";
        size_t from = log.size();
        int count = 0;
        for (size_t i = 0; i < log.size() && from == log.size(); ++i) {
          if (log[i] == arrival && ++count == k) from = i;
        }
        ASSERT_LT(from, log.size()) << "k " << k << " seed " << seed;
        int chunks = 0, opens = 0, listings = 0;
        bool walkPolled = arrive == BreakAtWalkPoll;  // only the walk's polls are logged
        for (size_t i = from + 1; i < log.size(); ++i) {
          chunks += log[i] == "Read 4194304";
          opens += log[i].rfind("Open ", 0) == 0;
          listings += log[i].rfind("ExAllAhead ", 0) == 0;
          walkPolled |= log[i] == "CheckSignal";
          if (walkPolled) {
            EXPECT_NE(log[i], "ExAll Work:d/s");
          }
        }
        EXPECT_LE(chunks, 4) << "k " << k << " seed " << seed;
        EXPECT_LE(opens, 4) << "k " << k << " seed " << seed;
        EXPECT_LE(listings, 4) << "k " << k << " seed " << seed;
        ExpectEverythingReturned();
      }
    }
  }
}

// Once the break has come, no task begins a listing ahead: each may end
// the one it had begun (its first call made, or its check for the break
// passed), and goes no further down its chain; the listings still queued
// are left unread. The break arrives as a task lists one directory ahead.
TEST_F(FileDigestStageTest, NoTaskBeginsAListingAheadOnceTheBreakHasCome) {
  // A large file that keeps one task reading, and many directories, each
  // with a subdirectory, whose listings wait in the queue.
  auto build = [] {
    SimAddGeneratedFile("Work:d/a", 3 * kChunk);
    for (int i = 0; i < 12; ++i) {
      std::string directory = "Work:d/s" + std::to_string(10 + i);
      SimAddFile(directory + "/f", "f");
      SimAddFile(directory + "/t/g", "g");
    }
  };
  int broken = 0;
  for (const char* directory : {"Work:d/s11", "Work:d/s12", "Work:d/s15"}) {
    const std::string at = std::string("ExAllAhead ") + directory;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SetUp();
      build();
      SimOnCall(at, SimRaiseBreak);
      ASSERT_EQ(Run({"Work:d"}, "3", seed), RETURN_OK);
      Log log = SimCallLog();
      auto from = std::find(log.begin(), log.end(), at);
      if (from == log.end()) continue;
      ++broken;
      EXPECT_EQ(SimConsole(), std::string("Aborted") + std::string(69, ' ') + "\r\n");
      // The listing the break came at, and one for each other task at most.
      int after = 0;
      for (auto it = from; it != log.end(); ++it) after += it->rfind("ExAllAhead ", 0) == 0;
      EXPECT_LE(after, 3) << directory << " seed " << seed;
      ExpectEverythingReturned();
    }
  }
  EXPECT_GT(broken, 10);
}

TEST_F(FileDigestStageTest, ABreakAmongSmallFilesSkipsWhatIsQueued) {
  // More small files than the queue holds: the walk has listed them all and
  // waits for the tasks, so only the tasks can see the break, and none of
  // them reads a whole chunk.
  for (uint32_t seed : {0u, 4u, 7u}) {
    SetUp();
    for (int i = 0; i < 1100; ++i) SimAddFile("Work:d/f" + std::to_string(1000 + i), "small");
    BreakAtCall("Read 5", 800);
    ASSERT_EQ(Run({"Work:d"}, "2", seed), RETURN_OK);
    EXPECT_EQ(SimConsole(), std::string("Aborted") + std::string(69, ' ') + "\r\n");
    // After the break, each task may end the file it has open: no more.
    Log log = SimCallLog();
    int reads = 0, opens = 0;
    for (const std::string& e : log) {
      if (reads == 800) opens += e.rfind("Open ", 0) == 0;
      reads += e == "Read 5";
    }
    EXPECT_LE(reads, 800 + 1) << seed;
    EXPECT_LE(opens, 1) << seed;
    ExpectEverythingReturned();
  }
}

TEST_F(FileDigestStageTest, BuffersAndSharedDirectoriesStayBoundedHoweverLargeTheTree) {
  // Directories of many files, and many directories of one file each, which
  // would each keep a shared lock while its file is queued; and directories
  // that a task lists together with their first subdirectory.
  auto build = [] {
    for (int d = 0; d < 20; ++d) {
      for (int f = 0; f < 25; ++f) {
        SimAddFile("Work:d/d" + std::to_string(d) + "/f" + std::to_string(f), std::to_string(f));
      }
    }
    for (int d = 0; d < 60; ++d) SimAddFile("Work:d/e" + std::to_string(d) + "/f", "one");
    for (int d = 0; d < 20; ++d) SimAddFile("Work:d/g" + std::to_string(d) + "/s/f", "two");
  };
  build();
  ASSERT_EQ(Run({"Work:d"}, "1"), RETURN_OK);
  std::string alone = SimConsole();
  for (uint32_t seed : {21u, 22u, 23u}) {
    SetUp();
    build();
    // Room for the tasks' files and ten shared directories; the walk keeps
    // as many.
    SimSetHeldObjectBudget(29);
    ASSERT_EQ(Run({"Work:d"}, "3", seed), RETURN_OK);
    EXPECT_EQ(SimConsole(), alone);
    // The walk's own for each file it reads before the tasks start, then
    // one read buffer a task, taken as they start; no more later.
    EXPECT_EQ(SimCount("AllocVecPooled 4194304"), kFilesBeforeTasks + 3);
    // A shared lock per directory visited, never more at once than the
    // descriptors allow them, beside the walk's two levels and the two
    // directories that each task may hold in the place of a file.
    int live = 0, most = 0;
    for (const std::string& e : SimCallLog()) {
      bool directory = e.find("/f") == std::string::npos;
      if (e.rfind("DupLock ", 0) == 0 || (e.rfind("Lock ", 0) == 0 && directory)) {
        most = std::max(most, ++live);
      }
      if (e.rfind("UnLock ", 0) == 0 && directory) --live;
    }
    EXPECT_LE(most, 10 + 2 + 3 * 2) << seed;
    EXPECT_EQ(live, 0) << seed;
    EXPECT_GE(SimCount("DupLock"), 80);
    ExpectEverythingReturned();
  }
}

TEST_F(FileDigestStageTest, TasksFitTheDescriptorsTheWalkCanSpare) {
  struct Case {
    size_t Budget;
    int Tasks;  // started
  } cases[] = {{1024, 8}, {16, 5}, {12, 3}, {7, 0}};
  for (const Case& c : cases) {
    SetUp();
    BuildTree();
    SimSetHeldObjectBudget(c.Budget);
    ASSERT_EQ(Run({"Work:d"}, "8", 4), RETURN_OK);
    EXPECT_EQ(SimCount("CreateTask"), c.Tasks) << c.Budget;
    ExpectEverythingReturned();
  }
  // No task can be started at all: the walk digests its files itself.
  SetUp();
  BuildTree();
  ASSERT_EQ(Run({"Work:d"}, "1"), RETURN_OK);
  std::string alone = SimConsole();
  SetUp();
  BuildTree();
  SimFail(SimOp::CreateTask);
  ASSERT_EQ(Run({"Work:d"}, "8"), RETURN_OK);
  EXPECT_EQ(SimConsole(), alone);
  ExpectEverythingReturned();
}

// The tasks are optional: memory that they cannot have, when they start or
// later when the walk needs it back, is never a fault. Wherever the walk
// alone has memory enough for its digest, so does every number of tasks:
// the least pool that gives the walk alone its digest is found to the byte,
// and from it upward every run gives the same bytes, with the tasks'
// calls never asking the allocator.
// The same tree, where some of its files have other names (hard links),
// each read once for all.
void BuildTreeWithLinks() {
  BuildTree();
  for (int i = 1; i < 12; i += 2) {
    std::string level = "Work:d/s" + std::to_string(i % 3) + "/t" + std::to_string(i);
    SimAddHardLink(level + "/z",
                   "Work:d/s" + std::to_string((i + 1) % 3) + "/w" + std::to_string(i));
  }
  SimAddHardLink("Work:d/big", "Work:d/s2/big");
}

TEST_F(FileDigestStageTest, WhereTheWalkAloneHasMemoryEnoughSoDoesEveryNumberOfTasks) {
  for (void (*build)() : {BuildTree, BuildTreeWithLinks}) {
    auto run = [this, build](const std::string& jobs, size_t limit, uint32_t seed) {
      SetUp();
      build();
      SimSetPoolLimit(limit);
      int code = Run({"Work:d", "V"}, jobs, seed);
      return code == RETURN_OK && SimErrorOutput().empty() ? SimConsole()
                                                           : "fault: " + SimErrorOutput();
    };
    const std::string alone = run("1", 0, 0);
    ASSERT_FALSE(alone.empty());
    size_t low = 0, high = size_t{64} << 20;  // fails, works
    ASSERT_EQ(run("1", high, 0), alone);
    while (high - low > 1) {
      size_t middle = low + (high - low) / 2;
      (run("1", middle, 0) == alone ? high : low) = middle;
    }
    EXPECT_EQ(run("1", high - 1, 0), "fault: grovesum: not enough memory available\n");
    for (const char* jobs : {"2", "3", "8", "64"}) {
      for (size_t above : {size_t{0}, size_t{1}, size_t{4000}, size_t{kChunk - 1}, size_t{kChunk},
                           size_t{kChunk + 90000}, size_t{3 * kChunk + 5}, size_t{9 * kChunk}}) {
        for (uint32_t seed : {0u, 7u}) {
          EXPECT_EQ(run(jobs, high + above, seed), alone)
              << jobs << " at +" << above << ", seed " << seed;
          EXPECT_EQ(SimTaskAllocations(), 0) << jobs << " at +" << above;
          ExpectEverythingReturned();
        }
      }
    }
  }
}

// An allocation of the walk that fails once while the tasks run, wherever
// it comes, is rescued by what the stage gives back (a free slot, a task),
// and the run gives the walk alone's output; what is given back is never
// what the walk is preparing at that moment (the slot of a listing it asks
// for, whose controls are the allocations failed here). The calls before
// the first task starts are the walk alone's, and fail the run as there.
TEST_F(FileDigestStageTest, AnAllocationThatFailsOnceWhileTasksRunIsRescued) {
  BuildTree();
  ASSERT_EQ(Run({"Work:d"}, "1"), RETURN_OK);
  const std::string alone = SimConsole();
  int schedules = 0;
  for (uint32_t seed = 1; seed < 40 && schedules < 3; ++seed) {
    // Schedules in which tasks list ahead of the walk.
    SetUp();
    BuildTree();
    ASSERT_EQ(Run({"Work:d"}, "4", seed), RETURN_OK);
    const int calls = SimCount("AllocDosObject");
    if (SimCount("ExAllAhead") == 0) continue;
    ++schedules;
    int beforeTasks = 0;
    for (const std::string& e : SimCallLog()) {
      if (e == "CreateTask") break;
      beforeTasks += e.rfind("AllocDosObject", 0) == 0;
    }
    for (int k = beforeTasks + 1; k <= calls; ++k) {
      SetUp();
      BuildTree();
      SimFail(SimOp::AllocDosObject, "", k);
      EXPECT_EQ(Run({"Work:d"}, "4", seed), RETURN_OK) << "call " << k << ", seed " << seed;
      EXPECT_EQ(SimConsole(), alone) << "call " << k << ", seed " << seed;
      EXPECT_EQ(SimErrorOutput(), "") << "call " << k << ", seed " << seed;
      EXPECT_EQ(SimFaultsFired(), 1);
      ExpectEverythingReturned();
    }
  }
  EXPECT_EQ(schedules, 3);
}

// Memory that runs out altogether while listings are read ahead: the
// stage gives back its free slots, its tasks, and then the slots of
// listings that are back and that the walk has yet to take; the run fails
// for want of memory and leaves nothing behind.
TEST_F(FileDigestStageTest, MemoryThatRunsOutWhileListingsAreReadAheadIsAllGivenBack) {
  int outOfMemory = 0;
  for (const char* directory : {"Work:d/s1", "Work:d/s2/t2", "Work:d/void"}) {
    for (const char* jobs : {"2", "8"}) {
      for (uint32_t seed : {0u, 1u, 2u, 3u, 5u}) {
        SetUp();
        BuildTree();
        // The second lock of the directory is the walk's, where a task
        // listed it ahead.
        std::string lock = std::string("Lock ") + directory;
        bool ranOut = false;
        SimOnCall(lock, [&] {
          SimOnCall(lock, [&] {
            SimSetPoolLimit(1);
            ranOut = true;
          });
        });
        Run({"Work:d"}, jobs, seed);
        if (ranOut) {
          EXPECT_EQ(SimErrorOutput(), "grovesum: not enough memory available\n")
              << directory << " " << jobs << " " << seed;
        }
        ExpectEverythingReturned();
        outOfMemory += ranOut;
      }
    }
  }
  EXPECT_GT(outOfMemory, 10);
}

TEST_F(FileDigestStageTest, TheNumberOfTasksIsAWholeNumberFromOneToSixtyFour) {
  struct Case {
    const char* Value;
    bool Taken;
  } cases[] = {{"1", true},
               {"64", true},
               {"007", true},
               {"0", false},
               {"65", false},
               {"", false},
               {"-2", false},
               {"+2", false},
               {" 2", false},
               {"2 ", false},
               {"2.5", false},
               {"x", false},
               {"99999999999999999999", false}};
  for (const Case& c : cases) {
    SetUp();
    SimAddFile("Work:d/a", "a");
    SimSetVar("GROVESUM_JOBS", c.Value);
    SimSetCommandLine({"Work:d"});
    int code = GrovesumMain();
    if (c.Taken) {
      EXPECT_EQ(code, RETURN_OK) << c.Value;
      EXPECT_EQ(SimErrorOutput(), "") << c.Value;
    } else {
      EXPECT_EQ(code, RETURN_FAIL) << c.Value;
      EXPECT_EQ(SimConsole(), "") << c.Value;
      EXPECT_EQ(SimErrorOutput(), "grovesum: GROVESUM_JOBS must be a whole number from 1 to 64\n")
          << c.Value;
      EXPECT_EQ(SimCount("Lock"), 0) << c.Value;
    }
    ExpectEverythingReturned();
  }
}

}  // namespace
