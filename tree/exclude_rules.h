// The entries a user leaves out of a walk, by gitignore's rules, exactly as
// one .gitignore at the top of a repository applies them (what
// `git ls-files -o --exclude-from=FILE` keeps, core.ignorecase false), the
// top being the top of the tree walked:
//  - a blank line, or one that begins with '#', is no rule; trailing
//    spaces are dropped unless escaped ("\ ");
//  - '!' first takes back what an earlier rule left out, "\!" and "\#"
//    begin a pattern with those bytes;
//  - a trailing '/' makes the rule one for directories alone;
//  - a pattern with no other '/' matches an entry's name at any depth; one
//    with a '/' at its start or in its middle matches the whole path below
//    the top (a leading '/' anchors and is no part of it);
//  - the wildcards are glob_match.h's: '*', '?', '[...]', '\', and "**"
//    for any number of directories, matched byte for byte, case sensitive;
//  - the last rule that matches an entry decides; an entry below a
//    directory left out is left out, whatever a later rule takes back.
// A pattern that could never match (glob_match.h: CheckGlob), or one with
// nothing to match ("!", "/"), or a NUL, is refused with a fault code for
// the command to report before anything is walked.
//
// The rules live in the run pool; they are made by the walk before it
// starts, and then only read, by the walk and by the tasks that list
// directories ahead of it: the questions below allocate nothing and touch
// nothing shared.
#ifndef GROVESUM_TREE_EXCLUDE_RULES_H_
#define GROVESUM_TREE_EXCLUDE_RULES_H_

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

struct ExcludeRules;

// An empty set of rules, which leaves nothing out; null without memory (the
// run's fault ERROR_NO_FREE_STORE).
ExcludeRules* NewExcludeRules();

// Adds the rule that one line of a .gitignore file states: line holds
// length bytes, without its line end. 0, also for a blank line and a
// comment, which add nothing; ERROR_NO_FREE_STORE; or the fault that
// refuses the pattern (ERROR_PATTERN_*), and the rules are as before.
int32_t AddExcludePattern(ExcludeRules* rules, const char* line, size_t length);

// Adds the rules of a whole file, read from file to its end, one pattern a
// line as git reads an --exclude-from file: lines end with "\n" or "\r\n",
// the last one may lack its end, and a UTF-8 byte order mark at the start
// is passed over. 0; the first refusal of a line (ERROR_PATTERN_*, and
// *lineNumber, where not null, the line's number from 1), the rules of the
// lines before it added; ERROR_NO_FREE_STORE; or IoErr() where the file
// could not be read.
int32_t AddExcludeFile(ExcludeRules* rules, FileHandle* file, int32_t* lineNumber = nullptr);

// How many rules there are; 0 leaves nothing out.
size_t ExcludeRuleCount(const ExcludeRules* rules);

// The line that added rule index (below ExcludeRuleCount), without its
// trailing spaces (an escaped one kept): added again, it is the same rule.
// *length bytes, not terminated; rules are kept in the order they apply.
const char* ExcludeRuleLine(const ExcludeRules* rules, size_t index, size_t* length);

// Whether a and b hold the same rules, line for line in the same order;
// null holds none.
bool SameExcludeRules(const ExcludeRules* a, const ExcludeRules* b);

// Whether the rules leave out the entry whose path below the top is path
// (length bytes, names joined by '/', no '/' at either end), a directory
// or not: by the last rule that matches it, or because a directory that
// holds it is left out.
bool IsExcluded(const ExcludeRules* rules, const char* path, size_t length, bool directory);

// The same for a walk that never enters a directory left out, and so asks
// only of entries whose directories are all kept: by the entry's own path
// alone.
bool IsEntryExcluded(const ExcludeRules* rules, const char* path, size_t length, bool directory);

#endif  // GROVESUM_TREE_EXCLUDE_RULES_H_
