#include "front/digest_text.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Each character's value as a digit, or 0xFF: a listing of a large tree
// holds millions of digits, read a table look-up each.
struct DigitValues {
  uint8_t Of[256];
  constexpr DigitValues() : Of() {
    for (int c = 0; c < 256; ++c) Of[c] = 0xFF;
    for (int i = 0; i < 16; ++i)
      Of[static_cast<unsigned char>(kDigits[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DigitValues kDigitValues;

}  // namespace

void DigestToText(const uint8_t* digest, char* text) {
  for (size_t i = 0; i < kSha256DigestSize; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
}

bool DigestFromText(const char* text, uint8_t* digest) {
  const auto* digits = reinterpret_cast<const unsigned char*>(text);
  // A NUL is no digit, so nothing past a terminator is read.
  for (size_t i = 0; i < kSha256DigestSize; ++i) {
    uint8_t high = kDigitValues.Of[digits[2 * i]];
    if (high == 0xFF) return false;
    uint8_t low = kDigitValues.Of[digits[2 * i + 1]];
    if (low == 0xFF) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

void EmptyMessageDigest(uint8_t* digest) {
  Sha256Context context;
  Sha256Init(&context);
  Sha256Final(&context, digest);
}

size_t CountToText(int64_t number, char* text) {
  return UnsignedToText(number > 0 ? static_cast<uint64_t>(number) : 0, text);
}

size_t UnsignedToText(uint64_t number, char* text) {
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  for (size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  return count;
}
