#include "front/given_rules.h"

#include <cstring>

#include "front/listing_lines.h"
#include "platform/dos.h"
#include "platform/run_pool.h"

namespace {

// Names option's value in named, for the fault about it.
const char* Name(const char* option, const char* value, char* named) {
  size_t n = std::strlen(option);
  std::memcpy(named, option, n);
  named[n++] = ' ';
  size_t length = std::strlen(value);
  // The end names what it is; a report shows no more than that.
  if (length > kRuleNamedSize - n - 1) {
    value += length - (kRuleNamedSize - n - 1);
    length = kRuleNamedSize - n - 1;
  }
  std::memcpy(named + n, value, length);
  named[n + length] = '\0';
  return named;
}

int32_t AddFile(ExcludeRules* rules, const char* path, FormFault* fault, char* named) {
  FileHandle* file = Open(path, MODE_OLDFILE);
  int32_t code = file == nullptr ? IoErr() : 0;
  int32_t line = 0;
  size_t before = ExcludeRuleCount(rules);
  if (file != nullptr) {
    code = AddExcludeFile(rules, file, &line);
    Close(file);
  }
  for (size_t i = before; code == 0 && i < ExcludeRuleCount(rules); ++i) {
    size_t length;
    ExcludeRuleLine(rules, i, &length);
    if (length > kMostListingPath) code = ERROR_LINE_TOO_LONG;
  }
  if (code != 0 && code != ERROR_NO_FREE_STORE) {
    *fault = {code, Name("--exclude-from", path, named), line};
  }
  return code;
}

// Adds a pattern of the command line, which git takes whole: a '#' at
// its start and a blank at its end are its own, not a comment and not a
// line's trailing blank, so they are escaped for the rules, which take
// lines of a file.
int32_t AddGivenPattern(ExcludeRules* rules, const char* pattern) {
  size_t length = std::strlen(pattern);
  if (length + 1 > kMostListingPath) return ERROR_LINE_TOO_LONG;
  bool comment = pattern[0] == '#';
  size_t escapes = 0;  // the backslashes before the last byte
  while (escapes + 1 < length && pattern[length - 2 - escapes] == '\\') ++escapes;
  bool blank = length != 0 && pattern[length - 1] == ' ' && escapes % 2 == 0;
  if (!comment && !blank) return AddExcludePattern(rules, pattern, length);
  auto* line = static_cast<char*>(PoolAlloc(length + 2));
  if (line == nullptr) return ERROR_NO_FREE_STORE;
  size_t n = 0;
  if (comment) line[n++] = '\\';
  std::memcpy(line + n, pattern, length);
  n += length;
  if (blank) {
    line[n] = line[n - 1];
    line[n - 1] = '\\';
    ++n;
  }
  int32_t code = AddExcludePattern(rules, line, n);
  PoolFree(line);
  return code;
}

}  // namespace

int32_t MakeGivenRules(const FormOptions& options, ExcludeRules** rules, FormFault* fault,
                       char* named) {
  *rules = nullptr;
  *fault = {};
  if (options.Excludes == 0 && options.ExcludeFroms == 0) return 0;
  ExcludeRules* made = NewExcludeRules();
  if (made == nullptr) return fault->Code = ERROR_NO_FREE_STORE;
  const char* value;
  for (int at = 0; NextGivenRule(options, RuleSource::File, &at, &value);) {
    if (int32_t code = AddFile(made, value, fault, named); code != 0) return fault->Code = code;
  }
  for (int at = 0; NextGivenRule(options, RuleSource::Pattern, &at, &value);) {
    if (int32_t code = AddGivenPattern(made, value); code != 0) {
      if (code != ERROR_NO_FREE_STORE) *fault = {code, Name("--exclude", value, named), 0};
      return fault->Code = code;
    }
  }
  if (ExcludeRuleCount(made) != 0) *rules = made;
  return 0;
}
