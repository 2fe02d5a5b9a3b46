// The one seam between SHA-256's buffering and padding and its compression
// function: every engine compresses whole 64-byte blocks from any address
// into the eight chaining words, and is chosen once, at the first use.
#ifndef GROVESUM_DIGEST_SHA256_COMPRESS_H_
#define GROVESUM_DIGEST_SHA256_COMPRESS_H_

#include <cstddef>
#include <cstdint>

// Compresses blocks consecutive 64-byte blocks at data, which may lie at any
// address, into state (H0 to H7). Reads nothing else and writes only state;
// blocks may be 0.
using Sha256CompressFn = void (*)(uint32_t* state, const uint8_t* data, size_t blocks);

enum class Sha256Engine {
  Portable,  // the straight-line C++ of sha256_portable.cc, on every host
  X86ShaNi,  // the x86-64 SHA extensions
  X86Avx2,   // x86-64: the message schedule in AVX2, two blocks at once; BMI2 rounds
  Armv8,     // the ARMv8 SHA-256 instructions
};

// Every engine, fastest first: the order in which the best one is found.
inline constexpr Sha256Engine kSha256Engines[] = {Sha256Engine::X86ShaNi, Sha256Engine::X86Avx2,
                                                  Sha256Engine::Armv8, Sha256Engine::Portable};

// A short name for test and benchmark output: "Portable", "X86ShaNi", ...
const char* Sha256EngineName(Sha256Engine engine);

// The engines' compression functions. Only the portable one is in every
// build; each of the others exists only in builds for its architecture with
// its option on, and may be called only once Sha256EngineAvailable has said
// that this CPU runs it.
void Sha256CompressPortable(uint32_t* state, const uint8_t* data, size_t blocks);
void Sha256CompressShaNi(uint32_t* state, const uint8_t* data, size_t blocks);
void Sha256CompressAvx2(uint32_t* state, const uint8_t* data, size_t blocks);
void Sha256CompressArmv8(uint32_t* state, const uint8_t* data, size_t blocks);

// The compression in use: the fastest engine that this build has and this
// CPU supports, unless a test has asked for another.
Sha256CompressFn Sha256ActiveCompress();

// Whether this build and CPU have engine.
bool Sha256EngineAvailable(Sha256Engine engine);

// Makes engine the one in use; false, with nothing changed, when it is not
// available. For tests and benchmarks that compare engines.
bool Sha256UseEngine(Sha256Engine engine);

// The first available engine of kSha256Engines, which Sha256ActiveCompress
// starts with. Decided once.
Sha256Engine Sha256BestEngine();

#endif  // GROVESUM_DIGEST_SHA256_COMPRESS_H_
