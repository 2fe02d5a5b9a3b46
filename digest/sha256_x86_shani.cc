// SHA-256 compression with the x86-64 SHA extensions. Compiled on its own
// with the instruction set flags it needs; called only once the CPU has been
// seen to support them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/sha256_compress.h"

// Folds whole 64-byte blocks into the eight-word state, leaving padding and length to the caller.
// The state is rearranged once into two registers, stays there across all blocks and goes back to
// memory only after the last, so state is out of date while the loop runs. Each block takes
// sixty-four rounds in groups of four, while m0 to m3 act as a ring of the latest sixteen schedule
// words, the oldest register being remade into the next four. With blocks at 0 the same state is
// written back. Neither pointer needs 16-byte alignment.
void Sha256CompressShaNi(uint32_t* state, const uint8_t* data, size_t blocks) {
  // Reverses the bytes inside each 32-bit word, since SHA-256 reads its message big-endian: bytes
  // 61 62 63 80 become the word 0x61626380.
  const __m128i kByteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bull, 0x0405060700010203ull);

  // The instructions keep the state as ABEF and CDGH.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Register names list words from the highest lane down. Swapping neighbours turns d c b a into c
  // d a b, and the full reversal below turns h g f e into e f g h, so one byte shift and one blend
  // can pair the halves.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks != 0; --blocks, data += 64) {
    // Kept because the block's result is the sum of the state before it and the state after its
    // rounds.
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i message, m0, m1, m2, m3;
    // Rounds 0 to 3
    m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 0)), kByteSwap);
    // The second argument fills the low half, so the constant of round 0 sits in the lowest lane
    // beside the first message word.
    message = _mm_add_epi32(m0, _mm_set_epi64x(0xe9b5dba5b5c0fbcfull, 0x71374491428a2f98ull));
    // Does two rounds with the low two lanes of message. The result is the new ABEF, and the old
    // abef now serves as CDGH, so the two variables have traded roles until the next call trades
    // them back.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    // 0x0E brings the upper two lanes down, where the instruction looks for the words of the next
    // two rounds.
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    // Rounds 4 to 7
    m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), kByteSwap);
    message = _mm_add_epi32(m1, _mm_set_epi64x(0xab1c5ed5923f82a4ull, 0x59f111f13956c25bull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    // First half of the schedule step: adds sigma0 of words 1 to 4 to words 0 to 3. m0 is free for
    // this because its rounds are done.
    m0 = _mm_sha256msg1_epu32(m0, m1);
    // Rounds 8 to 11
    m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), kByteSwap);
    message = _mm_add_epi32(m2, _mm_set_epi64x(0x550c7dc3243185beull, 0x12835b01d807aa98ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m1 = _mm_sha256msg1_epu32(m1, m2);
    // Rounds 12 to 15
    m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), kByteSwap);
    message = _mm_add_epi32(m3, _mm_set_epi64x(0xc19bf1749bdc06a7ull, 0x80deb1fe72be5d74ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    // Second half: the shift by 4 bytes picks words 9 to 12 out of m2 and m3, the term seven back
    // from words 16 to 19, and msg2 adds sigma1 of the words two back. m0 then holds words 16 to
    // 19.
    m0 = _mm_sha256msg2_epu32(_mm_add_epi32(m0, _mm_alignr_epi8(m3, m2, 4)), m3);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    // Must follow the computation of m0 above, which still needs the plain words 8 to 11 in m2.
    m2 = _mm_sha256msg1_epu32(m2, m3);
    // Rounds 16 to 19
    message = _mm_add_epi32(m0, _mm_set_epi64x(0x240ca1cc0fc19dc6ull, 0xefbe4786e49b69c1ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m1 = _mm_sha256msg2_epu32(_mm_add_epi32(m1, _mm_alignr_epi8(m0, m3, 4)), m0);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m3 = _mm_sha256msg1_epu32(m3, m0);
    // Rounds 20 to 23
    message = _mm_add_epi32(m1, _mm_set_epi64x(0x76f988da5cb0a9dcull, 0x4a7484aa2de92c6full));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m2 = _mm_sha256msg2_epu32(_mm_add_epi32(m2, _mm_alignr_epi8(m1, m0, 4)), m1);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m0 = _mm_sha256msg1_epu32(m0, m1);
    // Rounds 24 to 27
    message = _mm_add_epi32(m2, _mm_set_epi64x(0xbf597fc7b00327c8ull, 0xa831c66d983e5152ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m3 = _mm_sha256msg2_epu32(_mm_add_epi32(m3, _mm_alignr_epi8(m2, m1, 4)), m2);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m1 = _mm_sha256msg1_epu32(m1, m2);
    // Rounds 28 to 31
    message = _mm_add_epi32(m3, _mm_set_epi64x(0x1429296706ca6351ull, 0xd5a79147c6e00bf3ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m0 = _mm_sha256msg2_epu32(_mm_add_epi32(m0, _mm_alignr_epi8(m3, m2, 4)), m3);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m2 = _mm_sha256msg1_epu32(m2, m3);
    // Rounds 32 to 35
    message = _mm_add_epi32(m0, _mm_set_epi64x(0x53380d134d2c6dfcull, 0x2e1b213827b70a85ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m1 = _mm_sha256msg2_epu32(_mm_add_epi32(m1, _mm_alignr_epi8(m0, m3, 4)), m0);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m3 = _mm_sha256msg1_epu32(m3, m0);
    // Rounds 36 to 39
    message = _mm_add_epi32(m1, _mm_set_epi64x(0x92722c8581c2c92eull, 0x766a0abb650a7354ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m2 = _mm_sha256msg2_epu32(_mm_add_epi32(m2, _mm_alignr_epi8(m1, m0, 4)), m1);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m0 = _mm_sha256msg1_epu32(m0, m1);
    // Rounds 40 to 43
    message = _mm_add_epi32(m2, _mm_set_epi64x(0xc76c51a3c24b8b70ull, 0xa81a664ba2bfe8a1ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m3 = _mm_sha256msg2_epu32(_mm_add_epi32(m3, _mm_alignr_epi8(m2, m1, 4)), m2);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m1 = _mm_sha256msg1_epu32(m1, m2);
    // Rounds 44 to 47
    message = _mm_add_epi32(m3, _mm_set_epi64x(0x106aa070f40e3585ull, 0xd6990624d192e819ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m0 = _mm_sha256msg2_epu32(_mm_add_epi32(m0, _mm_alignr_epi8(m3, m2, 4)), m3);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m2 = _mm_sha256msg1_epu32(m2, m3);
    // Rounds 48 to 51
    message = _mm_add_epi32(m0, _mm_set_epi64x(0x34b0bcb52748774cull, 0x1e376c0819a4c116ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m1 = _mm_sha256msg2_epu32(_mm_add_epi32(m1, _mm_alignr_epi8(m0, m3, 4)), m0);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    m3 = _mm_sha256msg1_epu32(m3, m0);
    // Rounds 52 to 55
    message = _mm_add_epi32(m1, _mm_set_epi64x(0x682e6ff35b9cca4full, 0x4ed8aa4a391c0cb3ull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m2 = _mm_sha256msg2_epu32(_mm_add_epi32(m2, _mm_alignr_epi8(m1, m0, 4)), m1);
    // No msg1 step follows from here on: it would prepare words 64 and up, which no round uses.
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    // Rounds 56 to 59
    message = _mm_add_epi32(m2, _mm_set_epi64x(0x8cc7020884c87814ull, 0x78a5636f748f82eeull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    m3 = _mm_sha256msg2_epu32(_mm_add_epi32(m3, _mm_alignr_epi8(m2, m1, 4)), m2);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    // Rounds 60 to 63
    message = _mm_add_epi32(m3, _mm_set_epi64x(0xc67178f2bef9a3f7ull, 0xa4506ceb90befffaull));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    // The variables are back in their own roles after an even number of calls, so each adds to its
    // own saved half, lane by lane modulo 2^32.
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  // Takes b a from feba and d c from dchg, which puts a at state[0]; the shift below likewise puts
  // e at state[4].
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
