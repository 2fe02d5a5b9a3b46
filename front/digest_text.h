// A digest as text: 64 lowercase hexadecimal digits, as the result line,
// sha256sum and a listing show it; and a count as text, for the reports
// and the status line, which Printf's forms do not take.
#ifndef GROVESUM_FRONT_DIGEST_TEXT_H_
#define GROVESUM_FRONT_DIGEST_TEXT_H_

#include <cstddef>
#include <cstdint>

#include "digest/sha256.h"

constexpr size_t kDigestTextLength = 2 * kSha256DigestSize;

// Writes the digest's 64 digits to text, without a terminator.
void DigestToText(const uint8_t* digest, char* text);

// Reads 64 lowercase hexadecimal digits at text into digest; false, with
// digest undefined, at the first character that is none (an uppercase
// digit included: only what DigestToText writes is read back).
bool DigestFromText(const char* text, uint8_t* digest);

// Writes number (0 or more) in decimal digits to text, without a
// terminator; returns how many (at most 19).
size_t CountToText(int64_t number, char* text);

// The same for any unsigned number: at most 20 digits.
size_t UnsignedToText(uint64_t number, char* text);

// Writes the digest of the empty message, what sha256sum shows for an
// empty file, to digest.
void EmptyMessageDigest(uint8_t* digest);

#endif  // GROVESUM_FRONT_DIGEST_TEXT_H_
