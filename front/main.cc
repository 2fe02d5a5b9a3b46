/*
 * Passes the start-up the command's main entry and a table pairing option words with handlers.
 */
#include "front/command_entry.h"
#include "front/option_forms.h"
#include "platform/startup.h"

namespace {

const OptionForm kForms[] = {
    {"--list", GrovesumListForm},
    {"--diff", GrovesumDiffForm},
};

}  // namespace

int main(int argc, char** argv) {
  // The count is taken from kForms, so it follows added rows.
  return CStartup(argc, argv, GrovesumMain, kForms, sizeof kForms / sizeof kForms[0]);
}
