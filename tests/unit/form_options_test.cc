#include "front/form_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos.h"

namespace {

struct Parsed {
  int32_t Code;
  FormOptions Options;
};

Parsed Parse(FormKind kind, const std::vector<const char*>& words) {
  Parsed parsed;
  parsed.Code =
      ParseFormOptions(kind, static_cast<int>(words.size()), words.data(), &parsed.Options);
  return parsed;
}

std::string Text(const char* text) {
  return text != nullptr ? text : "(none)";
}

TEST(FormOptionsTest, OptionsAreTakenAnywhereAndTheRestAreOperands) {
  struct Case {
    const char* What;
    FormKind Kind;
    std::vector<const char*> Words;
    std::vector<std::string> Operands;
    const char* Since;
    bool Quick;
    OutputForm Output = OutputForm::Text;
    bool OneFileSystem = false;
  };
  const Case cases[] = {
      {"nothing", FormKind::List, {}, {}, nullptr, false},
      {"a value as the next word",
       FormKind::List,
       {"--since", "old", "dir"},
       {"dir"},
       "old",
       false},
      {"a value after '='", FormKind::List, {"dir", "--since=old"}, {"dir"}, "old", false},
      {"an empty value after '='", FormKind::List, {"--since="}, {}, "", false},
      {"a value that looks like an option",
       FormKind::List,
       {"--since", "--quick"},
       {},
       "--quick",
       false},
      {"standard input as the value", FormKind::List, {"--since", "-"}, {}, "-", false},
      {"a switch between operands",
       FormKind::Diff,
       {"a", "--quick", "b"},
       {"a", "b"},
       nullptr,
       true},
      {"standard input is an operand", FormKind::Diff, {"-", "b"}, {"-", "b"}, nullptr, false},
      {"after --, options are operands",
       FormKind::Diff,
       {"--", "--quick", "-x"},
       {"--quick", "-x"},
       nullptr,
       false},
      {"-z among operands",
       FormKind::Diff,
       {"a", "-z", "b"},
       {"a", "b"},
       nullptr,
       false,
       OutputForm::Zero},
      {"--json with --quick",
       FormKind::Diff,
       {"--json", "--quick", "a", "b"},
       {"a", "b"},
       nullptr,
       true,
       OutputForm::Json},
      {"-z in --list", FormKind::List, {"-z", "dir"}, {"dir"}, nullptr, false, OutputForm::Zero},
      {"-z in --list with --since",
       FormKind::List,
       {"--since", "old", "-z"},
       {},
       "old",
       false,
       OutputForm::Zero},
      {"--since's value may be -z", FormKind::List, {"--since", "-z", "dir"}, {"dir"}, "-z", false},
      {"after --, -z and --json are operands",
       FormKind::Diff,
       {"--", "-z", "--json"},
       {"-z", "--json"},
       nullptr,
       false},
      {"-x in --list",
       FormKind::List,
       {"-x", "dir"},
       {"dir"},
       nullptr,
       false,
       OutputForm::Text,
       true},
      {"--one-file-system between --diff's operands",
       FormKind::Diff,
       {"a", "--one-file-system", "b"},
       {"a", "b"},
       nullptr,
       false,
       OutputForm::Text,
       true},
      {"-x with -z and --quick",
       FormKind::Diff,
       {"-z", "a", "-x", "b", "--quick"},
       {"a", "b"},
       nullptr,
       true,
       OutputForm::Zero,
       true},
      {"-x with --since",
       FormKind::List,
       {"--since", "-x", "-x"},
       {},
       "-x",
       false,
       OutputForm::Text,
       true},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.Kind, c.Words);
    ASSERT_EQ(parsed.Code, 0) << c.What;
    ASSERT_EQ(parsed.Options.OperandCount, static_cast<int>(c.Operands.size())) << c.What;
    for (size_t i = 0; i < c.Operands.size(); ++i) {
      EXPECT_EQ(parsed.Options.Operands[i], c.Operands[i]) << c.What;
    }
    EXPECT_EQ(Text(parsed.Options.Since), Text(c.Since)) << c.What;
    EXPECT_EQ(parsed.Options.Quick, c.Quick) << c.What;
    EXPECT_EQ(parsed.Options.Output, c.Output) << c.What;
    EXPECT_EQ(parsed.Options.OneFileSystem, c.OneFileSystem) << c.What;
  }
}

