// The words that follow a form's option (front/option_forms.h): the
// form's own options, anywhere among its operands, then the operands.
//
//   --since OLD, --since=OLD   (--list) an earlier listing, whose files
//                              unchanged since are not read again
//   --quick                    (--diff) the same for a listing operand
//   -z                         (--diff) fields ended by NUL, unquoted;
//                              (--list) lines ended by NUL, unescaped
//   --json                     (--diff) one JSON object a line
//   --exclude PATTERN, --exclude=PATTERN
//                              (every form) an entry to leave out, by
//                              gitignore's rules; any number of them
//   --exclude-from FILE, --exclude-from=FILE
//                              (every form) a file of such patterns, one a
//                              line; any number of them
//   -x, --one-file-system      (every form) no directory on another file
//                              system than the top's is entered
//   --                         every word after it is an operand
//
// The plain command takes its options before the template's words alone:
// the first word that is no option (or the one after "--") ends them, and
// it and the rest are the template's (Taken counts the words before).
//
// "-" alone is an operand (standard input). An option is refused before
// anything is reached: one that no form knows, one that this form has no
// use for, one given twice, one without the value it takes, and a second
// form of output.
#ifndef GROVESUM_FRONT_FORM_OPTIONS_H_
#define GROVESUM_FRONT_FORM_OPTIONS_H_

#include <cstdint>

enum class FormKind : uint8_t { List, Diff, Plain };

// How a form writes its lines: as people read them, as fields that each end
// in a NUL (-z), or as JSON objects (--json).
enum class OutputForm : uint8_t { Text, Zero, Json };

// The most operands a form takes.
constexpr int kMostFormOperands = 2;

struct FormOptions {
  const char* Operands[kMostFormOperands];
  int OperandCount;   // as given, up to one more than kMostFormOperands
  const char* Since;  // null where not given
  bool Quick;
  OutputForm Output;
  bool OneFileSystem;
  FormKind Kind;
  // The rules given, counted; NextGivenRule takes them from the words.
  int Excludes;
  int ExcludeFroms;
  const char* const* Words;
  int WordCount;
  int Taken;  // the plain command's: the words its options took
  // The word a refusal concerns: the option as given.
  const char* Refused;
};

// Sorts count words (none of them null) into options, clearing options
// first. 0, or the refusal, with options->Refused the word:
// ERROR_UNKNOWN_OPTION, ERROR_OPTION_OF_NO_USE, ERROR_OPTION_TWICE,
// ERROR_OPTION_VALUE_MISSING, ERROR_OUTPUT_FORMS_TOGETHER. Operands beyond kMostFormOperands are
// counted, not kept.
int32_t ParseFormOptions(FormKind kind, int count, const char* const* words, FormOptions* options);

// Where a rule was given: --exclude-from or --exclude.
enum class RuleSource : uint8_t { File, Pattern };

// The next value given with source's option in the words that options were
// parsed from, at or after word *position (0 to begin), in the order given:
// true with *value set and *position past it; false after the last.
bool NextGivenRule(const FormOptions& options, RuleSource source, int* position,
                   const char** value);

#endif  // GROVESUM_FRONT_FORM_OPTIONS_H_
