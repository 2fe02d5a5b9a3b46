// Standard output for the forms that write many lines (a listing, the
// differences of two trees): the text is gathered into pieces of a few
// kilobytes, each written with one WriteChars, so that a million lines
// cost a thousand writes rather than a million.
#ifndef GROVESUM_FRONT_LINE_OUTPUT_H_
#define GROVESUM_FRONT_LINE_OUTPUT_H_

#include <cstddef>

#include "tree/break_flag.h"

// A few kilobytes: few writes, and little written after a break.
constexpr size_t kOutputPieceSize = 4000;

struct LineOutput {
  char* Piece;  // kOutputPieceSize bytes from the run pool
  size_t Length;
  BreakFlag* Break;
};

// False when no memory could be had for the piece (the run's fault). The
// break is polled before each piece is written (front/break_poll.h) and
// recorded in *breakFlag: a break while the output blocks ends the output
// as soon as that write is through.
bool BeginLineOutput(LineOutput* output, BreakFlag* breakFlag);

// Adds length bytes of text (NUL bytes too: -z separates fields by them),
// writing the piece first where they do not fit. Once the output has failed
// (the run's fault, as for every write) or the break has come, nothing more
// is written.
void PutText(LineOutput* output, const char* text, size_t length);

// Whether the output ended before its text did: a fault, or the break
// seen.
bool OutputStopped(const LineOutput* output);

// Writes what is gathered, unless the output stopped, and returns the piece
// to the pool.
void EndLineOutput(LineOutput* output);

#endif  // GROVESUM_FRONT_LINE_OUTPUT_H_
