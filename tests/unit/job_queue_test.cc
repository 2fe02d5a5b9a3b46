// The queues and the hand-back (tree/job_queue.h) under a deterministic
// schedule: the walk and the tasks are threads of their own, but only one
// runs at a time, and at every atomic step of the protocol (each load,
// store and read-modify-write of a shared word, each pause) a seeded choice
// may hand the turn to another. Each seed is one interleaving, repeated
// exactly. A side that sleeps with nobody left to wake it is a lost
// wake-up: the schedule counts it and wakes the sleeper, so that the run
// ends and the test names it.
#include "tree/job_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One side of the schedule: the walk or a task.
struct Side {
  std::condition_variable Turn;
  bool Asleep = false;
  bool Pending = false;  // a wake-up kept for the next sleep
  bool Done = false;
};

class Schedule {
 public:
  static Schedule* Current;
  thread_local static Side* Self;

  explicit Schedule(uint32_t seed) : state_(seed == 0 ? 1 : seed) {}

  Side* Add() {
    sides_.push_back(std::make_unique<Side>());
    return sides_.back().get();
  }

  // Runs body on side's own thread, once the side has the turn.
  std::thread Start(Side* side, std::function<void()> body) {
    return std::thread([this, side, body] {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        Self = side;
        side->Turn.wait(lock, [&] { return running_ == side; });
      }
      body();
      std::unique_lock<std::mutex> lock(mutex_);
      side->Done = true;
      PassOn(lock, false);
    });
  }

  void Begin(Side* first) {
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = first;
    first->Turn.notify_one();
  }

  // A point where another side may run.
  void Step() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (Next() % 2 != 0) return;  // half the steps run on, as on a real processor
    PassOn(lock, true);
  }

  void Sleep() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (Self->Pending) {
      Self->Pending = false;
      return;
    }
    Self->Asleep = true;
    while (Self->Asleep) PassOn(lock, false);
  }

  void Wake(Side* side) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (side->Asleep) {
        side->Asleep = false;
      } else {
        side->Pending = true;
      }
    }
    Step();
  }

  bool Done(Side* side) {
    std::unique_lock<std::mutex> lock(mutex_);
    return side->Done;
  }

  // Lets the others run, as a side that spins; false where none of them
  // can (every other side sleeps, or is done).
  bool Yield() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& side : sides_) {
      if (side.get() != Self && Runnable(side.get())) {
        PassOn(lock, false);
        return true;
      }
    }
    return false;
  }

  // A side found a wake-up lost: counted, and every sleeper woken so that
  // the run goes on.
  void WakeAllLost() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++lost_;
    for (auto& side : sides_) side->Asleep = false;
  }

  int LostWakeUps() const { return lost_; }

 private:
  uint32_t Next() {
    uint32_t x = state_;  // xorshift32
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state_ = x;
    return x;
  }

  bool Runnable(const Side* side) const { return !side->Done && !side->Asleep; }

  // Hands the turn to a side that can run (this one too, where orSelf),
  // chosen by the seed, and waits until it comes back. Where none can run
  // but some sleep, a wake-up was lost: counted, and the first sleeper is
  // woken so that the run goes on.
  void PassOn(std::unique_lock<std::mutex>& lock, bool orSelf) {
    std::vector<Side*> candidates;
    for (auto& side : sides_) {
      if (Runnable(side.get()) && (orSelf || side.get() != Self)) candidates.push_back(side.get());
    }
    if (candidates.empty()) {
      for (auto& side : sides_) {
        if (!side->Done && side->Asleep) {
          ++lost_;
          side->Asleep = false;
          candidates.push_back(side.get());
          break;
        }
      }
    }
    if (candidates.empty()) return;  // every side is done
    Side* next = candidates[Next() % candidates.size()];
    if (next == Self) return;
    running_ = next;
    next->Turn.notify_one();
    if (Self->Done) return;
    Self->Turn.wait(lock, [&] { return running_ == Self; });
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Side>> sides_;
  Side* running_ = nullptr;
  uint32_t state_;
  int lost_ = 0;
};

Schedule* Schedule::Current = nullptr;
thread_local Side* Schedule::Self = nullptr;

