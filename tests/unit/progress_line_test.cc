#include "front/progress_line.h"

#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/pool_fixture.h"

namespace {

using ProgressLineTest = PoolTest;

constexpr ConsoleShape kFile = {0, false};
constexpr ConsoleShape kUtf8File = {0, true};

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kE = "\xc3\xa9";        // U+00E9, one column
const std::string kAcute = "\xcc\x81";    // U+0301, combining
const std::string kKan = "\xe6\xbc\xa2";  // U+6F22, two columns
const std::string kJi = "\xe5\xad\x97";   // U+5B57, two columns
const std::string kCsi = "\xc2\x9b";      // U+009B, a C1 control
const std::string kNbsp = "\xc2\xa0";     // U+00A0, printable

// Columns of a line as a terminal draws it, for the few characters these
// tests use: the test's own count, not the system's table. Anything else
// (a control character above all) fails the test.
int TerminalColumns(const std::string& text) {
  int columns = 0;
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0x20 && lead < 0x7F) {
      ++columns, ++i;
    } else if (text.compare(i, 2, kE) == 0 || text.compare(i, 2, kNbsp) == 0) {
      ++columns, i += 2;
    } else if (text.compare(i, 2, kAcute) == 0) {
      i += 2;
    } else if (text.compare(i, 3, kKan) == 0 || text.compare(i, 3, kJi) == 0) {
      columns += 2, i += 3;
    } else {
      ADD_FAILURE() << "byte " << static_cast<int>(lead) << " at " << i << " of " << text;
      ++i;
    }
  }
  return columns;
}

TEST_F(ProgressLineTest, DisplayNames) {
  const std::string name63(63, 'n');
  const std::string name64(64, 'n');
  struct Case {
    std::string Path;
    std::string Expected;
  } cases[] = {
      {"Work:Photos/a.jpg", "Work:Photos/a.jpg"},
      {"PROGDIR:", "PROGDIR:"},
      {"Work:Archive/Projects-Old/Customer-Reports/Quarterly-Summary/Q3.txt",
       "Work:Archive/Projects-Old/Customer-Reports/Quarterly-Summary/Q3.txt"},
      {"Work:Archive/Projects-Older/Customer-Report/Quarterly-Summary/Q3.txt",
       "Work:Archive/Projects-Older/Customer-Report/Quarterly-Summ.../Q3.txt"},
      {"Work:Projects/Archive/Old/Customers/Northern/Reporting/Quarterly/Third/Drafts/summary.txt",
       "Work:Projects/Archive/Old/Customers/Northern/Reportin.../summary.txt"},
      {"Work:Projects/Archive/Old/Customers/Northern/Reporting/Quarterly/Third/Drafts/",
       "Work:Projects/Archive/Old/Customers/Northern/Reporting/Quarterly"},
      {"Work:Data/" + name63, "W.../" + name63},
      {"Work:Data/" + name64, "<filename to long>"},
      {std::string(70, 'p'), "<filename to long>"},
      {"Work:dir/" + std::string(58, 'x') + "/a:b", "Work:dir/" + std::string(52, 'x') + ".../a:b"},
  };
  for (const Case& c : cases) {
    const char* shown = ShortenName(c.Path.c_str(), kProgressPrefixWidth, kFile);
    EXPECT_EQ(shown, c.Expected) << c.Path;
    PoolFree(const_cast<char*>(shown));
  }
}

TEST_F(ProgressLineTest, EveryLongPathWithAFilePartGivesSixtyEightCharacters) {
  for (size_t length = 68; length < 300; length += 7) {
    for (size_t filePart = 1; filePart <= 63; filePart += 9) {
      std::string path =
          "V:" + std::string(length - filePart - 3, 'd') + "/" + std::string(filePart, 'f');
      const char* shown = ShortenName(path.c_str(), kProgressPrefixWidth, kFile);
      EXPECT_EQ(std::string(shown).size(), 68u) << path;
      EXPECT_EQ(std::string(shown).substr(68 - filePart - 4, 4), ".../") << path;
      PoolFree(const_cast<char*>(shown));
    }
  }
}

