#include "front/form_options.h"

#include <cstring>

#include "platform/dos.h"

namespace {

enum class OptionName : uint8_t { Since, Quick, Zero, Json, OneFileSystem };

struct OptionSpec {
  const char* Word;
  OptionName Name;
  bool TakesValue;
  bool ForList;
  bool ForDiff;
};

constexpr OptionSpec kOptions[] = {
    {"--since", OptionName::Since, true, true, false},
    {"--quick", OptionName::Quick, false, false, true},
    {"-z", OptionName::Zero, false, false, true},
    {"--json", OptionName::Json, false, false, true},
    {"-x", OptionName::OneFileSystem, false, true, true},
    {"--one-file-system", OptionName::OneFileSystem, false, true, true},
};

// The option that word names, with *value set where it carries one after
// '=' ("--since=OLD"); null for a word that names none.
const OptionSpec* FindOption(const char* word, const char** value) {
  *value = nullptr;
  for (const OptionSpec& spec : kOptions) {
    size_t length = std::strlen(spec.Word);
    if (std::strncmp(word, spec.Word, length) != 0) continue;
    if (word[length] == '\0') return &spec;
    if (word[length] == '=' && spec.TakesValue) {
      *value = word + length + 1;
      return &spec;
    }
  }
  return nullptr;
}

// Takes a form of output; 0, or the refusal: the same twice, or another.
int32_t TakeOutput(OutputForm form, FormOptions* options) {
  if (options->Output == form) return ERROR_OPTION_TWICE;
  if (options->Output != OutputForm::Text) return ERROR_OUTPUT_FORMS_TOGETHER;
  options->Output = form;
  return 0;
}

// Takes spec's value (where it has one) into options; 0, or the refusal.
int32_t Take(const OptionSpec& spec, const char* value, FormOptions* options) {
  switch (spec.Name) {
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
  bool optionsEnded = false;
  for (int i = 0; i < count; ++i) {
    const char* word = words[i];
    bool operand = optionsEnded || word[0] != '-' || word[1] == '\0';
    if (!operand && std::strcmp(word, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    if (operand) {
      if (options->OperandCount < kMostFormOperands) {
        options->Operands[options->OperandCount] = word;
      }
      ++options->OperandCount;
      continue;
    }
    const char* value = nullptr;
    const OptionSpec* spec = FindOption(word, &value);
    if (spec == nullptr) return Refuse(options, word, ERROR_UNKNOWN_OPTION);
    if (!(kind == FormKind::List ? spec->ForList : spec->ForDiff)) {
      return Refuse(options, word, ERROR_OPTION_OF_NO_USE);
    }
    if (spec->TakesValue && value == nullptr) {
      // The value is the next word, whatever it looks like: a listing may
      // be called "-" or "--x".
      if (i + 1 == count) return Refuse(options, word, ERROR_OPTION_VALUE_MISSING);
      value = words[++i];
    }
    if (int32_t refused = Take(*spec, value, options); refused != 0) {
      return Refuse(options, word, refused);
    }
  }
  return 0;
}
