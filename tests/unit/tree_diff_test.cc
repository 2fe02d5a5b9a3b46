// grovesum --diff on the simulated platform: a table of changes, each with
// exactly its lines and status, tree against tree and against the other's
// listing; moves paired in order; paths quoted as git quotes them; each
// letter in each form of output (-z's fields, --json's objects and their
// summary); and the faults, after which it never answers "same" or
// "different", nor writes a summary.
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

// The fields of a -z line: each followed by a NUL.
std::string Fields(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) line += field + '\0';
  return line;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string Key(const std::string& key, const std::string& value) {
  return ",\"" + key + "\":" + value;
}

// A --json line of a difference: its letter, and its other keys in order.
std::string Object(char letter, const std::string& keys) {
  return "{\"grovesum_diff\":1,\"type\":\"difference\",\"letter\":\"" + std::string(1, letter) +
         "\"" + keys + "}\n";
}

std::string FileDigest(const std::string& content) {
  return Quoted(Hex(ReferenceSha256(content)));
}

// The tree's digest, as the last line of its listing gives it; null for a
// tree without entries.
std::string TreeDigestOf(const std::string& top) {
  std::string listing = ListingOf(top);
  size_t at = listing.rfind("#tree ");
  std::string digest = listing.substr(at + 6, listing.size() - at - 7);
  return digest == "-" ? "null" : Quoted(digest);
}

// The summary for the lines of the text form.
std::string SummaryOf(const std::string& a, const std::string& b, const std::string& lines) {
  std::string counts;
  size_t total = 0;
  for (char letter : std::string("MADTRU")) {
    size_t n = 0;
    for (size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) n += lines[at] == letter;
    total += n;
    counts += std::string(counts.empty() ? "{" : ",") + "\"" + letter + "\":" + std::to_string(n);
  }
  return "{\"grovesum_diff\":1,\"type\":\"summary\"" + Key("a_digest", TreeDigestOf(a)) +
         Key("b_digest", TreeDigestOf(b)) + Key("differences", std::to_string(total)) +
         Key("counts", counts + "}") + Key("answer", total == 0 ? "\"same\"" : "\"different\"") +
         "}\n";
}

FormResult DiffIn(const std::string& form, const std::string& a, const std::string& b) {
  if (form.empty()) return Diff(a, b);
  return RunForm(GrovesumDiffForm, {form, a, b});
}

