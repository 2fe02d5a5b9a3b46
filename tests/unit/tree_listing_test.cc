// grovesum --list on the simulated platform: the lines it writes for every
// kind of entry and name, that its tree digest is the plain command's, and
// that it reaches what the plain command reaches and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "front/command_entry.h"
#include "front/line_output.h"
#include "platform/dos.h"
#include "platform/sim/sim_platform.h"
#include "support/form_run.h"
#include "support/reference_digest.h"

namespace {

const Bytes EmptyMessage = ReferenceSha256("");

std::string FileLine(const Bytes& digest, const std::string& path) {
  return Hex(digest) + "  " + path + "\n";
}
std::string DirectoryLine(const Bytes& digest, const std::string& path) {
  return "#dir " + Hex(digest) + "  " + path + "\n";
}
std::string TreeLine(const Bytes& digest) {
  return "#tree " + Hex(digest) + "\n";
}

// The digits of the plain command's answer for path.
std::string PlainDigest(const std::string& path) {
  SimSetCommandLine({path});
  size_t before = SimConsole().size();
  EXPECT_EQ(GrovesumMain(), RETURN_OK);
  return SimConsole().substr(before, 64);
}

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override { SimReset(); }
  // With jobs above 1, on a host of as many processors, tasks digest the
  // files beside the walk.
  void UseJobs(int jobs) {
    SimSetProcessors(static_cast<uint32_t>(jobs));
    SimSetVar("GROVESUM_JOBS", std::to_string(jobs));
  }
};

// Every kind of entry: a file, an empty one, one that cannot be read, a
// directory without entries, one whose entries all add nothing, and one
// below another; the lines in the tree's order, with and without tasks.
TEST_F(ListingTest, EveryKindOfEntryHasItsLine) {
  for (int jobs : {1, 4}) {
    SetUp();
    UseJobs(jobs);
    SimAddFile("Work:t/a", "alpha");
    SimAddFile("Work:t/d/x", "x");
    SimAddFile("Work:t/d/empty", "");
    SimAddFile("Work:t/d/deeper/y", "y");
    SimAddDirectory("Work:t/e");
    SimAddFile("Work:t/n/z", "");
    SimAddFile("Work:t/u", "unread");
    SimFail(SimOp::Open, "Work:t/u");
    FormResult result = List({"Work:t"});
    Bytes deeper = ReferenceFold({ReferenceSha256("y")});
    Bytes d = ReferenceFold({deeper, ReferenceSha256("x")});
    Bytes tree = ReferenceFold({ReferenceSha256("alpha"), d, EmptyMessage});
    // Each directory after its entries.
    EXPECT_EQ(ListingEntries(result.Out),
              FileLine(ReferenceSha256("alpha"), "a") +
                  FileLine(ReferenceSha256("y"), "d/deeper/y") + DirectoryLine(deeper, "d/deeper") +
                  FileLine(EmptyMessage, "d/empty") + FileLine(ReferenceSha256("x"), "d/x") +
                  DirectoryLine(d, "d") + "#dir -  e\n" + FileLine(EmptyMessage, "n/z") +
                  DirectoryLine(EmptyMessage, "n") + "#file -  u\n" + TreeLine(tree))
        << jobs;
    EXPECT_EQ(result.Status, RETURN_OK) << jobs;
    // The file left out is named on the error console, beside its line.
    EXPECT_EQ(result.Err, "grovesum: Work:t/u: object not found\n") << jobs;
    EXPECT_EQ(PlainDigest("Work:t"), Hex(tree)) << jobs;
    ExpectNothingHeld("jobs " + std::to_string(jobs));
  }
}

