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

// What an ArgInput gives in place of a byte.
constexpr int kArgInputEnd = -1;    // the input ended, or cannot be read
constexpr int kArgInputBreak = -2;  // the break signal arrived while a byte was awaited

// The next byte typed after "?": 0 to 255, kArgInputEnd or kArgInputBreak.
// It takes that one byte of the input and no more, so that what follows the
// line is left for whoever reads the input next.
using ArgInput = int (*)();

// Reads one line from input into line (capacity bytes, NUL-terminated,
// without its line feed, or the carriage return and line feed that end a
// line typed on some terminals). The end of the input ends a line too, once
// it holds a byte. Returns 0; ERROR_LINE_TOO_LONG when the line holds
// capacity bytes or more (the rest of it is read and dropped, so that none of
// it is left for the next program to take as its input); ERROR_NUL_IN_LINE;
// ERROR_INPUT_ENDED when the input ends before the line's first byte (its
// line feed counts: an empty line is a line); or ERROR_BREAK at once when the
// break arrives, whatever was read.
int32_t ReadArgLine(ArgInput input, char* line, size_t capacity);

// ReadArgs over words[0..count): on success fills array and returns 0;
// otherwise returns the DOS error code. A lone "?" writes the template and
// ": " with Printf and parses the line read from input instead; when that
// prompt cannot be written, the run's answer is that fault
// (ERROR_OUTPUT_FAILED) and no line is read.
int32_t ParseArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs,
                  const char* const* words, size_t count, ArgInput input);

// Splits line in place into words separated by blanks; a word in double
// quotes may hold blanks, and inside quotes *" stands for a quote, *N for a
// line feed and ** for a star. Returns 0, ERROR_UNMATCHED_QUOTES or
// ERROR_TOO_MANY_ARGS.
int32_t SplitArgLine(char* line, char** words, size_t capacity, size_t* count);

#endif  // GROVESUM_PLATFORM_COMMON_ARG_TEMPLATE_H_
