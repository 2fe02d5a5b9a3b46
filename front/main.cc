#include "front/command_entry.h"
#include "front/option_forms.h"
#include "platform/startup.h"

namespace {

const OptionForm kForms[] = {
    {"--list", GrovesumListForm},
    {"--diff", GrovesumDiffForm},
    // The plain command's own options, before the template's words.
    {"--exclude", GrovesumPlainForm, FormMatch::LeadingOptionWithValue},
    {"--exclude-from", GrovesumPlainForm, FormMatch::LeadingOptionWithValue},
    {"-x", GrovesumPlainForm, FormMatch::LeadingOption},
    {"--one-file-system", GrovesumPlainForm, FormMatch::LeadingOption},
};

}  // namespace

int main(int argc, char** argv) {
  // The count is taken from kForms, so it follows added rows.
  return CStartup(argc, argv, GrovesumMain, kForms, sizeof kForms / sizeof kForms[0]);
}