// A word of the protocol whose every access is a step of the schedule.
template <typename T>
class StepAtomic {
 public:
  StepAtomic() : value_() {}
  explicit StepAtomic(T value) : value_(value) {}
  T load(std::memory_order order) const {
    return Stepped([&] { return value_.load(order); });
  }
  void store(T value, std::memory_order order) {
    Stepped([&] { value_.store(value, order); });
  }
  T exchange(T value, std::memory_order order) {
    return Stepped([&] { return value_.exchange(value, order); });
  }
  bool compare_exchange_weak(T& expected, T desired, std::memory_order order) {
    return Stepped([&] { return value_.compare_exchange_weak(expected, desired, order); });
  }
  T fetch_add(T n, std::memory_order order) {
    return Stepped([&] { return value_.fetch_add(n, order); });
  }
  T fetch_sub(T n, std::memory_order order) {
    return Stepped([&] { return value_.fetch_sub(n, order); });
  }
  T fetch_and(T n, std::memory_order order) {
    return Stepped([&] { return value_.fetch_and(n, order); });
  }
  T fetch_or(T n, std::memory_order order) {
    return Stepped([&] { return value_.fetch_or(n, order); });
  }

 private:
  // Each access is one step of the schedule, where another side may run.
  template <typename Access>
  static auto Stepped(Access access) {
    Schedule::Current->Step();
    return access();
  }

  std::atomic<T> value_;
};

// The queues' words and sleeps under the schedule. A side's Task handle is
// its Side.
struct StepSync {
  template <typename T>
  using Atomic = StepAtomic<T>;
  static void Sleep() { Schedule::Current->Sleep(); }
  static void Wake(Task* task) { Schedule::Current->Wake(reinterpret_cast<Side*>(task)); }
  static void Pause() { Schedule::Current->Step(); }
};

Task* HandleOf(Side* side) {
  return reinterpret_cast<Task*>(side);
}

struct TestJob : QueuedJob {
  int Taken = 0;
  int Placed = 0;
  bool Listing = false;
};

struct Outcome {
  int LostWakeUps;
  int Placed;       // jobs placed by the walk, in all
  int TakenTwice;   // jobs taken more than once
  int PlacedTwice;  // jobs placed more than once
  int TakenByWalk;  // left for the walk by a task that left
};

// How the walk waits for jobs to come back.
enum class WalkWaits {
  Sleeping,  // as the stage does, for an eighth of what is out, or for all
  Spinning,  // never asleep, never waking a task: the tasks' own wake-ups
             // must bring every job to one of them
};

// One run: the walk puts files (and a listing every few files), and waits
// for the tasks, now and then for every job out; where retireAll says,
// every task is told to leave halfway, and the walk takes what they leave
// behind.
Outcome RunQueues(uint32_t seed, int tasks, int files, bool retireAll,
                  WalkWaits waits = WalkWaits::Sleeping) {
  Schedule schedule(seed);
  Schedule::Current = &schedule;
  constexpr uint32_t kSlots = 64;
  JobQueues<StepSync> queues{};
  std::vector<StepAtomic<QueuedJob*>> fileSlots(kSlots), listingSlots(kSlots);
  queues.Files.Slots = fileSlots.data();
  queues.Files.Mask = kSlots - 1;
  queues.Listings.Slots = listingSlots.data();
  queues.Listings.Mask = kSlots - 1;
  // A task that spins before it sleeps hides a lost wake-up behind its
  // looks: the spinning walk's tasks sleep as soon as they find nothing.
  queues.MostLooking = waits == WalkWaits::Spinning ? 0 : 1;
  std::vector<TestJob> jobs(static_cast<size_t>(files));
  Outcome outcome{};

  Side* walk = schedule.Add();
  queues.Walk = HandleOf(walk);
  std::vector<Side*> taskSides;
  for (int i = 0; i < tasks; ++i) {
    taskSides.push_back(schedule.Add());
    queues.Tasks[i].Handle = HandleOf(taskSides.back());
    queues.Tasks[i].Bit = uint64_t{1} << i;
    queues.RunningBits |= queues.Tasks[i].Bit;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < tasks; ++i) {
    threads.push_back(schedule.Start(taskSides[i], [&queues, i] {
      while (QueuedJob* job = TakeJob(&queues, i)) {
        ++static_cast<TestJob*>(job)->Taken;
        HandBack(&queues, job);
      }
    }));
  }
  threads.push_back(schedule.Start(walk, [&] {
    int out = 0;
    int running = tasks;
    // Places the chain back, and counts it off; how many.
    auto place = [&](QueuedJob* back) {
      int count = 0;
      for (; back != nullptr; back = back->NextBack, ++count) {
        ++static_cast<TestJob*>(back)->Placed;
        ++outcome.Placed;
        --out;
      }
      return count;
    };
    auto placeBack = [&](int wanted) {
      if (running != 0 && waits == WalkWaits::Spinning) {
        int count = 0;
        // A side that only yields and takes back what comes.
        for (int back = 0; back < wanted; back += count) {
          count = place(TakeAllBack(&queues));
          CountOff(&queues, count);
          // Every task asleep with a job on a ring: nobody will take it.
          if (back + count < wanted && !schedule.Yield() && Waiting(&queues) != 0) {
            schedule.WakeAllLost();
          }
        }
        return;
      }
      if (running != 0) SleepUntilBack(&queues, wanted);
      CountOff(&queues, place(TakeAllBack(&queues)));
    };
    for (int j = 0; j < files; ++j) {
      // Room on the ring: no more out than it has slots.
      while (out >= static_cast<int>(kSlots) / 2) placeBack(std::max(out / 8, 1));
      TestJob& job = jobs[static_cast<size_t>(j)];
      job.Listing = j % 5 == 0;
      ++out;
      PutJob(job.Listing ? &queues.Listings : &queues.Files, &job);
      if (job.Listing) {
        WakeIfAllAsleep(&queues);
      } else {
        WakeForFile(&queues);
      }
      if (j % 7 == 3) placeBack(out);  // the walk waits for the last job out
      if (retireAll && j == files / 2) {
        // Every task leaves, the last once the rings are empty; as the
        // stage does, each is waited for before the next is told.
        while (running != 0) {
          --running;
          TellToLeave(&queues, running, running == 0 ? Leaving::Last : Leaving::Now);
          while (!schedule.Done(taskSides[static_cast<size_t>(running)])) {
            if (!schedule.Yield()) schedule.WakeAllLost();  // told, and asleep
          }
        }
      }
      if (running == 0) {
        for (JobRing<StepSync>* ring : {&queues.Listings, &queues.Files}) {
          while (QueuedJob* left = TakeByWalk(ring)) {
            ++static_cast<TestJob*>(left)->Taken;
            ++outcome.TakenByWalk;
            left->NextBack = nullptr;
            place(left);
          }
        }
        CountOff(&queues, place(TakeAllBack(&queues)));
      }
    }
    while (out != 0) placeBack(out);
    CloseQueues(&queues, running);
  }));
  schedule.Begin(walk);
  for (std::thread& thread : threads) thread.join();
  outcome.LostWakeUps = schedule.LostWakeUps();
  for (const TestJob& job : jobs) {
    outcome.TakenTwice += job.Taken > 1;
    outcome.PlacedTwice += job.Placed > 1;
  }
  Schedule::Current = nullptr;
  return outcome;
}

