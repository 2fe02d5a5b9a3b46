#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/command_entry.h"
#include "platform/dos.h"
#include "platform/sim/sim_platform.h"
#include "support/reference_digest.h"

namespace {

using Log = std::vector<std::string>;

// Pads to 76 columns. The text may have at most 76 characters, as the number of blanks is an
// unsigned difference; a digest's 64 digits get 12 blanks.
std::string Field76(const std::string& text) {
  return text + std::string(76 - text.size(), ' ');
}
std::string ResultLine(const std::string& text) {
  return Field76(text) + "\r\n";
}
std::string Repeat3(const std::string& text) {
  return text + text + text;
}
// Ends in CR without LF, so on a terminal the next line is written over this one.
std::string ProgressLine(const std::string& path) {
  return "Hashing " + Field76(path) + "\r";
}

// The console, the log and planned failures last until the next reset, so a test that loops over
// cases calls SetUp itself before each one that must start afresh.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { SimReset(); }
  int Run(const std::vector<std::string>& words) {
    SimSetCommandLine(words);
    return GrovesumMain();
  }
  // Blocks of these three sizes must have gone back to the pool one by one before it was deleted;
  // blocks of other sizes are not checked here. It holds as well for runs that end before a pool
  // exists.
  void ExpectWorkBuffersReturned() {
    for (size_t size : {76u, 32768u, 4194304u}) EXPECT_EQ(SimBlocksLeftAtDelete(size), 0) << size;
    SimHeld held = SimHeldNow();
    EXPECT_EQ(held.Locks + held.Files + held.DosObjects, 0);
    EXPECT_FALSE(held.PoolExists);
  }
};

// b.jpg is added before a.jpg, yet a's digest is folded first. The directory sub adds one digest,
// the fold of its own children, so c's content is hashed and that digest is hashed again.
TEST_F(CommandTest, PrintsTheTreeDigestOnOneLine) {
  SimAddFile("Work:Photos/b.jpg", "second");
  SimAddFile("Work:Photos/a.jpg", "first");
  SimAddFile("Work:Photos/sub/c", "third");
  EXPECT_EQ(Run({"Work:Photos"}), RETURN_OK);
  Bytes expected = ReferenceFold({ReferenceSha256("first"), ReferenceSha256("second"),
                                  ReferenceFold({ReferenceSha256("third")})});
  EXPECT_EQ(SimConsole(), ResultLine(Hex(expected)));
  EXPECT_EQ(SimConsole().size(), 78u);
  EXPECT_EQ(SimErrorOutput(), "");
  EXPECT_EQ(SimCount("SetIoErr"), 0);
  ExpectWorkBuffersReturned();
}

TEST_F(CommandTest, DigestBytesPrintAsTwoLowercaseDigitsEach) {
  // Enough trees that bytes below 0x10 and from 0x80 up both occur.
  bool sawLow = false, sawHigh = false;
  for (int i = 0; i < 8; ++i) {
    SetUp();
    SimAddFile("Work:t/f", std::to_string(i));
    ASSERT_EQ(Run({"Work:t"}), RETURN_OK);
    Bytes expected = ReferenceFold({ReferenceSha256(std::to_string(i))});
    for (uint8_t b : expected) {
      sawLow |= b < 0x10;
      sawHigh |= b >= 0x80;
    }
    EXPECT_EQ(SimConsole(), ResultLine(Hex(expected)));
  }
  // Guards the test's own data: without a byte below 0x10 a lost leading zero would go unseen, and
  // without one from 0x80 up so would a wrongly signed byte.
  EXPECT_TRUE(sawLow && sawHigh);
}

