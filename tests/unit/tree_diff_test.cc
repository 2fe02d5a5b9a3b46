// grovesum --diff on the simulated platform: a table of changes, each with
// exactly its lines and status, tree against tree and against the other's
// listing; moves paired in order; paths quoted as git quotes them; and the
// faults, after which it never answers "same" or "different".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "front/line_output.h"
#include "front/tree_shape.h"
#include "platform/dos.h"
#include "platform/sim/sim_platform.h"
#include "support/form_run.h"
#include "support/reference_digest.h"

namespace {

void BuildBase(const std::string& top) {
  SimAddFile(top + "/docs/deep/r", "report");
  SimAddFile(top + "/keep", "keep");
  SimAddFile(top + "/notes", "notes");
  SimAddFile(top + "/photos/x.jpg", "x");
  SimAddFile(top + "/photos/y.jpg", "y");
}

// B's listing, made by --list, then read from standard input ("-").
std::string ListingOf(const std::string& top) {
  FormResult listed = List({top});
  EXPECT_EQ(listed.Status, RETURN_OK) << listed.Err;
  return listed.Out;
}

class TreeDiffTest : public ::testing::Test {
 protected:
  void SetUp() override { SimReset(); }
};

// A checksum file of the tree as sha256sum writes it: the listing's lines
// for files alone, in any order (here, the last first).
std::string ChecksumFileOf(const std::string& top) {
  std::string listing = ListingOf(top);
  std::vector<std::string> lines;
  for (size_t at = 0, next; at < listing.size(); at = next + 1) {
    next = listing.find('\n', at);
    if (listing[at] != '#') lines.insert(lines.begin(), listing.substr(at, next - at + 1));
  }
  std::string text;
  for (const std::string& line : lines) text += line.substr(0, 66) + "./" + line.substr(66);
  return text;
}

std::string Digests(const std::vector<std::string>& contents) {
  std::string joined;
  for (const std::string& content : contents) {
    Bytes digest = ReferenceSha256(content);
    joined.append(digest.begin(), digest.end());
  }
  return joined;
}

// Each change made to a copy B of the tree A gives its lines, the same
// whether B is walked, or A or B is read from its listing; a checksum file,
// which names no directory, gives them too but for directories that hold
// no file.
TEST_F(TreeDiffTest, EachChangeGivesExactlyItsLines) {
  struct Case {
    const char* What;
    std::function<void()> Change;  // on Work:b
    std::string Lines;
    int Status;
    const char* ChecksumLines;  // where a checksum file for A or B sees otherwise
    // where B's checksum file sees otherwise: sha256sum writes no line for a
    // file it cannot read
    const char* ChecksumOfBLines = nullptr;
    // the file that a walk of Work:b leaves out, and names on the error
    // console
    const char* LeftOut = nullptr;
  } cases[] = {
      {"nothing", [] {}, "", 0, nullptr},
      {"a byte changed", [] { SimAddFile("Work:b/photos/x.jpg", "X"); }, "M\tphotos/x.jpg\n", 1,
       nullptr},
      {"a file emptied", [] { SimAddFile("Work:b/keep", ""); }, "M\tkeep\n", 1, nullptr},
      {"a file added", [] { SimAddFile("Work:b/photos/z.jpg", "z"); }, "A\tphotos/z.jpg\n", 1,
       nullptr},
      {"a file removed", [] { SimRemove("Work:b/notes"); }, "D\tnotes\n", 1, nullptr},
      {"a file moved to another directory",
       [] { SimMove("Work:b/photos/y.jpg", "Work:b/docs/y.jpg"); }, "R\tphotos/y.jpg\tdocs/y.jpg\n",
       1, nullptr},
      {"a file made unreadable", [] { SimFail(SimOp::Open, "Work:b/keep"); }, "U\tkeep\n", 1,
       nullptr, "D\tkeep\n", "Work:b/keep"},
      {"a file made unreadable deep in a directory",
       [] { SimFail(SimOp::Open, "Work:b/docs/deep/r"); }, "U\tdocs/deep/r\n", 1, nullptr,
       "D\tdocs/\n", "Work:b/docs/deep/r"},
      {"a file replaced by a directory",
       [] {
         SimRemove("Work:b/notes");
         SimAddFile("Work:b/notes/inside", "notes");
       },
       "T\tnotes\n", 1, nullptr},
      {"a directory replaced by a file",
       [] {
         SimRemove("Work:b/photos");
         SimAddFile("Work:b/photos", "x");
       },
       "T\tphotos/\n", 1, nullptr},
      // The file's digest is the directory's: no content digest sees it.
      {"a directory below the top swapped for a file of its entries' digests",
       [] {
         SimRemove("Work:b/docs/deep");
         SimAddFile("Work:b/docs/deep", Digests({"report"}));
       },
       "T\tdocs/deep/\n", 1, nullptr},
      {"a directory of two swapped for a file of their digests",
       [] {
         SimRemove("Work:b/photos");
         SimAddFile("Work:b/photos", Digests({"x", "y"}));
       },
       "T\tphotos/\n", 1, nullptr},
      {"a subtree removed", [] { SimRemove("Work:b/docs"); }, "D\tdocs/\n", 1, nullptr},
      {"a subtree added", [] { SimAddFile("Work:b/new/a/b", "q"); }, "A\tnew/\n", 1, nullptr},
      {"a subtree moved", [] { SimMove("Work:b/docs", "Work:b/moved"); }, "R\tdocs/\tmoved/\n", 1,
       nullptr},
      {"two changes in the tree's order",
       [] {
         SimAddFile("Work:b/photos/y.jpg", "Y");
         SimAddFile("Work:b/docs/deep/r", "R");
       },
       "M\tdocs/deep/r\nM\tphotos/y.jpg\n", 1, nullptr},
      // Names are in no content digest: a rename that keeps the order of
      // names changes none, and is told at any depth all the same.
      {"a rename that keeps the order", [] { SimMove("Work:b/notes", "Work:b/notes2"); },
       "R\tnotes\tnotes2\n", 1, nullptr},
      {"a file renamed below the top, the order kept",
       [] { SimMove("Work:b/photos/x.jpg", "Work:b/photos/w.jpg"); },
       "R\tphotos/x.jpg\tphotos/w.jpg\n", 1, nullptr},
      {"a directory renamed below the top",
       [] { SimMove("Work:b/docs/deep", "Work:b/docs/inner"); }, "R\tdocs/deep/\tdocs/inner/\n", 1,
       nullptr},
      {"an empty file added at the top", [] { SimAddFile("Work:b/empty", ""); }, "A\tempty\n", 1,
       nullptr},
      {"an empty file added deep in an unchanged directory",
       [] { SimAddFile("Work:b/docs/deep/empty", ""); }, "A\tdocs/deep/empty\n", 1, nullptr},
      {"an empty directory added deep in an unchanged directory",
       [] { SimAddDirectory("Work:b/docs/deep/void"); }, "A\tdocs/deep/void/\n", 1, ""},
      {"an empty directory added where a file changed",
       [] {
         SimAddDirectory("Work:b/photos/void");
         SimAddFile("Work:b/photos/x.jpg", "X");
       },
       "A\tphotos/void/\nM\tphotos/x.jpg\n", 1, "M\tphotos/x.jpg\n"},
      {"a directory of empty directories added",
       [] { SimAddDirectory("Work:b/photos/void/deeper"); }, "A\tphotos/void/\n", 1, ""},
  };
  enum Form { TreeAndTree, ListingAndTree, TreeAndListing, ChecksumAndTree, TreeAndChecksum };
  for (const Case& c : cases) {
    for (Form form :
         {TreeAndTree, ListingAndTree, TreeAndListing, ChecksumAndTree, TreeAndChecksum}) {
      SetUp();
      BuildBase("Work:a");
      BuildBase("Work:b");
      c.Change();
      std::string a = "Work:a", b = "Work:b";
      if (form == ListingAndTree || form == ChecksumAndTree) {
        SimSetInputLine(form == ListingAndTree ? ListingOf("Work:a") : ChecksumFileOf("Work:a"));
        a = "-";
      } else if (form == TreeAndListing || form == TreeAndChecksum) {
        SimSetInputLine(form == TreeAndListing ? ListingOf("Work:b") : ChecksumFileOf("Work:b"));
        b = "-";
      }
      std::string lines = c.Lines;
      if (c.ChecksumLines != nullptr && (form == ChecksumAndTree || form == TreeAndChecksum)) {
        lines = c.ChecksumLines;
      }
      if (c.ChecksumOfBLines != nullptr && form == TreeAndChecksum) lines = c.ChecksumOfBLines;
      FormResult result = Diff(a, b);
      EXPECT_EQ(result.Out, lines) << c.What << " " << form;
      EXPECT_EQ(result.Status, lines.empty() ? 0 : 1) << c.What << " " << form;
      EXPECT_EQ(c.Status, c.Lines.empty() ? 0 : 1) << c.What;
      // A file that a walk leaves out is named on the error console; one
      // that a listing or checksum file stands for was named when it was
      // written.
      bool bWalked = form != TreeAndListing && form != TreeAndChecksum;
      std::string leftOut = c.LeftOut != nullptr && bWalked
                                ? "grovesum: " + std::string(c.LeftOut) + ": object not found\n"
                                : "";
      EXPECT_EQ(result.Err, leftOut) << c.What << " " << form;
      ExpectNothingHeld(c.What);
    }
  }
}

// The ends of moves are paired in the tree's order, each keeping the same
// content, a file with a file and a directory with a directory; what adds
// nothing (an empty file, a directory of empty files) is never a move.
TEST_F(TreeDiffTest, MovesArePairedInOrder) {
  struct Case {
    const char* What;
    std::function<void()> Make;  // Work:a and Work:b
    std::string Lines;
  } cases[] = {
      {"two alike, both moved",
       [] {
         SimAddFile("Work:a/a1", "same");
         SimAddFile("Work:a/a2", "same");
         SimAddFile("Work:b/b1", "same");
         SimAddFile("Work:b/b2", "same");
       },
       "R\ta1\tb1\nR\ta2\tb2\n"},
      {"three alike, one kept",
       [] {
         SimAddFile("Work:a/a1", "same");
         SimAddFile("Work:a/a2", "same");
         SimAddFile("Work:a/a3", "same");
         SimAddFile("Work:b/z", "same");
       },
       "R\ta1\tz\nD\ta2\nD\ta3\n"},
      {"the end in B before the one in A",
       [] {
         SimAddFile("Work:a/z", "same");
         SimAddFile("Work:b/a", "same");
       },
       "R\tz\ta\n"},
      {"a file and a directory are no move",
       [] {
         SimAddFile("Work:a/f/inner", "x");
         // A file whose content is the digest that the directory folds:
         // its own digest is the directory's.
         Bytes content = ReferenceSha256("x");
         SimAddFile("Work:b/g", std::string(content.begin(), content.end()));
       },
       "D\tf/\nA\tg\n"},
      {"empty files are no move",
       [] {
         SimAddFile("Work:a/e1", "");
         SimAddFile("Work:b/e2", "");
       },
       "D\te1\nA\te2\n"},
      {"directories of empty files are no move",
       [] {
         SimAddFile("Work:a/d1/e", "");
         SimAddFile("Work:a/x", "x");
         SimAddFile("Work:b/d2/e", "");
       },
       "D\td1/\nA\td2/\nD\tx\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.Make();
    FormResult result = Diff("Work:a", "Work:b");
    EXPECT_EQ(result.Out, c.Lines) << c.What;
  }
}

// A path that holds a control character, a quote or a backslash is quoted
// with C's escapes, as git quotes it; other bytes stay, but on a terminal
// what could act on it is shown as '?'.
TEST_F(TreeDiffTest, PathsAreQuotedAsGitQuotesThem) {
  struct Case {
    std::string Name;
    std::string Shown;
    int32_t Columns;
  } cases[] = {
      {"plain name", "plain name", 0},
      {"tab\there", "\"tab\\there\"", 0},
      {"line\nfeed", "\"line\\nfeed\"", 0},
      {"cr\rhere", "\"cr\\rhere\"", 0},
      {"quote\"d", "\"quote\\\"d\"", 0},
      {"back\\slash", "\"back\\\\slash\"", 0},
      {"\x1b[2J", "\"\\033[2J\"", 0},
      {"del\x7f", "\"del\\177\"", 0},
      {"bell\a", "\"bell\\a\"", 0},
      {"caf\xc3\xa9", "caf\xc3\xa9", 80},
      {"c1\xc2\x9b", "c1\xc2\x9b", 0},
      {"c1\xc2\x9b", "c1?", 80},
      {"bad\xff", "bad?", 80},
  };
  for (const Case& c : cases) {
    SetUp();
    SimSetConsoleUtf8(true);
    SimSetConsoleColumns(c.Columns);
    SimAddFile("Work:a/" + c.Name, "one");
    SimAddFile("Work:b/" + c.Name, "two");
    SimAddFile("Work:b/" + c.Name + "-dir/f", "f");
    FormResult result = Diff("Work:a", "Work:b");
    EXPECT_EQ(result.Out,
              "M\t" + c.Shown + "\nA\t" +
                  (c.Shown.back() == '"' ? c.Shown.substr(0, c.Shown.size() - 1) + "-dir/\""
                                         : c.Shown + "-dir/") +
                  "\n")
        << c.Name;
  }
}

TEST_F(TreeDiffTest, TreesWithoutEntries) {
  SimAddDirectory("Work:empty1");
  SimAddDirectory("Work:empty2");
  SimAddFile("Work:nothing/e", "");
  SimAddFile("Work:one/f", "f");
  struct Case {
    const char* A;
    const char* B;
    std::string Lines;
    int Status;
  } cases[] = {
      {"Work:empty1", "Work:empty2", "", 0},
      {"Work:empty1", "Work:one", "A\tf\n", 1},
      {"Work:one", "Work:empty1", "D\tf\n", 1},
      // A top whose entries add nothing has the digest of the empty
      // message; one without entries has none.
      {"Work:empty1", "Work:nothing", "A\te\n", 1},
  };
  for (const Case& c : cases) {
    FormResult result = Diff(c.A, c.B);
    EXPECT_EQ(result.Out, c.Lines) << c.A << " " << c.B;
    EXPECT_EQ(result.Status, c.Status) << c.A << " " << c.B;
  }
}

// A fault is the answer: the report, 20, and no line of differences.
TEST_F(TreeDiffTest, Faults) {
  struct Case {
    const char* What;
    std::vector<std::string> Operands;
    std::function<void()> Make;
    int32_t Code;
    std::string Err;
  } cases[] = {
      {"one operand",
       {"Work:a"},
       [] {},
       ERROR_REQUIRED_ARG_MISSING,
       "grovesum: required argument missing\n"},
      {"three operands",
       {"Work:a", "Work:b", "Work:a"},
       [] {},
       ERROR_TOO_MANY_ARGS,
       "grovesum: wrong number of arguments\n"},
      {"A missing",
       {"Work:missing", "Work:b"},
       [] {},
       ERROR_OBJECT_NOT_FOUND,
       "grovesum: Work:missing: object not found\n"},
      {"B missing",
       {"Work:a", "Work:missing"},
       [] {},
       ERROR_OBJECT_NOT_FOUND,
       "grovesum: Work:missing: object not found\n"},
      {"a FIFO",
       {"Work:a", "Work:fifo"},
       [] { SimAddFifo("Work:fifo"); },
       ERROR_OBJECT_WRONG_TYPE,
       "grovesum: Work:fifo: object is not of required type\n"},
      {"a listing that cannot be opened",
       {"Work:l", "Work:b"},
       [] {
         SimAddFile("Work:l", "#tree -\n");
         SimFail(SimOp::Open, "Work:l");
       },
       ERROR_OBJECT_NOT_FOUND,
       "grovesum: Work:l: object not found\n"},
      {"a listing that cannot be read",
       {"Work:l", "Work:b"},
       [] {
         SimAddFile("Work:l", "#tree -\n");
         SimFail(SimOp::Read, "Work:l");
       },
       ERROR_SEEK_ERROR,
       "grovesum: Work:l: read or seek error\n"},
      // Refused before it is read, as it could be read only once.
      {"standard input twice",
       {"-", "-"},
       [] { SimSetInputLine("#tree -\n"); },
       ERROR_INPUT_TWICE,
       "grovesum: standard input: given as both operands, and it can be read only once\n"},
      // An unset variable in a script names no directory, least of all the
      // current one.
      {"A empty",
       {"", "Work:b"},
       [] {},
       ERROR_EMPTY_OPERAND,
       "grovesum: A: an empty operand, which names nothing\n"},
      {"B empty",
       {"Work:a", ""},
       [] {},
       ERROR_EMPTY_OPERAND,
       "grovesum: B: an empty operand, which names nothing\n"},
      {"a NUL on standard input",
       {"-", "Work:b"},
       [] { SimSetInputLine(std::string(100, '\0')); },
       ERROR_LISTING_NUL,
       "grovesum: standard input:1: a NUL character in the listing\n"},
      {"the break in the walk of B",
       {"Work:a", "Work:b"},
       [] { SimBreakAtCheck(12); },
       ERROR_BREAK,
       "grovesum: ***Break\n"},
      {"the break while the listing is awaited",
       {"-", "Work:b"},
       [] { SimRaiseBreak(); },
       ERROR_BREAK,
       "grovesum: ***Break\n"},
      {"output that cannot be written",
       {"Work:a", "Work:b"},
       [] {
         SimAddFile("Work:b/keep", "changed");
         SimFail(SimOp::Write);
       },
       ERROR_OUTPUT_FAILED,
       "grovesum: output could not be written\n"},
      {"a path too long in B",
       {"Work:a", "Work:b"},
       [] { SimAddFile("Work:b/" + std::string(1000, 'd') + "/" + std::string(30, 'f'), "x"); },
       ERROR_LINE_TOO_LONG,
       "grovesum: path or argument line too long\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    BuildBase("Work:a");
    BuildBase("Work:b");
    c.Make();
    ExpectFault(RunForm(GrovesumDiffForm, c.Operands), c.Code, c.Err, c.What);
  }
}

// As for --list: a break while a piece of the lines is written ends them
// once that write is through, with ***Break and 20, never "same" or
// "different".
TEST_F(TreeDiffTest, ABreakWhileTheOutputIsWrittenEndsIt) {
  auto make = [] {
    for (int i = 0; i < 1000; ++i) {
      std::string name = "/file" + std::to_string(1000 + i);
      SimAddFile("Work:a" + name, "a");
      SimAddFile("Work:b" + name, "b");
    }
  };
  SetUp();
  make();
  FormResult whole = Diff("Work:a", "Work:b");
  ASSERT_EQ(whole.Status, kTreesDiffer);
  ASSERT_GT(whole.Out.size(), 2 * kOutputPieceSize);
  for (int nth : {1, 2}) {
    SetUp();
    make();
    SimFail(SimOp::WriteInterrupted, "", nth);
    FormResult broken = Diff("Work:a", "Work:b");
    EXPECT_EQ(broken.Status, RETURN_FAIL) << nth;
    EXPECT_EQ(broken.Err, "grovesum: ***Break\n") << nth;
    EXPECT_LE(broken.Out.size(), static_cast<size_t>(nth) * kOutputPieceSize) << nth;
    EXPECT_EQ(whole.Out.compare(0, broken.Out.size(), broken.Out), 0) << nth;
    ExpectNothingHeld("break at write " + std::to_string(nth));
  }
}

// The table of shapes grows with the directories; where its larger block
// cannot be had, that is the run's fault, and no line is written.
TEST_F(TreeDiffTest, ATableOfShapesThatCannotGrowIsTheFault) {
  auto make = [] {
    for (int i = 0; i < 300; ++i) {
      SimAddFile("Work:a/d" + std::to_string(i) + "/f", "a");
      SimAddFile("Work:b/d" + std::to_string(i) + "/f", i == 7 ? "b" : "a");
    }
  };
  SetUp();
  make();
  FormResult whole = Diff("Work:a", "Work:b");
  EXPECT_EQ(whole.Out, "M\td7/f\n");
  SetUp();
  make();
  SimFailPoolSize(sizeof(DirectoryShape) * 2048);
  ExpectFault(Diff("Work:a", "Work:b"), ERROR_NO_FREE_STORE,
              "grovesum: not enough memory available\n", "the table's growth");
}

TEST_F(TreeDiffTest, MemoryThatRunsOutAnywhereIsTheFault) {
  FormResult whole = ExpectEveryLackOfMemoryReported(
      [] {
        BuildBase("Work:a");
        BuildBase("Work:b");
        SimMove("Work:b/photos/y.jpg", "Work:b/docs/y.jpg");
        SimAddFile("Work:b/keep", "changed");
      },
      [] { return Diff("Work:a", "Work:b"); });
  EXPECT_EQ(whole.Out, "M\tkeep\nR\tphotos/y.jpg\tdocs/y.jpg\n");
}

// With tasks digesting the files of both walks, in every interleaving that
// a seed makes, the lines are the same.
TEST_F(TreeDiffTest, TasksChangeNoLine) {
  for (uint32_t seed = 0; seed < 12; ++seed) {
    SetUp();
    SimSetProcessors(4);
    SimSetVar("GROVESUM_JOBS", "3");
    SimSetSchedule(seed);
    BuildBase("Work:a");
    BuildBase("Work:b");
    SimAddFile("Work:b/photos/x.jpg", "X");
    SimAddFile("Work:b/keep", "");
    SimFail(SimOp::Open, "Work:b/notes");
    FormResult result = Diff("Work:a", "Work:b");
    EXPECT_EQ(result.Out, "M\tkeep\nU\tnotes\nM\tphotos/x.jpg\n") << seed;
    EXPECT_EQ(result.Status, kTreesDiffer) << seed;
    ExpectNothingHeld("seed " + std::to_string(seed));
  }
}

}  // namespace
