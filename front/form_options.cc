#include "front/form_options.h"

#include <cstring>

#include "platform/dos.h"

namespace {

enum class OptionName : uint8_t { Since, Quick, Zero, Json, Exclude, ExcludeFrom, OneFileSystem };

struct KnownOption {
  const char* Word;
  OptionName Name;
  bool TakesValue;
  bool ForList;
  bool ForDiff;
  bool ForPlain;
};

constexpr KnownOption kOptions[] = {
    {"--since", OptionName::Since, true, true, false, false},
    {"--quick", OptionName::Quick, false, false, true, false},
    {"-z", OptionName::Zero, false, true, true, false},
    {"--json", OptionName::Json, false, false, true, false},
    {"--exclude", OptionName::Exclude, true, true, true, true},
    {"--exclude-from", OptionName::ExcludeFrom, true, true, true, true},
    {"-x", OptionName::OneFileSystem, false, true, true, true},
    {"--one-file-system", OptionName::OneFileSystem, false, true, true, true},
};

// The option that word names, with *value set where it carries one after
// '=' ("--since=OLD"); null for a word that names none.
const KnownOption* FindOption(const char* word, const char** value) {
  *value = nullptr;
  for (const KnownOption& known : kOptions) {
    size_t length = std::strlen(known.Word);
    if (std::strncmp(word, known.Word, length) != 0) continue;
    if (word[length] == '\0') return &known;
    if (word[length] == '=' && known.TakesValue) {
      *value = word + length + 1;
      return &known;
    }
  }
  return nullptr;
}

bool IsFor(const KnownOption& known, FormKind kind) {
  switch (kind) {
    case FormKind::List:
      return known.ForList;
    case FormKind::Diff:
      return known.ForDiff;
    case FormKind::Plain:
      return known.ForPlain;
  }
  return false;
}

// One step through the words: an operand, "--", or an option and its value.
struct WordStep {
  const char* Word;
  const KnownOption* Known;  // null for an operand or "--"
  const char* Value;
  bool EndsOptions;  // "--", or the plain command's first template word
};

// Takes the word at *i (and the next, for an option's value there) into
// step, *i past them; 0, or the refusal of the option.
int32_t StepWord(FormKind kind, int count, const char* const* words, bool optionsEnded, int* i,
                 WordStep* step) {
  const char* word = words[(*i)++];
  *step = {word, nullptr, nullptr, false};
  if (optionsEnded || word[0] != '-' || word[1] == '\0') {
    step->EndsOptions = kind == FormKind::Plain;
    return 0;
  }
  if (std::strcmp(word, "--") == 0) {
    step->EndsOptions = true;
    return 0;
  }
  const KnownOption* known = FindOption(word, &step->Value);
  if (known == nullptr) return ERROR_UNKNOWN_OPTION;
  if (!IsFor(*known, kind)) return ERROR_OPTION_OF_NO_USE;
  if (known->TakesValue && step->Value == nullptr) {
    // The value is the next word, whatever it looks like: a listing may
    // be called "-" or "--x".
    if (*i == count) return ERROR_OPTION_VALUE_MISSING;
    step->Value = words[(*i)++];
  }
  step->Known = known;
  return 0;
}

// Takes a form of output; 0, or the refusal: the same twice, or another.
int32_t TakeOutput(OutputForm form, FormOptions* options) {
  if (options->Output == form) return ERROR_OPTION_TWICE;
  if (options->Output != OutputForm::Text) return ERROR_OUTPUT_FORMS_TOGETHER;
  options->Output = form;
  return 0;
}

// Takes the value of the option known (where it has one) into options; 0,
// or the refusal.
int32_t Take(const KnownOption& known, const char* value, FormOptions* options) {
  switch (known.Name) {
    case OptionName::Since:
      if (options->Since != nullptr) return ERROR_OPTION_TWICE;
      options->Since = value;
      return 0;
    case OptionName::Quick:
      if (options->Quick) return ERROR_OPTION_TWICE;
      options->Quick = true;
      return 0;
    case OptionName::Zero:
      return TakeOutput(OutputForm::Zero, options);
    case OptionName::Json:
      return TakeOutput(OutputForm::Json, options);
    case OptionName::Exclude:
      ++options->Excludes;
      return 0;
    case OptionName::ExcludeFrom:
      ++options->ExcludeFroms;
      return 0;
    case OptionName::OneFileSystem:
      if (options->OneFileSystem) return ERROR_OPTION_TWICE;
      options->OneFileSystem = true;
      return 0;
  }
  return ERROR_OPTION_TWICE;
}

int32_t Refuse(FormOptions* options, const char* word, int32_t code) {
  options->Refused = word;
  return code;
}

}  // namespace

int32_t ParseFormOptions(FormKind kind, int count, const char* const* words, FormOptions* options) {
  *options = {};
  options->Kind = kind;
  options->Words = words;
  options->WordCount = count;
  bool optionsEnded = false;
  for (int i = 0; i < count;) {
    int first = i;
    WordStep step;
    if (int32_t refused = StepWord(kind, count, words, optionsEnded, &i, &step); refused != 0) {
      return Refuse(options, step.Word, refused);
    }
    if (kind == FormKind::Plain && step.EndsOptions) {
      // The template's words begin here; "--" is the options' own.
      options->Taken = step.Known == nullptr && std::strcmp(step.Word, "--") == 0 ? i : first;
      options->WordCount = first;
      return 0;
    }
    if (step.EndsOptions) {
      optionsEnded = true;
      continue;
    }
    if (step.Known == nullptr) {
      if (options->OperandCount < kMostFormOperands) {
        options->Operands[options->OperandCount] = step.Word;
      }
      ++options->OperandCount;
      continue;
    }
    if (int32_t refused = Take(*step.Known, step.Value, options); refused != 0) {
      return Refuse(options, step.Word, refused);
    }
  }
  options->Taken = count;
  return 0;
}

bool NextGivenRule(const FormOptions& options, RuleSource source, int* position,
                   const char** value) {
  OptionName wanted = source == RuleSource::File ? OptionName::ExcludeFrom : OptionName::Exclude;
  // The words were taken once without a refusal, so each step is as it was.
  bool optionsEnded = false;
  for (int i = 0; i < options.WordCount;) {
    int first = i;
    WordStep step;
    StepWord(options.Kind, options.WordCount, options.Words, optionsEnded, &i, &step);
    if (step.Known == nullptr) {
      optionsEnded = optionsEnded || std::strcmp(step.Word, "--") == 0;
      continue;
    }
    if (first >= *position && step.Known->Name == wanted) {
      *position = i;
      *value = step.Value;
      return true;
    }
  }
  return false;
}
