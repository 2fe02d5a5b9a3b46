// States that the code's reasoning rules out, checked where the build asks
// for it (the test builds: GROVESUM_CHECKS): such a state stops the process
// at once, named, rather than letting a run go on from it. Elsewhere the
// checks cost nothing.
#ifndef GROVESUM_PLATFORM_IMPOSSIBLE_H_
#define GROVESUM_PLATFORM_IMPOSSIBLE_H_

// Writes what to the error console with where it was found, and aborts.
[[noreturn]] void ImpossibleState(const char* what, const char* file, int line);

#ifdef GROVESUM_CHECKS
#define GROVESUM_IMPOSSIBLE_IF(condition, what) \
  ((condition) ? ImpossibleState(what, __FILE__, __LINE__) : (void)0)
#else
// Not evaluated, only named: what the check alone reads is still used.
#define GROVESUM_IMPOSSIBLE_IF(condition, what) ((void)sizeof(condition))
#endif

#endif  // GROVESUM_PLATFORM_IMPOSSIBLE_H_
