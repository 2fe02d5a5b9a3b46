// SHA-256 compression with the SHA-256 instructions of the ARMv8
// cryptography extension. Compiled on its own with -march=armv8-a+crypto;
// called only once the kernel has reported the instructions.
//
// The instructions keep the state as two vectors, ABCD and EFGH, and do four
// rounds per pair of SHA256H and SHA256H2 from four message words plus their
// round constants; SHA256SU0 and SHA256SU1 extend the schedule four words at
// a time. Each block is loaded with byte loads and a byte reversal within
// each word, so it may lie at any address.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "digest/sha256_compress.h"
#include "digest/sha256_round_constants.h"

namespace {

inline uint32x4_t LoadWords(const uint8_t* p) {
  return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p)));
}

// Rounds 4i to 4i+3 from w, which holds W[4i] to W[4i+3]. SHA256H2 needs
// ABCD as it was before SHA256H changed it.
inline void FourRounds(uint32x4_t& abcd, uint32x4_t& efgh, uint32x4_t w, int i) {
  uint32x4_t wk = vaddq_u32(w, vld1q_u32(kSha256RoundConstants + 4 * i));
  uint32x4_t abcdBefore = abcd;
  abcd = vsha256hq_u32(abcd, efgh, wk);
  efgh = vsha256h2q_u32(efgh, abcdBefore, wk);
}

// W[t] to W[t+3] in place of W[t-16] to W[t-13], from the twelve after them.
inline uint32x4_t Schedule(uint32x4_t w0, uint32x4_t w1, uint32x4_t w2, uint32x4_t w3) {
  return vsha256su1q_u32(vsha256su0q_u32(w0, w1), w2, w3);
}

}  // namespace

void Sha256CompressArmv8(uint32_t* state, const uint8_t* data, size_t blocks) {
  uint32x4_t abcd = vld1q_u32(state);
  uint32x4_t efgh = vld1q_u32(state + 4);
  for (; blocks != 0; --blocks, data += 64) {
    const uint32x4_t abcdBefore = abcd;
    const uint32x4_t efghBefore = efgh;
    uint32x4_t w0 = LoadWords(data);
    uint32x4_t w1 = LoadWords(data + 16);
    uint32x4_t w2 = LoadWords(data + 32);
    uint32x4_t w3 = LoadWords(data + 48);
    for (int i = 0; i < 12; i += 4) {
      FourRounds(abcd, efgh, w0, i);
      w0 = Schedule(w0, w1, w2, w3);
      FourRounds(abcd, efgh, w1, i + 1);
      w1 = Schedule(w1, w2, w3, w0);
      FourRounds(abcd, efgh, w2, i + 2);
      w2 = Schedule(w2, w3, w0, w1);
      FourRounds(abcd, efgh, w3, i + 3);
      w3 = Schedule(w3, w0, w1, w2);
    }
    FourRounds(abcd, efgh, w0, 12);
    FourRounds(abcd, efgh, w1, 13);
    FourRounds(abcd, efgh, w2, 14);
    FourRounds(abcd, efgh, w3, 15);
    abcd = vaddq_u32(abcd, abcdBefore);
    efgh = vaddq_u32(efgh, efghBefore);
  }
  vst1q_u32(state, abcd);
  vst1q_u32(state + 4, efgh);
}
