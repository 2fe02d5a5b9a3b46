// Running a form of the command line (--list, --diff) on the simulated
// platform, as the start-up hands one over, and what it wrote.
#ifndef GROVESUM_TESTS_SUPPORT_FORM_RUN_H_
#define GROVESUM_TESTS_SUPPORT_FORM_RUN_H_

#include <string>
#include <vector>

#include "front/option_forms.h"
#include "platform/sim/sim_platform.h"

struct FormResult {
  int Status;
  std::string Out;  // what it wrote to the console
  std::string Err;  // what it wrote to the error console
};

inline FormResult RunForm(int (*form)(int, const char* const*),
                          const std::vector<std::string>& operands) {
  std::vector<const char*> words;
  for (const std::string& operand : operands) words.push_back(operand.c_str());
  size_t out = SimConsole().size();
  size_t err = SimErrorOutput().size();
  int status = form(static_cast<int>(words.size()), words.data());
  return {status, SimConsole().substr(out), SimErrorOutput().substr(err)};
}

inline FormResult List(const std::vector<std::string>& operands) {
  return RunForm(GrovesumListForm, operands);
}

inline FormResult Diff(const std::string& a, const std::string& b) {
  return RunForm(GrovesumDiffForm, {a, b});
}

// Nothing of a run is left held: locks, files, DOS objects, the pool.
inline void ExpectNothingHeld(const std::string& what) {
  SimHeld held = SimHeldNow();
  EXPECT_EQ(held.Locks + held.Files + held.DosObjects + held.OpenObjects, 0) << what;
  EXPECT_FALSE(held.PoolExists) << what;
}

#endif  // GROVESUM_TESTS_SUPPORT_FORM_RUN_H_