TEST(JobQueueTest, EveryJobIsTakenAndPlacedOnceAndNoWakeUpIsLost) {
  for (int tasks : {1, 2, 3}) {
    for (uint32_t seed = 1; seed <= 100; ++seed) {
      Outcome outcome = RunQueues(seed, tasks, 120, false);
      EXPECT_EQ(outcome.LostWakeUps, 0) << tasks << " tasks, seed " << seed;
      EXPECT_EQ(outcome.Placed, 120) << tasks << " tasks, seed " << seed;
      EXPECT_EQ(outcome.TakenTwice, 0) << tasks << " tasks, seed " << seed;
      EXPECT_EQ(outcome.PlacedTwice, 0) << tasks << " tasks, seed " << seed;
    }
  }
}

TEST(JobQueueTest, NoJobWaitsForATaskThatSleeps) {
  for (int tasks : {1, 2, 3}) {
    for (uint32_t seed = 1; seed <= 100; ++seed) {
      Outcome outcome = RunQueues(seed, tasks, 120, false, WalkWaits::Spinning);
      EXPECT_EQ(outcome.LostWakeUps, 0) << tasks << " tasks, seed " << seed;
      EXPECT_EQ(outcome.Placed, 120) << tasks << " tasks, seed " << seed;
      EXPECT_EQ(outcome.TakenTwice, 0) << tasks << " tasks, seed " << seed;
    }
  }
}

TEST(JobQueueTest, TasksToldToLeaveLeaveNoJobBehindButToTheWalk) {
  int byWalk = 0;
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    Outcome outcome = RunQueues(seed, 3, 80, true);
    EXPECT_EQ(outcome.LostWakeUps, 0) << "seed " << seed;
    EXPECT_EQ(outcome.Placed, 80) << "seed " << seed;
    EXPECT_EQ(outcome.TakenTwice, 0) << "seed " << seed;
    EXPECT_EQ(outcome.PlacedTwice, 0) << "seed " << seed;
    byWalk += outcome.TakenByWalk;
  }
  // The last task empties the rings before it leaves: the walk takes only
  // what it puts after.
  EXPECT_GT(byWalk, 0);
}

}  // namespace
