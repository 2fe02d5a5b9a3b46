// The command's entry routine.
#ifndef GROVESUM_FRONT_COMMAND_ENTRY_H_
#define GROVESUM_FRONT_COMMAND_ENTRY_H_

// The command line template.
constexpr char kArgTemplate[] = "PATH,V=VERBOSE/S";

// Parses the command line and runs the command. A fault (the command line
// does not fit the template, the line after "?" cannot be had, memory cannot
// be had, a path is too long, the output cannot be written) is reported
// under the header "grovesum" and left as the secondary result, and the
// routine returns RETURN_FAIL; every other run, one that a break ended at
// the prompt after "?" included, returns RETURN_OK.
int GrovesumMain();

// The same for a command line that begins with the plain command's own
// options (front/form_options.h: --exclude, --exclude-from, -x), words
// (count of them) from the first option on: the options are taken, the
// words after them are parsed against the template as by GrovesumMain,
// and the walk leaves out what the rules say. A refused option or rule is
// reported naming it, before anything is reached.
int GrovesumPlainForm(int count, const char* const* words);

#endif  // GROVESUM_FRONT_COMMAND_ENTRY_H_