TEST(FormOptionsTest, WhatCannotBeMeantIsRefusedAndNamed) {
  struct Case {
    const char* What;
    FormKind Kind;
    std::vector<const char*> Words;
    int32_t Code;
    const char* Refused;
  };
  const Case cases[] = {
      {"no form's option",
       FormKind::List,
       {"dir", "--sincee", "x"},
       ERROR_UNKNOWN_OPTION,
       "--sincee"},
      {"a short word", FormKind::Diff, {"-q", "a", "b"}, ERROR_UNKNOWN_OPTION, "-q"},
      {"a switch given a value",
       FormKind::Diff,
       {"--quick=yes"},
       ERROR_UNKNOWN_OPTION,
       "--quick=yes"},
      {"--diff's option in --list", FormKind::List, {"--quick"}, ERROR_OPTION_OF_NO_USE, "--quick"},
      {"--list's option in --diff",
       FormKind::Diff,
       {"a", "b", "--since=x"},
       ERROR_OPTION_OF_NO_USE,
       "--since=x"},
      {"twice", FormKind::List, {"--since", "a", "--since=b"}, ERROR_OPTION_TWICE, "--since=b"},
      {"a switch twice", FormKind::Diff, {"--quick", "--quick"}, ERROR_OPTION_TWICE, "--quick"},
      {"no value at the end",
       FormKind::List,
       {"dir", "--since"},
       ERROR_OPTION_VALUE_MISSING,
       "--since"},
      {"-z twice in --list", FormKind::List, {"-z", "dir", "-z"}, ERROR_OPTION_TWICE, "-z"},
      {"--json in --list", FormKind::List, {"--json"}, ERROR_OPTION_OF_NO_USE, "--json"},
      {"--json after -z in --list",
       FormKind::List,
       {"-z", "--json"},
       ERROR_OPTION_OF_NO_USE,
       "--json"},
      {"--quick after -z in --list",
       FormKind::List,
       {"-z", "--quick"},
       ERROR_OPTION_OF_NO_USE,
       "--quick"},
      {"-z twice", FormKind::Diff, {"-z", "a", "-z"}, ERROR_OPTION_TWICE, "-z"},
      {"--json twice", FormKind::Diff, {"--json", "--json"}, ERROR_OPTION_TWICE, "--json"},
      {"-z, then --json",
       FormKind::Diff,
       {"-z", "a", "b", "--json"},
       ERROR_OUTPUT_FORMS_TOGETHER,
       "--json"},
      {"--json, then -z", FormKind::Diff, {"--json", "-z"}, ERROR_OUTPUT_FORMS_TOGETHER, "-z"},
      {"-z with more letters", FormKind::Diff, {"-zq"}, ERROR_UNKNOWN_OPTION, "-zq"},
      {"--json given a value", FormKind::Diff, {"--json=1"}, ERROR_UNKNOWN_OPTION, "--json=1"},
      {"-x twice", FormKind::Diff, {"-x", "a", "-x"}, ERROR_OPTION_TWICE, "-x"},
      {"-x and its long name",
       FormKind::List,
       {"--one-file-system", "-x"},
       ERROR_OPTION_TWICE,
       "-x"},
      {"-x with more letters", FormKind::List, {"-xz"}, ERROR_UNKNOWN_OPTION, "-xz"},
      {"--one-file-system given a value",
       FormKind::Diff,
       {"--one-file-system=1"},
       ERROR_UNKNOWN_OPTION,
       "--one-file-system=1"},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.Kind, c.Words);
    EXPECT_EQ(parsed.Code, c.Code) << c.What;
    EXPECT_EQ(Text(parsed.Options.Refused), Text(c.Refused)) << c.What;
  }
}

}  // namespace

