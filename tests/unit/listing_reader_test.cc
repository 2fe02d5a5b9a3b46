// A listing read back on the simulated platform: random trees come back
// with every directory's digest and kind, whatever pieces the input comes
// in; a line that is not as --list writes it is refused with its number;
// and no path that a listing names is ever reached.
#include "front/listing_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/tree_diff.h"
#include "front/tree_listing.h"
#include "front/tree_walk.h"
#include "platform/sim/sim_platform.h"
#include "support/form_run.h"
#include "support/pool_fixture.h"
#include "support/reference_digest.h"
#include "tree/directory_scanner.h"
#include "tree/tree_digest.h"

namespace {

// A small generator of its own, so that every platform builds the same
// trees from a seed.
struct Random {
  uint32_t State;
  uint32_t Next(uint32_t bound) {
    State = State * 1103515245u + 12345u;
    return (State >> 8) % bound;
  }
};

// Names that a listing must carry through: hostile bytes, and names alike
// but for their end, so that order matters.
const char* const kNames[] = {"a",           "a b",        "a.b",      "B",
                              "back\\slash", "line\nfeed", "cr\rhere", "#hash",
                              "  blank",     "bad\xff",    "z"};

void BuildRandomTree(Random* random, const std::string& directory, int depth) {
  int entries = static_cast<int>(random->Next(5));
  for (int i = 0; i < entries; ++i) {
    std::string path = directory + "/" + kNames[random->Next(sizeof kNames / sizeof kNames[0])];
    switch (random->Next(depth < 3 ? 5 : 3)) {
      case 0:
        SimAddFile(path, "");
        break;
      case 1:
      case 2:
        SimAddFile(path, std::string(random->Next(40) + 1, static_cast<char>('a' + i)));
        break;
      case 3:
        SimAddDirectory(path);
        break;
      default:
        BuildRandomTree(random, path, depth + 1);
    }
  }
}

class ListingReaderTest : public PoolTest {
 protected:
  WholeTree Walk(const char* top) {
    std::strcpy(workPath_, top);
    BreakFlag breakFlag{0};
    TreeNode* root = WalkTree(workPath_, nullptr, 1, &breakFlag);
    if (root->ChildCount > 0) root->Digest = HashTree(root);
    return {root, RelativePathOffset(top), false};
  }
  char workPath_[kWorkPathSize];
};

// Both trees hold the same entries, each of the same kind with the same
// digest, in the same order.
void ExpectSameTree(const WholeTree& walked, TreeNode* a, TreeNode* b, const std::string& what) {
  ASSERT_EQ(a->ChildCount, b->ChildCount) << what << " " << b->Name;
  EXPECT_TRUE(SameDigest(a->Digest, b->Digest)) << what << " " << b->Name;
  for (TreeNode *x = FirstChild(a), *y = FirstChild(b); x != nullptr;
       x = NextChild(x), y = NextChild(y)) {
    EXPECT_STREQ(x->Name + walked.PathOffset, y->Name) << what;
    EXPECT_EQ(x->Kind, y->Kind) << what << " " << y->Name;
    ExpectSameTree(walked, x, y, what);
  }
}

TEST_F(ListingReaderTest, RandomTreesComeBackWithEveryDigest) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Restart();
    Random random = {seed};
    SimAddDirectory("Work:r");
    BuildRandomTree(&random, "Work:r", 0);
    WholeTree walked = Walk("Work:r");
    BreakFlag listed{0};
    WriteListing(walked, DateStamp{1, 0}, &listed);
    ASSERT_EQ(RunFault(), 0);
    std::string what = "seed " + std::to_string(seed);
    SimSetInputLine(SimConsole());
    // Lines cut anywhere between two reads.
    SimSetInputPieceSize(seed % 4 == 0 ? 0 : seed % 9 + 1);
    SimClearLog();
    BreakFlag breakFlag{0};
    int64_t line = -1;
    bool filesOnly = true;
    TreeNode* read = ReadListing(nullptr, &breakFlag, &line, &filesOnly);
    EXPECT_FALSE(filesOnly) << what;
    ASSERT_NE(read, nullptr) << what << " line " << line << ":\n" << SimConsole();
    EXPECT_EQ(line, 0) << what;
    EXPECT_STREQ(read->Name, "") << what;
    ExpectSameTree(walked, walked.Top, read, what);
    // Nothing that a listing names is reached.
    EXPECT_EQ(SimCount("Lock") + SimCount("Open") + SimCount("ExAll"), 0) << what;
  }
}

