// The C start-up: prepares the platform from the process's arguments (they
// become the command line that ReadArgs parses), calls the command's entry
// routine, and hands its result back as the process's exit status.
#ifndef GROVESUM_PLATFORM_STARTUP_H_
#define GROVESUM_PLATFORM_STARTUP_H_

using EntryRoutine = int (*)();

int CStartup(int argc, char** argv, EntryRoutine entry);

#endif  // GROVESUM_PLATFORM_STARTUP_H_