// Progress follows the order of the listing, here b before a as they were added, while the digest
// folds a before b. The two orders are meant to differ.
TEST_F(CommandTest, VerboseShowsEveryNodeBeforeTheResult) {
  for (const char* option : {"VERBOSE", "V", "verbose"}) {
    SetUp();
    SimAddFile("Work:d/b", "b");
    SimAddFile("Work:d/a", "a");
    ASSERT_EQ(Run({"Work:d", option}), RETURN_OK) << option;
    Bytes expected = ReferenceFold({ReferenceSha256("a"), ReferenceSha256("b")});
    EXPECT_EQ(SimConsole(), ProgressLine("Work:d") + ProgressLine("Work:d/b") +
                                ProgressLine("Work:d/a") + ResultLine(Hex(expected)))
        << option;
    ExpectWorkBuffersReturned();
  }
}

// None of these endings is a fault: each returns RETURN_OK, writes its message to the console and
// leaves the secondary result unset. A missing PATH and an empty one both stand for PROGDIR:.
// Links are not counted as files, so a directory holding only a link ends like an empty one.
TEST_F(CommandTest, EndingsWithoutADigest) {
  struct Case {
    const char* What;
    std::vector<std::string> Words;
    void (*Make)();
    std::string Console;
  } cases[] = {
      {"no PATH", {}, [] { SimAddDirectory("PROGDIR:"); }, "No files found in path PROGDIR:\n"},
      {"empty PATH",
       {""},
       [] { SimAddDirectory("PROGDIR:"); },
       "No files found in path PROGDIR:\n"},
      {"missing PATH",
       {"Work:nothere"},
       [] { SimAddDirectory("Work:"); },
       "No files found in path Work:nothere\n"},
      {"PATH is a file",
       {"Work:f"},
       [] { SimAddFile("Work:f", "x"); },
       "No files found in path Work:f\n"},
      {"only links", {"Work:d"}, [] { SimAddLink("Work:d/l"); }, "No files found in path Work:d\n"},
      {"break",
       {"Work:d"},
       [] {
         SimAddFile("Work:d/a", "a");
         SimBreakAtCheck(1);
       },
       ResultLine("Aborted")},
  };
  for (const Case& c : cases) {
    SetUp();
    c.Make();
    EXPECT_EQ(Run(c.Words), RETURN_OK) << c.What;
    EXPECT_EQ(SimConsole(), c.Console) << c.What;
    EXPECT_EQ(SimErrorOutput(), "") << c.What;
    EXPECT_EQ(SimCount("SetIoErr"), 0) << c.What;
    ExpectWorkBuffersReturned();
  }
}

// A PATH may come from someone else's tree as much as its names do: its C0
// controls and DEL are shown as '?', and on a terminal its C1 controls, and
// in UTF-8 its bytes that do not decode, too; an ordinary PATH, and off a
// terminal every other byte, stays as it is.
TEST_F(CommandTest, NoFilesFoundShowsThePathSafely) {
  // Columns of 0 means that the console is not a terminal. The bytes C2 9B show why Utf8 matters:
  // in UTF-8 they are one C1 control and become a single '?', otherwise they are two characters,
  // of which C2 stays and 9B becomes '?'. A lone E9 is a whole character outside UTF-8 but does
  // not decode in it.
  struct Case {
    // Some paths are split into two literals because a hex escape takes every hex digit that
    // follows: "\x9b" and "2J" in one piece would read the 2 as part of the escape.
    std::string Path;
    bool Utf8;
    int32_t Columns;
    std::string Shown;
  } cases[] = {
      {"Work:\x1b[2J\x1b[Hfake\a", false, 80, "Work:?[2J?[Hfake?"},
      {"Work:\x1b[2J\x1b[Hfake\a", true, 0, "Work:?[2J?[Hfake?"},
      {"Work:c1\xc2\x9b"
       "2J",
       true, 80, "Work:c1?2J"},
      {"Work:c1\xc2\x9b"
       "2J",
       false, 80, "Work:c1\xc2?2J"},
      {"Work:c1\xc2\x9b"
       "2J",
       false, 0,
       "Work:c1\xc2\x9b"
       "2J"},
      {"Work:caf\xe9", true, 80, "Work:caf?"},
      {"Work:caf\xe9", true, 0, "Work:caf\xe9"},
      {"Work:caf\xe9", false, 80, "Work:caf\xe9"},
      {"Work:caf\xc3\xa9/\xe6\xbc\xa2", true, 80, "Work:caf\xc3\xa9/\xe6\xbc\xa2"},
  };
  for (const Case& c : cases) {
    SetUp();
    SimAddDirectory("Work:");
    SimSetConsoleUtf8(c.Utf8);
    SimSetConsoleColumns(c.Columns);
    EXPECT_EQ(Run({c.Path}), RETURN_OK) << c.Path;
    EXPECT_EQ(SimConsole(), "No files found in path " + c.Shown + "\n") << c.Path;
    ExpectWorkBuffersReturned();
  }
}