TEST_F(ListingReaderTest, TheBreakEndsTheReading) {
  SimSetInputLine("#tree -\n");
  SimRaiseBreak();
  BreakFlag breakFlag{0};
  int64_t line = -1;
  bool filesOnly = false;
  EXPECT_EQ(ReadListing(nullptr, &breakFlag, &line, &filesOnly), nullptr);
  EXPECT_EQ(breakFlag.load(), 1);
  EXPECT_EQ(RunFault(), 0);
  EXPECT_EQ(line, 0);
}

// The listing of Work:t as --list writes it: a, d/b.
const std::string kA = Hex(ReferenceSha256("a"));
const std::string kB = Hex(ReferenceSha256("b"));
const std::string kD = Hex(ReferenceFold({ReferenceSha256("b")}));
const std::string kTop =
    Hex(ReferenceFold({ReferenceSha256("a"), ReferenceFold({ReferenceSha256("b")})}));
const std::string kLineA = kA + "  a\n";
const std::string kLineD = "#dir " + kD + "  d\n";
const std::string kLineB = kB + "  d/b\n";
const std::string kLineTop = "#tree " + kTop + "\n";
const std::string kListing = kLineA + kLineD + kLineB + kLineTop;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
  return text;
}

class BadListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimReset();
    SimAddFile("Work:t/a", "a");
    SimAddFile("Work:t/d/b", "b");
  }
};

TEST_F(BadListingTest, AListingAsWrittenIsTheTree) {
  FormResult listed = List({"Work:t"});
  ASSERT_EQ(ListingEntries(listed.Out), kLineA + kLineB + kLineD + kLineTop);
  // As written, and in the first form, which earlier builds wrote.
  for (size_t piece : {0u, 1u, 63u, 1000u}) {
    SimSetInputLine(piece == 1000u ? kListing : listed.Out);
    SimSetInputPieceSize(piece == 1000u ? 0 : piece);
    SimSetInputPieceSize(piece);
    FormResult result = Diff("-", "Work:t");
    EXPECT_EQ(result.Status, 0) << piece;
    EXPECT_EQ(result.Out + result.Err, "") << piece;
  }
}

