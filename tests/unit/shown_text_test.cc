#include "front/shown_text.h"

#include <gtest/gtest.h>

#include <string>

#include "front/char_width.h"
#include "front/command_entry.h"
#include "front/progress_line.h"
#include "platform/dos.h"
#include "platform/run_pool.h"
#include "platform/sim/sim_platform.h"

namespace {

TEST(CharWidth, TablesAreAscendingDisjointAndApart) {
  size_t zeroCount = 0, wideCount = 0;
  const CodeRange* zero = ZeroWidthRanges(&zeroCount);
  const CodeRange* wide = WideRanges(&wideCount);
  for (auto [ranges, count] : {std::pair{zero, zeroCount}, std::pair{wide, wideCount}}) {
    ASSERT_GT(count, 0u);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_LE(ranges[i].First, ranges[i].Last) << i;
      EXPECT_LE(ranges[i].Last, 0x10FFFFu) << i;
      // Ranges that touch would have been one.
      if (i > 0) {
        EXPECT_GT(ranges[i].First, ranges[i - 1].Last + 1) << i;
      }
      // Surrogates never decode, so no table needs them.
      EXPECT_TRUE(ranges[i].Last < 0xD800 || ranges[i].First > 0xDFFF) << i;
    }
  }
  for (size_t i = 0; i < zeroCount; ++i) {
    for (size_t j = 0; j < wideCount; ++j) {
      EXPECT_TRUE(zero[i].Last < wide[j].First || wide[j].Last < zero[i].First) << i << " " << j;
    }
  }
}

TEST(CharWidth, CharactersTakeTheColumnsTerminalsGiveThem) {
  struct Case {
    uint32_t Code;
    int Columns;
    const char* What;
  } cases[] = {
      {'a', 1, "ASCII"},
      {0xA0, 1, "no-break space"},
      {0xAD, 1, "soft hyphen, drawn"},
      {0xE9, 1, "e acute"},
      {0x2FF, 1, "last before the first combining mark"},
      {0x300, 0, "combining grave, first of its block"},
      {0x36F, 0, "last combining mark of the block"},
      {0x370, 1, "Greek, after it"},
      {0x410, 1, "Cyrillic, ambiguous in East Asia, one column here"},
      {0x600, 1, "Arabic number sign, a format character that is drawn"},
      {0x1100, 2, "Hangul leading consonant"},
      {0x1160, 0, "Hangul vowel that joins it"},
      {0x11FF, 0, "last joining jamo"},
      {0x200B, 0, "zero width space"},
      {0x200D, 0, "zero width joiner"},
      {0x202E, 0, "right-to-left override"},
      {0x2E80, 2, "CJK radical"},
      {0x3000, 2, "ideographic space, fullwidth"},
      {0x3099, 0, "combining kana voicing mark, in a wide block"},
      {0x3248, 2, "circled number on a black square"},
      {0x4DC0, 2, "Yijing hexagram"},
      {0x4E00, 2, "first CJK ideograph"},
      {0x9FFF, 2, "last of the block, unassigned but wide"},
      {0xAC00, 2, "Hangul syllable"},
      {0xD7A3, 2, "last Hangul syllable"},
      {0xD7B0, 0, "Hangul jamo extended, joining"},
      {0xFE0F, 1, "emoji presentation selector: its emoji takes two"},
      {0xFEFF, 0, "byte order mark"},
      {0xFF01, 2, "fullwidth exclamation mark"},
      {0xFF61, 1, "halfwidth ideographic full stop"},
      {0x1F1E6, 2, "regional indicator"},
      {0x1F600, 2, "emoji"},
      {0x1F3FB, 2, "skin tone modifier"},
      {0x20000, 2, "CJK extension B"},
      {0x2FFFD, 2, "end of plane 2"},
      {0x3FFFD, 2, "end of plane 3"},
      {0xE0001, 0, "language tag"},
      {0xE0100, 0, "variation selector 17"},
      {0x10FFFF, 1, "last code point"},
  };
  for (const Case& c : cases) EXPECT_EQ(CharColumns(c.Code), c.Columns) << c.What;
}

constexpr TextForm kUtf8Terminal = {true, true};
constexpr TextForm kUtf8File = {true, false};
constexpr TextForm kLatinTerminal = {false, true};

