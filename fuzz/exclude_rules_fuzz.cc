// The exclusion rules over arbitrary patterns and paths: every line is
// either refused or taken, no pattern taken reads past itself or past the
// path it is matched against, and what the matcher answers holds together:
// a pattern without wildcards matches itself, a text a pattern matches ends
// in a byte of the pattern's last-byte set, and an entry left out by its
// own path alone is left out.
//
// Input: the pattern lines, then a NUL, then the path below the top.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/run_pool.h"
#include "tree/exclude_rules.h"
#include "tree/glob_match.h"

namespace {

void CheckGlobLine(const char* line, size_t length, const char* path, size_t pathLength) {
  for (bool paths : {false, true}) {
    if (CheckGlob(line, length, paths) != 0) continue;
    // A copy of its own size, so that a read past either end is seen.
    std::vector<char> pattern(line, line + length);
    std::vector<char> text(path, path + pathLength);
    bool matches = GlobMatches(pattern.data(), length, text.data(), pathLength, paths);
    uint8_t set[32];
    if (matches && LastByteSet(pattern.data(), length, set)) {
      if (pathLength == 0) std::abort();
      auto last = static_cast<unsigned char>(path[pathLength - 1]);
      if ((set[last >> 3] & (1u << (last & 7))) == 0) std::abort();
    }
    bool literal = true;
    for (size_t i = 0; i < length; ++i) literal = literal && !IsGlobSpecial(line[i]);
    if (literal && !GlobMatches(pattern.data(), length, pattern.data(), length, paths)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (RunPool == nullptr) RunPool = CreatePool(MEMF_PUBLIC, 32768, 32768);
  const char* text = reinterpret_cast<const char*>(data);
  const char* split = static_cast<const char*>(std::memchr(text, '\0', size));
  size_t linesLength = split != nullptr ? static_cast<size_t>(split - text) : size;
  const char* path = split != nullptr ? split + 1 : text + size;
  size_t pathLength = static_cast<size_t>(text + size - path);
  if (std::memchr(path, '\0', pathLength) != nullptr) return 0;
  ExcludeRules* rules = NewExcludeRules();
  if (rules == nullptr) std::abort();
  for (size_t start = 0; start <= linesLength;) {
    const char* newline =
        static_cast<const char*>(std::memchr(text + start, '\n', linesLength - start));
    size_t end = newline != nullptr ? static_cast<size_t>(newline - text) : linesLength;
    std::vector<char> line(text + start, text + end);
    size_t before = ExcludeRuleCount(rules);
    int32_t fault = AddExcludePattern(rules, line.data(), line.size());
    if (fault != 0 && ExcludeRuleCount(rules) != before) std::abort();
    CheckGlobLine(line.data(), line.size(), path, pathLength);
    start = end + 1;
  }
  // A path as the walk gives them: names joined by single slashes.
  bool wellFormed = pathLength != 0 && path[0] != '/' && path[pathLength - 1] != '/';
  for (size_t i = 1; wellFormed && i < pathLength; ++i) {
    wellFormed = path[i] != '/' || path[i - 1] != '/';
  }
  if (wellFormed) {
    std::vector<char> copy(path, path + pathLength);
    for (bool directory : {false, true}) {
      bool alone = IsEntryExcluded(rules, copy.data(), pathLength, directory);
      bool whole = IsExcluded(rules, copy.data(), pathLength, directory);
      if (alone && !whole) std::abort();
    }
  }
  DeletePool(RunPool);
  RunPool = nullptr;
  return 0;
}
