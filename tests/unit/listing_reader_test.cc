// A listing read back on the simulated platform: random trees come back
// with every directory's digest and kind, whatever pieces the input comes
// in; a line that is not as --list writes it is refused with its number;
// and no path that a listing names is ever reached.
#include "front/listing_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "front/listing_lines.h"
#include "front/tree_diff.h"
#include "front/tree_listing.h"
#include "front/tree_walk.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "platform/sim/sim_platform.h"
#include "support/form_run.h"
#include "support/pool_fixture.h"
#include "support/reference_digest.h"
#include "tree/directory_scanner.h"
#include "tree/known_files.h"
#include "tree/tree_digest.h"

namespace {

// A small generator of its own, so that every platform builds the same
// trees from a seed.
struct Random {
  uint32_t State;
  // A linear congruential step whose unsigned product wraps modulo 2^32, which is well defined.
  // The low eight bits are dropped because they repeat with short periods. From State 1 the next
  // state is 1103527590, shifted 4310654, so Next(5) gives 4. A bound of 0 would divide by zero.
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

// Adds up to four entries below directory, each drawn by its own calls of Next. The order of the
// draws fixes the tree, so an added or moved draw changes what every seed builds.
void BuildRandomTree(Random* random, const std::string& directory, int depth) {
  int entries = static_cast<int>(random->Next(5));
  for (int i = 0; i < entries; ++i) {
    std::string path = directory + "/" + kNames[random->Next(sizeof kNames / sizeof kNames[0])];
    // Below depth 3 all five kinds can be drawn; at depth 3 the bound of 3 leaves only files,
    // which ends the recursion.
    switch (random->Next(depth < 3 ? 5 : 3)) {
      case 0:
        SimAddFile(path, "");
        break;
      case 1:
      case 2:
        SimAddFile(path, std::string(random->Next(40) + 1, static_cast<char>('a' + i)));
        break;
      case 3:
        // An empty directory has to be added by itself, since no file path implies it. The
        // recursion below adds none for its own path, so one that draws no entries leaves nothing
        // behind.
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
    return {root, RelativePathOffset(top), false, false};
  }
  char workPath_[kWorkPathSize];
};

// Both trees hold the same entries, each of the same kind with the same
// digest, in the same order.
void ExpectSameTree(const WholeTree& walked, TreeNode* a, TreeNode* b, const std::string& what) {
  // The loop below stops on x alone, so the counts must agree first, or y could be null while x is
  // not. A failed ASSERT leaves only this call; the callers up the recursion go on comparing.
  ASSERT_EQ(a->ChildCount, b->ChildCount) << what << " " << b->Name;
  EXPECT_TRUE(SameDigest(a->Digest, b->Digest)) << what << " " << b->Name;
  for (TreeNode *x = FirstChild(a), *y = FirstChild(b); x != nullptr;
       x = NextChild(x), y = NextChild(y)) {
    // Names in the walked tree still carry the path of the top, while those read from a listing
    // are already relative, so only the first is shifted.
    EXPECT_STREQ(x->Name + walked.PathOffset, y->Name) << what;
    EXPECT_EQ(x->Kind, y->Kind) << what << " " << y->Name;
    ExpectSameTree(walked, x, y, what);
  }
}

TEST_F(ListingReaderTest, RandomTreesComeBackWithEveryDigest) {
  // With either line ending: -z's too, whose names hold their bytes.
  for (uint32_t seed = 1; seed <= 80; ++seed) {
    Restart();
    Random random = {seed / 2};
    SimAddDirectory("Work:r");
    BuildRandomTree(&random, "Work:r", 0);
    WholeTree walked = Walk("Work:r");
    BreakFlag listed{0};
    LineEnding ending = seed % 2 == 0 ? LineEnding::Feed : LineEnding::Nul;
    WriteListing(walked, DateStamp{1, 0}, nullptr, &listed, ending);
    ASSERT_EQ(RunFault(), 0);
    std::string what = "seed " + std::to_string(seed);
    // A listing of NUL-ended lines holds no line feed but in a name.
    EXPECT_EQ(SimConsole().back(), LineEndByte(ending)) << what;
    if (ending == LineEnding::Nul) {
      EXPECT_EQ(SimConsole().find('\\') == std::string::npos,
                SimConsole().find("back") == std::string::npos)
          << what;
    }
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
// A directory's digest folds those of its direct entries, in listing order. With b as its only
// entry, d folds one digest, and the top folds a's and then d's, not b's again.
const std::string kD = Hex(ReferenceFold({ReferenceSha256("b")}));
const std::string kTop =
    Hex(ReferenceFold({ReferenceSha256("a"), ReferenceFold({ReferenceSha256("b")})}));
const std::string kLineA = kA + "  a\n";
const std::string kLineD = "#dir " + kD + "  d\n";
const std::string kLineB = kB + "  d/b\n";
const std::string kLineTop = "#tree " + kTop + "\n";
// A directory's line stands before its entries and the tree's line comes last. These constants are
// built from one another, so they must stay in this order: within one source file they are
// initialized from top to bottom.
const std::string kListing = kLineA + kLineD + kLineB + kLineTop;

// What a spoilt listing is refused with, most often.
const std::string kNot = "not a line of a grovesum listing";
const std::string kPlace = "a #grovesum-listing, #began, #exclude or #status line out of its place";
const std::string kOrder = "an entry out of the tree's order, or repeated";

// Only the hex letters change: 'a' is 97 and 'A' is 65, hence the 32. Digits stay as they are.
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
  // A listing spoilt, and the line and the reason it is refused with.
  struct Spoilt {
    const char* What;
    std::string Listing;
    int64_t Line;
    std::string Text;
  };
  void ExpectEachRefused(const std::vector<Spoilt>& cases) {
    for (const Spoilt& c : cases) ExpectRefused(c.What, c.Listing, c.Line, c.Text);
  }
  // The listing given on standard input is refused, whole, with the number
  // of the line at fault and the reason.
  void ExpectRefused(const std::string& what, const std::string& listing, int64_t line,
                     const std::string& reason) {
    SetUp();
    SimSetInputLine(listing);
    FormResult result = Diff("-", "Work:t");
    EXPECT_EQ(result.Status, RETURN_FAIL) << what;
    EXPECT_EQ(result.Out, "") << what;
    EXPECT_EQ(result.Err, "grovesum: standard input:" + std::to_string(line) + ": " + reason + "\n")
        << what;
    ExpectNothingHeld(what);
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
  ExpectEachRefused({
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
  });
}

// The listing of Work:t in the form that says each file's status: the
// form, the walk's beginning, each file's status before its line, the
// directory after its entries.
const std::string kHead = "#grovesum-listing 2\n#began 100.000000000\n";
const std::string kStatusA = "#status 1 5.000000001 6.999999999 7\n";
const std::string kStatusB = "#status 1 5.000000000 6.000000000 18446744073709551615\n";
const std::string kLater = kHead + kStatusA + kLineA + kStatusB + kLineB + kLineD + kLineTop;

TEST_F(BadListingTest, TheFormWithStatusesIsReadAndItsStatusesKnown) {
  // Every file with its status, or some without; an empty file's too.
  const std::string kEmpty = Hex(ReferenceSha256(""));
  SimAddFile("Work:t/d/e", "");
  const std::string kDe = Hex(ReferenceFold({ReferenceSha256("b")}));
  for (const std::string& listing :
       {kLater, kHead + kLineA + kLineB + kLineD + kLineTop,
        kHead + kLineA + kStatusB + kLineB + kStatusA + kEmpty + "  d/e\n" + kLineD + kLineTop}) {
    SimSetInputLine(listing);
    FormResult result = Diff("-", "Work:t");
    EXPECT_EQ(result.Err, "") << listing;
    EXPECT_EQ(result.Out, listing.find("d/e") == std::string::npos ? "A\td/e\n" : "") << listing;
  }
  RunPool = CreatePool(MEMF_PUBLIC | MEMF_CLEAR, 32768, 32768);
  ClearRunFault();
  SimSetInputLine(kLater);
  BreakFlag breakFlag{0};
  int64_t line = -1;
  bool filesOnly = true;
  KnownFiles* known = nullptr;
  ASSERT_NE(ReadListing(nullptr, &breakFlag, &line, &filesOnly, &known), nullptr);
  ASSERT_NE(known, nullptr);
  const KnownFile* a = FindKnownFile(known, "a");
  const KnownFile* b = FindKnownFile(known, "d/b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(FindKnownFile(known, "d"), nullptr);
  EXPECT_EQ(FindKnownFile(known, "b"), nullptr);
  EXPECT_TRUE(SameFileStatus(a->Status, FileStatus{1, {5, 1}, {6, 999999999}, 7}));
  EXPECT_TRUE(SameFileStatus(b->Status, FileStatus{1, {5, 0}, {6, 0}, UINT64_MAX}));
  EXPECT_EQ(Hex(Bytes(a->Digest, a->Digest + 32)), kA);
  EXPECT_EQ(Hex(Bytes(b->Digest, b->Digest + 32)), kB);
  EXPECT_FALSE(a->Empty);
  // The first form, and a checksum file, give nothing to trust.
  for (const std::string& text : {kListing, kB + "  d/b\n"}) {
    SimSetInputLine(text);
    known = reinterpret_cast<KnownFiles*>(&line);
    EXPECT_NE(ReadListing(nullptr, &breakFlag, &line, &filesOnly, &known), nullptr) << text;
    EXPECT_EQ(known, nullptr) << text;
  }
  DeletePool(RunPool);
  RunPool = nullptr;
}

// A listing refused, with the number of the line at fault and the reason.
struct RefusedListing {
  const char* What;
  std::string Listing;
  int64_t Line;
  std::string Text;
};

// The lines of the form with statuses that are not as written, or not in
// their place: each refused, whole, with the number of its line.
TEST_F(BadListingTest, SpoiltFormStatusAndBeganLinesAreRefusedWithTheirNumbers) {
  const std::string kLaterForm = "a listing of a later form than this grovesum reads";
  const std::string kFold = "a digest that its entries do not fold to";
  const std::string kBegan = "#began 100.000000000\n";
  const std::string kRest = kLineA + kLineB + kLineD + kLineTop;
  auto status = [](const std::string& fields) { return "#status " + fields + "\n"; };
  ExpectEachRefused({
      {"a later form", "#grovesum-listing 4\n" + kBegan + kRest, 1, kLaterForm},
      {"a later form that says more", "#grovesum-listing 4 zstd\nanything\n", 1, kLaterForm},
      {"a later form too large to hold", "#grovesum-listing 123456789012345678901234567890\n", 1,
       kLaterForm},
      {"a later form not first", kHead + "#grovesum-listing 4\n" + kRest, 3, kPlace},
      {"form 1 said", "#grovesum-listing 1\n" + kBegan + kRest, 1, kNot},
      {"form 0", "#grovesum-listing 0\n" + kBegan + kRest, 1, kNot},
      {"a leading zero in the form", "#grovesum-listing 02\n" + kBegan + kRest, 1, kNot},
      {"more after this form", "#grovesum-listing 2 x\n" + kBegan + kRest, 1, kNot},
      {"no form number", "#grovesum-listing \n" + kBegan + kRest, 1, kNot},
      {"the form's line not first", kLineA + "#grovesum-listing 2\n" + kLineTop, 2, kPlace},
      {"the form's line twice", kHead + "#grovesum-listing 2\n" + kRest, 3, kPlace},
      {"no began line", "#grovesum-listing 2\n" + kRest, 2, kPlace},
      {"a began line twice", kHead + kBegan + kRest, 3, kPlace},
      {"a began line later", "#grovesum-listing 2\n" + kLineA + kBegan + kLineTop, 2, kPlace},
      {"a began line in the first form", kBegan + kListing, 1, kPlace},
      {"a began line without nanoseconds", "#grovesum-listing 2\n#began 100\n" + kRest, 2, kNot},
      {"a began line with 8 digits of them", "#grovesum-listing 2\n#began 100.00000000\n" + kRest,
       2, kNot},
      {"a began line with 10", "#grovesum-listing 2\n#began 100.0000000000\n" + kRest, 2, kNot},
      {"a signed began line", "#grovesum-listing 2\n#began -100.000000000\n" + kRest, 2, kNot},
      {"a began line's leading zero", "#grovesum-listing 2\n#began 0100.000000000\n" + kRest, 2,
       kNot},
      {"a status line in the first form", kStatusA + kListing, 1, kPlace},
      {"a status line in the first form, later", kLineA + kStatusA + kLineD + kLineB + kLineTop, 2,
       kPlace},
      {"a status line before the began line", "#grovesum-listing 2\n" + kStatusA + kRest, 2,
       kPlace},
      {"a status line twice", kHead + kStatusA + kStatusA + kRest, 3, kPlace},
      {"a status line before a directory's", kHead + kLineA + kLineB + kStatusA + kLineD + kLineTop,
       5, kPlace},
      {"a status line before a file not read", kHead + kStatusA + "#file -  a\n" + kLineTop, 3,
       kPlace},
      {"a status line before the tree's", kHead + kLineA + kLineB + kLineD + kStatusA + kLineTop, 6,
       kPlace},
      {"a listing cut after a status line", kHead + kStatusA, 4,
       "the listing ends before its #tree line"},
      {"a status's size with a leading zero",
       kHead + status("01 5.000000000 6.000000000 7") + kRest, 3, kNot},
      {"a status's size signed", kHead + status("-1 5.000000000 6.000000000 7") + kRest, 3, kNot},
      {"a size too large", kHead + status("9223372036854775808 5.000000000 6.000000000 7") + kRest,
       3, kNot},
      {"an inode too large",
       kHead + status("1 5.000000000 6.000000000 18446744073709551616") + kRest, 3, kNot},
      {"a date without nanoseconds", kHead + status("1 5 6.000000000 7") + kRest, 3, kNot},
      {"a date's nanoseconds short", kHead + status("1 5.00000000 6.000000000 7") + kRest, 3, kNot},
      {"no inode", kHead + status("1 5.000000000 6.000000000") + kRest, 3, kNot},
      {"a field more", kHead + status("1 5.000000000 6.000000000 7 8") + kRest, 3, kNot},
      {"two blanks", kHead + status("1  5.000000000 6.000000000 7") + kRest, 3, kNot},
      {"a blank at the end", kHead + status("1 5.000000000 6.000000000 7 ") + kRest, 3, kNot},
      {"a hexadecimal inode", kHead + status("1 5.000000000 6.000000000 0x7") + kRest, 3, kNot},
      {"a directory before its entries", kHead + kLineA + kLineD + kLineB + kLineTop, 4, kFold},
      {"a directory's line lost", kHead + kLineA + kLineB + kLineTop, 5, kOrder},
      {"an entry of a directory already closed", kHead + kLineA + kLineB + kLineD + kB + "  d/c\n",
       6, kOrder},
      {"a directory's line for another",
       kHead + kLineA + kLineB + "#dir " + kD + "  e\n" + kLineTop, 5, kOrder},
      {"an entry below a file", kHead + kLineA + kB + "  a/b\n" + kLineTop, 4, kOrder},
      {"a directory's digest wrong", kHead + kLineA + kLineB + "#dir " + kA + "  d\n" + kLineTop, 5,
       kFold},
  });
}

// The listing of Work:t with -z: every line ended by a NUL.
std::string Zero(const std::string& lines) {
  std::string zero = lines;
  std::replace(zero.begin(), zero.end(), '\n', '\0');
  return zero;
}
const std::string kZeroHead = Zero(kHead);
const std::string kZeroRest = Zero(kStatusA + kLineA + kStatusB + kLineB + kLineD + kLineTop);

// A listing of NUL-ended lines is read as one, where its first line says
// so; a line of the other ending in a text of either is refused with its
// number, and so is an escape, which a NUL-ended line never holds.
TEST_F(BadListingTest, ListingsOfNulEndedLinesAndLinesOfTheOtherEnding) {
  for (size_t piece : {0u, 1u, 7u}) {
    SimSetInputLine(kZeroHead + kZeroRest);
    SimSetInputPieceSize(piece);
    FormResult result = Diff("-", "Work:t");
    EXPECT_EQ(result.Status, 0) << piece;
    EXPECT_EQ(result.Out + result.Err, "") << piece;
  }
  const std::string kFeed = "a line feed in a listing of NUL-ended lines";
  const std::string kNul = "a NUL character in the listing";
  const std::string kEnded = "the listing ends before its #tree line";
  const std::string kBeganLine = "#began 100.000000000\n";
  const RefusedListing cases[] = {
      {"the began line ended by a line feed",
       Zero("#grovesum-listing 2\n") + kBeganLine + kZeroRest, 2, kFeed},
      {"a status line ended by a line feed",
       kZeroHead + kStatusA + Zero(kLineA + kLineB + kLineD + kLineTop), 3, kFeed},
      {"the tree's line ended by a line feed",
       kZeroHead + Zero(kStatusA + kLineA + kStatusB + kLineB + kLineD) + kLineTop, 8, kFeed},
      {"the tree's line and a line feed",
       kZeroHead + Zero(kStatusA + kLineA + kStatusB + kLineB + kLineD) + "#tree " + kTop +
           std::string("\n\0", 2),
       8, kFeed},
      {"an escaped name", kZeroHead + Zero("\\" + kA + "  a\\\\b\n"), 3, kNot},
      {"the last line cut", kZeroHead + kZeroRest.substr(0, kZeroRest.size() - 1), 8, kEnded},
      {"a later form", Zero("#grovesum-listing 4\n") + kZeroRest, 1,
       "a listing of a later form than this grovesum reads"},
      {"the first form cannot end its lines with NULs", Zero(kListing), 1, kNul},
      {"a line ended by a NUL among lines ended by line feeds",
       kHead + kStatusA + Zero(kLineA) + kStatusB + kLineB + kLineD + kLineTop, 4, kNul},
      {"a form line with a NUL before a line feed",
       std::string("#grovesum-listing 2\0\n", 21) + Zero(kBeganLine) + kZeroRest, 2, kFeed},
      {"a first line that no NUL-ended text begins with", "x" + Zero(kListing), 1, kNul},
  };
  for (const RefusedListing& c : cases) ExpectRefused(c.What, c.Listing, c.Line, c.Text);
}

// A checksum file as sha256sum --zero writes it, with or without --tag: its
// names as their bytes, a backslash or a carriage return among them.
TEST_F(BadListingTest, ChecksumFilesOfNulEndedLinesAreRead) {
  SimAddFile("Work:t/back\\slash\r", "c");
  SimAddFile("Work:t/line\nfeed", "n");
  const std::string kC = Hex(ReferenceSha256("c"));
  const std::string kN = Hex(ReferenceSha256("n"));
  std::string plain = std::string(kA + "  a") + '\0' + kB + "  d/b" + '\0' + kC +
                      "  back\\slash\r" + '\0' + kN + "  line\nfeed" + '\0';
  std::string tagged = "SHA256 (a) = " + kA + '\0' + "SHA256 (d/b) = " + kB + '\0' +
                       "SHA256 (back\\slash\r) = " + kC + '\0' + "SHA256 (line\nfeed) = " + kN +
                       '\0';
  for (const std::string& text : {plain, tagged}) {
    SimSetInputLine(text);
    FormResult result = Diff("-", "Work:t");
    EXPECT_EQ(result.Status, 0) << text;
    EXPECT_EQ(result.Out + result.Err, "") << text;
  }
  // A file missing from it, and its lines' faults with their numbers.
  SimSetInputLine(plain.substr(plain.find(kB)));
  FormResult missing = Diff("-", "Work:t");
  EXPECT_EQ(missing.Out, "A\ta\n");
  ExpectRefused("an escape", std::string(kA + "  a") + '\0' + "\\" + kB + "  d/b" + '\0', 2,
                "not a line of a SHA-256 checksum file");
  ExpectRefused("a blank line", std::string(kA + "  a") + '\0' + '\0', 2, "a blank line");
}

// A listing's rules: written after #began in the order they apply, read
// back as the very rules, applied by --diff to the tree it is compared
// with and kept by --list --since; a mix of rules refused, naming it.
TEST_F(BadListingTest, AListingsRulesAreWrittenAndApplied) {
  SimAddFile("Work:t/x.o", "left out");
  SimAddFile("Work:t/e/c", "left out with its directory");
  SimAddFile("Work:rules", "*.o\n");
  FormResult listed = RunForm(GrovesumListForm, {"--exclude", "e/", "--exclude-from", "Work:rules",
                                                 "--exclude", "new\nline\\\\", "Work:t"});
  ASSERT_EQ(listed.Status, RETURN_OK) << listed.Err;
  // The file's rules first, then the patterns: git's precedence.
  size_t rules = listed.Out.find("\n#exclude ");
  ASSERT_NE(rules, std::string::npos);
  EXPECT_EQ(listed.Out.substr(rules + 1, listed.Out.find("\n", listed.Out.find("new")) - rules),
            "#exclude *.o\n#exclude e/\n#exclude new\\nline\\\\\\\\\n");
  EXPECT_EQ(listed.Out.find("x.o"), std::string::npos);
  EXPECT_EQ(listed.Out.find("e/c"), std::string::npos);
  EXPECT_EQ(listed.Out.substr(listed.Out.size() - kLineTop.size()), kLineTop);
  // The tree compared with its listing by the listing's rules.
  SimAddFile("Work:l", listed.Out);
  EXPECT_EQ(Diff("Work:l", "Work:t").Status, RETURN_OK);
  EXPECT_EQ(Diff("Work:t", "Work:l").Status, RETURN_OK);
  FormResult since = List({"--since", "Work:l", "Work:t"});
  EXPECT_EQ(since.Status, RETURN_OK) << since.Err;
  EXPECT_EQ(since.Out.substr(since.Out.find("\n#exclude")),
            listed.Out.substr(listed.Out.find("\n#exclude")));
  // With -z, the rules as their bytes, each line ended by a NUL, and read
  // back as such.
  FormResult zero =
      RunForm(GrovesumListForm, {"-z", "--exclude", "e/", "--exclude-from", "Work:rules",
                                 "--exclude", "new\nline\\\\", "Work:t"});
  ASSERT_EQ(zero.Status, RETURN_OK) << zero.Err;
  EXPECT_NE(zero.Out.find(std::string("\0#exclude new\nline\\\\\0", 21)), std::string::npos);
  SimAddFile("Work:z", zero.Out);
  EXPECT_EQ(Diff("Work:z", "Work:t").Status, RETURN_OK) << Diff("Work:z", "Work:t").Err;
  FormResult zeroSince = RunForm(GrovesumListForm, {"-z", "--since", "Work:z", "Work:t"});
  EXPECT_EQ(zeroSince.Status, RETURN_OK) << zeroSince.Err;
  EXPECT_EQ(zeroSince.Out.substr(zeroSince.Out.find("#exclude")),
            zero.Out.substr(zero.Out.find("#exclude")));
  // A listing without rules against the tree with rules given.
  SimAddFile("Work:plain", kHead + kLineA + kLineB + kLineD + kLineTop);
  EXPECT_EQ(
      RunForm(GrovesumDiffForm, {"--exclude", "*.o", "--exclude", "e", "Work:plain", "Work:t"})
          .Status,
      RETURN_OK);
  struct Case {
    const char* What;
    int (*Form)(int, const char* const*);
    std::vector<std::string> Words;
    std::string Report;
  } cases[] = {
      {"rules given to a listing's diff",
       GrovesumDiffForm,
       {"--exclude", "y", "Work:l", "Work:t"},
       "grovesum: Work:l: the listing holds rules of its own: --exclude and --exclude-from "
       "cannot be given as well\n"},
      {"rules given to --since",
       GrovesumListForm,
       {"--since", "Work:l", "--exclude-from", "Work:rules", "Work:t"},
       "grovesum: Work:l: the listing holds rules of its own: --exclude and --exclude-from "
       "cannot be given as well\n"},
      {"two listings with different rules",
       GrovesumDiffForm,
       {"Work:l", "Work:plain"},
       "grovesum: the two listings were made with different rules\n"},
      {"rules where no tree is walked",
       GrovesumDiffForm,
       {"Work:plain", "--exclude-from", "Work:rules", "Work:plain"},
       "grovesum: --exclude-from: an option this form has no use for\n"},
  };
  for (const Case& c : cases) {
    FormResult result = RunForm(c.Form, c.Words);
    EXPECT_EQ(result.Status, RETURN_FAIL) << c.What;
    EXPECT_EQ(result.Out, "") << c.What;
    EXPECT_EQ(result.Err, c.Report) << c.What;
    ExpectNothingHeld(c.What);
  }
}

TEST_F(BadListingTest, SpoiltRuleLinesAreRefusedWithTheirNumbers) {
  const std::string kRest = kLineA + kLineB + kLineD + kLineTop;
  // Rules are of the form that may leave entries out.
  const std::string kRuled = "#grovesum-listing 3\n#began 100.000000000\n";
  ExpectEachRefused({
      {"a rule before #began", "#grovesum-listing 2\n#exclude x\n" + kRest, 2, kPlace},
      {"a rule after an entry", kRuled + kLineA + "#exclude x\n" + kLineB + kLineD + kLineTop, 4,
       kPlace},
      {"a rule after a status", kRuled + kStatusA + "#exclude x\n" + kRest, 4, kPlace},
      {"a rule in the first form", "#exclude x\n" + kListing, 1, kPlace},
      {"a rule in the form of every entry", kHead + "#exclude x\n" + kRest, 3, kPlace},
      {"no pattern", kRuled + "#exclude \n" + kRest, 3, kNot},
      {"a comment as a pattern", kRuled + "#exclude #x\n" + kRest, 3, kNot},
      {"trailing blanks the rule drops", kRuled + "#exclude x \n" + kRest, 3, kNot},
      {"a blank alone", kRuled + "#exclude  \n" + kRest, 3, kNot},
      {"a spoilt escape", kRuled + "#exclude a\\b\n" + kRest, 3, kNot},
      {"a refused pattern", kRuled + "#exclude y\n#exclude [x\n" + kRest, 4,
       "a pattern that cannot match: an unterminated ["},
  });
  // Rules of the listing that leave nothing of the tree out.
  SetUp();
  SimSetInputLine(kRuled + "#exclude \\\\#x\\\\ \n#exclude !a\n" + kLineA + kLineB + kLineD +
                  kLineTop);
  FormResult kept = Diff("-", "Work:t");
  EXPECT_EQ(kept.Status, RETURN_OK) << kept.Err;
}

// Each line of the form with statuses, written and read back to the same
// values, at the edges of what its numbers hold.
TEST(ListingLines, EachNewLineIsReadBackAsWritten) {
  struct Case {
    ListingLine Line;
    std::string Text;
  } cases[] = {
      {{ListingLineKind::Form, false, {}, "", 0, 2, {}, {}}, "#grovesum-listing 2\n"},
      {{ListingLineKind::Began, false, {}, "", 0, 0, {0, 0}, {}}, "#began 0.000000000\n"},
      {{ListingLineKind::Began, false, {}, "", 0, 0, {1767225600, 1}, {}},
       "#began 1767225600.000000001\n"},
      {{ListingLineKind::Began, false, {}, "", 0, 0, {INT64_MAX, 999999999}, {}},
       "#began 9223372036854775807.999999999\n"},
      {{ListingLineKind::Status, false, {}, "", 0, 0, {}, {0, {0, 0}, {0, 0}, 0}},
       "#status 0 0.000000000 0.000000000 0\n"},
      {{ListingLineKind::Status,
        false,
        {},
        "",
        0,
        0,
        {},
        {INT64_MAX, {1767225600, 123456789}, {1767225601, 10}, UINT64_MAX}},
       "#status 9223372036854775807 1767225600.123456789 1767225601.000000010 "
       "18446744073709551615\n"},
  };
  for (const Case& c : cases) {
    char out[kListingLineSize];
    size_t length = FormatListingLine(c.Line, nullptr, out);
    EXPECT_EQ(std::string(out, length), c.Text);
    std::string text = c.Text.substr(0, c.Text.size() - 1);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    ListingLine read = {};
    ASSERT_EQ(ParseListingLine(buffer.data(), text.size(), &read), 0) << c.Text;
    EXPECT_EQ(read.Kind, c.Line.Kind) << c.Text;
    EXPECT_EQ(read.Form, c.Line.Form) << c.Text;
    EXPECT_TRUE(SameDateStamp(read.Began, c.Line.Began)) << c.Text;
    EXPECT_TRUE(SameFileStatus(read.Status, c.Line.Status)) << c.Text;
  }
  // A date before 1970 has no status line.
  EXPECT_FALSE(StatusIsWritable({1, {-1, 0}, {5, 0}, 1}));
  EXPECT_FALSE(StatusIsWritable({1, {5, 0}, {-1, 999999999}, 1}));
  EXPECT_TRUE(StatusIsWritable({0, {0, 0}, {0, 0}, 0}));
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

// A walk that stays on one file system lists a mount point on a line of its
// own, in a listing of the form that says so, and the reader takes it back
// as that; every other line is as without it.
TEST_F(BadListingTest, AMountPointComesBackFromItsLine) {
  const std::string kMount = "#mount -  m\n";
  auto build = [] {
    SimMountAt("Work:t/m");
    SimAddFile("Work:t/m/x", "x");
  };
  SetUp();
  build();
  FormResult listed = RunForm(GrovesumListForm, {"-x", "Work:t"});
  ASSERT_EQ(listed.Status, 0) << listed.Err;
  ASSERT_EQ(listed.Out.compare(0, 20, "#grovesum-listing 3\n"), 0) << listed.Out;
  std::string asForm2 = listed.Out;
  asForm2[18] = '2';
  // m adds nothing, as an empty directory would: the tree's digest stands.
  EXPECT_EQ(ListingEntries(asForm2), kLineA + kLineB + kLineD + kMount + kLineTop);
  // Compared with the tree walked as far: the same; walked whole, m differs
  // in kind, in every form.
  struct Case {
    std::vector<std::string> Words;
    int Status;
    std::string Out;
  } cases[] = {
      {{"-x", "-", "Work:t"}, 0, ""},
      {{"-", "-x", "Work:t"}, 0, ""},
      {{"-", "Work:t"}, kTreesDiffer, "T\tm/\n"},
      {{"Work:t", "-"}, kTreesDiffer, "T\tm/\n"},
      {{"-z", "-", "Work:t"}, kTreesDiffer, std::string("T\0m/\0", 5)},
      {{"--json", "-", "Work:t"},
       kTreesDiffer,
       "{\"grovesum_diff\":1,\"type\":\"difference\",\"letter\":\"T\",\"path\":\"m\","
       "\"kind\":\"mount\",\"b_kind\":\"directory\",\"a_digest\":null,\"b_digest\":\"" +
           Hex(ReferenceFold({ReferenceSha256("x")})) + "\"}\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    build();
    SimSetInputLine(listed.Out);
    FormResult result = RunForm(GrovesumDiffForm, c.Words);
    std::string what = c.Words[0] + " " + c.Words[1];
    EXPECT_EQ(result.Status, c.Status) << what << result.Err;
    if (c.Words[0] == "--json") {
      EXPECT_EQ(result.Out.substr(0, result.Out.find('\n') + 1), c.Out) << what;
    } else {
      EXPECT_EQ(result.Out, c.Out) << what;
    }
    ExpectNothingHeld(what);
  }
  // Read back, the listing is the tree it was written from, -x or not.
  SetUp();
  build();
  SimSetInputLine(listed.Out);
  FormResult again = RunForm(GrovesumListForm, {"--since", "-", "-x", "Work:t"});
  EXPECT_EQ(again.Out.substr(again.Out.find('\n', 20)),
            listed.Out.substr(listed.Out.find('\n', 20)));
}

TEST_F(BadListingTest, MountLinesNotAsWrittenAreRefused) {
  const std::string kHead3 = "#grovesum-listing 3\n#began 100.000000000\n";
  const std::string kHead2 = "#grovesum-listing 2\n#began 100.000000000\n";
  const std::string kRest = kLineA + kLineB + kLineD;
  const std::string kStatus = "#status 1 5.000000000 6.000000000 7\n";
  ExpectEachRefused({
      {"in form 2", kHead2 + kRest + "#mount -  m\n" + kLineTop, 6, kNot},
      {"in the first form", kLineA + kLineD + kLineB + "#mount -  m\n" + kLineTop, 4, kNot},
      {"with a digest", kHead3 + kRest + "#mount " + kA + "  m\n" + kLineTop, 6, kNot},
      {"without its digest field", kHead3 + kRest + "#mount  m\n" + kLineTop, 6, kNot},
      {"one blank", kHead3 + kRest + "#mount - m\n" + kLineTop, 6, kNot},
      {"a path that leaves the tree", kHead3 + kRest + "#mount -  ../m\n" + kLineTop, 6,
       "a path that leaves the tree"},
      {"after a status line", kHead3 + kRest + kStatus + "#mount -  m\n" + kLineTop, 6, kPlace},
      {"an entry below it", kHead3 + kRest + "#mount -  m\n" + kA + "  m/x\n" + kLineTop, 7,
       kOrder},
      {"an entry below it before it", kHead3 + kRest + kA + "  m/x\n" + "#mount -  m\n" + kLineTop,
       7, kOrder},
      {"twice", kHead3 + kRest + "#mount -  m\n#mount -  m\n" + kLineTop, 7, kOrder},
  });
  // As written, with its form, it is read.
  SetUp();
  SimSetInputLine(kHead3 + kRest + "#mount -  m\n" + kLineTop);
  FormResult result = RunForm(GrovesumDiffForm, {"-", "Work:t"});
  EXPECT_EQ(result.Out, "D\tm/\n");
  EXPECT_EQ(result.Status, kTreesDiffer) << result.Err;
}

}  // namespace
