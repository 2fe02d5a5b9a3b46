// Building and digesting a large simulated tree: the cost per entry of the
// walk, the node insertion and the tree digest, without the host's I/O.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/run_pool.h"
#include "platform/sim/sim_platform.h"
#include "tree/directory_scanner.h"
#include "tree/known_files.h"
#include "tree/tree_digest.h"
#include "tree/walk_options.h"

namespace {

// A flat directory of count small files, listed in ascending order (as the
// host lists) or shuffled (as a file system's own order might be).
void MakeFlatDirectory(int count, bool shuffled) {
  SimReset();
  SimSetQuiet(true);
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(1));
  char name[64];
  for (int i : order) {
    std::snprintf(name, sizeof name, "Work:flat/file%08d", i);
    SimAddFile(name, std::string(1 + i % 100, 'x'));
  }
}

// What a walk of the flat directory asks beside the digests: nothing (the
// plain command), each file's status (a listing), or that and the files
// of a listing just made, every one of them taken from it unread.
enum class FlatWalk { Plain, KeepingStatus, TrustingAListing };

void AddListedFiles(KnownFiles* known, TreeNode* top, size_t offset) {
  for (TreeNode* file = FirstChild(top); file != nullptr; file = NextChild(file)) {
    if (file->Digest == nullptr || file->Status == nullptr) continue;
    KnownFile listed{};
    listed.Status = *file->Status;
    std::memcpy(listed.Digest, file->Digest, sizeof listed.Digest);
    const char* path = file->Name + offset;
    AddKnownFile(known, path, std::strlen(path), listed);
  }
}

TreeNode* WalkFlat(WalkOptions* options) {
  static char workPath[kWorkPathSize];
  std::strcpy(workPath, "Work:flat");
  if (options != nullptr) {
    options->Began = CurrentDate();
    options->PathOffset = std::strlen(workPath) + 1;
  }
  BreakFlag breakFlag{0};
  TreeNode* root = NewTreeNode(nullptr, workPath, ST_USERDIR, nullptr, nullptr);
  ScanDirectory(root, workPath, nullptr, &breakFlag, nullptr, options);
  return root;
}

void DigestFlatDirectory(benchmark::State& state, bool shuffled, FlatWalk walk = FlatWalk::Plain) {
  MakeFlatDirectory(static_cast<int>(state.range(0)), shuffled);
  for (auto _ : state) {
    RunPool = CreatePool(MEMF_PUBLIC, 32768, 32768);
    ClearRunFault();
    WalkOptions options{};
    options.KeepStatus = true;
    if (walk == FlatWalk::TrustingAListing) {
      state.PauseTiming();
      TreeNode* listed = WalkFlat(&options);
      KnownFiles* known = NewKnownFiles(options.Began);
      AddListedFiles(known, listed, options.PathOffset);
      options.Known = known;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(HashTree(WalkFlat(walk == FlatWalk::Plain ? nullptr : &options)));
    DeletePool(RunPool);
    RunPool = nullptr;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FlatDirectorySorted(benchmark::State& state) {
  DigestFlatDirectory(state, false);
}
void BM_FlatDirectoryShuffled(benchmark::State& state) {
  DigestFlatDirectory(state, true);
}
void BM_FlatDirectoryKeepingStatus(benchmark::State& state) {
  DigestFlatDirectory(state, false, FlatWalk::KeepingStatus);
}
void BM_FlatDirectoryTrustingAListing(benchmark::State& state) {
  DigestFlatDirectory(state, false, FlatWalk::TrustingAListing);
}

BENCHMARK(BM_FlatDirectorySorted)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatDirectoryShuffled)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatDirectoryKeepingStatus)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatDirectoryTrustingAListing)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
