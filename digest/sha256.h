// SHA-256 (FIPS 180-4), in streaming form.
//
// Sha256Init, then any number of Sha256Update calls, then one Sha256Final.
// The digest depends only on the concatenation of the bytes passed; calls may
// split the message anywhere, and data may lie at any address. Nothing here
// allocates, fails or keeps state outside the context.
#ifndef GROVESUM_DIGEST_SHA256_H_
#define GROVESUM_DIGEST_SHA256_H_

#include <cstdint>

constexpr uint32_t kSha256BlockSize = 64;
constexpr uint32_t kSha256DigestSize = 32;

// The whole state of one digest in progress; a plain record owned by its
// user. Between calls Buffer holds exactly CountLow mod 64 pending bytes.
struct Sha256Context {
  uint32_t CountLow;   // message bytes so far, mod 2^32
  uint32_t CountHigh;  // incremented each time CountLow wraps
  uint32_t State[8];   // chaining words H0 to H7, in the host's word form
  uint8_t Buffer[kSha256BlockSize];
};

// The padding source: 0x80 followed by 63 zero bytes.
extern const uint8_t Sha256PadBlock[kSha256BlockSize];

void Sha256Init(Sha256Context* context);

// Appends length bytes at data. A length of 0 changes nothing, not even the
// count. Whole blocks are compressed straight from data.
void Sha256Update(Sha256Context* context, const void* data, uint32_t length);

// Pads the message and writes exactly 32 bytes, H0 first, each word
// big-endian, to digest. The context is left finished, not reset: its count
// includes the padding, and a further Sha256Final continues from there.
void Sha256Final(Sha256Context* context, uint8_t* digest);

// Compresses one 64-byte block at any address into the chaining words with
// the portable engine, whatever engine Sha256Update uses. For tests.
void Sha256Block(Sha256Context* context, const uint8_t* block);

#endif  // GROVESUM_DIGEST_SHA256_H_