TEST_F(ListingTest, TopsWithoutEntriesAndTopsInEveryForm) {
  struct Case {
    const char* What;
    std::vector<std::string> Operands;
    void (*Make)();
    std::string Out;
  } cases[] = {
      {"a directory without entries", {"Work:t"}, [] { SimAddDirectory("Work:t"); }, "#tree -\n"},
      {"only links and FIFOs",
       {"Work:t"},
       [] {
         SimAddLink("Work:t/l", "Work:t");
         SimAddFifo("Work:t/f");
       },
       "#tree -\n"},
      {"a top that ends in '/'",
       {"Work:t/"},
       [] { SimAddFile("Work:t/f", "f"); },
       FileLine(ReferenceSha256("f"), "f") + TreeLine(ReferenceFold({ReferenceSha256("f")}))},
      {"a volume alone",
       {"Work:"},
       [] { SimAddFile("Work:f", "f"); },
       FileLine(ReferenceSha256("f"), "f") + TreeLine(ReferenceFold({ReferenceSha256("f")}))},
      {"no PATH: the program's directory",
       {},
       [] { SimAddFile("PROGDIR:f", "f"); },
       FileLine(ReferenceSha256("f"), "f") + TreeLine(ReferenceFold({ReferenceSha256("f")}))},
  };
  for (const Case& c : cases) {
    SetUp();
    c.Make();
    FormResult result = List(c.Operands);
    EXPECT_EQ(ListingEntries(result.Out), c.Out) << c.What;
    EXPECT_EQ(result.Status, RETURN_OK) << c.What;
    ExpectNothingHeld(c.What);
  }
  // An empty PATH is what an unset variable gives: it names nothing, least
  // of all the program's own directory.
  SetUp();
  SimAddFile("PROGDIR:f", "f");
  ExpectFault(List({""}), ERROR_EMPTY_OPERAND,
              "grovesum: PATH: an empty operand, which names nothing\n", "an empty PATH");
}

// The break that comes while a piece of the listing is written (a write
// blocked on a reader that does not read) ends the listing once that write
// is through: whole pieces written, then ***Break and 20, as for a break in
// the walk.
TEST_F(ListingTest, ABreakWhileTheOutputIsWrittenEndsIt) {
  for (int nth : {1, 2, 5}) {
    SetUp();
    for (int i = 0; i < 400; ++i) SimAddFile("Work:t/file" + std::to_string(1000 + i), "x");
    FormResult whole = List({"Work:t"});
    ASSERT_EQ(whole.Status, RETURN_OK);
    ASSERT_GT(whole.Out.size(), 6 * kOutputPieceSize);
    SetUp();
    for (int i = 0; i < 400; ++i) SimAddFile("Work:t/file" + std::to_string(1000 + i), "x");
    SimFail(SimOp::WriteInterrupted, "", nth);
    FormResult broken = List({"Work:t"});
    EXPECT_EQ(broken.Status, RETURN_FAIL) << nth;
    EXPECT_EQ(broken.Err, "grovesum: ***Break\n") << nth;
    EXPECT_EQ(SimSecondaryResult(), ERROR_BREAK) << nth;
    // The writes before the break and the one it came in, whole, and no more.
    EXPECT_GT(broken.Out.size(), 0u) << nth;
    EXPECT_LE(broken.Out.size(), static_cast<size_t>(nth) * kOutputPieceSize) << nth;
    EXPECT_EQ(whole.Out.compare(0, broken.Out.size(), broken.Out), 0) << nth;
    EXPECT_EQ(broken.Out.back(), '\n') << nth;
    ExpectNothingHeld("break at write " + std::to_string(nth));
  }
}

// Names as coreutils writes them: a backslash, a line feed or a carriage
// return escaped, with a backslash before the line; every other byte as it
// is off a terminal. In the '#' lines the escapes are always there.
TEST_F(ListingTest, NamesAreEscapedAsCoreutilsEscapesThem) {
  struct Case {
    std::string Name;
    std::string Written;
    bool Escaped;
  } cases[] = {
      {"back\\slash", "back\\\\slash", true},
      {"line\nfeed", "line\\nfeed", true},
      {"carriage\rreturn", "carriage\\rreturn", true},
      {"#hash", "#hash", false},
      {"  blanks ", "  blanks ", false},
      {"tab\there", "tab\there", false},
      {"\x1b[2Jescape", "\x1b[2Jescape", false},
      {"bad\xff\xfe utf-8", "bad\xff\xfe utf-8", false},
      {"colon:name", "colon:name", false},
  };
  for (const Case& c : cases) {
    SetUp();
    SimAddFile("Work:t/" + c.Name + "/f", "f");
    Bytes f = ReferenceSha256("f");
    Bytes directory = ReferenceFold({f});
    std::string marker = c.Escaped ? "\\" : "";
    EXPECT_EQ(ListingEntries(List({"Work:t"}).Out), marker + FileLine(f, c.Written + "/f") +
                                                        DirectoryLine(directory, c.Written) +
                                                        TreeLine(ReferenceFold({directory})))
        << c.Written;
  }
}

