// The one seam between SHA-256's buffering and padding and its compression
// function: every engine compresses whole 64-byte blocks from any address
// into the eight chaining words, and is chosen once, at the first use.
#ifndef GROVESUM_DIGEST_SHA256_COMPRESS_H_
#define GROVESUM_DIGEST_SHA256_COMPRESS_H_

#include <cstddef>
#include <cstdint>

using Sha256CompressFn = void (*)(uint32_t* state, const uint8_t* data, size_t blocks);

enum class Sha256Engine {
  Portable,  // the straight-line C++ of sha256.cc, on every host
  X86ShaNi,  // the x86-64 SHA extensions
};

// The portable compression, the reference and the fallback.
void Sha256CompressPortable(uint32_t* state, const uint8_t* data, size_t blocks);

// The compression in use: the fastest engine that this build has and this
// CPU supports, unless a test has asked for another.
Sha256CompressFn Sha256ActiveCompress();

// Whether this build and CPU have engine.
bool Sha256EngineAvailable(Sha256Engine engine);

// Makes engine the one in use; false, with nothing changed, when it is not
// available. For tests and benchmarks that compare engines.
bool Sha256UseEngine(Sha256Engine engine);

// The best engine available, which Sha256ActiveCompress starts with.
Sha256Engine Sha256BestEngine();

#endif  // GROVESUM_DIGEST_SHA256_COMPRESS_H_
