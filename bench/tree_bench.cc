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
#include "tree/tree_digest.h"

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

void DigestFlatDirectory(benchmark::State& state, bool shuffled) {
  MakeFlatDirectory(static_cast<int>(state.range(0)), shuffled);
  for (auto _ : state) {
    RunPool = CreatePool(MEMF_PUBLIC, 32768, 32768);
    ClearRunFault();
    char workPath[kWorkPathSize] = "Work:flat";
    BreakFlag breakFlag{0};
    TreeNode* root = NewTreeNode(nullptr, workPath, ST_USERDIR, nullptr, nullptr);
    ScanDirectory(root, workPath, nullptr, &breakFlag);
    benchmark::DoNotOptimize(HashTree(root));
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

BENCHMARK(BM_FlatDirectorySorted)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatDirectoryShuffled)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