// With -z every line ends with a NUL, the '#' lines too, and a name is its
// bytes: no escape and no backslash before the line, as sha256sum --zero
// writes it; the listing is the one without -z in all else.
TEST_F(ListingTest, WithZeroLinesEndWithANulAndNamesAreTheirBytes) {
  const char* const names[] = {"back\\slash", "line\nfeed",  "carriage\rreturn", "tab\there",
                               "#hash",       "bad\xff\xfe", "\x1b[2Jescape",    "plain"};
  for (const char* name : names) {
    SetUp();
    SimAddFile("Work:t/" + std::string(name) + "/f", "f");
    SimAddFile("Work:t/zz", "");
    FormResult zero = List({"-z", "Work:t"});
    FormResult feed = List({"Work:t"});
    EXPECT_EQ(zero.Status, RETURN_OK) << name;
    EXPECT_EQ(zero.Err, "") << name;
    Bytes f = ReferenceSha256("f");
    Bytes directory = ReferenceFold({f});
    std::string expected = Hex(f) + "  " + name + "/f" + '\0' + "#dir " + Hex(directory) + "  " +
                           name + '\0' + Hex(EmptyMessage) + "  zz" + '\0' + "#tree " +
                           Hex(ReferenceFold({directory})) + '\0';
    // The form's line and the began line, then the rest, each ended by NUL.
    ASSERT_EQ(zero.Out.compare(0, 20, std::string("#grovesum-listing 2\0", 20)), 0) << name;
    size_t began = zero.Out.find('\0', 20);
    ASSERT_NE(began, std::string::npos) << name;
    std::string rest;
    for (size_t at = began + 1; at < zero.Out.size();) {
      size_t end = zero.Out.find('\0', at);
      ASSERT_NE(end, std::string::npos) << name;
      std::string line = zero.Out.substr(at, end + 1 - at);
      if (line.rfind("#status ", 0) != 0) rest += line;
      at = end + 1;
    }
    EXPECT_EQ(rest, expected) << name;
    // Its lines, ended by line feeds, are the listing's without -z where no
    // name needs an escape.
    std::string fed = zero.Out;
    std::replace(fed.begin(), fed.end(), '\0', '\n');
    bool escapes = std::strpbrk(name, "\\\n\r") != nullptr;
    auto withoutBegan = [](const std::string& listing) {
      size_t from = listing.find("#began");
      return listing.substr(0, from) + listing.substr(listing.find('\n', from));
    };
    EXPECT_EQ(withoutBegan(fed) == withoutBegan(feed.Out), !escapes) << name;
  }
}

