// A plain SHA-256 written from FIPS 180-4 for the tests alone, where OpenSSL
// is not there to be the reference (the cross build): the whole message is
// kept, padded at the end and compressed with loops and a 64-word schedule,
// sharing nothing with the engine under test.
#ifndef GROVESUM_TESTS_SUPPORT_PLAIN_SHA256_H_
#define GROVESUM_TESTS_SUPPORT_PLAIN_SHA256_H_

#include <cstdint>
#include <vector>

std::vector<uint8_t> PlainSha256(std::vector<uint8_t> message);

#endif  // GROVESUM_TESTS_SUPPORT_PLAIN_SHA256_H_