TEST_F(ProgressLineTest, NoMemoryShowsErrAndNothingIsReturned) {
  struct Case {
    int32_t Columns;
    size_t BlockSize;
    std::string Line;
  } cases[] = {
      {0, kDisplayNameSize, "Hashing *ERR*" + std::string(71, ' ') + "\r"},
      {60, kTerminalNameSize, "\rHashing *ERR*" + std::string(44, ' ') + "\r"},
  };
  for (const Case& c : cases) {
    Restart();
    SimSetConsoleColumns(c.Columns);
    SimFailPoolSize(c.BlockSize);
    ShowProgressLine("Work:a");
    EXPECT_EQ(SimConsole(), c.Line) << c.Columns;
    EXPECT_EQ(SimCount("FreeVecPooled"), 0) << c.Columns;
    EXPECT_EQ(RunFault(), 0) << c.Columns;  // a display name changes no digest
  }
}

TEST_F(ProgressLineTest, LineIsEightyFiveBytesAndTheBlockGoesBack) {
  ShowProgressLine("Work:Photos/a.jpg");
  std::string expected = "Hashing Work:Photos/a.jpg" + std::string(76 - 17, ' ') + "\r";
  EXPECT_EQ(SimConsole(), expected);
  EXPECT_EQ(SimConsole().size(), 85u);
  EXPECT_EQ(SimCount("FreeVecPooled 76"), 1);
  EXPECT_EQ(SimHeldNow().PoolBlocks, 0);
}

// Control characters of every kind, and bytes that are no UTF-8, in names
// short enough to be shown whole: on a terminal each is one '?'; off one
// only the C0 controls and DEL are, and every other byte stays.
TEST_F(ProgressLineTest, NamesNeverCarryControlCharacters) {
  struct Case {
    std::string Path;
    bool Utf8;
    std::string OnATerminal;
    std::string OffATerminal;
  } cases[] = {
      {"W:\x1b[2J\x1b[H" + std::string(8, 'f') + "\x1b[8m", false, "W:?[2J?[Hffffffff?[8m",
       "W:?[2J?[Hffffffff?[8m"},
      {"W:bell\x07/cr\rlf\n\x7f", false, "W:bell?/cr?lf??", "W:bell?/cr?lf??"},
      {"W:\x01\x1f tab\t", true, "W:?? tab?", "W:?? tab?"},
      {"W:c1\x85\x9b-latin\xe9\xa0", false,
       "W:c1?"
       "?-latin\xe9\xa0",
       "W:c1\x85\x9b-latin\xe9\xa0"},
      {"W:c1" + kCsi + "2J", true, "W:c1?2J", "W:c1" + kCsi + "2J"},
      {"W:" + kE + kNbsp + kKan, true, "W:" + kE + kNbsp + kKan, "W:" + kE + kNbsp + kKan},
      {"W:\xff\xfe", true, "W:??", "W:\xff\xfe"},
      {"W:lone\x80", true, "W:lone?", "W:lone\x80"},
      {"W:cut\xe2\x82.", true, "W:cut??.", "W:cut\xe2\x82."},  // a sequence that stops short
      {"W:long\xc0\xaf", true, "W:long??", "W:long\xc0\xaf"},  // an overlong '/'
      {"W:half\xed\xa0\x80", true, "W:half???", "W:half\xed\xa0\x80"},  // a surrogate
      {"W:past\xf4\x90\x80\x80", true, "W:past????", "W:past\xf4\x90\x80\x80"},
      {"W:" + kE, false, "W:" + kE, "W:" + kE},  // in an 8-bit set these are two letters
  };
  for (int32_t columns : {0, 80}) {
    for (const Case& c : cases) {
      const char* shown = ShortenName(c.Path.c_str(), kProgressPrefixWidth, {columns, c.Utf8});
      EXPECT_EQ(shown, columns != 0 ? c.OnATerminal : c.OffATerminal)
          << c.Path << " at " << columns;
      PoolFree(const_cast<char*>(shown));
    }
  }
}

