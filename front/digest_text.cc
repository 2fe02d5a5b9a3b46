#include "front/digest_text.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void DigestToText(const uint8_t* digest, char* text) {
  for (size_t i = 0; i < kSha256DigestSize; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
}

bool DigestFromText(const char* text, uint8_t* digest) {
  for (size_t i = 0; i < kSha256DigestSize; ++i) {
    int high = DigitValue(text[2 * i]);
    int low = high < 0 ? -1 : DigitValue(text[2 * i + 1]);
    if (low < 0) return false;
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
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  for (size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  return count;
}
