// The lines of a checksum file as coreutils sha256sum writes them, and as
// any tool that writes its format does:
//
//   DIGEST  PATH             a file read as text
//   DIGEST *PATH             the same, read as binary (the same on POSIX)
//   SHA256 (PATH) = DIGEST   the same, as sha256sum --tag writes it
//
// each with a backslash before it where the name holds a backslash, a line
// feed or a carriage return, written \\, \n and \r. A digest is 64
// hexadecimal digits, of either case as sha256sum -c reads them. A line
// that begins with '#' is a comment, passed over as sha256sum -c passes it
// over; a carriage return that ends a line is the end of a line written
// on another system. A path may begin with "./", as find . writes it; it
// must otherwise stay below the top, as a listing's does.
//
// With --zero, sha256sum ends each line with a NUL instead and writes each
// path as its bytes: no backslash before the line, no escape, and a
// carriage return at the end is the path's own.
#ifndef GROVESUM_FRONT_CHECKSUM_LINES_H_
#define GROVESUM_FRONT_CHECKSUM_LINES_H_

#include <cstddef>
#include <cstdint>

#include "digest/sha256.h"
#include "front/listing_lines.h"

struct ChecksumLine {
  bool Comment;
  uint8_t Digest[kSha256DigestSize];
  char* Path;  // relative to the top, without escapes or "./", terminated
  size_t PathLength;
};

// Reads the line at text (length bytes, without its line end; text[length]
// is writable), which ending ended, into line, whose Path then points into
// text. 0, or why it is no such line: ERROR_BLANK_LINE, ERROR_CHECKSUM_LINE,
// ERROR_LISTING_PATH, ERROR_LINE_TOO_LONG for a path longer than a
// listing's may be.
int32_t ParseChecksumLine(char* text, size_t length, LineEnding ending, ChecksumLine* line);

#endif  // GROVESUM_FRONT_CHECKSUM_LINES_H_