TEST_F(CommandTest, NoPathHashesTheProgramDirectory) {
  SimAddFile("PROGDIR:a.jpg", "a");
  EXPECT_EQ(Run({}), RETURN_OK);
  EXPECT_EQ(SimConsole(), ResultLine(Hex(ReferenceFold({ReferenceSha256("a")}))));
  // The name follows the colon directly, with no slash between them as there is after a directory
  // such as Work:d.
  EXPECT_EQ(SimCount("Lock PROGDIR:a.jpg"), 1);
}

// An empty file and an empty directory add no digest to the fold, but they do count as something
// found. The result is therefore the SHA-256 of no bytes, not "No files found", which an empty top
// directory gives.
TEST_F(CommandTest, OnlyEmptyEntriesGiveTheDigestOfTheEmptyMessage) {
  SimAddFile("Work:d/empty", "");
  SimAddDirectory("Work:d/nothing");
  EXPECT_EQ(Run({"Work:d"}), RETURN_OK);
  EXPECT_EQ(SimConsole(), ResultLine(Hex(ReferenceSha256(""))));
}

// Each fault returns RETURN_FAIL with an empty console, one line on the error output and its code
// as the secondary result. The path that is too long has 5 + 1019 = 1024 characters, one more than
// the longest taken.
TEST_F(CommandTest, Faults) {
  struct Case {
    const char* What;
    std::vector<std::string> Words;
    void (*Make)();
    int32_t Code;
    const char* Text;
  } cases[] = {
      {"too many arguments", {"a", "b"}, [] {}, ERROR_TOO_MANY_ARGS, "wrong number of arguments"},
      {"keyword without value",
       {"PATH"},
       [] {},
       ERROR_KEY_NEEDS_ARG,
       "value after keyword missing"},
      {"no parser record",
       {"Work:d"},
       [] { SimFail(SimOp::AllocDosObject, "", 1); },
       ERROR_NO_FREE_STORE,
       "not enough memory available"},
      {"no pool",
       {"Work:d"},
       [] { SimFail(SimOp::CreatePool); },
       ERROR_NO_FREE_STORE,
       "not enough memory available"},
      {"no root node",
       {"Work:d"},
       [] { SimFail(SimOp::AllocVecPooled, "", 1); },
       ERROR_NO_FREE_STORE,
       "not enough memory available"},
      {"no read buffer",
       {"Work:d"},
       [] { SimFailPoolSize(4194304); },
       ERROR_NO_FREE_STORE,
       "not enough memory available"},
      {"no listing control record",
       {"Work:d"},
       [] { SimFail(SimOp::AllocDosObject, "", 2); },
       ERROR_NO_FREE_STORE,
       "not enough memory available"},
      {"no tree digest block",
       {"Work:d"},
       // After two nodes with their names, the listing buffer and the file's two blocks.
       [] { SimFail(SimOp::AllocVecPooled, "", 8); },
       ERROR_NO_FREE_STORE,
       "not enough memory available"},
      {"PATH too long",
       {"Work:" + std::string(1019, 'p')},
       [] {},
       ERROR_LINE_TOO_LONG,
       "path or argument line too long"},
  };
  // The numbers given to SimFail follow the order in which a run allocates on this one-file tree.
  // For the tree digest, two nodes with their names make 4 blocks, the listing buffer the 5th and
  // the file's blocks the 6th and 7th, so the 8th fails. A change in the order or number of
  // allocations moves these numbers.
  for (const Case& c : cases) {
    SetUp();
    SimAddFile("Work:d/a", "a");
    c.Make();
    EXPECT_EQ(Run(c.Words), RETURN_FAIL) << c.What;
    EXPECT_EQ(SimConsole(), "") << c.What;
    EXPECT_EQ(SimErrorOutput(), std::string("grovesum: ") + c.Text + "\n") << c.What;
    EXPECT_EQ(SimSecondaryResult(), c.Code) << c.What;
    ExpectWorkBuffersReturned();
  }
}

