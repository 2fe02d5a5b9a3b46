// The portable SHA-256 compression: straight-line C++ that any host compiles,
// the reference the hardware engines are tested against and the fallback
// where they are missing.
#include <cstddef>
#include <cstdint>

#include "digest/sha256_compress.h"

namespace {

inline uint32_t RotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}
// The rotations are nested rather than taken side by side: on a host whose
// rotate overwrites its operand (x86-64 without BMI2, the portable engine's
// main user) each rotation taken side by side costs a copy first. Rotating
// right distributes over ^, so ror(x, 2) ^ ror(x, 13) ^ ror(x, 22) is
// ror(x ^ ror(x ^ ror(x, 9), 11), 2). Sigma1(e) lies on the chain from one
// round's e to the next, so it keeps one rotation apart, a cycle shorter.
inline uint32_t BigSigma0(uint32_t x) {
  return RotateRight(x ^ RotateRight(x ^ RotateRight(x, 9), 11), 2);
}
inline uint32_t BigSigma1(uint32_t x) {
  return RotateRight(x, 6) ^ RotateRight(x ^ RotateRight(x, 14), 11);
}
inline uint32_t SmallSigma0(uint32_t x) {
  return RotateRight(x ^ RotateRight(x, 11), 7) ^ (x >> 3);
}
inline uint32_t SmallSigma1(uint32_t x) {
  return RotateRight(x ^ RotateRight(x, 2), 17) ^ (x >> 10);
}
inline uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) {
  return z ^ (x & (y ^ z));
}

// Assembled from single bytes, so a block may lie at any address, whatever
// the host's byte order.
inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// One round with the working variables renamed instead of moved: the round
// after this one passes h as a, a as b, and so on. Maj(a, b, c) is
// ((a ^ b) & (b ^ c)) ^ b, and this round's a ^ b is the next round's b ^ c,
// so ab and bc alternate between two locals.
#define ROUND(a, b, c, d, e, f, g, h, k, w, ab, bc)               \
  do {                                                            \
    uint32_t t1 = h + BigSigma1(e) + Choose(e, f, g) + (k) + (w); \
    ab = a ^ b;                                                   \
    d += t1;                                                      \
    h = t1 + BigSigma0(a) + ((ab & bc) ^ b);                      \
  } while (0)

// The schedule kept in sixteen locals: W[t] replaces W[t-16] in place.
#define EXPAND(w16, w15, w7, w2) (w16 += SmallSigma1(w2) + (w7) + SmallSigma0(w15))