// Each letter in each form: the text line, -z's fields and --json's object
// with the kinds and digests of both sides, then its summary; the same
// whether A is walked or read from its listing.
TEST_F(TreeDiffTest, EachLetterInEachForm) {
  const std::string file = Quoted("file"), directory = Quoted("directory");
  const std::string deep = Quoted(Hex(ReferenceFold({ReferenceSha256("report")})));
  const std::string docs = Quoted(Hex(ReferenceFold({FromHex(deep.substr(1, 64))})));
  struct Case {
    const char* What;
    std::function<void()> Change;  // on Work:b
    std::string Text, Zero, Json;
  } cases[] = {
      {"nothing", [] {}, "", "", ""},
      {"M", [] { SimAddFile("Work:b/photos/x.jpg", "X"); }, "M\tphotos/x.jpg\n",
       Fields({"M", "photos/x.jpg"}),
       Object('M', Key("path", Quoted("photos/x.jpg")) + Key("kind", file) +
                       Key("a_digest", FileDigest("x")) + Key("b_digest", FileDigest("X")))},
      {"A of a file", [] { SimAddFile("Work:b/photos/z.jpg", "z"); }, "A\tphotos/z.jpg\n",
       Fields({"A", "photos/z.jpg"}),
       Object('A', Key("path", Quoted("photos/z.jpg")) + Key("kind", file) +
                       Key("b_digest", FileDigest("z")))},
      {"A of a directory of nothing", [] { SimAddDirectory("Work:b/docs/deep/void"); },
       "A\tdocs/deep/void/\n", Fields({"A", "docs/deep/void/"}),
       Object('A', Key("path", Quoted("docs/deep/void")) + Key("kind", directory) +
                       Key("b_digest", "null"))},
      {"A of an empty file", [] { SimAddFile("Work:b/empty", ""); }, "A\tempty\n",
       Fields({"A", "empty"}),
       Object('A',
              Key("path", Quoted("empty")) + Key("kind", file) + Key("b_digest", FileDigest("")))},
      {"D of a file", [] { SimRemove("Work:b/notes"); }, "D\tnotes\n", Fields({"D", "notes"}),
       Object('D', Key("path", Quoted("notes")) + Key("kind", file) +
                       Key("a_digest", FileDigest("notes")))},
      {"D of a directory", [] { SimRemove("Work:b/docs"); }, "D\tdocs/\n", Fields({"D", "docs/"}),
       Object('D', Key("path", Quoted("docs")) + Key("kind", directory) + Key("a_digest", docs))},
      {"T",
       [] {
         SimRemove("Work:b/notes");
         SimAddFile("Work:b/notes/inside", "notes");
       },
       "T\tnotes\n", Fields({"T", "notes"}),
       Object('T', Key("path", Quoted("notes")) + Key("kind", file) + Key("b_kind", directory) +
                       Key("a_digest", FileDigest("notes")) +
                       Key("b_digest", Quoted(Hex(ReferenceFold({ReferenceSha256("notes")})))))},
      {"T of a directory",
       [] {
         SimRemove("Work:b/docs");
         SimAddFile("Work:b/docs", "docs");
       },
       "T\tdocs/\n", Fields({"T", "docs/"}),
       Object('T', Key("path", Quoted("docs")) + Key("kind", directory) + Key("b_kind", file) +
                       Key("a_digest", docs) + Key("b_digest", FileDigest("docs")))},
      {"R of a file", [] { SimMove("Work:b/photos/y.jpg", "Work:b/docs/y.jpg"); },
       "R\tphotos/y.jpg\tdocs/y.jpg\n", Fields({"R", "photos/y.jpg", "docs/y.jpg"}),
       Object('R', Key("path", Quoted("photos/y.jpg")) + Key("b_path", Quoted("docs/y.jpg")) +
                       Key("kind", file) + Key("a_digest", FileDigest("y")) +
                       Key("b_digest", FileDigest("y")))},
      {"R of a directory", [] { SimMove("Work:b/docs/deep", "Work:b/docs/inner"); },
       "R\tdocs/deep/\tdocs/inner/\n", Fields({"R", "docs/deep/", "docs/inner/"}),
       Object('R', Key("path", Quoted("docs/deep")) + Key("b_path", Quoted("docs/inner")) +
                       Key("kind", directory) + Key("a_digest", deep) + Key("b_digest", deep))},
      {"R to and from names that are no UTF-8",
       [] {
         SimAddFile("Work:a/bad\xff", "moved");
         SimAddFile("Work:b/new\xc0", "moved");
       },
       "R\tbad\xff\tnew\xc0\n", Fields({"R", "bad\xff", "new\xc0"}),
       Object('R', Key("path", Quoted("bad\xef\xbf\xbd")) + Key("path_base64", Quoted("YmFk/w==")) +
                       Key("b_path", Quoted("new\xef\xbf\xbd")) +
                       Key("b_path_base64", Quoted("bmV3wA==")) + Key("kind", file) +
                       Key("a_digest", FileDigest("moved")) +
                       Key("b_digest", FileDigest("moved")))},
      {"U", [] { SimFail(SimOp::Open, "Work:b/keep"); }, "U\tkeep\n", Fields({"U", "keep"}),
       Object('U', Key("path", Quoted("keep")) + Key("kind", file) +
                       Key("a_digest", FileDigest("keep")) + Key("b_digest", "null"))},
  };
  for (const Case& c : cases) {
    for (bool fromListing : {false, true}) {
      for (std::string form : {"", "-z", "--json"}) {
        SetUp();
        BuildBase("Work:a");
        BuildBase("Work:b");
        c.Change();
        std::string a = "Work:a";
        std::string summary = form == "--json" ? SummaryOf("Work:a", "Work:b", c.Text) : "";
        if (fromListing) {
          SimSetInputLine(ListingOf("Work:a"));
          a = "-";
        }
        FormResult result = DiffIn(form, a, "Work:b");
        const std::string& expected = form.empty() ? c.Text : form == "-z" ? c.Zero : c.Json;
        EXPECT_EQ(result.Out, expected + summary) << c.What << " " << form << " " << fromListing;
        EXPECT_EQ(result.Status, c.Text.empty() ? 0 : 1) << c.What << " " << form;
        ExpectNothingHeld(c.What);
      }
    }
  }
}

