// SHA-256 compression for x86-64 processors with AVX2 but without the SHA
// extensions. Compiled on its own with -mavx2 -mbmi -mbmi2; called only once
// the CPU and the operating system have been seen to support them.
//
// The rounds cannot be vectorised (each needs the one before), but the
// message schedule can, and two blocks' schedules at once: the first block's
// words sit in the low 128-bit half of each YMM register, the second's in the
// high half, and AVX2's shuffles and byte shifts stay within each half, so
// one instruction advances both schedules by four words. Each word, with its
// round constant added, goes to a small stack area; the rounds are scalar
// code that reads it from there, with BMI2's rorx rotating without a copy.
// The first block's rounds run interleaved with the vector schedule, so the
// two kinds of work overlap; the second block's rounds find every word ready.
// A lone last block is scheduled in both halves and given one set of rounds.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/sha256_compress.h"
#include "digest/sha256_round_constants.h"

namespace {

inline uint32_t RotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}
inline uint32_t BigSigma0(uint32_t x) {
  return RotateRight(x, 2) ^ RotateRight(x, 13) ^ RotateRight(x, 22);
}
inline uint32_t BigSigma1(uint32_t x) {
  return RotateRight(x, 6) ^ RotateRight(x, 11) ^ RotateRight(x, 25);
}

// sigma0 of eight words. AVX2 has no vector rotate; each rotation is two shifts.
inline __m256i SmallSigma0(__m256i x) {
  __m256i r7 = _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
  __m256i r18 = _mm256_or_si256(_mm256_srli_epi32(x, 18), _mm256_slli_epi32(x, 14));
  return _mm256_xor_si256(_mm256_xor_si256(r7, r18), _mm256_srli_epi32(x, 3));
}

// sigma1 of words 0 and 2 of each half, given each of them doubled into a 64-bit
// element (words {w, w, v, v}): shifting the element right by 17 or 19 leaves
// the word rotated by that much in its low half. Words 1 and 3 are left over.
inline __m256i SmallSigma1OfDoubled(__m256i doubled) {
  __m256i r17 = _mm256_srli_epi64(doubled, 17);
  __m256i r19 = _mm256_srli_epi64(doubled, 19);
  return _mm256_xor_si256(_mm256_xor_si256(r17, r19), _mm256_srli_epi32(doubled, 10));
}

// The next four schedule words of each block, W[t] to W[t+3], from the
// sixteen before them: x0 holds W[t-16] to W[t-13], ..., x3 W[t-4] to W[t-1].
// W[t+2] and W[t+3] need sigma1 of W[t] and W[t+1], so they are finished second;
// each sigma1 pair is moved into place by a byte shuffle that zeroes the other
// two words, so it can simply be added.
inline __m256i ScheduleStep(__m256i x0, __m256i x1, __m256i x2, __m256i x3) {
  const __m256i toWords01 =
      _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1,  //
                       0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i toWords23 =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11,  //
                       -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11);
  __m256i w15 = _mm256_alignr_epi8(x1, x0, 4);  // W[t-15] to W[t-12]
  __m256i w7 = _mm256_alignr_epi8(x3, x2, 4);   // W[t-7] to W[t-4]
  __m256i partial = _mm256_add_epi32(_mm256_add_epi32(x0, w7), SmallSigma0(w15));
  __m256i low = SmallSigma1OfDoubled(_mm256_shuffle_epi32(x3, 0xFA));  // of W[t-2], W[t-1]
  __m256i first = _mm256_add_epi32(partial, _mm256_shuffle_epi8(low, toWords01));
  __m256i high = SmallSigma1OfDoubled(_mm256_shuffle_epi32(first, 0x50));  // of W[t], W[t+1]
  return _mm256_add_epi32(first, _mm256_shuffle_epi8(high, toWords23));
}

// Message words 4i to 4i+3 of two blocks, big-endian, one block per half.
inline __m256i LoadWords(const uint8_t* first, const uint8_t* second, int i) {
  const __m256i byteSwap =
      _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                       3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * i));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
  return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1),
                             byteSwap);
}

// W[t] + K[t] for t = 4i to 4i+3 of both blocks, each block's to its own
// table. Two 16-byte stores keep the tables within the stack's own 16-byte
// alignment, so the function needs no frame pointer to realign it.
inline void StoreWordsPlusConstants(uint32_t* first, uint32_t* second, __m256i words, int i) {
  __m256i constants = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * i)));
  __m256i sum = _mm256_add_epi32(words, constants);
  _mm_store_si128(reinterpret_cast<__m128i*>(first + 4 * i), _mm256_castsi256_si128(sum));
  _mm_store_si128(reinterpret_cast<__m128i*>(second + 4 * i), _mm256_extracti128_si256(sum, 1));
  // Without this the compiler sees the stores and forwards the words to the
  // rounds by extracting them from the vectors, several instructions each,
  // instead of letting the rounds add them from memory in one.
  __asm__ volatile("" ::: "memory");
}

}  // namespace