// Each listing is refused, whole, with the number of the line at fault; a
// directory's digest is at fault on its own line, the tree's on the last.
TEST_F(BadListingTest, EveryLineNotAsWrittenIsRefusedWithItsNumber) {
  std::string longName(1024, 'n');
  struct Case {
    const char* What;
    std::string Listing;
    int64_t Line;
    const char* Text;
  } cases[] = {
      {"an uppercase digit", Upper(kA) + "  a\n" + kLineD + kLineB + kLineTop, 1,
       "not a line of a grovesum listing"},
      {"a digit short", kA.substr(1) + "  a\n" + kLineTop, 1, "not a line of a grovesum listing"},
      {"one blank", kA + " a\n" + kLineTop, 1, "not a line of a grovesum listing"},
      {"sha256sum's binary mark", kA + " *a\n" + kLineTop, 1, "not a line of a grovesum listing"},
      {"an escape mark without a need", "\\" + kLineA + kLineTop, 1,
       "not a line of a grovesum listing"},
      {"a backslash not escaped", kA + "  a\\b\n" + kLineTop, 1,
       "not a line of a grovesum listing"},
      {"an escape that is none", "\\" + kA + "  a\\x\n" + kLineTop, 1,
       "not a line of a grovesum listing"},
      {"a carriage return not escaped: a DOS line end", kA + "  a\r\n" + kLineTop, 1,
       "not a line of a grovesum listing"},
      {"a file's digest on a '#' line", "#file " + kA + "  a\n", 1,
       "not a line of a grovesum listing"},
      {"a tag that is none", "#link -  a\n" + kLineTop, 1, "not a line of a grovesum listing"},
      {"a tree line without its digest", kLineA + kLineD + kLineB + "#tree\n", 4,
       "not a line of a grovesum listing"},
      {"a directory line with one blank", kLineA + "#dir " + kD + " d\n", 2,
       "not a line of a grovesum listing"},
      {"a '..' component", kA + "  ../a\n" + kLineTop, 1, "a path that leaves the tree"},
      {"a leading '/'", kA + "  /a\n" + kLineTop, 1, "a path that leaves the tree"},
      {"a '.' component", kA + "  ./a\n" + kLineTop, 1, "a path that leaves the tree"},
      {"an empty component", kLineA + kLineD + kB + "  d//b\n", 3, "a path that leaves the tree"},
      {"a trailing '/'", kLineA + "#dir " + kD + "  d/\n", 2, "a path that leaves the tree"},
      {"a '..' at the end", kLineA + kLineD + kB + "  d/..\n", 3, "a path that leaves the tree"},
      {"entries out of order", kLineD + kLineB + kLineA + kLineTop, 3,
       "an entry out of the tree's order, or repeated"},
      {"an entry repeated", kLineA + kLineA + kLineTop, 2,
       "an entry out of the tree's order, or repeated"},
      {"an entry below a file", kLineA + kB + "  a/b\n" + kLineD + kLineB + kLineTop, 2,
       "an entry out of the tree's order, or repeated"},
      {"an entry below no directory listed", kB + "  x/b\n" + kLineD + kLineB + kLineTop, 1,
       "an entry out of the tree's order, or repeated"},
      {"an entry of a directory already left", kLineD + kLineB + kA + "  e\n" + kA + "  d/c\n", 4,
       "an entry out of the tree's order, or repeated"},
      {"a line after the tree's", kListing + kLineA, 5,
       "an entry out of the tree's order, or repeated"},
      // What a listing whose #dir lines were taken out, or that an editor
      // ended with a blank line, is told as that.
      {"no #dir lines", kLineA + kB + "  d/b\n" + kLineTop, 2,
       "an entry below a directory, in a listing without #dir lines"},
      {"a blank line at the end", kListing + "\n", 5, "a blank line"},
      {"a blank line inside", kLineA + "\n" + kLineD + kLineB + kLineTop, 2, "a blank line"},
      {"a NUL after the tree's line", kListing + std::string(1, '\0'), 5,
       "a NUL character in the listing"},
      {"a NUL in a name", kA + "  a" + std::string(1, '\0') + "b\n", 1,
       "a NUL character in the listing"},
      {"no tree line", kLineA + kLineD + kLineB, 4, "the listing ends before its #tree line"},
      {"the last line cut", kLineA + kLineD + kLineB + kLineTop.substr(0, 20), 4,
       "the listing ends before its #tree line"},
      {"nothing at all", "", 1, "the listing ends before its #tree line"},
      {"a path too long", kA + "  " + longName + "\n" + kLineTop, 1,
       "path or argument line too long"},
      {"a line that never ends", std::string(6000, 'x'), 1, "path or argument line too long"},
      {"a directory's digest wrong", kLineA + "#dir " + kA + "  d\n" + kLineB + kLineTop, 2,
       "a digest that its entries do not fold to"},
      {"a directory without a digest that has entries", kLineA + "#dir -  d\n" + kLineB + kLineTop,
       2, "a digest that its entries do not fold to"},
      {"a directory with a digest and no entries", kLineA + kLineD + kLineTop, 2,
       "a digest that its entries do not fold to"},
      {"the tree's digest wrong", kLineA + kLineD + kLineB + "#tree " + kD + "\n", 4,
       "a digest that its entries do not fold to"},
      {"no tree digest for a tree with entries", kLineA + kLineD + kLineB + "#tree -\n", 4,
       "a digest that its entries do not fold to"},
      {"a file's digest changed", kLineA + kLineD + kA + "  d/b\n" + kLineTop, 2,
       "a digest that its entries do not fold to"},
  };
  for (const Case& c : cases) {
    SetUp();
    SimSetInputLine(c.Listing);
    FormResult result = Diff("-", "Work:t");
    EXPECT_EQ(result.Status, RETURN_FAIL) << c.What;
    EXPECT_EQ(result.Out, "") << c.What;
    EXPECT_EQ(result.Err,
              "grovesum: standard input:" + std::to_string(c.Line) + ": " + c.Text + "\n")
        << c.What;
    ExpectNothingHeld(c.What);
  }
}

