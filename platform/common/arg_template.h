// The argument parser behind ReadArgs, shared by every platform build; the
// platforms differ only in where the command's words and the line typed after
// "?" come from.
#ifndef GROVESUM_PLATFORM_COMMON_ARG_TEMPLATE_H_
#define GROVESUM_PLATFORM_COMMON_ARG_TEMPLATE_H_

#include <cstddef>
#include <cstdint>

constexpr size_t kArgLineSize = 1024;  // the longest line read after "?"
constexpr size_t kMaxArgWords = 64;

// The parser's control record; its storage holds the line read after "?".
struct RDArgs {
  char Line[kArgLineSize];
  char* Words[kMaxArgWords];
};

// Reads one line of input into line (capacity bytes, NUL-terminated, without
// its line feed). False when the line does not fit; an empty line at the end
// of input is a line like any other.
using ArgLineReader = bool (*)(char* line, size_t capacity);

// ReadArgs over words[0..count): on success fills array and returns 0;
// otherwise returns the DOS error code. A lone "?" writes the template and
// ": " with Printf and parses the line that readLine gives instead.
int32_t ParseArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs,
                  const char* const* words, size_t count, ArgLineReader readLine);

// Splits line in place into words separated by blanks; a word in double
// quotes may hold blanks, and inside quotes *" stands for a quote, *N for a
// line feed and ** for a star. Returns 0, ERROR_UNMATCHED_QUOTES or
// ERROR_TOO_MANY_ARGS.
int32_t SplitArgLine(char* line, char** words, size_t capacity, size_t* count);

#endif  // GROVESUM_PLATFORM_COMMON_ARG_TEMPLATE_H_
