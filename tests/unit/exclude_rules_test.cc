#include "tree/exclude_rules.h"

#include <cstring>
#include <string>
#include <vector>

#include "front/tree_walk.h"
#include "platform/dos.h"
#include "support/pool_fixture.h"
#include "tree/directory_scanner.h"
#include "tree/glob_match.h"

namespace {

constexpr bool kDir = true;
constexpr bool kFile = false;

class ExcludeRulesTest : public PoolTest {
 protected:
  // The rules of text, one pattern a line; every line must be taken.
  ExcludeRules* Rules(const std::string& text) {
    ExcludeRules* rules = NewExcludeRules();
    EXPECT_NE(rules, nullptr);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      EXPECT_EQ(AddExcludePattern(rules, text.data() + start, end - start), 0)
          << text.substr(start, end - start);
      start = end + 1;
    }
    return rules;
  }
};

// Each case: the rules, a path below the top, whether it is a directory,
// and whether git leaves it out (git ls-files -o --exclude-from).
struct MatchCase {
  const char* Patterns;
  const char* Path;
  bool Directory;
  bool Excluded;
};

const MatchCase kMatchCases[] = {
    // A name without '/' matches at any depth, a directory's too.
    {"foo", "foo", kFile, true},
    {"foo", "a/b/foo", kFile, true},
    {"foo", "a/foo", kDir, true},
    {"foo", "foobar", kFile, false},
    {"foo", "a/foo/b", kFile, true},  // below a directory left out
    {"foo", "Foo", kFile, false},     // case counts
    // A trailing '/': directories alone.
    {"foo/", "foo", kFile, false},
    {"foo/", "a/foo", kDir, true},
    {"foo/", "foo/x", kFile, true},
    {"*.txt/", "a.txt", kDir, true},
    {"*.txt/", "a.txt", kFile, false},
    // A '/' at the start or in the middle anchors at the top.
    {"/foo", "foo", kFile, true},
    {"/foo", "a/foo", kFile, false},
    {"a/b", "a/b", kFile, true},
    {"a/b", "x/a/b", kFile, false},
    {"a/b/", "a/b", kFile, false},
    {"a/b/", "a/b", kDir, true},
    {"doc/*.txt", "doc/x.txt", kFile, true},
    {"doc/*.txt", "doc/sub/x.txt", kFile, false},
    {"a/*/c", "a/b/c", kFile, true},
    {"a/*/c", "a/b/x/c", kFile, false},
    {"a/*", "a/b/c", kFile, true},  // a/b itself is left out
    // '*' and '?': any run of bytes, one byte; neither matches '/'.
    {"*.o", "x.o", kFile, true},
    {"*.o", "d/e/x.o", kFile, true},
    {"*.o", ".o", kFile, true},
    {"*.o", "x.oo", kFile, false},
    {"*", "a/b", kFile, true},
    {"?.c", "a.c", kFile, true},
    {"?.c", "ab.c", kFile, false},
    {"d/a?b", "d/a/b", kFile, false},
    {"d/a*b", "d/a/b", kFile, false},
    {"caf?", "caf\xc3\xa9", kFile, false},  // byte for byte: two bytes
    {"caf??", "caf\xc3\xa9", kFile, true},
    // Sets: ranges, complements, ']' first, '-' at an end, classes.
    {"[abc].txt", "b.txt", kFile, true},
    {"[abc].txt", "d.txt", kFile, false},
    {"[a-c]x", "bx", kFile, true},
    {"[a-c]x", "dx", kFile, false},
    {"[!a-c]x", "dx", kFile, true},
    {"[!a-c]x", "ax", kFile, false},
    {"[^a]x", "bx", kFile, true},
    {"[]]x", "]x", kFile, true},
    {"[]a]x", "ax", kFile, true},
    {"[!]]x", "]x", kFile, false},
    {"[a-]x", "-x", kFile, true},
    {"[a\\]]x", "]x", kFile, true},
    {"[[:digit:]]*", "1abc", kFile, true},
    {"[[:digit:]]*", "abc", kFile, false},
    {"[[:upper:]]*", "Abc", kFile, true},
    {"[[:upper:]]*", "abc", kFile, false},
    {"[[:space:]]x", " x", kFile, true},
    {"[[:alpha:]]x", "\xc3x", kFile, false},  // no byte from 0x80 up is a letter
    {"[[:punct:][:digit:]]", "#", kFile, true},
    {"[[:a]", ":", kFile, true},  // no ":]": the '[' and the rest are members
    {"d/[/]x", "d//x", kFile, false},
    // "**": at the start, at the end, between slashes; elsewhere '*'.
    {"**/foo", "foo", kFile, true},
    {"**/foo", "a/b/foo", kFile, true},
    {"**/a/b", "x/y/a/b", kFile, true},
    {"a/**", "a", kDir, false},
    {"a/**", "a/x/y", kFile, true},
    {"a/**/b", "a/b", kFile, true},
    {"a/**/b", "a/x/y/b", kFile, true},
    {"a/**/b", "ab", kFile, false},
    {"x/a**b", "x/aqqb", kFile, true},
    {"x/a**b", "x/a/b", kFile, false},
    {"a**/b", "abc/d/b", kFile, true},  // git: the "**" after the literal start is a leading one
    {"**", "a/b/c", kFile, true},
    // '!' takes back; the last rule that matches decides.
    {"*.log\n!keep.log", "keep.log", kFile, false},
    {"*.log\n!keep.log", "x.log", kFile, true},
    {"!foo\nfoo", "foo", kFile, true},
    {"foo\n!foo", "foo", kFile, false},
    {"dir/\n!dir/file", "dir/file", kFile, true},  // not below a directory left out
    {"dir/*\n!dir/file", "dir/file", kFile, false},
    // Escapes, comments, blanks.
    {"\\!x", "!x", kFile, true},
    {"\\#x", "#x", kFile, true},
    {"#x", "#x", kFile, false},
    {"\\*", "*", kFile, true},
    {"\\*", "a", kFile, false},
    {"a\\\\b", "a\\b", kFile, true},
    {"foo\\ ", "foo ", kFile, true},
    {"foo\\ ", "foo", kFile, false},
    {"foo   ", "foo", kFile, true},
    {" foo", " foo", kFile, true},
    {" foo", "foo", kFile, false},
    {"foo\t", "foo", kFile, false},  // only spaces are dropped
    {"\n   \n#foo\nbar", "foo", kFile, false},
};