// Terminal widths and names that take more or fewer columns than bytes: the
// cut keeps the beginning and the file part as off a terminal, counted in
// columns, and never falls inside a character.
TEST_F(ProgressLineTest, TerminalNamesAreCountedInColumns) {
  const std::string letters = Repeat(kE, 46);  // 46 columns, 92 bytes
  const std::string marks = Repeat("e" + kAcute, 60);
  struct Case {
    ConsoleShape Console;
    std::string Path;
    std::string Expected;
  } cases[] = {
      // Two-byte letters fit as columns, not as bytes.
      {{82, true}, "Work:Data/" + letters, "Work:Data/" + letters},
      {kUtf8File, "Work:Data/" + letters, "<filename to long>"},
      {{62, true}, "Work:Data/" + letters, "W.../" + letters},
      // Double width: 54 columns are left for the beginning, which holds 53.
      {{82, true},
       "Work:" + Repeat(kKan, 30) + "/" + Repeat(kJi, 5),
       "Work:" + Repeat(kKan, 24) + ".../" + Repeat(kJi, 5)},
      {{62, true},
       "Work:" + Repeat(kKan, 30) + "/" + Repeat(kJi, 5),
       "Work:" + Repeat(kKan, 16) + ".../" + Repeat(kJi, 5)},
      // Combining marks take no column.
      {{82, true}, "Work:d/" + marks, "Work:d/" + marks},
      {kUtf8File, "Work:d/" + marks, "<filename to long>"},
      // 200 marks take no column but fill the block: cut by its bytes.
      {{82, true}, "Work:" + Repeat(kAcute, 200) + "/f", "Work:" + Repeat(kAcute, 146) + ".../f"},
      {{82, true}, "Work:a" + Repeat(kAcute, 200), "<filename to long>"},
      // Narrow terminals: the line has the width less three.
      {{22, false}, "Work:Photos/a.jpg", "Wo.../a.jpg"},
      {{19, false}, "Work:Photos/a.jpg", "<filenam"},
      {{12, false}, "Work:a", "<"},
      // From 87 columns on, the same as off a terminal.
      {{87, false},
       "Work:Archive/Projects-Older/Customer-Report/Quarterly-Summary/Q3.txt",
       "Work:Archive/Projects-Older/Customer-Report/Quarterly-Summ.../Q3.txt"},
      {{86, false},
       "Work:Archive/Projects-Older/Customer-Report/Quarterly-Summary/Q3.txt",
       "Work:Archive/Projects-Older/Customer-Report/Quarterly-Summ.../Q3.txt"},
      {{78, false},
       "Work:Archive/Projects-Older/Customer-Report/Quarterly-Summary/Q3.txt",
       "Work:Archive/Projects-Older/Customer-Report/Quarterly-Sum.../Q3.txt"},
      // An 8-bit terminal: a column a byte.
      {{62, false}, "Work:" + Repeat("\xe9", 60), "<filename to long>"},
      {{62, false}, "Work:d/" + Repeat("\xe9", 45), "Wo.../" + Repeat("\xe9", 45)},
  };
  for (const Case& c : cases) {
    const char* shown = ShortenName(c.Path.c_str(), kProgressPrefixWidth, c.Console);
    EXPECT_EQ(shown, c.Expected) << c.Path << " at " << c.Console.Columns;
    PoolFree(const_cast<char*>(shown));
  }
}