// Names that would break a line apart or act on a terminal: -z writes their
// bytes as they are, and on a terminal as the console shows them, as the
// text form does; --json the same everywhere, never a raw control, with the
// bytes beside a name that is no UTF-8.
TEST_F(TreeDiffTest, HostileNamesInEachForm) {
  struct Case {
    std::string Name;
    std::string OnTerminal;  // as -z shows it there
    std::string Json;        // the string
    std::string Bytes;       // base64, where the name is no UTF-8
  } cases[] = {
      {"line\nfeed", "line?feed", "\"line\\nfeed\"", ""},
      {"tab\there", "tab?here", "\"tab\\there\"", ""},
      {"quote\"d back\\slash", "quote\"d back\\slash", "\"quote\\\"d back\\\\slash\"", ""},
      {"\x1b[2J", "?[2J", "\"\\u001b[2J\"", ""},
      {"c1\xc2\x9b", "c1?", "\"c1\\u009b\"", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9", "\"caf\xc3\xa9\"", ""},
      {"bad\xff\xfe", "bad??", "\"bad\xef\xbf\xbd\xef\xbf\xbd\"", "YmFk//4="},
      {"-leading", "-leading", "\"-leading\"", ""},
  };
  for (const Case& c : cases) {
    for (int32_t columns : {0, 80}) {
      auto make = [&] {
        SetUp();
        SimSetConsoleUtf8(true);
        SimSetConsoleColumns(columns);
        SimAddFile("Work:a/" + c.Name, "one");
        SimAddFile("Work:b/" + c.Name, "two");
        SimAddFile("Work:b/" + c.Name + "-dir/f", "f");
      };
      make();
      std::string shown = columns == 0 ? c.Name : c.OnTerminal;
      EXPECT_EQ(DiffIn("-z", "Work:a", "Work:b").Out, Fields({"M", shown, "A", shown + "-dir/"}))
          << c.Name << " " << columns;
      make();
      std::string json = c.Json.substr(0, c.Json.size() - 1);
      FormResult result = DiffIn("--json", "Work:a", "Work:b");
      std::string first = result.Out.substr(0, result.Out.find('\n') + 1);
      EXPECT_EQ(first,
                Object('M', Key("path", c.Json) +
                                (c.Bytes.empty() ? "" : Key("path_base64", Quoted(c.Bytes))) +
                                Key("kind", Quoted("file")) + Key("a_digest", FileDigest("one")) +
                                Key("b_digest", FileDigest("two"))))
          << c.Name << " " << columns;
      // The directory's line begins with its path, and its kind follows.
      std::string second = result.Out.substr(first.size());
      std::string begins = "{\"grovesum_diff\":1,\"type\":\"difference\",\"letter\":\"A\"" +
                           Key("path", json + "-dir\"");
      EXPECT_EQ(second.substr(0, begins.size()), begins) << c.Name << " " << columns;
      EXPECT_NE(second.find(Key("kind", Quoted("directory"))), std::string::npos) << second;
    }
  }
}

