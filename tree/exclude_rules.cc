#include "tree/exclude_rules.h"

#include <cstring>

#include "platform/run_pool.h"
#include "tree/glob_match.h"

namespace {

// How a rule is matched, sorted out once as it is added, so that the
// common rules cost a comparison or two: a name ("node_modules"), the end
// of a name ("*.o"), a name with wildcards, a path below the top
// ("/build", "doc/out"), a path with wildcards. The wildcards are tried
// only where the literal start before the first of them matches.
enum class RuleKind : uint8_t { Name, NameEnd, NameGlob, Path, PathGlob };

struct ExcludeRule {
  // The pattern without its '!', its anchoring '/' and its trailing '/'.
  const char* Pattern;
  size_t Length;
  size_t Literal;  // the bytes before the first wildcard
  RuleKind Kind;
  bool TakesBack;        // '!'
  bool DirectoriesOnly;  // trailing '/'
  // Most entries fail a rule at their last byte, told by a bit: the bytes
  // it may be (LastByteSet), where the pattern ends in other than a wildcard.
  bool KnowsLastByte;
  uint8_t LastBytes[32];
  // The line as it was added, without its trailing spaces: Pattern lies
  // within it.
  const char* Line;
  size_t LineLength;
};

constexpr size_t kFirstRoom = 16;
constexpr size_t kFirstFileRoom = 4096;

// The line's length without its trailing spaces, but for one escaped by
// '\' and the spaces before it.
size_t WithoutTrailingSpaces(const char* line, size_t length) {
  size_t firstTrailing = length;
  for (size_t i = 0; i < length; ++i) {
    if (line[i] == ' ') {
      if (firstTrailing == length) firstTrailing = i;
      continue;
    }
    if (line[i] == '\\' && ++i == length) return length;
    firstTrailing = length;
  }
  return firstTrailing;
}

bool Matches(const ExcludeRule& rule, const char* path, size_t length, const char* name,
             size_t nameLength) {
  const char* pattern = rule.Pattern;
  switch (rule.Kind) {
    case RuleKind::Name:
      return nameLength == rule.Length && std::memcmp(name, pattern, nameLength) == 0;
    case RuleKind::NameEnd: {
      size_t end = rule.Length - 1;
      return end <= nameLength && std::memcmp(name + nameLength - end, pattern + 1, end) == 0;
    }
    case RuleKind::NameGlob:
      return rule.Literal <= nameLength && std::memcmp(name, pattern, rule.Literal) == 0 &&
             GlobMatches(pattern + rule.Literal, rule.Length - rule.Literal, name + rule.Literal,
                         nameLength - rule.Literal, false);
    case RuleKind::Path:
      return length == rule.Length && std::memcmp(path, pattern, length) == 0;
    case RuleKind::PathGlob:
      // The wildcards are matched after the literal start, from there as
      // from a pattern's start, as git does: a "**" right after it counts
      // as one at the start ("a**/b" matches "abc/d/b").
      return rule.Literal <= length && std::memcmp(path, pattern, rule.Literal) == 0 &&
             GlobMatches(pattern + rule.Literal, rule.Length - rule.Literal, path + rule.Literal,
                         length - rule.Literal, true);
  }
  return false;
}

}  // namespace

struct ExcludeRules {
  ExcludeRule* Rules;
  size_t Count;
  size_t Room;
};

namespace {

bool MakeRoom(ExcludeRules* rules) {
  if (rules->Count < rules->Room) return true;
  size_t room = rules->Room == 0 ? kFirstRoom : 2 * rules->Room;
  auto* grown = static_cast<ExcludeRule*>(PoolAlloc(room * sizeof(ExcludeRule)));
  if (grown == nullptr) return false;
  if (rules->Count != 0) std::memcpy(grown, rules->Rules, rules->Count * sizeof(ExcludeRule));
  PoolFree(rules->Rules);
  rules->Rules = grown;
  rules->Room = room;
  return true;
}

}  // namespace

ExcludeRules* NewExcludeRules() {
  auto* rules = static_cast<ExcludeRules*>(PoolAlloc(sizeof(ExcludeRules)));
  if (rules != nullptr) *rules = ExcludeRules{nullptr, 0, 0};
  return rules;
}

