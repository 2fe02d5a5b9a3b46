#include "tree/directory_scanner.h"

#include <cstring>
#include <string>
#include <vector>

#include "front/tree_walk.h"
#include "platform/dos.h"
#include "platform/run_fault.h"
#include "support/pool_fixture.h"
#include "tree/tree_digest.h"

namespace {

using Paths = std::vector<std::string>;

class ScannerTest : public PoolTest {
 protected:
  // Scans the tree below top and returns every node's path, depth first in
  // child-list order.
  Paths Scan(const char* top) {
    std::strcpy(workPath_, top);
    // The root is made before the walk, so its blocks are the first that a scan takes from the
    // pool. The test that fails the fourth allocation counts on this order.
    root_ = NewTreeNode(nullptr, workPath_, ST_USERDIR, nullptr, nullptr);
    ScanDirectory(root_, workPath_, nullptr, &breakFlag_);
    Paths paths;
    Collect(root_, &paths);
    return paths;
  }
  // Pushes a node before descending into it, so a directory precedes its contents. The node passed
  // in is not listed itself: an empty result means that the root has no children.
  static void Collect(TreeNode* node, Paths* paths) {
    for (TreeNode* c = FirstChild(node); c != nullptr; c = NextChild(c)) {
      paths->push_back(c->Name);
      Collect(c, paths);
    }
  }
  // Pool blocks are checked by size, listing buffer and read buffer, because the tree's own nodes
  // stay allocated for the tests to look at.
  void ExpectAllReleased() {
    SimHeld held = SimHeldNow();
    EXPECT_EQ(held.Locks, 0);
    EXPECT_EQ(held.Files, 0);
    EXPECT_EQ(held.DosObjects, 0);
    EXPECT_EQ(SimBlocksHeld(kListingBufferSize), 0);
    EXPECT_EQ(SimBlocksHeld(4194304), 0);
  }
  char workPath_[kWorkPathSize];
  TreeNode* root_ = nullptr;
  BreakFlag breakFlag_{0};
};

TEST_F(ScannerTest, WalksDepthFirstAndSortsEachDirectory) {
  SimAddFile("Work:top/c.txt", "c");
  SimAddDirectory("Work:top/b");
  SimAddFile("Work:top/b/y", "y");
  SimAddFile("Work:top/b/x", "x");
  SimAddFile("Work:top/a.txt", "");
  SimAddDirectory("Work:top/empty");
  EXPECT_EQ(Scan("Work:top"), (Paths{"Work:top/a.txt", "Work:top/b", "Work:top/b/x", "Work:top/b/y",
                                     "Work:top/c.txt", "Work:top/empty"}));
  // The walk works in the caller's buffer and must leave it holding the top path again.
  EXPECT_STREQ(workPath_, "Work:top");
  // Counts direct children only: a.txt, b, c.txt and empty, but not b's x and y.
  EXPECT_EQ(root_->ChildCount, 4);
  ExpectAllReleased();
}

TEST_F(ScannerTest, EmptyDirectoryPollsNothing) {
  SimAddDirectory("Work:empty");
  EXPECT_TRUE(Scan("Work:empty").empty());
  EXPECT_EQ(SimCount("CheckSignal"), 0);
  EXPECT_EQ(SimCount("ExAll"), 1);
  EXPECT_EQ(root_->ChildCount, 0);
  ExpectAllReleased();
}

TEST_F(ScannerTest, LinksAndSpecialEntriesArePolledButPassedOver) {
  SimAddLink("Work:d/link");
  SimAddFifo("Work:d/fifo");
  EXPECT_TRUE(Scan("Work:d").empty());
  EXPECT_EQ(SimCount("CheckSignal"), 2);
  EXPECT_STREQ(workPath_, "Work:d");
}

TEST_F(ScannerTest, EveryBatchIsTakenIncludingTheOneThatEndsTheListing) {
  // Added in descending order, while the expected paths ascend across all three batches.
  for (const char* name : {"e", "d", "c", "b", "a", "link"}) {
    std::string path = std::string("Work:d/") + name;
    if (std::strcmp(name, "link") == 0) {
      SimAddLink(path);
    } else {
      SimAddFile(path, name);
    }
  }
  SimSetBatchSize(2);  // three batches, the third arriving with the end
  EXPECT_EQ(Scan("Work:d"), (Paths{"Work:d/a", "Work:d/b", "Work:d/c", "Work:d/d", "Work:d/e"}));
  EXPECT_EQ(SimCount("ExAll"), 3);
}

TEST_F(ScannerTest, ListingFailureKeepsWhatEarlierBatchesGave) {
  for (const char* name : {"a", "b", "c", "d"}) SimAddFile(std::string("Work:d/") + name, name);
  SimSetBatchSize(2);
  // The second listing call fails, so a and b from the first batch stay and c and d never arrive.
  SimFail(SimOp::ExAll, "Work:d", 2);
  EXPECT_EQ(Scan("Work:d"), (Paths{"Work:d/a", "Work:d/b"}));
  ExpectAllReleased();

  Restart();
  SimAddFile("Work:d/a", "a");
  SimFail(SimOp::ExAll, "Work:d", 1);
  EXPECT_TRUE(Scan("Work:d").empty());
  ExpectAllReleased();
}

TEST_F(ScannerTest, SilentFailuresLeaveOnlyTheirEntryOut) {
  // A subdirectory that cannot be locked, or a file that cannot be opened, keeps its own node.
  // What is lost is the directory's contents, and the walk goes on to z with no fault recorded.
  struct Case {
    const char* What;
    SimOp Op;
    const char* Path;
    Paths Expected;
  } cases[] = {
      {"subdirectory cannot be locked",
       SimOp::Lock,
       "Work:d/sub",
       {"Work:d/a", "Work:d/sub", "Work:d/z"}},
      {"top cannot be locked", SimOp::Lock, "Work:d", {}},
      {"file cannot be opened",
       SimOp::Open,
       "Work:d/sub/f",
       {"Work:d/a", "Work:d/sub", "Work:d/sub/f", "Work:d/z"}},
  };
  for (const Case& c : cases) {
    Restart();
    SimAddFile("Work:d/z", "z");
    SimAddFile("Work:d/sub/f", "f");
    SimAddFile("Work:d/a", "a");
    SimFail(c.Op, c.Path, 0);
    EXPECT_EQ(Scan("Work:d"), c.Expected) << c.What;
    EXPECT_EQ(RunFault(), 0) << c.What;
    ExpectAllReleased();
  }
}

TEST_F(ScannerTest, NoMemoryStopsTheWalkAndIsTheRunsFault) {
  struct Case {
    const char* What;
    SimOp Op;
    size_t PoolSize;
  } cases[] = {
      {"listing buffer", SimOp::Lock, 32768},
      {"control record", SimOp::AllocDosObject, 0},
      {"read buffer", SimOp::Lock, 4194304},
  };
  for (const Case& c : cases) {
    Restart();
    SimAddFile("Work:d/a", "a");
    SimAddFile("Work:d/b", "b");
    // A row with a pool size fails the allocation of that size and its Op goes unused; a size of 0
    // means that Op itself fails.
    if (c.PoolSize != 0) {
      SimFailPoolSize(c.PoolSize);
    } else {
      SimFail(c.Op);
    }
    Scan("Work:d");
    EXPECT_EQ(RunFault(), ERROR_NO_FREE_STORE) << c.What;
    // One child is allowed for the read buffer row, where a already has its node when the buffer
    // is asked for.
    EXPECT_LE(root_->ChildCount, 1) << c.What;  // nothing after the failure
    ExpectAllReleased();
  }
}

TEST_F(ScannerTest, SubdirectoryWithoutNodeIsNotScannedAndEndsTheWalk) {
  SimAddFile("Work:d/a/inner", "x");
  SimAddFile("Work:d/b", "b");
  // The root takes two blocks, the listing buffer one more; then a's node.
  SimFail(SimOp::AllocVecPooled, "", 4);
  EXPECT_TRUE(Scan("Work:d").empty());
  // Files are locked too, to be examined, so the missing lock on b shows that the walk ended
  // instead of moving on to the next entry.
  EXPECT_EQ(SimCount("Lock Work:d/a"), 0);
  EXPECT_EQ(SimCount("Lock Work:d/b"), 0);
  EXPECT_EQ(RunFault(), ERROR_NO_FREE_STORE);
  EXPECT_STREQ(workPath_, "Work:d");
  ExpectAllReleased();
}

TEST_F(ScannerTest, BreakPoints) {
  // An entry whose own poll sees the break gets no node, but a file interrupted while being read
  // keeps the one it has. Break 5 falls on the second chunk of sub/big, so sub/big is expected and
  // sub/z is not.
  struct Case {
    const char* What;
    int BreakAtCheck;
    Paths Expected;
  } cases[] = {
      // Polls in order: a, sub, sub/big (before the file), sub/big's two
      // chunk polls, then sub/z, then z.
      {"pending at the first record", 1, {}},
      {"before a subdirectory", 2, {"Work:d/a"}},
      {"inside a file two levels down", 5, {"Work:d/a", "Work:d/sub", "Work:d/sub/big"}},
      {"before the last record", 7, {"Work:d/a", "Work:d/sub", "Work:d/sub/big", "Work:d/sub/z"}},
  };
  for (const Case& c : cases) {
    Restart();
    SimAddFile("Work:d/a", "a");
    // 10000000 bytes are two chunks of 4194304 and a tail of 1611392. The tail is not polled for,
    // which makes sub/z the sixth poll.
    SimAddGeneratedFile("Work:d/sub/big", 10000000);
    SimAddFile("Work:d/sub/z", "z");
    SimAddFile("Work:d/z", "z");
    SimBreakAtCheck(c.BreakAtCheck);
    // Scan passes the flag on as it stands, so the 1 left by the previous case has to be cleared
    // here.
    breakFlag_ = 0;
    EXPECT_EQ(Scan("Work:d"), c.Expected) << c.What;
    EXPECT_EQ(breakFlag_, 1) << c.What;
    EXPECT_STREQ(workPath_, "Work:d") << c.What;
    ExpectAllReleased();
  }
}

TEST_F(ScannerTest, BreakInsideAFileLeavesItsNodeWithoutADigest) {
  SimAddGeneratedFile("Work:d/sub/big", 10000000);
  SimAddFile("Work:d/sub/next", "n");
  SimBreakAtCheck(4);  // d/sub, sub/big, big's first chunk, then its second
  Scan("Work:d");
  TreeNode* sub = FirstChild(root_);
  ASSERT_NE(sub, nullptr);
  TreeNode* big = FirstChild(sub);
  ASSERT_NE(big, nullptr);
  EXPECT_STREQ(big->Name, "Work:d/sub/big");
  EXPECT_EQ(big->Digest, nullptr);
  EXPECT_EQ(NextChild(big), nullptr);
  // Each whole chunk is polled for before it is read: the third poll lets the first read through,
  // the fourth stops the second.
  EXPECT_EQ(SimCount("Read"), 1);
}

TEST_F(ScannerTest, TopDirectoryForms) {
  // A slash joins top and entry unless top already ends in a colon or a slash.
  struct Case {
    const char* Top;
    Paths Expected;
  } cases[] = {
      {"Work:", {"Work:a.jpg", "Work:b.jpg"}},
      {"Data:Photos", {"Data:Photos/a.jpg", "Data:Photos/b.jpg"}},
      {"Data:Photos/", {"Data:Photos/a.jpg", "Data:Photos/b.jpg"}},
      {"Photos", {"Photos/a.jpg", "Photos/b.jpg"}},
      {":", {":Photos", ":Photos/a.jpg", ":Photos/b.jpg"}},
  };
  for (const Case& c : cases) {
    Restart();
    for (const char* dir : {"Work:", "Data:Photos/", "Photos/"}) {
      SimAddFile(std::string(dir) + "b.jpg", "b");
      SimAddFile(std::string(dir) + "a.jpg", "a");
    }
    EXPECT_EQ(Scan(c.Top), c.Expected) << c.Top;
    EXPECT_STREQ(workPath_, c.Top);
  }
}

TEST_F(ScannerTest, EntryPathThatDoesNotFitIsTheRunsFault) {
  // A top path of 1020 characters leaves room for "/ab" but not "/abc".
  std::string top = "Work:" + std::string(1015, 'd');
  // With its terminator this path takes 1020 + 3 + 1 = 1024 bytes; the next one needs 1025.
  SimAddFile(top + "/ab", "fits");
  SimAddFile(top + "/abc", "does not fit");
  // Short enough to fit, but sorted after abc, so its absence shows that the fault ends the walk.
  SimAddFile(top + "/b", "after");
  Paths paths = Scan(top.c_str());
  EXPECT_EQ(paths, Paths{top + "/ab"});
  EXPECT_EQ(RunFault(), ERROR_LINE_TOO_LONG);
  EXPECT_EQ(workPath_, top);
  ExpectAllReleased();
}

// A walk that stays on the top's file system, alone and with tasks that
// list ahead of it: a directory on another one is locked and examined,
// never listed, by the walk or a task, and adds what an empty directory
// adds; without the option a mount changes no call.
void BuildMountedTree(const std::string& top, bool mounted) {
  auto mount = [&](const std::string& path) {
    if (mounted) SimMountAt(path);
  };
  // Listed first at each level, where a task's chain goes next.
  mount(top + "/m0");
  SimAddFile(top + "/m0/inside", "i");
  SimAddFile(top + "/m0/deep/er", "e");
  for (int i = 0; i < 5; ++i) {
    std::string level = top + "/s" + std::to_string(i);
    mount(level + "/mnt");
    SimAddFile(level + "/mnt/x", "x" + std::to_string(i));
    SimAddFile(level + "/mnt/sub/y", "y");
    for (int j = 0; j < 30; ++j) {
      SimAddFile(level + "/keep/f" + std::to_string(j), "f" + std::to_string(j));
    }
  }
  SimAddFile(top + "/top", "t");
}

struct MountWalk {
  TreeNode* Top;
  std::vector<std::string> Calls;
};

MountWalk WalkStaying(const char* top, int jobs, bool staying) {
  SimClearLog();
  static char workPath[kWorkPathSize];
  std::strcpy(workPath, top);
  WalkOptions options{};
  options.OneFileSystem = staying;
  BreakFlag breakFlag{0};
  TreeNode* root = WalkTree(workPath, nullptr, jobs, &breakFlag, staying ? &options : nullptr);
  if (root != nullptr && root->ChildCount > 0) root->Digest = HashTree(root);
  return {root, SimCallLog()};
}

const TreeNode* ChildNamed(const TreeNode* directory, const std::string& name) {
  for (TreeNode* c = FirstChild(const_cast<TreeNode*>(directory)); c != nullptr; c = NextChild(c)) {
    if (name == c->Name) return c;
  }
  return nullptr;
}

TEST(OneFileSystemWalkTest, AMountPointIsExaminedNeverListed) {
  int ahead = 0;
  for (int jobs : {1, 4}) {
    for (uint32_t seed : {0u, 1u, 9u}) {
      std::string what = "jobs " + std::to_string(jobs) + ", seed " + std::to_string(seed);
      SimReset();
      BuildMountedTree("Work:d", true);
      // The same tree with each mount point an empty directory.
      SimAddDirectory("Work:e/m0");
      for (int i = 0; i < 5; ++i) {
        std::string level = "Work:e/s" + std::to_string(i);
        SimAddDirectory(level + "/mnt");
        for (int j = 0; j < 30; ++j) {
          SimAddFile(level + "/keep/f" + std::to_string(j), "f" + std::to_string(j));
        }
      }
      SimAddFile("Work:e/top", "t");
      SimSetProcessors(8);
      SimSetSchedule(seed);
      ASSERT_EQ(BeginRun(), 0);
      MountWalk empty = WalkStaying("Work:e", 1, false);
      MountWalk walk = WalkStaying("Work:d", jobs, true);
      ASSERT_NE(walk.Top, nullptr);
      EXPECT_EQ(RunFault(), 0) << what;
      ASSERT_NE(walk.Top->Digest, nullptr) << what;
      EXPECT_EQ(std::memcmp(walk.Top->Digest, empty.Top->Digest, 32), 0) << what;
      std::vector<std::string> mounts = {"Work:d/m0"};
      for (int i = 0; i < 5; ++i) mounts.push_back("Work:d/s" + std::to_string(i) + "/mnt");
      for (const std::string& mount : mounts) {
        size_t slash = mount.rfind('/');
        const TreeNode* parent =
            slash == 6 ? walk.Top : ChildNamed(walk.Top, mount.substr(0, slash));
        ASSERT_NE(parent, nullptr) << mount;
        const TreeNode* node = ChildNamed(parent, mount);
        ASSERT_NE(node, nullptr) << mount << " " << what;
        EXPECT_EQ(node->Kind, NodeKind::MountPoint) << mount << " " << what;
        EXPECT_EQ(node->ChildCount, 0) << mount;
        EXPECT_EQ(node->Digest, nullptr) << mount;
        int locked = 0;
        int examined = 0;
        for (const std::string& call : walk.Calls) {
          locked += call == "Lock " + mount;
          examined += call == "Examine " + mount;
          EXPECT_EQ(call.find(mount + "/"), std::string::npos) << call << " " << what;
          EXPECT_NE(call, "ExAll " + mount) << what;
          EXPECT_NE(call, "ExAllAhead " + mount) << what;
        }
        EXPECT_GE(locked, 1) << mount << " " << what;
        EXPECT_GE(examined, locked) << mount << " " << what;
      }
      for (const std::string& call : walk.Calls) ahead += call.rfind("ExAllAhead", 0) == 0;
      EndRun();
      SimHeld held = SimHeldNow();
      EXPECT_EQ(held.Locks + held.Files + held.DosObjects + held.OpenObjects, 0) << what;
    }
  }
  EXPECT_GT(ahead, 0);
}

TEST(OneFileSystemWalkTest, WithoutTheOptionAMountChangesNoCall) {
  for (bool mounted : {false, true}) {
    SimReset();
    BuildMountedTree("Work:d", mounted);
    ASSERT_EQ(BeginRun(), 0);
    MountWalk walk = WalkStaying("Work:d", 1, false);
    static std::vector<std::string> unmounted;
    if (!mounted) {
      unmounted = walk.Calls;
    } else {
      EXPECT_EQ(walk.Calls, unmounted);
    }
    // Directories are not examined: their locks are all the walk needs.
    for (const std::string& call : walk.Calls) {
      EXPECT_NE(call, "Examine Work:d/m0");
      EXPECT_NE(call, "Examine Work:d/s0/mnt");
    }
    EndRun();
  }
}

// The top is the file system stayed on, wherever it is mounted itself; a
// directory on the top's below another mount is not reached, and one that
// cannot be examined is left out and told.
TEST(OneFileSystemWalkTest, TheTopsDeviceIsTheOneStayedOn) {
  SimReset();
  SimMountAt("Work:top");
  SimAddFile("Work:top/a", "a");
  SimAddFile("Work:top/d/b", "b");
  SimAddFile("Work:top/odd/c", "c");
  ASSERT_EQ(BeginRun(), 0);
  MountWalk walk = WalkStaying("Work:top", 1, true);
  ASSERT_EQ(walk.Top->ChildCount, 3);
  for (TreeNode* c = FirstChild(walk.Top); c != nullptr; c = NextChild(c)) {
    EXPECT_NE(c->Kind, NodeKind::MountPoint) << c->Name;
  }
  SimFail(SimOp::Examine, "Work:top/odd");
  walk = WalkStaying("Work:top", 1, true);
  const TreeNode* odd = ChildNamed(walk.Top, "Work:top/odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->ChildCount, 0);
  EXPECT_EQ(SimCount("ExAll Work:top/odd"), 0);
  EXPECT_NE(SimErrorOutput().find("Work:top/odd"), std::string::npos) << SimErrorOutput();
  EndRun();
}

}  // namespace