TEST(ShownText, SizesCountBytesAndColumnsAsShown) {
  struct Case {
    std::string Text;
    TextForm Form;
    size_t Bytes;
    int32_t Columns;
  } cases[] = {
      {"", kUtf8Terminal, 0, 0},
      {"abc", kUtf8Terminal, 3, 3},
      {"caf\xc3\xa9", kUtf8Terminal, 5, 4},
      {"caf\xc3\xa9", kUtf8File, 5, 5},
      {"caf\xc3\xa9", kLatinTerminal, 5, 5},
      {"\xe6\xbc\xa2\xe5\xad\x97", kUtf8Terminal, 6, 4},
      {"e\xcc\x81", kUtf8Terminal, 3, 1},
      {"\xc2\x9b", kUtf8Terminal, 1, 1},   // a C1 control: one '?'
      {"\xc2\x9b", kUtf8File, 2, 2},       // off a terminal, kept as it is
      {"\xc2\x9b", kLatinTerminal, 2, 2},  // an 8-bit letter and a C1 control
      {"\x1b[2J", kUtf8Terminal, 4, 4},
      {"\x1b[2J", kUtf8File, 4, 4},
      {"\xff\xfe", kUtf8Terminal, 2, 2},
      {"\xff\xfe", kUtf8File, 2, 2},
  };
  for (const Case& c : cases) {
    ShownSize size = MeasureShown(c.Text.c_str(), c.Form);
    EXPECT_EQ(size.Bytes, c.Bytes) << c.Text;
    EXPECT_EQ(size.Columns, c.Columns) << c.Text;
  }
}

TEST(ShownText, CopyStopsAtWholeCharactersOnATerminalAndAtBytesInAFile) {
  const std::string text =
      "a\xe6\xbc\xa2"
      "b\xc3\xa9"
      "c";  // a, U+6F22, b, U+00E9, c
  struct Case {
    TextForm Form;
    int32_t Columns;
    size_t Bytes;
    std::string Expected;
    int32_t ExpectedColumns;
  } cases[] = {
      {kUtf8Terminal, 2, 100, "a", 1},  // the wide character does not fit
      {kUtf8Terminal, 3, 100, "a\xe6\xbc\xa2", 3},
      {kUtf8Terminal, 100, 3, "a", 1},  // nor do its bytes
      {kUtf8Terminal, 100, 6,
       "a\xe6\xbc\xa2"
       "b",
       4},
      {kUtf8Terminal, 100, 7,
       "a\xe6\xbc\xa2"
       "b\xc3\xa9",
       5},
      {kUtf8Terminal, 100, 100, text, 6},
      {kUtf8Terminal, 0, 100, "", 0},
      {kUtf8File, 3, 100, "a\xe6\xbc", 3},  // a file's line is cut by bytes
      {kUtf8File, 100, 6,
       "a\xe6\xbc\xa2"
       "b\xc3",
       6},
  };
  for (const Case& c : cases) {
    char out[64];
    ShownSize size = CopyShown(out, text.c_str(), c.Columns, c.Bytes, c.Form);
    EXPECT_EQ(std::string(out, size.Bytes), c.Expected) << c.Columns << " " << c.Bytes;
    EXPECT_EQ(size.Columns, c.ExpectedColumns) << c.Columns << " " << c.Bytes;
  }
}

// As on a terminal; EveryByteAsEachConsoleShowsIt has the rest.
TEST(ShownText, InPlaceKeepsWhatIsSafeAndShrinksWhatIsNot) {
  struct Case {
    std::string Text;
    bool Utf8;
    std::string Expected;
  } cases[] = {
      {"Work:Photos", true, "Work:Photos"},
      {"/tmp/caf\xc3\xa9/\xe6\xbc\xa2", true, "/tmp/caf\xc3\xa9/\xe6\xbc\xa2"},
      {"/tmp/caf\xe9", false, "/tmp/caf\xe9"},
      {"/tmp/caf\xe9", true, "/tmp/caf?"},
      {"/tmp/\x1b]0;title\x07x", true, "/tmp/?]0;title?x"},
      {"/tmp/\xc2\x9b"
       "2J\xc2\x85",
       true, "/tmp/?2J?"},
      {"/tmp/\xc2\x9b", false, "/tmp/\xc2?"},
  };
  for (const Case& c : cases) {
    std::string text = c.Text;
    ShowInPlace(text.data(), {c.Utf8, true});
    EXPECT_EQ(std::string(text.c_str()), c.Expected) << c.Text;
  }
}