// On a terminal, -z or not, a name cannot act on it: shown as the console
// shows names, every line still ended by a NUL.
TEST_F(ListingTest, WithZeroOnATerminalNamesCannotActOnIt) {
  SimSetConsoleColumns(80);
  SimSetConsoleUtf8(true);
  SimAddFile("Work:t/\x1b]0;title\x07", "a");
  SimAddFile("Work:t/l\nf", "c");
  std::string out = List({"-z", "Work:t"}).Out;
  EXPECT_NE(out.find(Hex(ReferenceSha256("a")) + "  ?]0;title?" + '\0'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(out.back(), '\0');
}

// On a terminal a listing is read by a person: what could act on the
// terminal is shown as the console shows names, the escapes stay.
TEST_F(ListingTest, OnATerminalNamesCannotActOnIt) {
  SimSetConsoleColumns(80);
  SimSetConsoleUtf8(true);
  SimAddFile("Work:t/\x1b]0;title\x07", "a");
  SimAddFile("Work:t/c1\xc2\x9b", "b");
  SimAddFile("Work:t/l\nf", "c");
  EXPECT_EQ(ListingEntries(List({"Work:t"}).Out),
            FileLine(ReferenceSha256("a"), "?]0;title?") + FileLine(ReferenceSha256("b"), "c1?") +
                "\\" + FileLine(ReferenceSha256("c"), "l\\nf") +
                TreeLine(ReferenceFold(
                    {ReferenceSha256("a"), ReferenceSha256("b"), ReferenceSha256("c")})));
}

// The listing's walk is the plain command's: the same objects reached,
// listed, opened and read, in the same order; the form adds only its look
// at the top before it and its output.
TEST_F(ListingTest, TheWalkReachesWhatThePlainCommandReaches) {
  auto walkCalls = [] {
    std::vector<std::string> calls;
    for (const std::string& entry : SimCallLog()) {
      for (const char* name :
           {"Lock ", "UnLock ", "Examine ", "ExAll ", "Open ", "Read ", "Close "}) {
        if (entry.rfind(name, 0) == 0) calls.push_back(entry);
      }
    }
    return calls;
  };
  SimAddFile("Work:t/b", "b");
  SimAddGeneratedFile("Work:t/big", 9000000);
  SimAddFile("Work:t/a/x", "x");
  SimAddFile("Work:t/a/empty", "");
  SimAddDirectory("Work:t/void");
  SimAddLink("Work:t/link", "Work:t/b");
  SimClearLog();
  PlainDigest("Work:t");
  std::vector<std::string> plain = walkCalls();
  SimClearLog();
  ASSERT_EQ(List({"Work:t"}).Status, RETURN_OK);
  std::vector<std::string> listed = walkCalls();
  std::vector<std::string> look = {"Lock Work:t", "Examine Work:t", "UnLock Work:t"};
  ASSERT_GT(listed.size(), look.size());
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3), look);
  EXPECT_EQ(std::vector<std::string>(listed.begin() + 3, listed.end()), plain);
}

