// Throughput of each SHA-256 engine through the streaming interface: one
// message of 64 B (a single block, as directory digests mostly are), 4 KiB
// and 4 MiB (a file's chunk). Engines this CPU lacks are listed as skipped;
// those the build leaves out have no row to list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "digest/sha256.h"
#include "digest/sha256_compress.h"

namespace {

void DigestBytes(benchmark::State& state, const Sha256Engine& engine) {
  if (!Sha256UseEngine(engine)) {
    state.SkipWithError("engine not available on this CPU");
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  uint8_t digest[32];
  for (auto _ : state) {
    Sha256Context context;
    Sha256Init(&context);
    Sha256Update(&context, data.data(), static_cast<uint32_t>(data.size()));
    Sha256Final(&context, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  Sha256UseEngine(Sha256BestEngine());
}

const bool kRegistered = [] {
  for (const Sha256Engine& engine : Sha256Engines()) {
    std::string name = std::string("BM_Sha256") + engine.Name;
    benchmark::RegisterBenchmark(name.c_str(), DigestBytes, engine)
        ->Arg(64)
        ->Arg(4096)
        ->Arg(4 << 20);
  }
  return true;
}();

}  // namespace
