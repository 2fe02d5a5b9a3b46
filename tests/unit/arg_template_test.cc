/*
 * Checks the argument parser at three depths: ParseArgs on words already split, SplitArgLine and
 * ReadArgLine on raw text, and ReadArgs as a whole, where the command line "?" brings up the
 * template and one typed line is parsed instead. In kTemplate slot 0 receives a string pointer and
 * slot 1 a switch. The simulated platform holds the command line, the input and a planned break or
 * failure, so these are set after its reset and before ReadArgs is called.
 */
#include "platform/common/arg_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/sim/sim_platform.h"

namespace {

constexpr char kTemplate[] = "PATH,V=VERBOSE/S";

struct Parsed {
  int32_t Code;
  std::string Path;  // "<none>" when slot 0 stayed null
  intptr_t Verbose;
};

Parsed Parse(const std::vector<std::string>& words) {
  SimReset();
  std::vector<const char*> pointers;
  for (const auto& w : words) pointers.push_back(w.c_str());
  static RDArgs rdargs;
  intptr_t array[2] = {0, 0};
  int32_t code =
      ParseArgs(kTemplate, array, &rdargs, pointers.data(), pointers.size(), [] { return -1; });
  const char* path = reinterpret_cast<const char*>(array[0]);
  return {code, path != nullptr ? path : "<none>", array[1]};
}

// Keywords match in either letter case, a switch may stand before or after the path, and "PATH="
// gives an empty string where no PATH gives null. A slot takes one value, so a second free word, a
// repeated V or a value given to the switch is ERROR_TOO_MANY_ARGS. With "x", "PATH" the slot is
// already full, and that error wins over ERROR_KEY_NEEDS_ARG.
TEST(ArgTemplate, CommandLines) {
  struct Case {
    std::vector<std::string> Words;
    int32_t Code;
    std::string Path;
    intptr_t Verbose;
  } cases[] = {
      {{}, 0, "<none>", 0},
      {{"Work:Photos"}, 0, "Work:Photos", 0},
      {{"Work:Photos", "VERBOSE"}, 0, "Work:Photos", 1},
      {{"v", "Work:Photos"}, 0, "Work:Photos", 1},
      {{"Verbose"}, 0, "<none>", 1},
      {{"PATH", "x"}, 0, "x", 0},
      {{"path=x", "V"}, 0, "x", 1},
      {{"PATH="}, 0, "", 0},
      {{""}, 0, "", 0},
      {{"a=b"}, 0, "a=b", 0},  // no keyword before '=': a free word
      {{"a", "b"}, ERROR_TOO_MANY_ARGS, "", 0},
      {{"a", "PATH", "b"}, ERROR_TOO_MANY_ARGS, "", 0},
      {{"V", "V"}, ERROR_TOO_MANY_ARGS, "", 0},
      {{"V=1"}, ERROR_TOO_MANY_ARGS, "", 0},
      {{"PATH"}, ERROR_KEY_NEEDS_ARG, "", 0},
      {{"x", "PATH"}, ERROR_TOO_MANY_ARGS, "", 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.Words) line += "[" + w + "]";
    Parsed p = Parse(c.Words);
    EXPECT_EQ(p.Code, c.Code) << line;
    // After an error the slots are not compared, so Path and Verbose carry no meaning in the
    // failing cases.
    if (c.Code == 0) {
      EXPECT_EQ(p.Path, c.Path) << line;
      EXPECT_EQ(p.Verbose != 0, c.Verbose != 0) << line;
    }
  }
}

// No words are passed, so the refusal comes from the template alone: an empty one, an empty item
// at either end, or the modifier /X.
TEST(ArgTemplate, BadTemplatesAreRefused) {
  static RDArgs rdargs;
  intptr_t array[2] = {0, 0};
  for (const char* bad : {"", "PATH,", "PATH/X", ",V/S"}) {
    EXPECT_EQ(ParseArgs(bad, array, &rdargs, nullptr, 0, nullptr), ERROR_BAD_TEMPLATE) << bad;
  }
}

// Inside quotes '*' escapes the character after it: *" is a quote, ** an asterisk and *N a line
// feed. An empty pair of quotes still makes a word.
TEST(ArgTemplate, SplitArgLine) {
  struct Case {
    std::string Line;
    int32_t Code;
    std::vector<std::string> Words;
  } cases[] = {
      {"", 0, {}},
      {"  Work:a   V ", 0, {"Work:a", "V"}},
      {"\"My Photos\" v", 0, {"My Photos", "v"}},
      {"\"a*\"b\" \"**\" \"x*Ny\"", 0, {"a\"b", "*", "x\ny"}},
      {"\"\"", 0, {""}},
      {"\"open", ERROR_UNMATCHED_QUOTES, {}},
  };
  for (const Case& c : cases) {
    char line[256];
    std::snprintf(line, sizeof line, "%s", c.Line.c_str());
    char* words[8];
    size_t count = 99;
    EXPECT_EQ(SplitArgLine(line, words, 8, &count), c.Code) << c.Line;
    if (c.Code != 0) continue;
    ASSERT_EQ(count, c.Words.size()) << c.Line;
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(words[i], c.Words[i]) << c.Line;
  }
}

TEST(ArgTemplate, QuestionMarkShowsTheTemplateAndParsesOneLine) {
  SimReset();
  SimSetCommandLine({"?"});
  SimSetInputLine("\"Work:My Photos\" VERBOSE");
  static RDArgs rdargs;
  intptr_t array[2] = {0, 0};
  ASSERT_EQ(ReadArgs(kTemplate, array, &rdargs), &rdargs);
  EXPECT_EQ(SimConsole(), "PATH,V=VERBOSE/S: ");
  EXPECT_STREQ(reinterpret_cast<const char*>(array[0]), "Work:My Photos");
  EXPECT_NE(array[1], 0);
}

TEST(ArgTemplate, TheLineAfterTheQuestionMark) {
  // The longest line accepted. Its ending, LF or CR LF, does not count towards the length, and one
  // more character is ERROR_LINE_TOO_LONG.
  const std::string longest(1023, 'p');
  struct Case {
    std::string What;
    std::string Input;
    int32_t Code;
    std::string Path;  // of the parsed line
  } cases[] = {
      {"1023 characters", longest + "\n", 0, longest},
      {"1023 characters at the end of the input", longest, 0, longest},
      {"1023 characters and CR LF", longest + "\r\n", 0, longest},
      {"one more", longest + "q\n", ERROR_LINE_TOO_LONG, ""},
      {"CR LF", "Work:a\r\nnext line", 0, "Work:a"},
      {"CR inside", "\"Work:a\rb\"\n", 0, "Work:a\rb"},
      {"CR alone at the end of the input", "Work:a\r", 0, "Work:a"},
      {"NUL", std::string("Work:a\0b\n", 9), ERROR_NUL_IN_LINE, ""},
      {"NUL in a long line", std::string("\0", 1) + longest, ERROR_NUL_IN_LINE, ""},
      {"an empty line", "\n", 0, "<none>"},
      {"a CR alone at the end of the input", "\r", 0, "<none>"},
      {"nothing: the input ended first", "", ERROR_INPUT_ENDED, ""},
  };
  // A NUL outranks the length: the case of a NUL and 1023 more characters reports
  // ERROR_NUL_IN_LINE. Input that ends before its first byte is an error, while an empty line
  // parses to no PATH.
  for (const Case& c : cases) {
    SimReset();
    SimSetCommandLine({"?"});
    SimSetInputLine(c.Input);
    static RDArgs rdargs;
    intptr_t array[2] = {0, 0};
    RDArgs* parsed = ReadArgs(kTemplate, array, &rdargs);
    EXPECT_EQ(SimConsole(), "PATH,V=VERBOSE/S: ") << c.What;
    if (c.Code != 0) {
      EXPECT_EQ(parsed, nullptr) << c.What;
      EXPECT_EQ(IoErr(), c.Code) << c.What;
      continue;
    }
    ASSERT_EQ(parsed, &rdargs) << c.What;
    const char* path = reinterpret_cast<const char*>(array[0]);
    EXPECT_EQ(path != nullptr ? path : "<none>", c.Path) << c.What;
  }
}

// The line is taken a byte at a time up to its line feed, and what follows
// it is left for whoever reads the input next.
TEST(ArgTemplate, NothingAfterTheLineIsTaken) {
  for (std::string line : {"Work:a\n", "Work:a\r\n", "\n", "\"a b\" V\n"}) {
    SimReset();
    SimSetCommandLine({"?"});
    SimSetInputLine(line + "next line\nand more");
    static RDArgs rdargs;
    intptr_t array[2] = {0, 0};
    ASSERT_EQ(ReadArgs(kTemplate, array, &rdargs), &rdargs) << line;
    EXPECT_EQ(SimInputLeft(), "next line\nand more") << line;
  }
}

// A break while a byte of the line is awaited ends the read at once, with
// ERROR_BREAK, whatever was typed before it; nothing more is taken.
TEST(ArgTemplate, ABreakWhileTheLineIsAwaited) {
  // Check n comes before byte n is taken: a break at 1 leaves the input whole, at 2 one byte is
  // gone, and at 7 the six bytes of "Work:a" are.
  for (int check : {1, 2, 7}) {
    SimReset();
    SimSetCommandLine({"?"});
    SimSetInputLine("Work:a V\nrest");
    SimBreakAtCheck(check);
    static RDArgs rdargs;
    intptr_t array[2] = {0, 0};
    EXPECT_EQ(ReadArgs(kTemplate, array, &rdargs), nullptr) << check;
    EXPECT_EQ(IoErr(), ERROR_BREAK) << check;
    EXPECT_EQ(SimInputLeft(), std::string("Work:a V\nrest").substr(check - 1)) << check;
    EXPECT_EQ(array[0], 0) << check;
  }
}

// A prompt that cannot be written is the answer: the output fault, and no
// line is taken from the input.
TEST(ArgTemplate, APromptThatCannotBeWrittenReadsNoLine) {
  SimReset();
  SimSetCommandLine({"?"});
  SimSetInputLine("Work:a\n");
  SimFail(SimOp::Write, "", 1);
  static RDArgs rdargs;
  intptr_t array[2] = {0, 0};
  EXPECT_EQ(ReadArgs(kTemplate, array, &rdargs), nullptr);
  EXPECT_EQ(IoErr(), ERROR_OUTPUT_FAILED);
  EXPECT_EQ(SimInputLeft(), "Work:a\n");
}

TEST(ArgTemplate, ARefusedLineIsReadToItsEnd) {
  // What is left of it would otherwise be the next program's input: on a
  // terminal, the shell's next command.
  std::string input = std::string(2000, 'p') + "\nrest";
  size_t at = 0;
  // The reader lambda captures nothing, so it reaches the input and its position through statics.
  static std::string* source;
  static size_t* position;
  source = &input;
  position = &at;
  char line[1024];
  EXPECT_EQ(
      ReadArgLine([] { return *position < source->size() ? int{(*source)[(*position)++]} : -1; },
                  line, sizeof line),
      ERROR_LINE_TOO_LONG);
  // The position has moved just past the line feed, though the 2000 characters overran the
  // 1024-byte buffer well before it.
  EXPECT_EQ(input.substr(at), "rest");
}

}  // namespace
