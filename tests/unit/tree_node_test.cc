/*
 * Exercises NewTreeNode against a simulated system: sibling order, list links, the name copy,
 * which node types get a digest, and running out of memory. SetUp gives each test a fresh root,
 * and Add hangs children below it with RecordProgress as the progress function. That callback
 * saves the path and the call log's length at that moment, so a test can tell which simulated
 * calls came before a path was shown and which after.
 */
#include "tree/tree_node.h"

#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/pool_fixture.h"
#include "support/reference_digest.h"

namespace {

std::vector<std::string> ShownPaths;
// Also the index of the first call logged after the path was shown, since the log grows at its
// end.
size_t LogSizeWhenShown;

void RecordProgress(const char* path) {
  ShownPaths.push_back(path);
  LogSizeWhenShown = SimCallLog().size();
}

class TreeNodeTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    ShownPaths.clear();
    // Made without a progress function, so ShownPaths holds only what children show.
    root_ = NewTreeNode(nullptr, "Work:d", ST_USERDIR, nullptr, nullptr);
    ASSERT_NE(root_, nullptr);
  }
  TreeNode* Add(const char* path, int32_t type = ST_USERDIR) {
    return NewTreeNode(root_, path, type, RecordProgress, &breakFlag_);
  }
  std::vector<std::string> ChildNames() {
    std::vector<std::string> names;
    for (TreeNode* c = FirstChild(root_); c != nullptr; c = NextChild(c)) names.push_back(c->Name);
    return names;
  }
  TreeNode* root_ = nullptr;
  BreakFlag breakFlag_{0};
};

TEST_F(TreeNodeTest, FirstChildOfAnEmptyListIsTheOnlyChild) {
  EXPECT_EQ(root_->Succ, nullptr);
  EXPECT_EQ(root_->Pred, nullptr);
  EXPECT_EQ(root_->Children.Head, ListTailMarker(&root_->Children));
  EXPECT_EQ(root_->Children.TailPred, ListHeadMarker(&root_->Children));

  TreeNode* child = Add("Work:d/a");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(root_->Children.Head, child);
  EXPECT_EQ(root_->Children.TailPred, child);
  EXPECT_EQ(root_->Children.Tail, nullptr);
  EXPECT_EQ(child->Pred, ListHeadMarker(&root_->Children));
  EXPECT_EQ(child->Succ, ListTailMarker(&root_->Children));
  EXPECT_EQ(root_->ChildCount, 1);
}

TEST_F(TreeNodeTest, ChildrenAreKeptInByteOrderOfTheirPaths) {
  // Upper case sorts before lower (0x42 for B, 0x61 for a), so a comparison that ignores case
  // would fail here. The order of creation covers insertion at the front, in the middle and at the
  // end.
  for (const char* path :
       {"Work:d/c", "Work:d/a", "Work:d/b", "Work:d/B", "Work:d/0", "Work:d/z"}) {
    Add(path);
  }
  EXPECT_EQ(ChildNames(), (std::vector<std::string>{"Work:d/0", "Work:d/B", "Work:d/a", "Work:d/b",
                                                    "Work:d/c", "Work:d/z"}));
  EXPECT_EQ(root_->ChildCount, 6);
  // EXPECT_EQ takes its arguments by reference, so TailPred is read after Add has linked the new
  // node.
  EXPECT_EQ(root_->Children.TailPred, static_cast<MinNode*>(Add("Work:d/zz")));
}

TEST_F(TreeNodeTest, EqualPathsKeepTheirOrderOfCreation) {
  TreeNode* first = Add("Work:d/same");
  // A greater sibling makes the later equal paths go in before it, not simply at the tail.
  Add("Work:d/x");
  TreeNode* second = Add("Work:d/same");
  TreeNode* third = Add("Work:d/same");
  EXPECT_EQ(NextChild(first), second);
  EXPECT_EQ(NextChild(second), third);
  EXPECT_EQ(NextChild(third)->Name, std::string("Work:d/x"));
}

TEST_F(TreeNodeTest, NameIsAPrivateCopy) {
  char path[] = "Work:d/a";
  TreeNode* node = Add(path);
  path[7] = 'q';
  EXPECT_STREQ(node->Name, "Work:d/a");
}

TEST_F(TreeNodeTest, PlainFileIsShownThenHashedThenLinked) {
  SimAddFile("Work:d/f", "hello");
  SimAddFile("Work:d/empty", "");
  size_t logBefore = SimCallLog().size();
  TreeNode* file = Add("Work:d/f", ST_FILE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ShownPaths, std::vector<std::string>{"Work:d/f"});
  EXPECT_EQ(SimCallLog()[LogSizeWhenShown], "Lock Work:d/f");  // the content came after the line
  EXPECT_GT(LogSizeWhenShown, logBefore);
  EXPECT_EQ(Hex(file->Digest, 32), Hex(ReferenceSha256("hello")));
  EXPECT_EQ(file->ChildCount, 0);

  TreeNode* empty = Add("Work:d/empty", ST_FILE);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Digest, nullptr);
  EXPECT_EQ(root_->ChildCount, 2);  // linked and counted without a digest
}

TEST_F(TreeNodeTest, DirectoryNodeGetsNoDigestAndReadsNothing) {
  SimAddFile("Work:d/sub", "not read");
  size_t logBefore = SimCallLog().size();
  TreeNode* directory = Add("Work:d/sub", ST_USERDIR);
  EXPECT_EQ(directory->Digest, nullptr);
  // HashFile begins by locking the path, so no Lock means no digest was tried.
  EXPECT_EQ(SimCount("Lock"), 0);
  EXPECT_EQ(SimCallLog().size(), logBefore + 2);  // the node and its name
}

TEST_F(TreeNodeTest, NoMemoryGivesNullWithNothingShownAndTheParentUnchanged) {
  for (int failingRequest : {1, 2}) {  // the node, then its name copy
    Restart();
    int alreadyMade = SimCount("AllocVecPooled");
    // The requests already made are added because the count includes the root's own.
    SimFail(SimOp::AllocVecPooled, "", alreadyMade + failingRequest);
    EXPECT_EQ(Add("Work:d/a"), nullptr) << failingRequest;
    EXPECT_TRUE(ShownPaths.empty());
    EXPECT_EQ(root_->ChildCount, 0);
    EXPECT_EQ(FirstChild(root_), nullptr);
    EXPECT_EQ(RunFault(), ERROR_NO_FREE_STORE);
    // When the name copy fails, the node allocated just before it must have been given back.
    EXPECT_EQ(SimHeldNow().PoolBlocks, 2);  // only the root and its name
  }
}

}  // namespace