// A listing cut short must never pass for one: a fault writes nothing (the
// listing is written once the tree is whole) or stops where the output
// failed, and the run ends with the fault's report and 20.
TEST_F(ListingTest, Faults) {
  struct Case {
    const char* What;
    std::vector<std::string> Operands;
    void (*Make)();
    int32_t Code;
    std::string Err;
  } cases[] = {
      {"a missing top",
       {"Work:missing"},
       [] {},
       ERROR_OBJECT_NOT_FOUND,
       "grovesum: Work:missing: object not found\n"},
      {"a top that is a file",
       {"Work:t/f"},
       [] {},
       ERROR_OBJECT_WRONG_TYPE,
       "grovesum: Work:t/f: object is not of required type\n"},
      {"two operands",
       {"Work:t", "Work:t"},
       [] {},
       ERROR_TOO_MANY_ARGS,
       "grovesum: wrong number of arguments\n"},
      {"a top too long",
       {"Work:" + std::string(1019, 'p')},
       [] { SimAddDirectory("Work:" + std::string(1019, 'p')); },
       ERROR_LINE_TOO_LONG,
       "grovesum: path or argument line too long\n"},
      {"the break during the walk",
       {"Work:t"},
       [] { SimBreakAtCheck(1); },
       ERROR_BREAK,
       "grovesum: ***Break\n"},
      {"output that cannot be written",
       {"Work:t"},
       [] { SimFail(SimOp::Write); },
       ERROR_OUTPUT_FAILED,
       "grovesum: output could not be written\n"},
      {"GROVESUM_JOBS that is no number",
       {"Work:t"},
       [] { SimSetVar("GROVESUM_JOBS", "many"); },
       ERROR_BAD_JOBS,
       "grovesum: GROVESUM_JOBS must be a whole number from 1 to 64\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    SimAddFile("Work:t/f", "f");
    c.Make();
    ExpectFault(List(c.Operands), c.Code, c.Err, c.What);
  }
}

// Whichever block of the run's pool cannot be had, the run reports it and
// writes no line, or has it to spare and writes the whole listing.
TEST_F(ListingTest, MemoryThatRunsOutAnywhereIsTheFault) {
  FormResult whole = ExpectEveryLackOfMemoryReported(
      [] {
        SimAddFile("Work:t/a", "a");
        SimAddFile("Work:t/d/b", "b");
        SimAddFile("Work:t/d/empty", "");
        SimAddDirectory("Work:t/e");
      },
      [] { return List({"Work:t"}); });
  EXPECT_EQ(whole.Status, RETURN_OK);
}

// Where the error console is a terminal it shows how far the walk has come,
// the first entry and every 256th, and blanks the line at the end; where it
// is not, not a byte is written there.
TEST_F(ListingTest, TheStatusLineIsShownOnlyOnATerminal) {
  auto build = [] {
    for (int i = 0; i < 300; ++i) SimAddGeneratedFile("Work:t/f" + std::to_string(1000 + i), 40000);
  };
  build();
  SimSetErrorConsoleColumns(80);
  FormResult shown = List({"Work:t"});
  // The top is the first entry; the 256th after it comes before the 256th
  // file, and its digest, are taken.
  std::string first = "0 files, 0 MB digested";
  std::string later = "255 files, 10 MB digested";
  EXPECT_EQ(shown.Err, "\r" + first + "\r" + "\r" + later + "\r" + "\r" +
                           std::string(later.size(), ' ') + "\r");
  EXPECT_EQ(shown.Status, RETURN_OK);

  for (int32_t columns : {0, static_cast<int32_t>(later.size())}) {
    SetUp();
    build();
    SimSetErrorConsoleColumns(columns);
    FormResult quiet = List({"Work:t"});
    EXPECT_EQ(quiet.Out, shown.Out) << columns;
    EXPECT_EQ(quiet.Err,
              columns == 0 ? "" : "\r" + first + "\r\r" + std::string(first.size(), ' ') + "\r")
        << columns;
    if (columns == 0) {
      EXPECT_EQ(SimCount("WriteErrorConsole"), 0);
    }
  }
}

// A listing less its began line, which alone tells two walks apart.
std::string WithoutBegan(const std::string& listing) {
  size_t began = listing.find("#began ");
  if (began == std::string::npos) return listing;
  // Its line ends as the form's line before it does.
  char end = listing[began - 1];
  return listing.substr(0, began) + listing.substr(listing.find(end, began) + 1);
}

// The tree that the changes below begin from: files at two levels.
void BuildSinceTree() {
  SimAddFile("Work:t/a", "alpha");
  SimAddFile("Work:t/b", "bravo");
  SimAddFile("Work:t/d/c", "charlie");
  SimAddFile("Work:t/d/e", "");
  SimAddFile("Work:t/d/f/g", "golf");
}

struct TreeChange {
  const char* What;
  void (*Change)();
  std::vector<std::string> Read;  // the files that --since reads: those changed, in order
};

// The modification date of the file at path now, in the volumes' moments.
int64_t ModifiedOf(const std::string& path) {
  FileLock* lock = Lock(path.c_str(), SHARED_LOCK);
  FileInfoBlock info;
  EXPECT_TRUE(lock != nullptr && Examine(lock, &info)) << path;
  UnLock(lock);
  return info.fib_Date.ds_Seconds;
}

const TreeChange kTreeChanges[] = {
    {"nothing", [] {}, {}},
    {"a file's content, its size the same", [] { SimRewrite("Work:t/a", "ALPHA"); }, {"a"}},
    {"a file's content, its size and modification date put back",
     [] {
       int64_t modified = ModifiedOf("Work:t/a");
       SimRewrite("Work:t/a", "ALPHA");
       SimSetModified("Work:t/a", modified);
     },
     {"a"}},
    {"a file appended to", [] { SimRewrite("Work:t/d/c", "charlie!"); }, {"d/c"}},
    {"a file cut", [] { SimResize("Work:t/d/c", 4); }, {"d/c"}},
    {"an empty file filled", [] { SimRewrite("Work:t/d/e", "echo"); }, {"d/e"}},
    {"a file replaced by another of its size and dates",
     [] {
       int64_t modified = ModifiedOf("Work:t/b");
       SimAddFile("Work:t/new", "BRAVO");
       SimSetModified("Work:t/new", modified);
       SimMove("Work:t/new", "Work:t/b");
     },
     {"b"}},
    {"a file moved", [] { SimMove("Work:t/b", "Work:t/d/b2"); }, {"d/b2"}},
    {"a file removed", [] { SimRemove("Work:t/b"); }, {}},
    {"a file added", [] { SimAddFile("Work:t/d/f/h", "hotel"); }, {"d/f/h"}},
    {"a directory removed", [] { SimRemove("Work:t/d/f"); }, {}},
    {"a file become a directory",
     [] {
       SimRemove("Work:t/b");
       SimAddFile("Work:t/b/x", "bravo");
     },
     {"b/x"}},
};

// --list --since OLD writes the very listing that --list writes, whatever
// changed since OLD, and whether OLD is a file or standard input, at any
// number of jobs, with -z or without (OLD written with it too, or not);
// only the moment its walk began differs. It opens the files that changed
// and no other.
TEST_F(ListingTest, SinceWritesTheVeryListingThatListWrites) {
  for (int jobs : {1, 4}) {
    for (const TreeChange& change : kTreeChanges) {
      for (int variant = 0; variant < 4; ++variant) {
        bool input = variant % 2 == 1;
        bool zero = variant >= 2;
        std::string what = std::string(change.What) + ", jobs " + std::to_string(jobs) +
                           (input ? ", from standard input" : "") + (zero ? ", -z" : "");
        SetUp();
        UseJobs(jobs);
        BuildSinceTree();
        std::vector<std::string> form = {"Work:t"};
        if (zero) form.insert(form.begin(), "-z");
        // The one listing with -z, the other without: either is read.
        FormResult old = List(input ? std::vector<std::string>{"Work:t"} : form);
        ASSERT_EQ(old.Status, RETURN_OK) << what;
        change.Change();
        FormResult full = List(form);
        if (input) {
          SimSetInputLine(old.Out);
        } else {
          SimAddFile("Work:old", old.Out);
        }
        SimClearLog();
        form.insert(form.begin(), {"--since", input ? "-" : "Work:old"});
        FormResult since = List(form);
        EXPECT_EQ(since.Status, RETURN_OK) << what;
        EXPECT_EQ(since.Err, "") << what;
        EXPECT_EQ(WithoutBegan(since.Out), WithoutBegan(full.Out)) << what;
        std::vector<std::string> read;
        for (const std::string& call : SimCalls("Open Work:t/"))
          read.push_back(call.substr(sizeof "Open Work:t/" - 1));
        std::sort(read.begin(), read.end());
        EXPECT_EQ(read, change.Read) << what;
        ExpectNothingHeld(what);
      }
    }
  }
}

// Where tasks run beside the walk, the files the listing vouches for go to
// them many at a time, and a reading among them holds up no result: on a
// tree large enough for tasks, with changed files among those vouched for
// (a large one, small ones, two names of one file, an empty one filled),
// every number of tasks and every schedule writes the listing --list
// writes, and opens the changed files and no other, each name of the file
// with two once.
TEST_F(ListingTest, SinceWithTasksTakesWhatIsVouchedForAndReadsWhatChanged) {
  auto build = [] {
    for (int d = 0; d < 4; ++d) {
      for (int i = 0; i < 70; ++i) {
        SimAddFile("Work:t/d" + std::to_string(d) + "/f" + std::to_string(100 + i),
                   "file " + std::to_string(d * 100 + i));
      }
    }
    SimAddGeneratedFile("Work:t/d1/big", 3 * 65536 + 5);
    SimAddFile("Work:t/d2/alinked", "one file, two names");
    SimAddHardLink("Work:t/d2/alinked", "Work:t/d3/alinked");
    SimAddFile("Work:t/d3/empty", "");
  };
  auto change = [] {
    SimResize("Work:t/d1/big", 3 * 65536);
    SimRewrite("Work:t/d0/f105", "changed");
    SimRewrite("Work:t/d3/f169", "changed too");
    SimRewrite("Work:t/d2/alinked", "one file, two names, changed");
    SimRewrite("Work:t/d3/empty", "filled");
  };
  const std::vector<std::string> changed = {"d0/f105", "d1/big", "d3/empty", "d3/f169"};
  for (int jobs : {2, 4, 8}) {
    for (uint32_t seed : {0u, 1u, 5u, 31u}) {
      std::string what = "jobs " + std::to_string(jobs) + ", seed " + std::to_string(seed);
      SetUp();
      build();
      FormResult old = List({"Work:t"});
      ASSERT_EQ(old.Status, RETURN_OK) << what;
      change();
      FormResult full = List({"Work:t"});
      SimAddFile("Work:old", old.Out);
      UseJobs(jobs);
      SimSetSchedule(seed);
      SimClearLog();
      FormResult since = List({"--since", "Work:old", "Work:t"});
      EXPECT_EQ(since.Status, RETURN_OK) << what;
      EXPECT_EQ(since.Err, "") << what;
      EXPECT_EQ(WithoutBegan(since.Out), WithoutBegan(full.Out)) << what;
      // Either name of the file with two may be the one read.
      std::vector<std::string> read;
      int linked = 0;
      for (const std::string& call : SimCalls("Open Work:t/")) {
        std::string path = call.substr(sizeof "Open Work:t/" - 1);
        if (path == "d2/alinked" || path == "d3/alinked") {
          ++linked;
        } else {
          read.push_back(path);
        }
      }
      std::sort(read.begin(), read.end());
      EXPECT_EQ(read, changed) << what;
      EXPECT_EQ(linked, 1) << what;
      EXPECT_GT(SimCount("CreateTask"), 0) << what;
      ExpectNothingHeld(what);
    }
  }
}

// Where the error console is a terminal, --since says how many files it
// read and how many it took from the listing, with their bytes, as it goes
// and on a last line that stays; where it is not, nothing.
TEST_F(ListingTest, WhatWasTakenIsSaidOnATerminalOnly) {
  for (int32_t columns : {0, 80}) {
    SetUp();
    BuildSinceTree();
    SimAddGeneratedFile("Work:t/large", 3000000);
    SimAddFile("Work:old", List({"Work:t"}).Out);
    SimRewrite("Work:t/a", "ALPHA");
    SimSetErrorConsoleColumns(columns);
    FormResult since = List({"--since", "Work:old", "Work:t"});
    EXPECT_EQ(since.Status, RETURN_OK);
    // The empty file is neither read nor taken: it has no digest.
    std::string last = "1 files, 0 MB read; 4 files, 3 MB taken from the listing\n";
    if (columns == 0) {
      EXPECT_EQ(since.Err, "");
    } else {
      ASSERT_GE(since.Err.size(), last.size());
      EXPECT_EQ(since.Err.substr(since.Err.size() - last.size()), last) << since.Err;
      EXPECT_NE(since.Err.find("\rOLD: "), std::string::npos) << since.Err;
    }
    // A walk that trusts no listing says nothing more than it did.
    FormResult plain = List({"Work:t"});
    EXPECT_EQ(plain.Err.find("taken"), std::string::npos) << plain.Err;
  }
}

// An earlier listing of the first form, or a checksum file, is read and
// trusted for nothing: the listing is still the whole one.
TEST_F(ListingTest, SinceAListingOfTheFirstFormOrAChecksumFile) {
  BuildSinceTree();
  FormResult full = List({"Work:t"});
  const std::string kA = Hex(ReferenceSha256("alpha"));
  for (const std::string& old :
       {FileLine(ReferenceSha256("alpha"), "a") +
            TreeLine(ReferenceFold({ReferenceSha256("alpha")})),
        FileLine(ReferenceSha256("bravo"), "b") + FileLine(ReferenceSha256("alpha"), "x/a")}) {
    SimAddFile("Work:old", old);
    FormResult since = List({"--since=Work:old", "Work:t"});
    EXPECT_EQ(since.Err, "") << old;
    EXPECT_EQ(WithoutBegan(since.Out), WithoutBegan(full.Out)) << old;
  }
}

TEST_F(ListingTest, SinceFaults) {
  struct Case {
    const char* What;
    std::vector<std::string> Words;
    std::string Old;
    int32_t Code;
    std::string Err;
  } cases[] = {
      {"a directory for OLD",
       {"--since", "Work:t/d", "Work:t"},
       "",
       ERROR_OBJECT_WRONG_TYPE,
       "grovesum: Work:t/d: object is not of required type\n"},
      {"no OLD",
       {"--since", "Work:none", "Work:t"},
       "",
       ERROR_OBJECT_NOT_FOUND,
       "grovesum: Work:none: object not found\n"},
      {"OLD of a later form",
       {"--since", "Work:old", "Work:t"},
       "#grovesum-listing 4\n",
       ERROR_LISTING_LATER_FORM,
       "grovesum: Work:old:1: a listing of a later form than this grovesum reads\n"},
      {"OLD with a status out of its place",
       {"--since", "Work:old", "Work:t"},
       "#grovesum-listing 2\n#began 1.000000000\n#status 1 1.000000000 1.000000000 1\n#tree -\n",
       ERROR_LISTING_STATUS_PLACE,
       "grovesum: Work:old:3: a #grovesum-listing, #began, #exclude or #status line out of its "
       "place\n"},
      {"OLD without a value",
       {"Work:t", "--since"},
       "",
       ERROR_OPTION_VALUE_MISSING,
       "grovesum: --since: an option without the value that must follow it\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    BuildSinceTree();
    if (!c.Old.empty()) SimAddFile("Work:old", c.Old);
    SimClearLog();
    ExpectFault(List(c.Words), c.Code, c.Err, c.What);
    // OLD is read, or refused, before the tree is walked.
    EXPECT_EQ(SimCount("ExAll"), 0) << c.What;
  }
}

// --diff --quick answers as --diff does, either side the listing, written
// with -z or without; two directories give it nothing to trust, and it
// says so.
TEST_F(ListingTest, QuickDiffAnswersAsDiff) {
  for (int jobs : {1, 4}) {
    for (const TreeChange& change : kTreeChanges) {
      for (bool zero : {false, true}) {
        std::string what =
            std::string(change.What) + ", jobs " + std::to_string(jobs) + (zero ? ", -z" : "");
        SetUp();
        UseJobs(jobs);
        BuildSinceTree();
        SimAddFile("Work:old", List(zero ? std::vector<std::string>{"-z", "Work:t"}
                                         : std::vector<std::string>{"Work:t"})
                                   .Out);
        change.Change();
        for (bool listingFirst : {true, false}) {
          std::vector<std::string> pair = {"Work:old", "Work:t"};
          if (!listingFirst) std::swap(pair[0], pair[1]);
          FormResult diff = Diff(pair[0], pair[1]);
          FormResult quick = RunForm(GrovesumDiffForm, {"--quick", pair[0], pair[1]});
          EXPECT_EQ(quick.Out, diff.Out) << what;
          EXPECT_EQ(quick.Err, diff.Err) << what;
          EXPECT_EQ(quick.Status, diff.Status) << what;
          EXPECT_EQ(quick.Status, std::string(change.What) == "nothing" ? 0 : kTreesDiffer) << what;
        }
        ExpectNothingHeld(what);
      }
    }
  }
  SetUp();
  BuildSinceTree();
  SimClearLog();
  ExpectFault(RunForm(GrovesumDiffForm, {"Work:t", "--quick", "Work:t/d"}),
              ERROR_QUICK_WITHOUT_LISTING,
              "grovesum: --quick needs a listing to compare with, not two directories\n",
              "two directories");
  EXPECT_EQ(SimCount("ExAll"), 0);
  // Two listings: nothing is walked, and nothing is the matter.
  SimAddFile("Work:old", List({"Work:t"}).Out);
  FormResult listings = RunForm(GrovesumDiffForm, {"--quick", "Work:old", "Work:old"});
  EXPECT_EQ(listings.Status, RETURN_OK);
  EXPECT_EQ(listings.Out + listings.Err, "");
}

}  // namespace
