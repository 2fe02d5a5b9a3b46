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

#endif  // GROVESUM_FRONT_COMMAND_ENTRY_H_