// With V the writes are the lines for d, a, b and c, then the result. If write 3 fails, that is
// b's line, and c is never opened. If write 4 fails, that is c's own line, and c is still opened.
// Without V the result is write 1, so all files have been read by then.
TEST_F(CommandTest, OutputThatFailsIsTheFaultAndNothingMoreIsWritten) {
  struct Case {
    const char* What;
    std::vector<std::string> Words;
    int FailingWrite;
    std::string Console;  // what got through before the failure
    int LastFileRead;     // the walk stops before the entry after the failure
  } cases[] = {
      {"the result line", {"Work:d"}, 1, "", 1},
      {"the first progress line", {"Work:d", "V"}, 1, "", 0},
      {"a later progress line",
       {"Work:d", "V"},
       3,
       ProgressLine("Work:d") + ProgressLine("Work:d/a"),
       0},
      {"the result after progress lines",
       {"Work:d", "V"},
       4,
       ProgressLine("Work:d") + ProgressLine("Work:d/a") + ProgressLine("Work:d/b"),
       1},
  };
  for (const Case& c : cases) {
    SetUp();
    SimAddFile("Work:d/a", "a");
    SimAddFile("Work:d/b", "b");
    SimAddFile("Work:d/c", "c");
    SimFail(SimOp::Write, "", c.FailingWrite);
    EXPECT_EQ(Run(c.Words), RETURN_FAIL) << c.What;
    EXPECT_EQ(SimConsole(), c.Console) << c.What;
    EXPECT_EQ(SimErrorOutput(), "grovesum: output could not be written\n") << c.What;
    EXPECT_EQ(SimSecondaryResult(), ERROR_OUTPUT_FAILED) << c.What;
    EXPECT_EQ(SimCount("Open Work:d/c"), c.LastFileRead) << c.What;
    ExpectWorkBuffersReturned();
  }
}

