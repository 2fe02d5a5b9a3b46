// The engine over arbitrary messages split at arbitrary points: every split,
// and every engine this CPU has, gives the portable engine's digest of one
// call over the whole message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "digest/sha256.h"
#include "digest/sha256_compress.h"

namespace {

void DigestWhole(const uint8_t* data, size_t size, uint8_t* digest) {
  Sha256Context context;
  Sha256Init(&context);
  Sha256Update(&context, data, static_cast<uint32_t>(size));
  Sha256Final(&context, digest);
}

void DigestSplit(const uint8_t* data, size_t size, uint32_t seed, uint8_t* digest) {
  Sha256Context context;
  Sha256Init(&context);
  for (size_t at = 0; at < size;) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = (seed >> 16) % 130;
    if (piece > size - at) piece = size - at;
    Sha256Update(&context, data + at, static_cast<uint32_t>(piece));
    at += piece;
  }
  Sha256Final(&context, digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the split points; the rest is the message.
  uint32_t seed = data[0] * 2654435761u + 1;
  const uint8_t* message = data + 1;
  size_t length = size - 1;

  Sha256UseEngine(Sha256PortableEngine());
  uint8_t whole[32];
  DigestWhole(message, length, whole);

  for (const Sha256Engine& engine : Sha256Engines()) {
    if (!Sha256UseEngine(engine)) continue;
    uint8_t digest[32];
    DigestWhole(message, length, digest);
    if (std::memcmp(whole, digest, 32) != 0) std::abort();
    DigestSplit(message, length, seed, digest);
    if (std::memcmp(whole, digest, 32) != 0) std::abort();
  }
  Sha256UseEngine(Sha256BestEngine());
  return 0;
}
