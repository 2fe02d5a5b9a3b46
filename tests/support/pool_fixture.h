// A fresh simulated platform and run pool for each test of the parts below
// the run driver.
#ifndef GROVESUM_TESTS_SUPPORT_POOL_FIXTURE_H_
#define GROVESUM_TESTS_SUPPORT_POOL_FIXTURE_H_

#include <gtest/gtest.h>

#include "platform/run_pool.h"
#include "platform/sim/sim_platform.h"

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimReset();
    RunPool = CreatePool(MEMF_PUBLIC | MEMF_CLEAR, 32768, 32768);
    ClearRunFault();
    SimClearLog();
  }
  void TearDown() override {
    DeletePool(RunPool);
    RunPool = nullptr;
  }
  // For a table of cases in one test: each case starts afresh.
  void Restart() {
    TearDown();
    SetUp();
  }
};

#endif  // GROVESUM_TESTS_SUPPORT_POOL_FIXTURE_H_
