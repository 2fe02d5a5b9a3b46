/*
 * Computes the expected digests through one small Hasher, built either on OpenSSL or on the tests'
 * plain SHA-256. Both forms offer the same Add and Finish, so the functions after them are written
 * once and feed it a buffer, generated chunks or joined digests alike. A Hasher serves one
 * message: Add its parts in order, then Finish once.
 */
#include "support/reference_digest.h"

#include "platform/sim/sim_platform.h"

#if defined(GROVESUM_REFERENCE_OPENSSL)
#include <openssl/evp.h>

namespace {

struct Hasher {
  EVP_MD_CTX* Context = EVP_MD_CTX_new();
  Hasher() { EVP_DigestInit_ex(Context, EVP_sha256(), nullptr); }
  ~Hasher() { EVP_MD_CTX_free(Context); }
  void Add(const void* data, size_t length) { EVP_DigestUpdate(Context, data, length); }
  Bytes Finish() {
    Bytes digest(32);
    EVP_DigestFinal_ex(Context, digest.data(), nullptr);
    return digest;
  }
};

}  // namespace
#else
#include "support/plain_sha256.h"

namespace {

struct Hasher {
  Bytes Message;
  void Add(const void* data, size_t length) {
    auto* bytes = static_cast<const uint8_t*>(data);
    Message.insert(Message.end(), bytes, bytes + length);
  }
  Bytes Finish() { return PlainSha256(std::move(Message)); }
};

}  // namespace
#endif

Bytes ReferenceSha256(const void* data, size_t length) {
  Hasher hasher;
  hasher.Add(data, length);
  return hasher.Finish();
}

Bytes ReferenceSha256(const std::string& data) {
  return ReferenceSha256(data.data(), data.size());
}

Bytes ReferenceGeneratedSha256(int64_t size) {
  Hasher hasher;
  // Content is made 1 MiB at a time, so memory for the chunk does not grow with size: 1048577
  // bytes take one full chunk and then one of a single byte. Size 0 adds nothing and gives the
  // digest of the empty message.
  Bytes chunk(1 << 20);
  for (int64_t at = 0; at < size;) {
    size_t n =
        static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(chunk.size())));
    for (size_t i = 0; i < n; ++i) chunk[i] = SimGeneratedByte(at + static_cast<int64_t>(i));
    hasher.Add(chunk.data(), n);
    at += static_cast<int64_t>(n);
  }
  return hasher.Finish();
}

Bytes ReferenceFold(const std::vector<Bytes>& digests) {
  Hasher hasher;
  for (const Bytes& digest : digests) hasher.Add(digest.data(), digest.size());
  return hasher.Finish();
}

std::string Hex(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

std::string Hex(const Bytes& bytes) {
  return Hex(bytes.data(), bytes.size());
}

// Takes two digits for each byte and leaves out an odd last one: "abc" gives the single byte 0xab.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}