static inline void CompressBlock(uint32_t* h, const uint8_t* block) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  uint32_t w0 = LoadBigEndian(block + 0), w1 = LoadBigEndian(block + 4);
  uint32_t w2 = LoadBigEndian(block + 8), w3 = LoadBigEndian(block + 12);
  uint32_t w4 = LoadBigEndian(block + 16), w5 = LoadBigEndian(block + 20);
  uint32_t w6 = LoadBigEndian(block + 24), w7 = LoadBigEndian(block + 28);
  uint32_t w8 = LoadBigEndian(block + 32), w9 = LoadBigEndian(block + 36);
  uint32_t w10 = LoadBigEndian(block + 40), w11 = LoadBigEndian(block + 44);
  uint32_t w12 = LoadBigEndian(block + 48), w13 = LoadBigEndian(block + 52);
  uint32_t w14 = LoadBigEndian(block + 56), w15 = LoadBigEndian(block + 60);
  uint32_t x0, x1 = b ^ c;

  ROUND(a, b, c, d, e, f, g, hh, 0x428a2f98u, w0, x0, x1);
  ROUND(hh, a, b, c, d, e, f, g, 0x71374491u, w1, x1, x0);
  ROUND(g, hh, a, b, c, d, e, f, 0xb5c0fbcfu, w2, x0, x1);
  ROUND(f, g, hh, a, b, c, d, e, 0xe9b5dba5u, w3, x1, x0);
  ROUND(e, f, g, hh, a, b, c, d, 0x3956c25bu, w4, x0, x1);
  ROUND(d, e, f, g, hh, a, b, c, 0x59f111f1u, w5, x1, x0);
  ROUND(c, d, e, f, g, hh, a, b, 0x923f82a4u, w6, x0, x1);
  ROUND(b, c, d, e, f, g, hh, a, 0xab1c5ed5u, w7, x1, x0);
  ROUND(a, b, c, d, e, f, g, hh, 0xd807aa98u, w8, x0, x1);
  ROUND(hh, a, b, c, d, e, f, g, 0x12835b01u, w9, x1, x0);
  ROUND(g, hh, a, b, c, d, e, f, 0x243185beu, w10, x0, x1);
  ROUND(f, g, hh, a, b, c, d, e, 0x550c7dc3u, w11, x1, x0);
  ROUND(e, f, g, hh, a, b, c, d, 0x72be5d74u, w12, x0, x1);
  ROUND(d, e, f, g, hh, a, b, c, 0x80deb1feu, w13, x1, x0);
  ROUND(c, d, e, f, g, hh, a, b, 0x9bdc06a7u, w14, x0, x1);
  ROUND(b, c, d, e, f, g, hh, a, 0xc19bf174u, w15, x1, x0);
  EXPAND(w0, w1, w9, w14);
  ROUND(a, b, c, d, e, f, g, hh, 0xe49b69c1u, w0, x0, x1);
  EXPAND(w1, w2, w10, w15);
  ROUND(hh, a, b, c, d, e, f, g, 0xefbe4786u, w1, x1, x0);
  EXPAND(w2, w3, w11, w0);
  ROUND(g, hh, a, b, c, d, e, f, 0x0fc19dc6u, w2, x0, x1);
  EXPAND(w3, w4, w12, w1);
  ROUND(f, g, hh, a, b, c, d, e, 0x240ca1ccu, w3, x1, x0);
  EXPAND(w4, w5, w13, w2);
  ROUND(e, f, g, hh, a, b, c, d, 0x2de92c6fu, w4, x0, x1);
  EXPAND(w5, w6, w14, w3);
  ROUND(d, e, f, g, hh, a, b, c, 0x4a7484aau, w5, x1, x0);
  EXPAND(w6, w7, w15, w4);
  ROUND(c, d, e, f, g, hh, a, b, 0x5cb0a9dcu, w6, x0, x1);
  EXPAND(w7, w8, w0, w5);
  ROUND(b, c, d, e, f, g, hh, a, 0x76f988dau, w7, x1, x0);
  EXPAND(w8, w9, w1, w6);
  ROUND(a, b, c, d, e, f, g, hh, 0x983e5152u, w8, x0, x1);
  EXPAND(w9, w10, w2, w7);
  ROUND(hh, a, b, c, d, e, f, g, 0xa831c66du, w9, x1, x0);
  EXPAND(w10, w11, w3, w8);
  ROUND(g, hh, a, b, c, d, e, f, 0xb00327c8u, w10, x0, x1);
  EXPAND(w11, w12, w4, w9);
  ROUND(f, g, hh, a, b, c, d, e, 0xbf597fc7u, w11, x1, x0);
  EXPAND(w12, w13, w5, w10);
  ROUND(e, f, g, hh, a, b, c, d, 0xc6e00bf3u, w12, x0, x1);
  EXPAND(w13, w14, w6, w11);
  ROUND(d, e, f, g, hh, a, b, c, 0xd5a79147u, w13, x1, x0);
  EXPAND(w14, w15, w7, w12);
  ROUND(c, d, e, f, g, hh, a, b, 0x06ca6351u, w14, x0, x1);
  EXPAND(w15, w0, w8, w13);
  ROUND(b, c, d, e, f, g, hh, a, 0x14292967u, w15, x1, x0);
  EXPAND(w0, w1, w9, w14);
  ROUND(a, b, c, d, e, f, g, hh, 0x27b70a85u, w0, x0, x1);
  EXPAND(w1, w2, w10, w15);
  ROUND(hh, a, b, c, d, e, f, g, 0x2e1b2138u, w1, x1, x0);
  EXPAND(w2, w3, w11, w0);
  ROUND(g, hh, a, b, c, d, e, f, 0x4d2c6dfcu, w2, x0, x1);
  EXPAND(w3, w4, w12, w1);
  ROUND(f, g, hh, a, b, c, d, e, 0x53380d13u, w3, x1, x0);
  EXPAND(w4, w5, w13, w2);
  ROUND(e, f, g, hh, a, b, c, d, 0x650a7354u, w4, x0, x1);
  EXPAND(w5, w6, w14, w3);
  ROUND(d, e, f, g, hh, a, b, c, 0x766a0abbu, w5, x1, x0);
  EXPAND(w6, w7, w15, w4);
  ROUND(c, d, e, f, g, hh, a, b, 0x81c2c92eu, w6, x0, x1);
  EXPAND(w7, w8, w0, w5);
  ROUND(b, c, d, e, f, g, hh, a, 0x92722c85u, w7, x1, x0);
  EXPAND(w8, w9, w1, w6);
  ROUND(a, b, c, d, e, f, g, hh, 0xa2bfe8a1u, w8, x0, x1);
  EXPAND(w9, w10, w2, w7);
  ROUND(hh, a, b, c, d, e, f, g, 0xa81a664bu, w9, x1, x0);
  EXPAND(w10, w11, w3, w8);
  ROUND(g, hh, a, b, c, d, e, f, 0xc24b8b70u, w10, x0, x1);
  EXPAND(w11, w12, w4, w9);
  ROUND(f, g, hh, a, b, c, d, e, 0xc76c51a3u, w11, x1, x0);
  EXPAND(w12, w13, w5, w10);
  ROUND(e, f, g, hh, a, b, c, d, 0xd192e819u, w12, x0, x1);
  EXPAND(w13, w14, w6, w11);
  ROUND(d, e, f, g, hh, a, b, c, 0xd6990624u, w13, x1, x0);
  EXPAND(w14, w15, w7, w12);
  ROUND(c, d, e, f, g, hh, a, b, 0xf40e3585u, w14, x0, x1);
  EXPAND(w15, w0, w8, w13);
  ROUND(b, c, d, e, f, g, hh, a, 0x106aa070u, w15, x1, x0);
  EXPAND(w0, w1, w9, w14);
  ROUND(a, b, c, d, e, f, g, hh, 0x19a4c116u, w0, x0, x1);
  EXPAND(w1, w2, w10, w15);
  ROUND(hh, a, b, c, d, e, f, g, 0x1e376c08u, w1, x1, x0);
  EXPAND(w2, w3, w11, w0);
  ROUND(g, hh, a, b, c, d, e, f, 0x2748774cu, w2, x0, x1);
  EXPAND(w3, w4, w12, w1);
  ROUND(f, g, hh, a, b, c, d, e, 0x34b0bcb5u, w3, x1, x0);
  EXPAND(w4, w5, w13, w2);
  ROUND(e, f, g, hh, a, b, c, d, 0x391c0cb3u, w4, x0, x1);
  EXPAND(w5, w6, w14, w3);
  ROUND(d, e, f, g, hh, a, b, c, 0x4ed8aa4au, w5, x1, x0);
  EXPAND(w6, w7, w15, w4);
  ROUND(c, d, e, f, g, hh, a, b, 0x5b9cca4fu, w6, x0, x1);
  EXPAND(w7, w8, w0, w5);
  ROUND(b, c, d, e, f, g, hh, a, 0x682e6ff3u, w7, x1, x0);
  EXPAND(w8, w9, w1, w6);
  ROUND(a, b, c, d, e, f, g, hh, 0x748f82eeu, w8, x0, x1);
  EXPAND(w9, w10, w2, w7);
  ROUND(hh, a, b, c, d, e, f, g, 0x78a5636fu, w9, x1, x0);
  EXPAND(w10, w11, w3, w8);
  ROUND(g, hh, a, b, c, d, e, f, 0x84c87814u, w10, x0, x1);
  EXPAND(w11, w12, w4, w9);
  ROUND(f, g, hh, a, b, c, d, e, 0x8cc70208u, w11, x1, x0);
  EXPAND(w12, w13, w5, w10);
  ROUND(e, f, g, hh, a, b, c, d, 0x90befffau, w12, x0, x1);
  EXPAND(w13, w14, w6, w11);
  ROUND(d, e, f, g, hh, a, b, c, 0xa4506cebu, w13, x1, x0);
  EXPAND(w14, w15, w7, w12);
  ROUND(c, d, e, f, g, hh, a, b, 0xbef9a3f7u, w14, x0, x1);
  EXPAND(w15, w0, w8, w13);
  ROUND(b, c, d, e, f, g, hh, a, 0xc67178f2u, w15, x1, x0);

  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

#undef ROUND
#undef EXPAND

void Sha256CompressPortable(uint32_t* state, const uint8_t* data, size_t blocks) {
  for (; blocks != 0; --blocks, data += 64) CompressBlock(state, data);
}