// The line after "?": how each way its reading ends becomes the run's end,
// and nothing is locked or listed unless a line was read.
TEST_F(CommandTest, TheLineAfterTheQuestionMark) {
  const std::string prompt = "PATH,V=VERBOSE/S: ";
  struct Case {
    const char* What;
    std::string Input;
    void (*Make)();
    int Result;
    std::string Console;
    std::string Errors;
    // Whether the run got as far as locking something and creating its pool.
    bool Walked;
  } cases[] = {
      {"a line", "Work:d\n", [] {}, RETURN_OK,
       prompt + ResultLine(Hex(ReferenceFold({ReferenceSha256("a")}))), "", true},
      {"Ctrl-C while the line is typed", "Work:d\n", [] { SimBreakAtCheck(3); }, RETURN_OK,
       prompt + ResultLine("Aborted"), "", false},
      {"Ctrl-C before the first character", "", [] { SimBreakAtCheck(1); }, RETURN_OK,
       prompt + ResultLine("Aborted"), "", false},
      {"the end of the input first", "", [] {}, RETURN_FAIL, prompt,
       "grovesum: input ended before the argument line\n", false},
      {"the prompt cannot be written", "Work:d\n", [] { SimFail(SimOp::Write, "", 1); },
       RETURN_FAIL, "", "grovesum: output could not be written\n", false},
      {"Aborted cannot be written", "Work:d\n",
       [] {
         // The prompt is write 1, so "Aborted" is write 2, and its failure turns a break that
         // would return RETURN_OK into a fault.
         SimBreakAtCheck(2);
         SimFail(SimOp::Write, "", 2);
       },
       RETURN_FAIL, prompt, "grovesum: output could not be written\n", false},
      {"the result cannot be written", "Work:d\n", [] { SimFail(SimOp::Write, "", 2); },
       RETURN_FAIL, prompt, "grovesum: output could not be written\n", true},
      {"GROVESUM_JOBS that cannot be taken", "Work:d\n", [] { SimSetVar("GROVESUM_JOBS", "0"); },
       RETURN_FAIL, "", "grovesum: GROVESUM_JOBS must be a whole number from 1 to 64\n", false},
  };
  for (const Case& c : cases) {
    SetUp();
    SimAddFile("Work:d/a", "a");
    SimSetInputLine(c.Input);
    c.Make();
    EXPECT_EQ(Run({"?"}), c.Result) << c.What;
    EXPECT_EQ(SimConsole(), c.Console) << c.What;
    EXPECT_EQ(SimErrorOutput(), c.Errors) << c.What;
    EXPECT_EQ(SimCount("Lock ") > 0, c.Walked) << c.What;
    EXPECT_EQ(SimCount("CreatePool") > 0, c.Walked) << c.What;
    // Without the prompt no byte of the input is taken.
    if (c.Console.rfind(prompt, 0) != 0) {
      // A bad GROVESUM_JOBS is refused before the arguments are read, so that case, like the
      // prompt that fails, must leave the input as it was.
      EXPECT_EQ(SimInputLeft(), c.Input) << c.What;
    }
    ExpectWorkBuffersReturned();
  }
}

// Output that failed before the run began stays the run's fault: every
// later line that is not written records it again.
TEST_F(CommandTest, OutputThatFailedBeforeTheRunIsStillItsFault) {
  SimAddFile("Work:d/a", "a");
  SimFail(SimOp::Write, "", 1);
  EXPECT_EQ(Printf("before the run"), -1);
  // There is no SetUp between these runs: the one failed write has to stay in force through all
  // three, which would otherwise end with a digest, with progress lines and a digest, and with "No
  // files found". The error output gathers their three reports.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"Work:d"}, {"Work:d", "V"}, {"Work:missing"}}) {
    SimClearLog();
    EXPECT_EQ(Run(words), RETURN_FAIL) << words[0];
    EXPECT_EQ(SimConsole(), "") << words[0];
    EXPECT_EQ(SimSecondaryResult(), ERROR_OUTPUT_FAILED) << words[0];
    ExpectWorkBuffersReturned();
  }
  EXPECT_EQ(SimErrorOutput(), Repeat3("grovesum: output could not be written\n"));
}

// A terminal throws away output still queued when Ctrl-C comes and echoes
// the key where its cursor is: on one, the result line, "Aborted" or a
// digest that the break came too late for, is written on a row blanked
// first; to a file or a pipe the bytes are as ever.
TEST_F(CommandTest, OnATerminalTheResultIsWrittenOnABlankedRow) {
  // The blanks number one fewer than the columns and at most 255: 60 columns give 59, 400 give
  // 255. With 0 columns nothing comes before the result line.
  struct Case {
    int32_t Columns;
    std::string Before;
  } cases[] = {{0, ""},
               {60, "\r" + std::string(59, ' ') + "\r"},
               {400, "\r" + std::string(255, ' ') + "\r"}};
  for (const Case& c : cases) {
    SetUp();
    SimAddFile("Work:d/a", "a");
    SimSetConsoleColumns(c.Columns);
    SimBreakAtCheck(1);
    EXPECT_EQ(Run({"Work:d"}), RETURN_OK) << c.Columns;
    EXPECT_EQ(SimConsole(), c.Before + ResultLine("Aborted")) << c.Columns;

    // The same row is blanked for a digest when no break came at all.
    SetUp();
    SimAddFile("Work:d/a", "a");
    SimSetConsoleColumns(c.Columns);
    EXPECT_EQ(Run({"Work:d"}), RETURN_OK) << c.Columns;
    EXPECT_EQ(SimConsole(), c.Before + ResultLine(Hex(ReferenceFold({ReferenceSha256("a")}))))
        << c.Columns;
  }
}