// What each console shows for each kind of byte of a name, in the progress
// line and in "No files found in path": the C0 controls and DEL are '?'
// everywhere; the C1 controls (the bytes 0x80 to 0x9F of an 8-bit set,
// U+0080 to U+009F in UTF-8) and bytes that are no UTF-8 are '?' only on a
// terminal, and off one every byte of them stays as it is, in either set.
TEST(ShownText, EveryByteAsEachConsoleShowsIt) {
  struct Case {
    std::string Bytes;
    // 8-bit file, 8-bit terminal, UTF-8 file, UTF-8 terminal
    std::string Shown[4];
  } cases[] = {
      {"\x01", {"?", "?", "?", "?"}},
      {"\t", {"?", "?", "?", "?"}},
      {"\n", {"?", "?", "?", "?"}},
      {"\r", {"?", "?", "?", "?"}},
      {"\x1b", {"?", "?", "?", "?"}},
      {"\x1f", {"?", "?", "?", "?"}},
      {" ", {" ", " ", " ", " "}},
      {"~", {"~", "~", "~", "~"}},
      {"\x7f", {"?", "?", "?", "?"}},
      {"\x80", {"\x80", "?", "\x80", "?"}},
      {"\x85", {"\x85", "?", "\x85", "?"}},
      {"\x9b", {"\x9b", "?", "\x9b", "?"}},
      {"\x9f", {"\x9f", "?", "\x9f", "?"}},
      {"\xa0", {"\xa0", "\xa0", "\xa0", "?"}},
      {"\xe9", {"\xe9", "\xe9", "\xe9", "?"}},
      {"\xff", {"\xff", "\xff", "\xff", "?"}},
      // U+0080 and U+009F, C1 controls in UTF-8; in an 8-bit set a letter
      // and a C1 control.
      {"\xc2\x80", {"\xc2\x80", "\xc2?", "\xc2\x80", "?"}},
      {"\xc2\x9f", {"\xc2\x9f", "\xc2?", "\xc2\x9f", "?"}},
      {"\xc2\xa0", {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"}},  // no-break space
      {"\xc3\xa9", {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9"}},  // e acute
      // Cyrillic Pe and the euro sign: continuation bytes in 0x80 to 0x9F.
      {"\xd0\x9f", {"\xd0\x9f", "\xd0?", "\xd0\x9f", "\xd0\x9f"}},
      {"\xe2\x82\xac", {"\xe2\x82\xac", "\xe2?\xac", "\xe2\x82\xac", "\xe2\x82\xac"}},
      {"\xc0\xaf", {"\xc0\xaf", "\xc0\xaf", "\xc0\xaf", "??"}},                // an overlong '/'
      {"\xed\xa0\x80", {"\xed\xa0\x80", "\xed\xa0?", "\xed\xa0\x80", "???"}},  // a surrogate
      {"\xe2\x82", {"\xe2\x82", "\xe2?", "\xe2\x82", "??"}},  // a sequence cut short
  };
  const char* kConsoles[] = {"8-bit file", "8-bit terminal", "UTF-8 file", "UTF-8 terminal"};
  for (const Case& c : cases) {
    for (int console = 0; console < 4; ++console) {
      bool utf8 = console >= 2;
      int32_t columns = console % 2 == 1 ? 80 : 0;
      std::string what = std::string(kConsoles[console]) + ", bytes " + c.Bytes;

      SimReset();
      SimSetConsoleUtf8(utf8);
      SimSetConsoleColumns(columns);
      RunPool = CreatePool(MEMF_PUBLIC | MEMF_CLEAR, 32768, 32768);
      ShowProgressLine(("W:p" + c.Bytes + "q").c_str());
      DeletePool(RunPool);
      RunPool = nullptr;
      std::string line = SimConsole();
      // A terminal's line begins at the row's start.
      if (columns != 0) {
        ASSERT_EQ(line.rfind("\r", 0), 0u) << what;
        line.erase(0, 1);
      }
      ASSERT_EQ(line.rfind("Hashing W:p", 0), 0u) << what;
      size_t end = line.rfind('q');
      ASSERT_NE(end, std::string::npos) << what;
      EXPECT_EQ(line.substr(11, end - 11), c.Shown[console]) << what;
      if (columns == 0) {
        EXPECT_EQ(line.size(), 85u) << what;
      }

      SimReset();
      SimSetConsoleUtf8(utf8);
      SimSetConsoleColumns(columns);
      SimAddDirectory("W:");
      SimSetCommandLine({"W:n" + c.Bytes + "q"});
      EXPECT_EQ(GrovesumMain(), RETURN_OK) << what;
      EXPECT_EQ(SimConsole(), "No files found in path W:n" + c.Shown[console] + "q\n") << what;
    }
  }
}

}  // namespace
