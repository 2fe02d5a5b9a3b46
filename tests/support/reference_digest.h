// A SHA-256 independent of the engines under test, for checking the system's
// results: OpenSSL's where the tests are built with it (GROVESUM_REFERENCE_OPENSSL,
// the host builds), else the tests' plain one (support/plain_sha256.h, the
// cross builds). On it: the digest of the simulated platform's generated
// content, the fold of a directory's child digests (which children, and in
// what order, the caller says), and hexadecimal text.
#ifndef GROVESUM_TESTS_SUPPORT_REFERENCE_DIGEST_H_
#define GROVESUM_TESTS_SUPPORT_REFERENCE_DIGEST_H_

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes ReferenceSha256(const void* data, size_t length);
Bytes ReferenceSha256(const std::string& data);
// The SHA-256 of bytes 0 to size-1 of the simulated platform's generated
// content.
Bytes ReferenceGeneratedSha256(int64_t size);
// The SHA-256 of the given digests joined end to end.
Bytes ReferenceFold(const std::vector<Bytes>& digests);

std::string Hex(const uint8_t* data, size_t length);
std::string Hex(const Bytes& bytes);
Bytes FromHex(const std::string& hex);

#endif  // GROVESUM_TESTS_SUPPORT_REFERENCE_DIGEST_H_
