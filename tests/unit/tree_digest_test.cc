/*
 * Checks the digest that HashTree folds over a directory tree, against reference digests computed
 * apart from it. A test lays out entries on the simulated volume, Build scans them into nodes, and
 * HashTree then fills in the digests of the nodes below and returns the root's own. The scan has
 * to come first, since the hash works on the nodes it is given. The last two tests make a pool
 * allocation fail and check what is left out.
 */
#include "tree/tree_digest.h"

#include <cstring>
#include <string>

#include "platform/dos.h"
#include "support/pool_fixture.h"
#include "support/reference_digest.h"
#include "tree/directory_scanner.h"

namespace {

class TreeDigestTest : public PoolTest {
 protected:
  TreeNode* Build(const char* top) {
    std::strcpy(workPath_, top);
    TreeNode* root = NewTreeNode(nullptr, workPath_, ST_USERDIR, nullptr, nullptr);
    BreakFlag breakFlag{0};
    ScanDirectory(root, workPath_, nullptr, &breakFlag);
    return root;
  }
  // Looks one level down only and compares whole paths, as nodes are named "Work:top/docs" and not
  // "docs"; a deeper node takes nested calls.
  static TreeNode* Child(TreeNode* node, const char* name) {
    for (TreeNode* c = FirstChild(node); c != nullptr; c = NextChild(c)) {
      if (std::strcmp(c->Name, name) == 0) return c;
    }
    return nullptr;
  }
  void AddWorkedStructure() {
    SimAddGeneratedFile("Work:top/a.txt", 100);
    SimAddGeneratedFile("Work:top/b.txt", 5000000);
    SimAddFile("Work:top/docs/n.txt", "0123456789");
    SimAddFile("Work:top/docs/z", "");
    SimAddDirectory("Work:top/old");
    SimAddFile("Work:top/tmp/file", "");
  }
  char workPath_[kWorkPathSize];
};

// The digest of zero bytes, which a directory gets when it has entries but none of them
// contributes.
const Bytes EmptyMessage = ReferenceSha256("");

TEST_F(TreeDigestTest, WorkedStructure) {
  AddWorkedStructure();
  TreeNode* root = Build("Work:top");
  ASSERT_EQ(root->ChildCount, 5);
  uint8_t* digest = HashTree(root);
  ASSERT_NE(digest, nullptr);

  Bytes da = ReferenceGeneratedSha256(100);
  Bytes db = ReferenceGeneratedSha256(5000000);
  // Only n.txt is folded: the empty file z beside it adds nothing.
  Bytes dd = ReferenceFold({ReferenceSha256("0123456789")});
  EXPECT_EQ(Hex(Child(root, "Work:top/docs")->Digest, 32), Hex(dd));
  EXPECT_EQ(Hex(Child(root, "Work:top/tmp")->Digest, 32), Hex(EmptyMessage));
  EXPECT_EQ(Child(root, "Work:top/old")->Digest, nullptr);
  EXPECT_EQ(Child(Child(root, "Work:top/docs"), "Work:top/docs/z")->Digest, nullptr);
  // Of the five children four contribute, in the tree's order: old has no entries and so no
  // digest, while tmp holds an empty file and adds the empty message's digest.
  EXPECT_EQ(Hex(digest, 32), Hex(ReferenceFold({da, db, dd, EmptyMessage})));
  EXPECT_EQ(root->Digest, nullptr);  // the caller keeps the result
}

TEST_F(TreeDigestTest, SmallTrees) {
  struct Case {
    const char* What;
    void (*Make)();
    Bytes Expected;
  } cases[] = {
      {"one file: the digest of its digest", [] { SimAddFile("Work:t/f", "abc"); },
       ReferenceFold({ReferenceSha256("abc")})},
      {"one subdirectory without entries", [] { SimAddDirectory("Work:t/sub"); }, EmptyMessage},
      {"one subdirectory holding one file", [] { SimAddFile("Work:t/sub/f", "abc"); },
       ReferenceFold({ReferenceFold({ReferenceSha256("abc")})})},
      {"empty files and directories add nothing beside a file",
       [] {
         SimAddFile("Work:t/a", "");
         SimAddDirectory("Work:t/b");
         SimAddFile("Work:t/c", "abc");
       },
       ReferenceFold({ReferenceSha256("abc")})},
  };
  for (const Case& c : cases) {
    // Every case uses Work:t, so entries left from the case before would be folded into the next
    // one's digest.
    Restart();
    c.Make();
    uint8_t* digest = HashTree(Build("Work:t"));
    ASSERT_NE(digest, nullptr) << c.What;
    EXPECT_EQ(Hex(digest, 32), Hex(c.Expected)) << c.What;
  }
}

TEST_F(TreeDigestTest, SubdirectoryWithoutABlockContributesNothing) {
  AddWorkedStructure();
  TreeNode* root = Build("Work:top");
  // Counted after the scan, so that the scan's own allocations do not shift which one fails.
  int before = SimCount("AllocVecPooled");
  SimFail(SimOp::AllocVecPooled, "", before + 2);  // the root's block, then docs's
  uint8_t* digest = HashTree(root);
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(Child(root, "Work:top/docs")->Digest, nullptr);
  EXPECT_EQ(Hex(digest, 32), Hex(ReferenceFold({ReferenceGeneratedSha256(100),
                                                ReferenceGeneratedSha256(5000000), EmptyMessage})));
  // The root still gets a digest, one without docs, so the recorded fault is what tells this
  // result from a complete one.
  EXPECT_EQ(RunFault(), ERROR_NO_FREE_STORE);
}

TEST_F(TreeDigestTest, NoBlockForTheNodeVisitsNoChild) {
  AddWorkedStructure();
  TreeNode* root = Build("Work:top");
  SimFail(SimOp::AllocVecPooled, "", SimCount("AllocVecPooled") + 1);
  EXPECT_EQ(HashTree(root), nullptr);
  // Both would have digests had the walk gone on; null shows the node's block is obtained before
  // its children are visited.
  EXPECT_EQ(Child(root, "Work:top/docs")->Digest, nullptr);
  EXPECT_EQ(Child(root, "Work:top/tmp")->Digest, nullptr);
}

}  // namespace
