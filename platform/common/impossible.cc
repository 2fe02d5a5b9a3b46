/*
 * Prints the given text and source position to stderr, then aborts.
 */
#include "platform/impossible.h"

#include <cstdio>
#include <cstdlib>

void ImpossibleState(const char* what, const char* file, int line) {
  std::fprintf(stderr, "grovesum: impossible state at %s:%d: %s\n", file, line, what);
  std::abort();
}