int32_t AddExcludePattern(ExcludeRules* rules, const char* line, size_t length) {
  if (length == 0 || line[0] == '#') return 0;
  if (std::memchr(line, '\0', length) != nullptr) return ERROR_PATTERN_NUL;
  length = WithoutTrailingSpaces(line, length);
  if (length == 0) return 0;
  ExcludeRule rule{};
  rule.TakesBack = line[0] == '!';
  const char* body = rule.TakesBack ? line + 1 : line;
  size_t n = rule.TakesBack ? length - 1 : length;
  rule.DirectoriesOnly = n != 0 && body[n - 1] == '/';
  if (rule.DirectoriesOnly) --n;
  bool paths = n != 0 && std::memchr(body, '/', n) != nullptr;
  if (paths && body[0] == '/') {
    ++body;
    --n;
  }
  if (n == 0) return ERROR_PATTERN_EMPTY_NAME;
  if (int32_t fault = CheckGlob(body, n, paths); fault != 0) return fault;
  while (rule.Literal < n && !IsGlobSpecial(body[rule.Literal])) ++rule.Literal;
  if (paths) {
    rule.Kind = rule.Literal == n ? RuleKind::Path : RuleKind::PathGlob;
  } else if (rule.Literal == n) {
    rule.Kind = RuleKind::Name;
  } else {
    bool endOnly = body[0] == '*';
    for (size_t i = 1; endOnly && i < n; ++i) endOnly = !IsGlobSpecial(body[i]);
    rule.Kind = endOnly ? RuleKind::NameEnd : RuleKind::NameGlob;
  }
  rule.KnowsLastByte = LastByteSet(body, n, rule.LastBytes);
  if (!MakeRoom(rules)) return ERROR_NO_FREE_STORE;
  auto* kept = static_cast<char*>(PoolAlloc(length));
  if (kept == nullptr) return ERROR_NO_FREE_STORE;
  std::memcpy(kept, line, length);
  rule.Line = kept;
  rule.LineLength = length;
  rule.Pattern = kept + (body - line);
  rule.Length = n;
  rules->Rules[rules->Count++] = rule;
  return 0;
}

int32_t AddExcludeFile(ExcludeRules* rules, FileHandle* file, int32_t* lineNumber) {
  // The whole file first: it is small, and its lines may end anywhere in
  // the pieces it is read in.
  size_t room = kFirstFileRoom;
  size_t size = 0;
  auto* text = static_cast<char*>(PoolAlloc(room));
  if (text == nullptr) return ERROR_NO_FREE_STORE;
  for (;;) {
    if (size == room) {
      auto* grown = static_cast<char*>(PoolAlloc(2 * room));
      if (grown == nullptr) {
        PoolFree(text);
        return ERROR_NO_FREE_STORE;
      }
      std::memcpy(grown, text, size);
      PoolFree(text);
      text = grown;
      room *= 2;
    }
    int32_t got = Read(file, text + size, static_cast<int32_t>(room - size));
    if (got < 0) {
      PoolFree(text);
      return IoErr();
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  size_t start = size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  int32_t fault = 0;
  for (int32_t number = 1; start < size && fault == 0; ++number) {
    const auto* newline = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
    size_t end = newline != nullptr ? static_cast<size_t>(newline - text) : size;
    size_t length = end - start;
    if (newline != nullptr && length != 0 && text[end - 1] == '\r') --length;
    fault = AddExcludePattern(rules, text + start, length);
    if (fault != 0 && lineNumber != nullptr) *lineNumber = number;
    start = end + 1;
  }
  PoolFree(text);
  return fault;
}

size_t ExcludeRuleCount(const ExcludeRules* rules) {
  return rules->Count;
}

const char* ExcludeRuleLine(const ExcludeRules* rules, size_t index, size_t* length) {
  *length = rules->Rules[index].LineLength;
  return rules->Rules[index].Line;
}

bool SameExcludeRules(const ExcludeRules* a, const ExcludeRules* b) {
  size_t count = a != nullptr ? a->Count : 0;
  if (count != (b != nullptr ? b->Count : 0)) return false;
  for (size_t i = 0; i < count; ++i) {
    const ExcludeRule& x = a->Rules[i];
    const ExcludeRule& y = b->Rules[i];
    if (x.LineLength != y.LineLength || std::memcmp(x.Line, y.Line, x.LineLength) != 0) {
      return false;
    }
  }
  return true;
}

bool IsEntryExcluded(const ExcludeRules* rules, const char* path, size_t length, bool directory) {
  const char* name = path + length;
  while (name != path && name[-1] != '/') --name;
  size_t nameLength = static_cast<size_t>(path + length - name);
  if (nameLength == 0) return false;  // no entry's path
  auto last = static_cast<unsigned char>(path[length - 1]);
  // The last rule that matches decides.
  for (size_t i = rules->Count; i-- != 0;) {
    const ExcludeRule& rule = rules->Rules[i];
    if (rule.DirectoriesOnly && !directory) continue;
    if (rule.KnowsLastByte && (rule.LastBytes[last >> 3] & (1u << (last & 7))) == 0) continue;
    if (Matches(rule, path, length, name, nameLength)) return !rule.TakesBack;
  }
  return false;
}

bool IsExcluded(const ExcludeRules* rules, const char* path, size_t length, bool directory) {
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == '/' && IsEntryExcluded(rules, path, i, true)) return true;
  }
  return IsEntryExcluded(rules, path, length, directory);
}