namespace {

std::vector<std::string> GivenRules(const FormOptions& options, RuleSource source) {
  std::vector<std::string> values;
  const char* value;
  for (int at = 0; NextGivenRule(options, source, &at, &value);) values.push_back(value);
  return values;
}

TEST(FormOptionsTest, RulesAreTakenInEveryFormInTheOrderGiven) {
  struct Case {
    const char* What;
    FormKind Kind;
    std::vector<const char*> Words;
    std::vector<std::string> Patterns;
    std::vector<std::string> Files;
    int Taken;  // the plain command's
    bool OneFileSystem = false;
  };
  const Case cases[] = {
      {"patterns and files among operands",
       FormKind::Diff,
       {"a", "--exclude", "*.o", "--exclude-from=f1", "b", "--exclude=build/", "--exclude-from",
        "f2"},
       {"*.o", "build/"},
       {"f1", "f2"},
       8},
      {"a value that looks like an option",
       FormKind::List,
       {"--exclude", "--since", "--since", "old"},
       {"--since"},
       {},
       4},
      {"the value of another option is no rule",
       FormKind::List,
       {"--since", "--exclude", "--exclude", "x"},
       {"x"},
       {},
       4},
      {"after --, rules are operands", FormKind::List, {"--", "--exclude", "x"}, {}, {}, 3},
      {"the plain command's options end at its first other word",
       FormKind::Plain,
       {"--exclude", "*.o", "-x", "PATH", "--exclude", "y"},
       {"*.o"},
       {},
       3,
       true},
      {"the plain command's -- is its own",
       FormKind::Plain,
       {"--one-file-system", "--exclude-from=r", "--", "-dir", "V"},
       {},
       {"r"},
       3,
       true},
      {"the plain command with options alone",
       FormKind::Plain,
       {"--exclude=", "--exclude-from", "-"},
       {""},
       {"-"},
       3},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.Kind, c.Words);
    ASSERT_EQ(parsed.Code, 0) << c.What;
    EXPECT_EQ(GivenRules(parsed.Options, RuleSource::Pattern), c.Patterns) << c.What;
    EXPECT_EQ(GivenRules(parsed.Options, RuleSource::File), c.Files) << c.What;
    EXPECT_EQ(parsed.Options.Excludes, static_cast<int>(c.Patterns.size())) << c.What;
    EXPECT_EQ(parsed.Options.ExcludeFroms, static_cast<int>(c.Files.size())) << c.What;
    if (c.Kind == FormKind::Plain) {
      EXPECT_EQ(parsed.Options.Taken, c.Taken) << c.What;
    }
    EXPECT_EQ(parsed.Options.OneFileSystem, c.OneFileSystem) << c.What;
  }
}

TEST(FormOptionsTest, ThePlainCommandsOptionsAreRefusedAndNamed) {
  struct Case {
    const char* What;
    std::vector<const char*> Words;
    int32_t Code;
    const char* Refused;
  };
  const Case cases[] = {
      {"a form's option", {"--exclude", "x", "--quick", "p"}, ERROR_OPTION_OF_NO_USE, "--quick"},
      {"--list's option", {"-x", "--since=o"}, ERROR_OPTION_OF_NO_USE, "--since=o"},
      {"no option at all", {"-x", "--frob", "p"}, ERROR_UNKNOWN_OPTION, "--frob"},
      {"-x twice", {"-x", "--one-file-system"}, ERROR_OPTION_TWICE, "--one-file-system"},
      {"no value", {"-x", "--exclude"}, ERROR_OPTION_VALUE_MISSING, "--exclude"},
      {"-x with a value", {"-x=1"}, ERROR_UNKNOWN_OPTION, "-x=1"},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(FormKind::Plain, c.Words);
    EXPECT_EQ(parsed.Code, c.Code) << c.What;
    EXPECT_EQ(Text(parsed.Options.Refused), Text(c.Refused)) << c.What;
  }
  // The forms leave -x to their own table.
  EXPECT_EQ(Parse(FormKind::Diff, {"--exclude-from", "f", "a", "b"}).Code, 0);
}

}  // namespace