TEST_F(CommandTest, ABreakDuringAWriteEndsWithWholeLinesThenAborted) {
  SimAddFile("Work:d/a", "a");
  SimAddFile("Work:d/b", "b");
  // Write 2 is a's progress line. It still comes out whole, and the break takes effect after it,
  // before b is opened.
  SimFail(SimOp::WriteInterrupted, "", 2);
  EXPECT_EQ(Run({"Work:d", "V"}), RETURN_OK);
  EXPECT_EQ(SimConsole(),
            ProgressLine("Work:d") + ProgressLine("Work:d/a") + ResultLine("Aborted"));
  EXPECT_EQ(SimErrorOutput(), "");
  EXPECT_EQ(SimCount("Open Work:d/b"), 0);
}

TEST_F(CommandTest, ThePlatformsOwnMemoryRunningOutIsAFault) {
  for (const char* path : {"Work:d", "Work:d/sub", "Work:d/a"}) {
    SetUp();
    SimAddFile("Work:d/a", "a");
    SimAddFile("Work:d/sub/b", "b");
    SimFail(SimOp::PlatformAlloc, path, 1);
    EXPECT_EQ(Run({"Work:d"}), RETURN_FAIL) << path;
    EXPECT_EQ(SimConsole(), "") << path;
    EXPECT_EQ(SimErrorOutput(), "grovesum: not enough memory available\n") << path;
    // Shows that the planned failure was really reached; the paths cover the top directory, a
    // subdirectory and a file.
    EXPECT_EQ(SimFaultsFired(), 1) << path;
    ExpectWorkBuffersReturned();
  }
}

TEST_F(CommandTest, NothingOutsideTheTreeIsReadThroughALinkMadeDuringTheWalk) {
  // While a is read, the directory b listed after it, and the directory
  // holding c, are replaced by links to a directory outside the tree.
  SimAddFile("Work:d/a", "a");
  SimAddFile("Work:d/b/x", "inside b");
  SimAddFile("Work:d/m/n/gate", "gate");
  SimAddFile("Work:d/m/n/z", "inside n");
  SimAddFile("Work:outside/x", "outside");
  SimAddFile("Work:outside/z", "outside");
  // By the time a is opened, d has been listed with b as a directory, so the walk comes to b with
  // a type that is no longer true.
  SimOnCall("Open Work:d/a", [] {
    SimRemove("Work:d/b");
    SimAddLink("Work:d/b", "Work:outside");
  });
  // Moves n away while the walk is inside it and puts the link at its old path, so going by path
  // would now lead to Work:outside/z. The contents differ, so the digest tells which z was read.
  SimOnCall("Open Work:d/m/n/gate", [] {
    SimMove("Work:d/m/n", "Work:elsewhere/n");
    SimAddLink("Work:d/m/n", "Work:outside");
  });
  ASSERT_EQ(Run({"Work:d"}), RETURN_OK);
  // b was listed as a directory and is a link now: it adds nothing; n was
  // held, so its own z is read.
  Bytes expected = ReferenceFold(
      {ReferenceSha256("a"),
       ReferenceFold({ReferenceFold({ReferenceSha256("gate"), ReferenceSha256("inside n")})})});
  EXPECT_EQ(SimConsole(), ResultLine(Hex(expected)));
  EXPECT_EQ(SimCount("Open Work:d/b"), 0);
}

