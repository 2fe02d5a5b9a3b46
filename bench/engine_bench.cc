// Throughput of each SHA-256 engine through the streaming interface.
#include <benchmark/benchmark.h>

#include <vector>

#include "digest/sha256.h"
#include "digest/sha256_compress.h"

namespace {

void DigestBytes(benchmark::State& state, Sha256Engine engine) {
  if (!Sha256UseEngine(engine)) {
    state.SkipWithError("engine not available on this CPU or build");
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

void BM_Sha256Portable(benchmark::State& state) {
  DigestBytes(state, Sha256Engine::Portable);
}
void BM_Sha256X86ShaNi(benchmark::State& state) {
  DigestBytes(state, Sha256Engine::X86ShaNi);
}

BENCHMARK(BM_Sha256Portable)->Arg(64)->Arg(4096)->Arg(4 << 20);
BENCHMARK(BM_Sha256X86ShaNi)->Arg(64)->Arg(4096)->Arg(4 << 20);

}  // namespace