TEST_F(ExcludeRulesTest, MatchesAsGitDoes) {
  for (const MatchCase& c : kMatchCases) {
    ExcludeRules* rules = Rules(c.Patterns);
    EXPECT_EQ(IsExcluded(rules, c.Path, std::strlen(c.Path), c.Directory), c.Excluded)
        << "rules \"" << c.Patterns << "\", path \"" << c.Path << "\"";
  }
}

// Patterns of many "**/" against long paths that they nearly match: a
// search that tried the rest again for every start of each "**" would not
// end here (git's own takes as long, and a fuzzer found the shape). Each
// answer follows from the path's last name, or its count of names.
TEST_F(ExcludeRulesTest, PatternsOfManyDoubleStarsAreAnsweredAtOnce) {
  auto repeated = [](const std::string& piece, int times) {
    std::string whole;
    for (int i = 0; i < times; ++i) whole += piece;
    return whole;
  };
  const struct {
    std::string Pattern;
    std::string Path;
    bool Matches;
  } cases[] = {
      {repeated("**/", 40) + "q", repeated("a/", 30) + "b", false},
      {repeated("**/", 40) + "q", repeated("a/", 30) + "q", true},
      {repeated("**/****/", 20) + "q", repeated("a/", 30) + "b", false},
      {repeated("**/****/", 20) + "q", repeated("a/", 30) + "q", true},
      {repeated("*/**/", 20) + "q", repeated("ab/", 30) + "b", false},
      {repeated("*/**/", 20) + "q", repeated("ab/", 30) + "q", true},
      {repeated("*/**/", 20) + "q", repeated("ab/", 10) + "q", false},  // too few names
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatches(c.Pattern.data(), c.Pattern.size(), c.Path.data(), c.Path.size(), true),
              c.Matches)
        << c.Pattern << " " << c.Path;
  }
}

TEST_F(ExcludeRulesTest, TheWalksQuestionLooksAtTheEntryAlone) {
  ExcludeRules* rules = Rules("dir/\n!dir/file\nx/**\n!x/keep");
  EXPECT_TRUE(IsExcluded(rules, "dir/file", 8, kFile));
  EXPECT_FALSE(IsEntryExcluded(rules, "dir/file", 8, kFile));
  EXPECT_TRUE(IsEntryExcluded(rules, "dir", 3, kDir));
  EXPECT_FALSE(IsExcluded(rules, "x", 1, kDir));
  EXPECT_FALSE(IsExcluded(rules, "x/keep", 6, kFile));
  EXPECT_TRUE(IsExcluded(rules, "x/other", 7, kFile));
}