// One round with the working variables renamed instead of moved, as in the
// portable engine: the round after this one passes h as a, a as b, and so
// on. wk is W[t] + K[t]. Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, and this
// round's a ^ b is the next round's b ^ c. The rounds are bound by the
// chain from e to the next round's e; the empty asm statements keep the
// compiler from reassociating the sum so that Sigma1(e), the last term ready,
// is added before Ch(e, f, g), which would lengthen that chain by a cycle.
#define ORDERED(x) __asm__("" : "+r"(x))
#define ROUND(a, b, c, d, e, f, g, h, wk, ab, bc) \
  do {                                            \
    h += (wk);                                    \
    h += e & f;                                   \
    h += ~e & g;                                  \
    ORDERED(h);                                   \
    h += BigSigma1(e);                            \
    ORDERED(h);                                   \
    d += h;                                       \
    ab = a ^ b;                                   \
    h += (ab & bc) ^ b;                           \
    ORDERED(h);                                   \
    h += BigSigma0(a);                            \
  } while (0)

// Rounds t to t+3; a names the working variable that is a at round t.
#define ROUNDS4(wk, t, a, b, c, d, e, f, g, h)        \
  do {                                                \
    ROUND(a, b, c, d, e, f, g, h, wk[t + 0], ab, bc); \
    ROUND(h, a, b, c, d, e, f, g, wk[t + 1], bc, ab); \
    ROUND(g, h, a, b, c, d, e, f, wk[t + 2], ab, bc); \
    ROUND(f, g, h, a, b, c, d, e, wk[t + 3], bc, ab); \
  } while (0)

// Eight rounds bring the names back to where they started.
#define ROUNDS8(wk, t)                          \
  do {                                          \
    ROUNDS4(wk, t, a, b, c, d, e, f, g, h);     \
    ROUNDS4(wk, t + 4, e, f, g, h, a, b, c, d); \
  } while (0)

// Schedule words 4i to 4i+3 for both blocks from the four vectors before.
#define SCHEDULE(i, x0, x1, x2, x3)                    \
  do {                                                 \
    x0 = ScheduleStep(x0, x1, x2, x3);                 \
    StoreWordsPlusConstants(firstWk, secondWk, x0, i); \
  } while (0)

void Sha256CompressAvx2(uint32_t* state, const uint8_t* data, size_t blocks) {
  alignas(16) uint32_t firstWk[64];
  alignas(16) uint32_t secondWk[64];
  while (blocks != 0) {
    const uint8_t* second = blocks >= 2 ? data + 64 : data;
    __m256i x0 = LoadWords(data, second, 0);
    __m256i x1 = LoadWords(data, second, 1);
    __m256i x2 = LoadWords(data, second, 2);
    __m256i x3 = LoadWords(data, second, 3);
    StoreWordsPlusConstants(firstWk, secondWk, x0, 0);
    StoreWordsPlusConstants(firstWk, secondWk, x1, 1);
    StoreWordsPlusConstants(firstWk, secondWk, x2, 2);
    StoreWordsPlusConstants(firstWk, secondWk, x3, 3);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t ab, bc = b ^ c;
    // Sixteen rounds and four schedule steps a pass: the register names
    // of both come back to where they started. Loops rather than all 128
    // rounds written out keep the code small enough for the decoded-
    // instruction cache.
#pragma GCC unroll 1
    for (int i = 0; i < 48; i += 16) {
      ROUNDS4(firstWk, i, a, b, c, d, e, f, g, h);
      SCHEDULE(i / 4 + 4, x0, x1, x2, x3);
      ROUNDS4(firstWk, i + 4, e, f, g, h, a, b, c, d);
      SCHEDULE(i / 4 + 5, x1, x2, x3, x0);
      ROUNDS4(firstWk, i + 8, a, b, c, d, e, f, g, h);
      SCHEDULE(i / 4 + 6, x2, x3, x0, x1);
      ROUNDS4(firstWk, i + 12, e, f, g, h, a, b, c, d);
      SCHEDULE(i / 4 + 7, x3, x0, x1, x2);
    }
    ROUNDS8(firstWk, 48);
    ROUNDS8(firstWk, 56);
    state[0] = a += state[0];
    state[1] = b += state[1];
    state[2] = c += state[2];
    state[3] = d += state[3];
    state[4] = e += state[4];
    state[5] = f += state[5];
    state[6] = g += state[6];
    state[7] = h += state[7];
    if (blocks == 1) break;

    // The compiler would keep the state words just stored in registers it
    // needs for the rounds, rather than read them back once at the end.
    __asm__ volatile("" ::: "memory");
    bc = b ^ c;
#pragma GCC unroll 1
    for (int i = 0; i < 64; i += 16) {
      ROUNDS8(secondWk, i);
      ROUNDS8(secondWk, i + 8);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    data += 128;
    blocks -= 2;
  }
}

#undef ROUND
#undef ROUNDS4
#undef ROUNDS8
#undef SCHEDULE
#undef ORDERED
