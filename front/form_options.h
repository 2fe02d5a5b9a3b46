// The words that follow a form's option (front/option_forms.h): the
// form's own options, anywhere among its operands, then the operands.
//
//   --since OLD, --since=OLD   (--list) an earlier listing, whose files
//                              unchanged since are not read again
//   --quick                    (--diff) the same for a listing operand
//   -z                         (--diff) fields ended by NUL, unquoted
//   --json                     (--diff) one JSON object a line
//   -x, --one-file-system      (--list, --diff) directories on another
//                              file system than the top's are not entered
//   --                         every word after it is an operand
//
// "-" alone is an operand (standard input). An option is refused before
// anything is reached: one that no form knows, one that this form has no
// use for, one given twice, one without the value it takes, and a second
// form of output.
#ifndef GROVESUM_FRONT_FORM_OPTIONS_H_
#define GROVESUM_FRONT_FORM_OPTIONS_H_

#include <cstdint>

enum class FormKind : uint8_t { List, Diff };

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
  bool OneFileSystem;
  OutputForm Output;
  // The word a refusal concerns: the option as given.
  const char* Refused;
};

// Sorts count words (none of them null) into options, clearing options
// first. 0, or the refusal, with options->Refused the word:
// ERROR_UNKNOWN_OPTION, ERROR_OPTION_OF_NO_USE, ERROR_OPTION_TWICE,
// ERROR_OPTION_VALUE_MISSING, ERROR_OUTPUT_FORMS_TOGETHER. Operands beyond kMostFormOperands are
// counted, not kept.
int32_t ParseFormOptions(FormKind kind, int count, const char* const* words, FormOptions* options);

#endif  // GROVESUM_FRONT_FORM_OPTIONS_H_