TEST_F(ExcludeRulesTest, BlankLinesAndCommentsAreNoRules) {
  ExcludeRules* rules = Rules("\n    \n# a comment\n#\n");
  EXPECT_EQ(ExcludeRuleCount(rules), 0u);
  EXPECT_FALSE(IsExcluded(rules, "a", 1, kFile));
  EXPECT_EQ(ExcludeRuleCount(Rules("a\n\n!b\n c")), 3u);
}

TEST_F(ExcludeRulesTest, PatternsThatCannotMatchAreRefused) {
  struct Case {
    std::string Pattern;
    int32_t Fault;
  } cases[] = {
      {"[abc", ERROR_PATTERN_OPEN_CLASS},
      {"a[", ERROR_PATTERN_OPEN_CLASS},
      {"[]", ERROR_PATTERN_OPEN_CLASS},
      {"[!]", ERROR_PATTERN_OPEN_CLASS},
      {"[a-", ERROR_PATTERN_OPEN_CLASS},
      {"[a\\", ERROR_PATTERN_OPEN_CLASS},
      {"[[:alpha:]", ERROR_PATTERN_OPEN_CLASS},
      {"[[:alpha", ERROR_PATTERN_OPEN_CLASS},
      {"d/x[", ERROR_PATTERN_OPEN_CLASS},
      {"[[:foo:]]", ERROR_PATTERN_CLASS_NAME},
      {"[[::]]", ERROR_PATTERN_CLASS_NAME},
      {"[[:Alpha:]]", ERROR_PATTERN_CLASS_NAME},
      {"foo\\", ERROR_PATTERN_BACKSLASH},
      {"foo\\/", ERROR_PATTERN_BACKSLASH},
      {"a/b\\", ERROR_PATTERN_BACKSLASH},
      {"!", ERROR_PATTERN_EMPTY_NAME},
      {"/", ERROR_PATTERN_EMPTY_NAME},
      {"!/", ERROR_PATTERN_EMPTY_NAME},
      {"//", ERROR_PATTERN_EMPTY_NAME},
      {"//a", ERROR_PATTERN_EMPTY_NAME},
      {"a//", ERROR_PATTERN_EMPTY_NAME},
      {"a//b", ERROR_PATTERN_EMPTY_NAME},
      {std::string("a\0b", 3), ERROR_PATTERN_NUL},
  };
  for (const Case& c : cases) {
    ExcludeRules* rules = NewExcludeRules();
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(AddExcludePattern(rules, c.Pattern.data(), c.Pattern.size()), c.Fault) << c.Pattern;
    EXPECT_EQ(ExcludeRuleCount(rules), 0u) << c.Pattern;
  }
  // Near misses that are patterns.
  ExcludeRules* rules = Rules("[[:a]\n\\\\\n\\[\n[]]\n[a-]\n[\\]]\n#[\na/[//]b\n\\ ");
  EXPECT_EQ(ExcludeRuleCount(rules), 8u);
}

TEST_F(ExcludeRulesTest, AFileIsReadAsGitReadsAnExcludeFile) {
  // A byte order mark, CRLF and LF lines, a last line without its end, a
  // carriage return that is not before a line feed.
  SimAddFile("Work:rules", "\xEF\xBB\xBF*.o\r\n# note\r\n\r\n!keep.o\nlast\r");
  FileHandle* file = Open("Work:rules", MODE_OLDFILE);
  ASSERT_NE(file, nullptr);
  ExcludeRules* rules = NewExcludeRules();
  ASSERT_EQ(AddExcludeFile(rules, file), 0);
  Close(file);
  EXPECT_EQ(ExcludeRuleCount(rules), 3u);
  EXPECT_TRUE(IsExcluded(rules, "x.o", 3, kFile));
  EXPECT_FALSE(IsExcluded(rules, "keep.o", 6, kFile));
  EXPECT_TRUE(IsExcluded(rules, "last\r", 5, kFile));
  EXPECT_FALSE(IsExcluded(rules, "last", 4, kFile));

  // A long file, read in more than one piece, refused at its bad line.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "name" + std::to_string(i) + "\n";
  text += "ok\n[bad\nlater\n";
  SimAddFile("Work:long", text);
  file = Open("Work:long", MODE_OLDFILE);
  ASSERT_NE(file, nullptr);
  rules = NewExcludeRules();
  int32_t line = 0;
  EXPECT_EQ(AddExcludeFile(rules, file, &line), ERROR_PATTERN_OPEN_CLASS);
  Close(file);
  EXPECT_EQ(line, 2002);
  EXPECT_EQ(ExcludeRuleCount(rules), 2001u);
  EXPECT_TRUE(IsExcluded(rules, "d/name1999", 10, kFile));
}

