// The DOS object calls on the simulated volumes, where a test sets what a
// host leaves to chance: the number a remade object takes, the step of the
// dates, whether the file system keeps generation numbers.
#include "platform/common/dos_objects.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/run_fault.h"
#include "support/pool_fixture.h"

namespace {

using Names = std::vector<std::string>;

class DosObjectsTest : public PoolTest {};

ExAllControl* NewControl() {
  auto* control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
  control->eac_LastKey = 0;
  return control;
}

// The names that ExAll hands out with control on lock, in their order.
Names HandedOut(FileLock* lock, ExAllControl* control) {
  Names names;
  uint64_t storage[512];
  auto* buffer = reinterpret_cast<ExAllData*>(storage);
  bool more;
  do {
    more = ExAll(lock, buffer, sizeof storage, ED_TYPE, control);
    for (ExAllData* r = control->eac_Entries ? buffer : nullptr; r != nullptr; r = r->ed_Next) {
      names.emplace_back(r->ed_Name);
    }
  } while (more);
  return names;
}

void RemakeAside(const std::string& path, const std::vector<std::string>& names) {
  SimRemove(path);
  for (const std::string& name : names) SimAddFile("Work:aside/" + name, "new " + name);
  SimMove("Work:aside", path);
}

// A listing read ahead is handed out only where the directory's number and
// dates are those it was read with, and those dates are a step older than
// the reading: a directory made anew under the freed number, within the
// same step of the dates, is read anew all the same.
TEST_F(DosObjectsTest, AListingAheadIsHandedOutOnlyForTheDirectoryInTheStateItWasReadIn) {
  struct Case {
    const char* What;
    int64_t Step;
    std::function<void()> Change;  // after the listing ahead, before the walk's lock
    bool HandedOut;
    Names Expected;
  } cases[] = {
      {"unchanged, its dates a step older than the listing", 1, [] {}, true, {"x", "y"}},
      {"unchanged, its dates within a step of the listing", 1000, [] {}, false, {"x", "y"}},
      {"made anew under the freed number, every date another",
       1,
       [] {
         RemakeAside("Work:top/dir", {"w", "x"});
       },
       false,
       {"w", "x"}},
      {"made anew under the freed number, within the same step of the dates",
       1000,
       [] {
         RemakeAside("Work:top/dir", {"w", "x"});
       },
       false,
       {"w", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Restart();
    SimSetClockStep(c.Step);
    SimAddFile("Work:top/dir/x", "x");
    SimAddFile("Work:top/dir/y", "y");
    FileLock* top = Lock("Work:top", SHARED_LOCK);
    ExAllControl* control = NewControl();
    alignas(8) static unsigned char memory[4096];
    FileLock* ahead = Lock("Work:top/dir", SHARED_LOCK);
    ASSERT_TRUE(ExAllAhead(ahead, control, memory, sizeof memory));
    UnLock(ahead);
    c.Change();
    FileLock* walk = Lock("Work:top/dir", SHARED_LOCK);
    ASSERT_NE(walk, nullptr);
    // One record at a time, so that the listing being handed out is seen:
    // room for a record and a short name, and not for two of them, as
    // large as a record is on this machine.
    alignas(ExAllData) unsigned char storage[sizeof(ExAllData) + 8];
    auto* one = reinterpret_cast<ExAllData*>(storage);
    ASSERT_TRUE(ExAll(walk, one, sizeof storage, ED_TYPE, control));
    EXPECT_EQ(control->eac_Listing == reinterpret_cast<ExAllListing*>(memory), c.HandedOut);
    Names names = {one->ed_Name};
    for (const std::string& name : HandedOut(walk, control)) names.push_back(name);
    EXPECT_EQ(names, c.Expected);
    UnLock(walk);
    FreeDosObject(DOS_EXALLCONTROL, control);
    UnLock(top);
    EXPECT_EQ(RunFault(), 0);
  }
}

// A held directory that gave its object up is reached again by names only
// as the very one: where the file system keeps generation numbers, the
// same number; where it keeps none, the same dates too, so that one changed
// meanwhile cannot be told from one made anew and is taken as replaced.
TEST_F(DosObjectsTest, AHeldDirectoryReachedAgainIsTheVeryOne) {
  struct Case {
    const char* What;
    bool Generations;
    int64_t Step;
    std::function<void()> Change;  // while the walk is below c1
    int32_t Fault;
  } cases[] = {
      {"unchanged, no generation numbers", false, 1, [] {}, 0},
      {"unchanged, generation numbers", true, 1, [] {}, 0},
      {"an entry added, generation numbers", true, 1,
       [] { SimAddFile("Work:top/c1/late", "late"); }, 0},
      {"an entry added, no generation numbers", false, 1,
       [] { SimAddFile("Work:top/c1/late", "late"); }, ERROR_DIRECTORY_CHANGED},
      {"made anew under the freed number, generation numbers", true, 1000,
       [] { RemakeAside("Work:top/c1", {"z"}); }, ERROR_DIRECTORY_CHANGED},
      {"made anew under the freed number, no generation numbers", false, 1,
       [] { RemakeAside("Work:top/c1", {"z"}); }, ERROR_DIRECTORY_CHANGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Restart();
    SimKeepGenerations(c.Generations);
    SimSetClockStep(c.Step);
    SimSetHeldObjectBudget(2);
    SimAddFile("Work:top/c1/c2/a", "a");
    SimAddFile("Work:top/c1/z", "z");
    FileLock* top = Lock("Work:top", SHARED_LOCK);
    FileLock* c1 = Lock("Work:top/c1", SHARED_LOCK);
    FileLock* c2 = Lock("Work:top/c1/c2", SHARED_LOCK);  // c1 gives its object up
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(SimHeldNow().OpenObjects, 2);
    c.Change();
    FileLock* z = Lock("Work:top/c1/z", SHARED_LOCK);
    EXPECT_EQ(z != nullptr, c.Fault == 0);
    if (c.Fault != 0) {
      EXPECT_EQ(IoErr(), c.Fault);
    }
    EXPECT_EQ(RunFault(), c.Fault);
    UnLock(z);
    UnLock(c2);
    UnLock(c1);
    UnLock(top);
  }
}

}  // namespace
