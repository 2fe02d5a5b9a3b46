// A plain SHA-256 written from FIPS 180-4 for the tests alone, sharing
// nothing with the engines under test: the whole message is kept, padded at
// the end and compressed with loops and a 64-word schedule. It is the
// reference digest where OpenSSL is not there (the cross builds), and
// everywhere the reference for the compression alone, from any chaining words.
#ifndef GROVESUM_TESTS_SUPPORT_PLAIN_SHA256_H_
#define GROVESUM_TESTS_SUPPORT_PLAIN_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> PlainSha256(std::vector<uint8_t> message);

// Compresses blocks 64-byte blocks at data into the chaining words h.
void PlainSha256Compress(uint32_t* h, const uint8_t* data, size_t blocks);

#endif  // GROVESUM_TESTS_SUPPORT_PLAIN_SHA256_H_