TEST_F(ExcludeRulesTest, AFileThatCannotBeReadIsItsReadFault) {
  SimAddFile("Work:rules", "a\n");
  FileHandle* file = Open("Work:rules", MODE_OLDFILE);
  ASSERT_NE(file, nullptr);
  SimFail(SimOp::Read, "Work:rules", 0);
  ExcludeRules* rules = NewExcludeRules();
  EXPECT_NE(AddExcludeFile(rules, file), 0);
  Close(file);
}

// The walk with rules, alone and with tasks that list ahead of it: what is
// kept is what the rules keep, and nothing at all is reached below or for a
// directory left out, neither by the walk nor by a task.
class ExcludedWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { SimReset(); }
};

void BuildExcludingTree() {
  // Enough files for the tasks to start, and directories left out among
  // the first listed of each level, where a task's chain would go next.
  for (int i = 0; i < 6; ++i) {
    std::string level = "Work:d/s" + std::to_string(i);
    SimAddFile(level + "/node_modules/m/x.js", "x");
    SimAddFile(level + "/node_modules/y.js", "y");
    SimAddFile(level + "/keep/build/out.o", "o");
    for (int j = 0; j < 40; ++j) {
      SimAddFile(level + "/keep/f" + std::to_string(j) + ".c", "c" + std::to_string(j));
      SimAddFile(level + "/keep/f" + std::to_string(j) + ".o", "o" + std::to_string(j));
    }
    SimAddFile(level + "/keep/keep.o", "kept");
  }
  SimAddFile("Work:d/build/top.c", "t");
  SimAddFile("Work:d/top.c", "t");
}

std::vector<std::string> KeptFiles(TreeNode* directory, size_t offset) {
  std::vector<std::string> kept;
  for (TreeNode* c = FirstChild(directory); c != nullptr; c = NextChild(c)) {
    if (c->Kind == NodeKind::Directory) {
      for (std::string& below : KeptFiles(c, offset)) kept.push_back(below);
    } else {
      kept.push_back(c->Name + offset);
    }
  }
  return kept;
}

TEST_F(ExcludedWalkTest, NothingIsReachedForWhatTheRulesLeaveOut) {
  const char* patterns[] = {"node_modules/", "*.o", "!keep.o", "/build", "s5"};
  std::vector<std::string> alone;
  int ahead = 0;  // listings that tasks read ahead, in all
  for (int jobs : {1, 4}) {
    for (uint32_t seed : {0u, 1u, 9u}) {
      SimReset();
      BuildExcludingTree();
      SimSetProcessors(8);
      SimSetSchedule(seed);
      ASSERT_EQ(BeginRun(), 0);
      ExcludeRules* rules = NewExcludeRules();
      ASSERT_NE(rules, nullptr);
      for (const char* pattern : patterns) {
        ASSERT_EQ(AddExcludePattern(rules, pattern, std::strlen(pattern)), 0);
      }
      SimClearLog();
      char workPath[kWorkPathSize] = "Work:d";
      WalkOptions options{};
      options.Rules = rules;
      BreakFlag breakFlag{0};
      TreeNode* top = WalkTree(workPath, nullptr, jobs, &breakFlag, &options);
      ASSERT_NE(top, nullptr);
      EXPECT_EQ(RunFault(), 0);
      std::vector<std::string> kept = KeptFiles(top, options.PathOffset);
      for (const std::string& path : kept) {
        EXPECT_FALSE(IsExcluded(rules, path.data(), path.size(), false)) << path;
      }
      // 5 levels kept, each with 40 .c files and keep.o, and the top's file.
      EXPECT_EQ(kept.size(), 5u * 41 + 1) << jobs << " " << seed;
      if (jobs == 1 && seed == 0) alone = kept;
      EXPECT_EQ(kept, alone) << jobs << " " << seed;
      ahead += SimCount("ExAllAhead");
      for (const std::string& call : SimCallLog()) {
        for (const char* out : {"/node_modules", ".o", "Work:d/build", "Work:d/s5"}) {
          bool reached =
              call.find(out) != std::string::npos && call.find("keep.o") == std::string::npos;
          EXPECT_FALSE(reached) << call << " (jobs " << jobs << ", seed " << seed << ")";
        }
      }
      EndRun();
    }
  }
  EXPECT_GT(ahead, 0);
}

}  // namespace
