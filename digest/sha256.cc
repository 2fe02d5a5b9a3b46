/*
 * Cuts a byte stream into 64-byte blocks for the compression engine in use. Sha256Update completes
 * a partly filled buffer first, then compresses whole blocks in place and keeps the tail.
 * Sha256Final pads through Sha256Update itself, so buffer fill, always derived from CountLow,
 * stays consistent.
 */
#include "digest/sha256.h"

#include "digest/sha256_compress.h"
#include "platform/exec.h"

const uint8_t Sha256PadBlock[kSha256BlockSize] = {0x80};

namespace {

inline void StoreBigEndian(uint8_t* p, uint32_t x) {
  p[0] = static_cast<uint8_t>(x >> 24);
  p[1] = static_cast<uint8_t>(x >> 16);
  p[2] = static_cast<uint8_t>(x >> 8);
  p[3] = static_cast<uint8_t>(x);
}

}  // namespace

void Sha256Block(Sha256Context* context, const uint8_t* block) {
  Sha256CompressPortable(context->State, block, 1);
}

void Sha256Init(Sha256Context* context) {
  context->CountLow = 0;
  context->CountHigh = 0;
  context->State[0] = 0x6a09e667u;
  context->State[1] = 0xbb67ae85u;
  context->State[2] = 0x3c6ef372u;
  context->State[3] = 0xa54ff53au;
  context->State[4] = 0x510e527fu;
  context->State[5] = 0x9b05688cu;
  context->State[6] = 0x1f83d9abu;
  context->State[7] = 0x5be0cd19u;
}

void Sha256Update(Sha256Context* context, const void* data, uint32_t length) {
  if (length == 0) return;
  auto* bytes = static_cast<const uint8_t*>(data);
  Sha256CompressFn compress = Sha256ActiveCompress();
  uint32_t used = context->CountLow % kSha256BlockSize;
  context->CountLow += length;
  // A wrapped sum is smaller than what was added: 0xFFFFFFF0 + 0x20 gives 0x10, so a carry is due.
  if (context->CountLow < length) ++context->CountHigh;
  if (used != 0) {
    uint32_t room = kSha256BlockSize - used;
    if (length < room) {
      CopyMem(bytes, context->Buffer + used, length);
      return;
    }
    CopyMem(bytes, context->Buffer + used, room);
    compress(context->State, context->Buffer, 1);
    bytes += room;
    length -= room;
  }
  uint32_t wholeBlocks = length / kSha256BlockSize;
  if (wholeBlocks != 0) {
    compress(context->State, bytes, wholeBlocks);
    bytes += wholeBlocks * kSha256BlockSize;
    length -= wholeBlocks * kSha256BlockSize;
  }
  // No pending bytes remain here, so the tail, at most 63 bytes, goes to the buffer's start.
  if (length != 0) CopyMem(bytes, context->Buffer, length);
}

void Sha256Final(Sha256Context* context, uint8_t* digest) {
  uint8_t lengthField[8];
  // The bit count must be taken before padding, because the updates below advance the counts too.
  StoreBigEndian(lengthField, (context->CountHigh << 3) | (context->CountLow >> 29));
  StoreBigEndian(lengthField + 4, context->CountLow << 3);
  uint32_t used = context->CountLow % kSha256BlockSize;
  // Pads to 56 mod 64, leaving eight bytes for the length: 55 used bytes need 1, but 56 need 64,
  // spilling into another block.
  uint32_t padLength = used <= 55 ? 56 - used : 120 - used;
  Sha256Update(context, Sha256PadBlock, padLength);
  Sha256Update(context, lengthField, sizeof lengthField);
  for (int i = 0; i < 8; ++i) StoreBigEndian(digest + 4 * i, context->State[i]);
}
