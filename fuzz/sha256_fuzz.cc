// The engine over arbitrary messages split at arbitrary points: every split,
// and every engine, gives the digest of one call over the whole message.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the split points; the rest is the message.
  uint32_t state = data[0] * 2654435761u + 1;
  const uint8_t* message = data + 1;
  size_t length = size - 1;

  Sha256UseEngine(Sha256Engine::Portable);
  uint8_t whole[32];
  DigestWhole(message, length, whole);

  Sha256UseEngine(Sha256BestEngine());
  uint8_t best[32];
  DigestWhole(message, length, best);
  if (std::memcmp(whole, best, 32) != 0) std::abort();

  Sha256Context context;
  Sha256Init(&context);
  for (size_t at = 0; at < length;) {
    state = state * 1103515245u + 12345u;
    size_t piece = (state >> 16) % 130;
    if (piece > length - at) piece = length - at;
    Sha256Update(&context, message + at, static_cast<uint32_t>(piece));
    at += piece;
  }
  uint8_t split[32];
  Sha256Final(&context, split);
  if (std::memcmp(whole, split, 32) != 0) std::abort();
  return 0;
}