// Every line on a terminal is as wide as every other of that width, so that
// it covers the one before, and leaves the last three columns free, so that
// neither it nor the terminal's echo of Ctrl-C after a part of it ever
// wraps; each begins at the row's start and is ended by a carriage return.
TEST_F(ProgressLineTest, TerminalLinesFillTheWidthLessThree) {
  const std::vector<std::string> paths = {
      "Work:a",
      "Work:Projects/Archive/Old/Customers/Northern/Reporting/Quarterly/Third/Drafts/summary.txt",
      "Work:Data/" + Repeat(kE, 46),
      "Work:" + Repeat(kKan, 30) + "/" + Repeat(kJi, 5),
      "Work:" + Repeat(kKan, 40),
      "Work:d/" + Repeat("e" + kAcute, 60),
      "Work:\x1b[2J\x1b[H" + std::string(64, 'f') + "\x1b[8m/\a\r\n" + kCsi + "\xff",
      std::string(300, 'p'),
  };
  for (int32_t columns : {12, 13, 20, 59, 60, 61, 76, 77, 79, 80, 84, 86, 87, 88, 120, 300}) {
    size_t expected = static_cast<size_t>(columns - 3 < 84 ? columns - 3 : 84);
    for (const std::string& path : paths) {
      Restart();
      SimSetConsoleColumns(columns);
      SimSetConsoleUtf8(true);
      ShowProgressLine(path.c_str());
      std::string line = SimConsole();
      ASSERT_FALSE(line.empty()) << path << " at " << columns;
      EXPECT_EQ(line.back(), '\r') << path << " at " << columns;
      line.pop_back();
      ASSERT_EQ(line.front(), '\r') << path << " at " << columns;
      line.erase(0, 1);
      EXPECT_EQ(line.rfind("Hashing ", 0), 0u) << line;
      EXPECT_EQ(static_cast<size_t>(TerminalColumns(line)), expected) << line << " at " << columns;
      EXPECT_EQ(SimHeldNow().PoolBlocks, 0);
    }
  }
}

TEST_F(ProgressLineTest, TooNarrowATerminalShowsNoLine) {
  for (int32_t columns : {1, 8, 9, 10, 11}) {
    Restart();
    SimSetConsoleColumns(columns);
    ShowProgressLine("Work:a");
    EXPECT_EQ(SimConsole(), "") << columns;
    EXPECT_EQ(SimHeldNow().PoolBlocks, 0) << columns;
  }
}

// The width is asked for each line: a window resized between two lines
// gets the second fitted to its new width.
TEST_F(ProgressLineTest, EachLineFollowsTheWidthOfItsMoment) {
  SimSetConsoleUtf8(true);
  SimSetConsoleColumns(80);
  ShowProgressLine("Work:a");
  SimSetConsoleColumns(60);
  ShowProgressLine("Work:b");
  SimSetConsoleColumns(0);
  ShowProgressLine("Work:c");
  EXPECT_EQ(SimConsole(), "\rHashing Work:a" + std::string(63, ' ') + "\r" + "\rHashing Work:b" +
                              std::string(43, ' ') + "\r" + "Hashing Work:c" +
                              std::string(70, ' ') + "\r");
  EXPECT_EQ(SimCount("FreeVecPooled " + std::to_string(kTerminalNameSize)), 2);
  EXPECT_EQ(SimCount("FreeVecPooled 76"), 1);
}

// Off a terminal a line is 85 bytes whatever its name holds and whichever
// the character set; what would break the line apart is '?', and a C1
// control stays as it is.
TEST_F(ProgressLineTest, FileLinesAreEightyFiveBytesWhateverTheName) {
  const std::vector<std::string> paths = {"Work:" + Repeat(kKan, 40),
                                          "Work:d/" + Repeat(kE, 40),
                                          "Work:" + Repeat(kKan, 30) + "/f",
                                          "Work:\x1b[2J/" + kCsi + "\xff\a\r\n",
                                          "Work:" + Repeat(kCsi, 60) + "/" + Repeat(kCsi, 30),
                                          "Work:d/" + Repeat("e" + kAcute, 60)};
  for (bool utf8 : {false, true}) {
    for (const std::string& path : paths) {
      Restart();
      SimSetConsoleUtf8(utf8);
      ShowProgressLine(path.c_str());
      std::string line = SimConsole();
      EXPECT_EQ(line.size(), 85u) << path;
      EXPECT_EQ(line.find_first_of("\x1b\a\n\x7f"), std::string::npos) << path;
      EXPECT_EQ(line.find('\r'), 84u) << path;
      if (path.find(kCsi) != std::string::npos) {
        EXPECT_NE(line.find(kCsi), std::string::npos) << path;
      }
    }
  }
}

}  // namespace
