// The entries a command line leaves out: the rules of its --exclude-from
// files and --exclude patterns (front/form_options.h), made into one set in
// the run pool, in the order git gives them. git takes the command line's
// patterns over those of the files, and within each list the last match
// decides; one set in which the files' lines come first, each file in the
// order given, and the patterns after them, in the order given, decides
// every entry the same by its last match (tree/exclude_rules.h).
#ifndef GROVESUM_FRONT_GIVEN_RULES_H_
#define GROVESUM_FRONT_GIVEN_RULES_H_

#include <cstddef>
#include <cstdint>

#include "front/fault_report.h"
#include "front/form_options.h"
#include "tree/exclude_rules.h"

// Room for what a rule's fault names: the option, a blank and its value,
// of which a report shows the end.
constexpr size_t kRuleNamedSize = 1040;

// Makes the rules that options give into *rules: null where they give
// none (no option, or files of blank lines and comments alone), so that
// the walk is as without. 0; or the fault, in *fault, whose Operand is
// named (kRuleNamedSize bytes): "--exclude-from FILE" with the line for a
// refused line of FILE, or a FILE that cannot be read; "--exclude PATTERN"
// for a refused pattern; ERROR_LINE_TOO_LONG for a rule longer than a
// listing's line holds (front/listing_lines.h: kMostListingPath, as a
// path); or ERROR_NO_FREE_STORE, the run's own.
int32_t MakeGivenRules(const FormOptions& options, ExcludeRules** rules, FormFault* fault,
                       char* named);

#endif  // GROVESUM_FRONT_GIVEN_RULES_H_
