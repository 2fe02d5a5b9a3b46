// One run of the command: the pool, the walk, and the one line that ends it.
#ifndef GROVESUM_FRONT_RUN_DRIVER_H_
#define GROVESUM_FRONT_RUN_DRIVER_H_

#include <cstdint>

#include "front/fault_report.h"
#include "front/form_options.h"

// The parsed command line: slot 0 the PATH text or 0 (a null pointer), slot 1
// non-zero when VERBOSE or V was given.
constexpr int kArgPath = 0;
constexpr int kArgVerbose = 1;
constexpr int kArgCount = 2;

// Digests the tree below the PATH of args (or "PROGDIR:" when it is missing or
// empty) and prints one line: the digest as 64 lowercase hexadecimal digits,
// "Aborted" after a break (either on a terminal on a row blanked first), or
// "No files found in path ..." for a tree without entries; with VERBOSE
// every node is also shown on the progress line.
// tasks is how many digest files (1: the walk alone), as DigestTasksWanted
// gives it.
//
// Returns 0 for all of these, or the DOS error code of a fault, printing no
// line of its own then: ERROR_NO_FREE_STORE when memory for the run, or for
// any part of the tree or its digests, cannot be had; ERROR_LINE_TOO_LONG
// when PATH, or the full path of an entry below it, does not fit the working
// path. The run's memory goes back to the system on every path.
//
// given, where not null, holds the options that came before the template's
// words (front/form_options.h): their rules are made before anything is
// reached, and a fault of them is returned with *fault saying what it
// names (named: kRuleNamedSize bytes); where null, the run is as it always
// was, call for call.
int32_t HashPath(const intptr_t* args, int tasks, const FormOptions* given = nullptr,
                 FormFault* fault = nullptr, char* named = nullptr);

// Prints the line of a run that a break ended before it began (at the
// prompt after "?"): "Aborted", as after a break during the walk. Returns 0,
// or ERROR_OUTPUT_FAILED when the line could not be written.
int32_t PrintAborted();

#endif  // GROVESUM_FRONT_RUN_DRIVER_H_
