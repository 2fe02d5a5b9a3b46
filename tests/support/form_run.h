// Running a form of the command line (--list, --diff) on the simulated
// platform, as the start-up hands one over, and what it wrote.
#ifndef GROVESUM_TESTS_SUPPORT_FORM_RUN_H_
#define GROVESUM_TESTS_SUPPORT_FORM_RUN_H_

#include <functional>
#include <string>
#include <vector>

#include "front/option_forms.h"
#include "platform/dos.h"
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

// A fault is the answer: 20, the report, no line on the console, code left
// as the secondary result, and nothing held.
inline void ExpectFault(const FormResult& result, int32_t code, const std::string& err,
                        const std::string& what) {
  EXPECT_EQ(result.Status, RETURN_FAIL) << what;
  EXPECT_EQ(result.Out, "") << what;
  EXPECT_EQ(result.Err, err) << what;
  EXPECT_EQ(SimSecondaryResult(), code) << what;
  ExpectNothingHeld(what);
}

// Runs the form on what make builds once whole, then once for each block of
// the run's pool failing in turn: each run has the memory it needs and
// gives the whole answer, or reports the lack and writes nothing, and
// leaves nothing held either way. Returns the whole run's result.
inline FormResult ExpectEveryLackOfMemoryReported(const std::function<void()>& make,
                                                  const std::function<FormResult()>& form) {
  SimReset();
  make();
  FormResult whole = form();
  int requests = SimCount("AllocVecPooled");
  EXPECT_GT(requests, 4);
  for (int nth = 1; nth <= requests; ++nth) {
    SimReset();
    make();
    SimFail(SimOp::AllocVecPooled, "", nth);
    FormResult result = form();
    if (result.Status == whole.Status) {
      EXPECT_EQ(result.Out, whole.Out) << nth;
    } else {
      EXPECT_EQ(result.Status, RETURN_FAIL) << nth;
      EXPECT_EQ(result.Out, "") << nth;
      EXPECT_EQ(result.Err, "grovesum: not enough memory available\n") << nth;
    }
    ExpectNothingHeld("allocation " + std::to_string(nth));
  }
  return whole;
}

// The lines of a listing after the two it begins with (its form's and its
// walk's beginning, which must be there as written), less the status lines
// where without_status is set: the lines of its entries and its tree.
inline std::string ListingEntries(const std::string& listing, bool withoutStatus = true) {
  const std::string form = "#grovesum-listing 2\n#began ";
  EXPECT_EQ(listing.compare(0, form.size(), form), 0) << listing;
  size_t began = listing.find('\n', form.size());
  if (began == std::string::npos) return "(no began line)";
  std::string date = listing.substr(form.size(), began - form.size());
  size_t dot = date.find('.');
  EXPECT_TRUE(dot != std::string::npos && dot > 0 && date.size() - dot == 10) << date;
  EXPECT_EQ(date.find_first_not_of("0123456789."), std::string::npos) << date;
  std::string entries;
  for (size_t at = began + 1; at < listing.size();) {
    size_t end = listing.find('\n', at);
    end = end == std::string::npos ? listing.size() : end + 1;
    std::string line = listing.substr(at, end - at);
    if (!withoutStatus || line.rfind("#status ", 0) != 0) entries += line;
    at = end;
  }
  return entries;
}

#endif  // GROVESUM_TESTS_SUPPORT_FORM_RUN_H_
