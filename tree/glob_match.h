// The wildcards of gitignore's patterns, matched byte for byte and case
// sensitively: '*' (any run of bytes, no '/' where paths are matched), '?'
// (one byte, not '/' there), '[...]' (one byte of a set: ranges, '!' or
// '^' first to take the complement, ']' first as a member, '\' to escape,
// the ASCII classes [:alpha:] and the like; never '/' there), '\' to take
// the next byte as it is, and "**" where paths are matched: between
// slashes, or at either end of the pattern, any number of directories
// (none included), elsewhere as '*'.
//
// Every call here is free of allocation and of shared state: the tasks
// beside the walk match too.
#ifndef GROVESUM_TREE_GLOB_MATCH_H_
#define GROVESUM_TREE_GLOB_MATCH_H_

#include <cstddef>
#include <cstdint>

// Whether the pattern of patternLength bytes could ever match: 0, or the
// fault that says why not: ERROR_PATTERN_OPEN_CLASS (a '[' without its
// ']'), ERROR_PATTERN_CLASS_NAME (a [:name:] that is no class) or
// ERROR_PATTERN_BACKSLASH (a '\' with nothing after it), or
// ERROR_PATTERN_EMPTY_NAME where slashes count (paths): a '/' at either
// end or two together, outside a set, where no path has an empty name.
int32_t CheckGlob(const char* pattern, size_t patternLength, bool paths);

// Whether the whole text of textLength bytes matches the whole pattern, a
// pattern that CheckGlob passed. paths: the text is a path, whose '/' only
// a '/' of the pattern or a "**" matches; otherwise '/' is a byte like any
// other, and "**" is '*'. A "**" counts as one at the pattern's start
// where it is the first thing of pattern, as given, which is how git
// matches what follows a pattern's literal start.
bool GlobMatches(const char* pattern, size_t patternLength, const char* text, size_t textLength,
                 bool paths);

// The bytes that the last byte of a text must be one of for the pattern, one
// that CheckGlob passed, to match it: a bit for each in set (32 bytes, bit
// b % 8 of byte b / 8). False, and set untouched, where the pattern ends in
// '*' or '?', which tell nothing of it.
bool LastByteSet(const char* pattern, size_t patternLength, uint8_t* set);

// Whether the byte is one that the patterns give a meaning to: '*', '?',
// '[' or '\'. The bytes before the first of them are a pattern's literal
// start.
inline bool IsGlobSpecial(char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

#endif  // GROVESUM_TREE_GLOB_MATCH_H_