// A listing in a file is read through its one handle: of the paths it
// names, none is reached, whatever they name on the volume.
TEST_F(BadListingTest, AListingFileIsTheOnlyObjectReachedForIt) {
  SimAddFile("Work:l", kLineA + kLineD + kLineB + kLineTop);
  SimAddFile("Work:elsewhere/a", "decoy");
  SimClearLog();
  FormResult result = Diff("Work:l", "Work:elsewhere");
  EXPECT_EQ(result.Out, "M\ta\nD\td/\n");
  EXPECT_EQ(result.Status, kTreesDiffer);
  for (const std::string& call : SimCalls("Lock ")) {
    EXPECT_TRUE(call == "Lock Work:l" || call.rfind("Lock Work:elsewhere", 0) == 0) << call;
  }
  EXPECT_EQ(SimCalls("Open "), (std::vector<std::string>{"Open Work:l", "Open Work:elsewhere/a"}));

  // A checksum file, in any order, names files that are never reached
  // either; those it does not name are A lines.
  SimAddFile("Work:sums", kB + " *./d/b\n" + "SHA256 (a) = " + Upper(kA) + "\r\n");
  SimAddFile("Work:elsewhere/new", "");
  SimClearLog();
  FormResult sums = Diff("Work:sums", "Work:elsewhere");
  EXPECT_EQ(sums.Out, "M\ta\nD\td/\nA\tnew\n");
  EXPECT_EQ(sums.Err, "");
  for (const std::string& call : SimCalls("Lock ")) {
    EXPECT_TRUE(call == "Lock Work:sums" || call.rfind("Lock Work:elsewhere", 0) == 0) << call;
  }
  EXPECT_EQ(SimCalls("Open "),
            (std::vector<std::string>{"Open Work:sums", "Open Work:elsewhere/a"}));

  SimAddFile("Work:bad", kLineA + kLineA + kLineTop);
  FormResult bad = Diff("Work:t", "Work:bad");
  EXPECT_EQ(bad.Err, "grovesum: Work:bad:2: an entry out of the tree's order, or repeated\n");
}

TEST_F(BadListingTest, MemoryThatRunsOutWhileReadingIsTheFault) {
  FormResult whole = ExpectEveryLackOfMemoryReported(
      [] {
        SimAddFile("Work:t/a", "a");
        SimAddFile("Work:t/d/b", "b");
        SimSetInputLine(kListing);
      },
      [] { return Diff("-", "Work:t"); });
  EXPECT_EQ(whole.Status, 0);
  // A checksum file, kept whole and sorted, and a line of it that is new.
  FormResult sums = ExpectEveryLackOfMemoryReported(
      [] {
        SimAddFile("Work:t/a", "a");
        SimAddFile("Work:t/d/b", "b");
        SimAddFile("Work:t/d/c", "c");
        SimSetInputLine(kB + "  ./d/b\n" + kA + "  a\n");
      },
      [] { return Diff("-", "Work:t"); });
  EXPECT_EQ(sums.Out, "A\td/c\n");
  EXPECT_EQ(sums.Status, 1);
}

}  // namespace