// What is taken first is given back last: the library opened at the start closes at the end, with
// the parser record, the parsed arguments and the pool released inside that.
TEST_F(CommandTest, ReleasesComeInReverseOrder) {
  SimAddFile("Work:d/a", "a");
  ASSERT_EQ(Run({"Work:d"}), RETURN_OK);
  Log log = SimCallLog();
  Log head(log.begin(), log.begin() + 4);
  EXPECT_EQ(head, (Log{"OpenLibrary", "GetVar GROVESUM_JOBS", "AllocDosObject 5", "ReadArgs"}));
  Log tail(log.end() - 4, log.end());
  EXPECT_EQ(tail, (Log{"DeletePool", "FreeArgs", "FreeDosObject 5", "CloseLibrary"}));

  // When ReadArgs fails there is nothing for FreeArgs to release and no pool yet. The record is
  // freed before the fault is printed, and the secondary result is set just before the library
  // closes.
  SetUp();
  ASSERT_EQ(Run({"a", "b"}), RETURN_FAIL);
  EXPECT_EQ(SimCallLog(),
            (Log{"OpenLibrary", "GetVar GROVESUM_JOBS", "AllocDosObject 5", "ReadArgs",
                 "FreeDosObject 5", "PrintFault 118", "SetIoErr 118", "CloseLibrary"}));
}

// The log holds the failed OpenLibrary alone: no CloseLibrary follows, and no message is tried.
TEST_F(CommandTest, NoDosLibraryReturnsFailSilently) {
  SimFail(SimOp::OpenLibrary);
  EXPECT_EQ(Run({"Work:d"}), RETURN_FAIL);
  EXPECT_EQ(SimCallLog(), Log{"OpenLibrary"});
  EXPECT_EQ(SimErrorOutput(), "");
}

TEST_F(CommandTest, LongestPathThatFitsIsTaken) {
  // 5 + 1018 characters. The message shows the path in full, not cut or padded to the 76 columns
  // of a result line.
  std::string top = "Work:" + std::string(1018, 'p');  // 1023 characters
  SimAddDirectory(top);
  EXPECT_EQ(Run({top}), RETURN_OK);
  EXPECT_EQ(SimConsole(), "No files found in path " + top + "\n");
}

}  // namespace

class PlainOptionsTest : public CommandTest {
 protected:
  int RunPlain(const std::vector<std::string>& words) {
    SimSetCommandLine(words);
    std::vector<const char*> pointers;
    for (const std::string& word : words) pointers.push_back(word.c_str());
    return GrovesumPlainForm(static_cast<int>(pointers.size()), pointers.data());
  }
};

TEST_F(PlainOptionsTest, TheRulesLeaveOutWhatTheyNameAndTheRestIsTheTemplates) {
  struct Case {
    const char* What;
    std::vector<std::string> Words;
  };
  const Case cases[] = {
      {"patterns", {"--exclude", "*.o", "--exclude=build/", "Work:T"}},
      {"a file, then a pattern over it",
       {"--exclude", "!keep.o", "--exclude-from", "Work:rules", "Work:T"}},
      {"-- before the template's words", {"--exclude-from=Work:rules", "--", "Work:T"}},
      {"the template's keyword after the options",
       {"--exclude-from=Work:rules", "-x", "PATH", "Work:T"}},
  };
  for (const Case& c : cases) {
    SimReset();
    SimAddFile("Work:rules", "# made by hand\r\n*.o\n\nbuild/\n");
    SimAddFile("Work:T/a.c", "a");
    SimAddFile("Work:T/keep.o", "k");
    SimAddFile("Work:T/x.o", "x");
    SimAddFile("Work:T/build/b.c", "b");
    SimAddFile("Work:T/sub/build", "a file, which build/ does not name");
    SimAddFile("Work:K/a.c", "a");
    SimAddFile("Work:K/sub/build", "a file, which build/ does not name");
    bool keepsKeep = c.Words[1] == "!keep.o";
    if (keepsKeep) SimAddFile("Work:K/keep.o", "k");
    ASSERT_EQ(RunPlain(c.Words), RETURN_OK) << c.What;
    std::string leftOut = SimConsole();
    EXPECT_EQ(leftOut.size(), 78u) << c.What;
    EXPECT_EQ(SimCount("Lock Work:T/build"), 0) << c.What << ": a directory left out is reached";
    ASSERT_EQ(Run({"Work:K"}), RETURN_OK);
    EXPECT_EQ(SimConsole(), leftOut + leftOut) << c.What;
  }
}