// On a terminal whose character set is 8-bit, a byte of a UTF-8 character
// may be a C1 control there: -z shows it as '?', as the text form does, and
// JSON writes every character past ASCII as an escape; off a terminal
// neither changes a byte.
TEST_F(TreeDiffTest, AnEightBitTerminal) {
  struct Case {
    int32_t Columns;
    std::string Zero, Json;
  } cases[] = {
      {80, Fields({"A", "s\xc5?"}), "\"s\\u015b\""},
      {0, Fields({"A", "s\xc5\x9b"}), "\"s\xc5\x9b\""},
  };
  for (const Case& c : cases) {
    for (std::string form : {"-z", "--json"}) {
      SetUp();
      SimSetConsoleUtf8(false);
      SimSetConsoleColumns(c.Columns);
      SimAddFile("Work:a/same", "same");
      SimAddFile("Work:b/same", "same");
      SimAddFile("Work:b/s\xc5\x9b", "new");
      FormResult result = DiffIn(form, "Work:a", "Work:b");
      std::string expected = form == "-z"
                                 ? c.Zero
                                 : Object('A', Key("path", c.Json) + Key("kind", Quoted("file")) +
                                                   Key("b_digest", FileDigest("new")));
      EXPECT_EQ(result.Out.substr(0, expected.size()), expected) << form << " " << c.Columns;
    }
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
      {"-z and --json together",
       {"-z", "Work:a", "--json", "Work:b"},
       [] {},
       ERROR_OUTPUT_FORMS_TOGETHER,
       "grovesum: --json: -z and --json cannot be given together\n"},
      {"output that cannot be written, in JSON",
       {"--json", "Work:a", "Work:b"},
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
// "different", in every form; and --json's summary, which comes last, is
// never written then.
TEST_F(TreeDiffTest, ABreakWhileTheOutputIsWrittenEndsIt) {
  auto make = [] {
    for (int i = 0; i < 1000; ++i) {
      std::string name = "/file" + std::to_string(1000 + i);
      SimAddFile("Work:a" + name, "a");
      SimAddFile("Work:b" + name, "b");
    }
  };
  for (std::string form : {"", "-z", "--json"}) {
    SetUp();
    make();
    FormResult whole = DiffIn(form, "Work:a", "Work:b");
    ASSERT_EQ(whole.Status, kTreesDiffer) << form;
    ASSERT_GT(whole.Out.size(), 2 * kOutputPieceSize) << form;
    const char* summary = "\"type\":\"summary\"";
    EXPECT_EQ(whole.Out.find(summary) != std::string::npos, form == "--json") << form;
    for (int nth : {1, 2}) {
      SetUp();
      make();
      SimFail(SimOp::WriteInterrupted, "", nth);
      FormResult broken = DiffIn(form, "Work:a", "Work:b");
      EXPECT_EQ(broken.Status, RETURN_FAIL) << form << nth;
      EXPECT_EQ(broken.Err, "grovesum: ***Break\n") << form << nth;
      EXPECT_LE(broken.Out.size(), static_cast<size_t>(nth) * kOutputPieceSize) << form << nth;
      EXPECT_EQ(whole.Out.compare(0, broken.Out.size(), broken.Out), 0) << form << nth;
      EXPECT_EQ(broken.Out.find(summary), std::string::npos) << form << nth;
      ExpectNothingHeld("break at write " + std::to_string(nth));
    }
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
  struct Case {
    std::string Form;
    std::string Begins;  // what the whole answer begins with
  } cases[] = {
      {"", "M\tkeep\nR\tphotos/y.jpg\tdocs/y.jpg\n"},
      {"-z", Fields({"M", "keep", "R", "photos/y.jpg", "docs/y.jpg"})},
      {"--json", Object('M', Key("path", Quoted("keep")) + Key("kind", Quoted("file")) +
                                 Key("a_digest", FileDigest("keep")) +
                                 Key("b_digest", FileDigest("changed")))},
  };
  for (const Case& c : cases) {
    FormResult whole = ExpectEveryLackOfMemoryReported(
        [] {
          BuildBase("Work:a");
          BuildBase("Work:b");
          SimMove("Work:b/photos/y.jpg", "Work:b/docs/y.jpg");
          SimAddFile("Work:b/keep", "changed");
        },
        [&] { return DiffIn(c.Form, "Work:a", "Work:b"); });
    EXPECT_EQ(whole.Out.substr(0, c.Begins.size()), c.Begins) << c.Form;
    if (c.Form.empty()) {
      EXPECT_EQ(whole.Out, c.Begins);
    }
  }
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

// Mount points, each side walked with -x or read from its listing: two are
// the same whatever lies below them; against anything else, or none, a
// line that names the mount point, at any depth, though an empty directory
// adds to a digest what a mount point adds.
TEST_F(TreeDiffTest, MountPointsAgainstEachKind) {
  struct Case {
    const char* What;
    std::function<void()> ChangeB;
    std::string Lines;
  } cases[] = {
      {"a mount point on both sides, different below", [] { SimAddFile("Work:b/p/m/f", "other"); },
       ""},
      {"an empty directory in its place",
       [] {
         SimRemove("Work:b/p/m");
         SimAddDirectory("Work:b/p/m");
       },
       "T\tp/m/\n"},
      {"a directory on the top's file system",
       [] {
         SimRemove("Work:b/p/m");
         SimAddFile("Work:b/p/m/f", "f");
       },
       "T\tp/m/\n"},
      {"a file in its place",
       [] {
         SimRemove("Work:b/p/m");
         SimAddFile("Work:b/p/m", "f");
       },
       "T\tp/m/\n"},
      {"none in its place", [] { SimRemove("Work:b/p/m"); }, "D\tp/m/\n"},
      {"one more in B", [] { SimMountAt("Work:b/p/n"); }, "A\tp/n/\n"},
  };
  for (const Case& c : cases) {
    for (int side = 0; side < 3; ++side) {  // B walked, B's listing, A's listing
      SetUp();
      for (const char* top : {"Work:a", "Work:b"}) {
        BuildBase(top);
        SimMountAt(std::string(top) + "/p/m");
        SimAddFile(std::string(top) + "/p/m/f", "f");
        SimAddFile(std::string(top) + "/p/q", "q");
      }
      c.ChangeB();
      std::string a = "Work:a";
      std::string b = "Work:b";
      if (side != 0) {
        FormResult listed = RunForm(GrovesumListForm, {"-x", side == 1 ? b : a});
        ASSERT_EQ(listed.Status, 0) << listed.Err;
        SimSetInputLine(listed.Out);
        (side == 1 ? b : a) = "-";
      }
      std::string what = std::string(c.What) + ", side " + std::to_string(side);
      FormResult result = RunForm(GrovesumDiffForm, {"-x", a, b});
      EXPECT_EQ(result.Out, c.Lines) << what;
      EXPECT_EQ(result.Status, c.Lines.empty() ? 0 : kTreesDiffer) << what << result.Err;
      ExpectNothingHeld(what);
    }
  }
  // Beside a checksum file, which names no directory, a mount point is no
  // entry.
  SetUp();
  BuildBase("Work:a");
  SimMountAt("Work:a/p/m");
  SimAddFile("Work:a/p/m/f", "f");
  BuildBase("Work:b");
  SimSetInputLine(ChecksumFileOf("Work:b"));
  FormResult result = RunForm(GrovesumDiffForm, {"-x", "Work:a", "-"});
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Status, 0) << result.Err;
}

}  // namespace
