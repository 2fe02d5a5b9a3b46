// The one seam between SHA-256's buffering and padding and its compression
// function: every engine compresses whole 64-byte blocks from any address
// into the eight chaining words. The engines are rows of one table, fastest
// first, in sha256_engine.cc; the one in use is chosen once, at the first
// use, and may be read from any number of threads.
#ifndef GROVESUM_DIGEST_SHA256_COMPRESS_H_
#define GROVESUM_DIGEST_SHA256_COMPRESS_H_

#include <cstddef>
#include <cstdint>
#include <span>

// Compresses blocks consecutive 64-byte blocks at data, which may lie at any
// address, into state (H0 to H7). Reads nothing else and writes only state;
// blocks may be 0. Keeps nothing between calls, so any number of threads may
// run one engine at once, each on its own state.
using Sha256CompressFn = void (*)(uint32_t* state, const uint8_t* data, size_t blocks);

// One engine: a row of the table.
struct Sha256Engine {
  const char* Name;  // for test and benchmark output: "X86ShaNi", "Portable", ...
  // Whether this CPU, and the operating system for the registers it needs,
  // runs the engine. Compiled without the engine's instructions, so it can
  // run anywhere.
  bool (*Runs)();
  Sha256CompressFn Compress;
};

// The engines of this build, fastest first: an engine whose option or
// architecture leaves it out of the build has no row. The portable engine,
// which runs everywhere, is the last row of every build.
std::span<const Sha256Engine> Sha256Engines();

// The last row of Sha256Engines().
const Sha256Engine& Sha256PortableEngine();

// Whether engine runs here: engine.Runs(), asked afresh.
bool Sha256EngineAvailable(const Sha256Engine& engine);

// The first row of Sha256Engines() that runs here. Decided once.
const Sha256Engine& Sha256BestEngine();

// The compression in use: the best engine's, unless a test has asked for
// another. Safe from any thread.
Sha256CompressFn Sha256ActiveCompress();

// Makes engine the one in use; false, with nothing changed, when it does not
// run here. For tests and benchmarks that compare engines.
bool Sha256UseEngine(const Sha256Engine& engine);

// Each engine's compression, one declaration per engine file, which includes
// this header so that its definition is checked against the declaration.
// Only the portable one is in every build; each of the others is only in
// builds for its architecture with its option on (GROVESUM_HAVE_SHA_NI,
// GROVESUM_HAVE_SHA_AVX2, GROVESUM_HAVE_SHA_ARMV8), where its row holds it.
void Sha256CompressPortable(uint32_t* state, const uint8_t* data, size_t blocks);
void Sha256CompressShaNi(uint32_t* state, const uint8_t* data, size_t blocks);
void Sha256CompressAvx2(uint32_t* state, const uint8_t* data, size_t blocks);
void Sha256CompressArmv8(uint32_t* state, const uint8_t* data, size_t blocks);

#endif  // GROVESUM_DIGEST_SHA256_COMPRESS_H_