TEST_F(PlainOptionsTest, WhatCannotBeTakenIsNamedBeforeAnythingIsReached) {
  struct Case {
    const char* What;
    std::vector<std::string> Words;
    std::string Report;
  };
  const Case cases[] = {
      {"a missing file",
       {"--exclude-from", "Work:none", "Work:T"},
       "grovesum: --exclude-from Work:none: object not found\n"},
      {"a refused line of a file",
       {"--exclude-from", "Work:bad", "Work:T"},
       "grovesum: --exclude-from Work:bad:2: a pattern that cannot match: an unterminated [\n"},
      {"a refused pattern",
       {"--exclude", "a[b", "Work:T"},
       "grovesum: --exclude a[b: a pattern that cannot match: an unterminated [\n"},
      {"a form's option",
       {"--exclude", "x", "--json", "Work:T"},
       "grovesum: --json: an option this form has no use for\n"},
  };
  for (const Case& c : cases) {
    SimReset();
    SimAddFile("Work:bad", "ok\n[x\n");
    SimAddFile("Work:T/a", "a");
    EXPECT_EQ(RunPlain(c.Words), RETURN_FAIL) << c.What;
    EXPECT_EQ(SimErrorOutput(), c.Report) << c.What;
    EXPECT_EQ(SimConsole(), "") << c.What;
    EXPECT_EQ(SimCount("Lock Work:T"), 0) << c.What;
    ExpectWorkBuffersReturned();
  }
}

// The plain command with -x: a mount point adds what an empty directory
// adds, and nothing below it is reached; without -x it is walked as ever.
TEST_F(PlainOptionsTest, OneFileSystemTakesNothingFromBelowAMountPoint) {
  auto build = [] {
    SimAddFile("Work:T/a", "a");
    SimMountAt("Work:T/m");
    SimAddFile("Work:T/m/b", "b");
    SimAddFile("Work:T/m/d/c", "c");
    SimAddFile("Work:T/z/c", "c");
    SimAddFile("Work:K/a", "a");
    SimAddDirectory("Work:K/m");
    SimAddFile("Work:K/z/c", "c");
  };
  std::string empty =
      ResultLine(Hex(ReferenceFold({ReferenceSha256("a"), ReferenceFold({ReferenceSha256("c")})})));
  std::string whole = ResultLine(Hex(
      ReferenceFold({ReferenceSha256("a"),
                     ReferenceFold({ReferenceSha256("b"), ReferenceFold({ReferenceSha256("c")})}),
                     ReferenceFold({ReferenceSha256("c")})})));
  for (const char* option : {"-x", "--one-file-system"}) {
    SimReset();
    build();
    ASSERT_EQ(RunPlain({option, "Work:T"}), RETURN_OK) << option;
    EXPECT_EQ(SimConsole(), empty) << option;
    EXPECT_EQ(SimErrorOutput(), "") << option;
    EXPECT_EQ(SimCount("Examine Work:T/m"), 1) << option;
    EXPECT_EQ(SimCount("ExAll Work:T/m"), 0) << option;
    EXPECT_EQ(SimCount("Lock Work:T/m/"), 0) << option;
    ExpectWorkBuffersReturned();
  }
  SimReset();
  build();
  ASSERT_EQ(Run({"Work:K"}), RETURN_OK);
  EXPECT_EQ(SimConsole(), empty);
  SimReset();
  build();
  ASSERT_EQ(Run({"Work:T"}), RETURN_OK);
  EXPECT_EQ(SimConsole(), whole);
}
