// The C start-up: prepares the platform from the process's arguments (they
// become the command line that ReadArgs parses), calls the command's entry
// routine, and hands its result back as the process's exit status.
#ifndef GROVESUM_PLATFORM_STARTUP_H_
#define GROVESUM_PLATFORM_STARTUP_H_

#include <cstddef>

using EntryRoutine = int (*)();

// A form of the command line that is the host's rather than the
// template's: a POSIX option as the first word, its operands after it.
// Such a line never reaches ReadArgs; the form's routine gets the words
// after the option (count of them, which may be 0) and returns the exit
// status.
using FormRoutine = int (*)(int count, const char* const* operands);

// How a form's option is told in the first word: the whole word, exactly;
// or as a leading option of the template's own command line, whose routine
// gets every word, the option's included (it hands the template's words on
// with SkipArgWords), alone or, for one that takes a value, as
// "OPTION=VALUE".
enum class FormMatch : unsigned char { Word, LeadingOption, LeadingOptionWithValue };

struct OptionForm {
  const char* Option;
  FormRoutine Routine;
  FormMatch Match = FormMatch::Word;
};

int CStartup(int argc, char** argv, EntryRoutine entry);

// The same, where a first word that is the Option of one of forms (count
// of them) calls its routine, on the platform prepared as for the entry
// routine, in place of the entry routine.
int CStartup(int argc, char** argv, EntryRoutine entry, const OptionForm* forms, size_t count);

#endif  // GROVESUM_PLATFORM_STARTUP_H_
