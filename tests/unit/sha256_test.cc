#include "digest/sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "digest/sha256_compress.h"
#include "support/plain_sha256.h"
#include "support/reference_digest.h"

// An engine in test names and messages is its name. In the global namespace,
// with the record, for GoogleTest to find.
void PrintTo(const Sha256Engine& engine, std::ostream* out) {
  *out << engine.Name;
}

namespace {

Bytes Digest(const void* data, uint32_t length) {
  Sha256Context context;
  Sha256Init(&context);
  Sha256Update(&context, data, length);
  Bytes digest(32);
  Sha256Final(&context, digest.data());
  return digest;
}

Bytes RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

struct Vector {
  size_t Bits;
  Bytes Message;
  Bytes Expected;
};

std::vector<Vector> ReadVectors(const std::string& name) {
  std::ifstream in(std::string(GROVESUM_TEST_DATA) + "/" + name);
  std::vector<Vector> vectors;
  std::string line;
  Vector current{};
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Len = ", 0) == 0) current.Bits = std::stoul(line.substr(6));
    if (line.rfind("Msg = ", 0) == 0) current.Message = FromHex(line.substr(6));
    if (line.rfind("MD = ", 0) == 0) {
      current.Expected = FromHex(line.substr(5));
      current.Message.resize(current.Bits / 8);  // Len = 0 comes with Msg = 00
      vectors.push_back(current);
    }
  }
  return vectors;
}

// Every test of the digest runs once per engine; engines this build or CPU
// lacks are skipped.
class Sha256Test : public ::testing::TestWithParam<Sha256Engine> {
 protected:
  void SetUp() override {
    if (!Sha256UseEngine(GetParam())) GTEST_SKIP() << "engine not available here";
  }
  void TearDown() override { Sha256UseEngine(Sha256BestEngine()); }
};

std::string EngineName(const ::testing::TestParamInfo<Sha256Engine>& engine) {
  return engine.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256Test, ::testing::ValuesIn(Sha256Engines()), EngineName);

TEST_P(Sha256Test, PublishedVectors) {
  for (const char* file : {"SHA256ShortMsg.rsp", "SHA256LongMsg.rsp"}) {
    std::vector<Vector> vectors = ReadVectors(file);
    ASSERT_GT(vectors.size(), 60u) << file;
    for (const Vector& v : vectors) {
      EXPECT_EQ(Hex(Digest(v.Message.data(), static_cast<uint32_t>(v.Message.size()))),
                Hex(v.Expected))
          << file << " Len = " << v.Bits;
    }
  }
}

TEST_P(Sha256Test, NistExamples) {
  const char* twoBlock = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Hex(Digest("", 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Digest("abc", 3)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Digest(twoBlock, 56)),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST_P(Sha256Test, EveryLengthUpToFourBlocksMatchesReference) {
  Bytes data = RandomBytes(256, 1);
  for (uint32_t length = 0; length <= 256; ++length) {
    EXPECT_EQ(Hex(Digest(data.data(), length)), Hex(ReferenceSha256(data.data(), length)))
        << "length " << length;
  }
}

TEST_P(Sha256Test, RandomSplitsAndOddAddressesMatchOneCall) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    size_t length = random() % 2000;
    size_t offset = random() % 8;  // the message at an odd address
    Bytes storage = RandomBytes(length + offset, static_cast<uint32_t>(trial));
    const uint8_t* message = storage.data() + offset;
    Sha256Context context;
    Sha256Init(&context);
    for (size_t at = 0; at < length;) {
      size_t piece;
      switch (random() % 4) {
        case 0:
          piece = 0;
          break;  // zero-length calls in between
        case 1:
          piece = 1;
          break;  // single bytes
        case 2:
          piece = 64 - (at % 64) + random() % 3 - 1;
          break;  // straddling a block edge
        default:
          piece = random() % 300;
          break;
      }
      piece = std::min(piece, length - at);
      Sha256Update(&context, message + at, static_cast<uint32_t>(piece));
      at += piece;
    }
    Bytes digest(32);
    Sha256Final(&context, digest.data());
    ASSERT_EQ(Hex(digest), Hex(ReferenceSha256(message, length))) << "trial " << trial;
  }
}

TEST_P(Sha256Test, ZeroLengthUpdateChangesNothing) {
  Sha256Context context;
  Sha256Init(&context);
  Sha256Update(&context, "abcde", 5);
  Sha256Context before = context;
  Sha256Update(&context, nullptr, 0);
  EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0);
}

TEST_P(Sha256Test, PaddingTakesOneOrTwoFinalBlocks) {
  // Counting compressions through the count that Final leaves: 55 bytes fit
  // one final block, 56 need two, 64 are compressed by Update and get one
  // block of padding.
  struct Case {
    uint32_t Length;
    uint32_t CountAfterFinal;
  };
  for (Case c : {Case{3, 64}, Case{55, 64}, Case{56, 128}, Case{63, 128}, Case{64, 128},
                 Case{119, 128}, Case{120, 192}}) {
    Bytes data = RandomBytes(c.Length, c.Length);
    Sha256Context context;
    Sha256Init(&context);
    Sha256Update(&context, data.data(), c.Length);
    uint8_t digest[32];
    Sha256Final(&context, digest);
    EXPECT_EQ(context.CountLow, c.CountAfterFinal) << c.Length;
    EXPECT_EQ(context.CountHigh, 0u);
    EXPECT_EQ(Hex(digest, 32), Hex(ReferenceSha256(data.data(), c.Length)));
  }
}

TEST_P(Sha256Test, FinalWritesExactlyThirtyTwoBytesAndLeavesTheDigestWords) {
  uint8_t out[40];
  std::memset(out, 0xAA, sizeof out);
  Sha256Context context;
  Sha256Init(&context);
  Sha256Update(&context, "abc", 3);
  Sha256Final(&context, out);
  for (int i = 32; i < 40; ++i) EXPECT_EQ(out[i], 0xAA);
  EXPECT_EQ(context.State[0], 0xba7816bfu);
  EXPECT_EQ(context.State[7], 0xf20015adu);

  // A second Final without a new Init goes on from the finished state.
  uint8_t again[32];
  Sha256Final(&context, again);
  EXPECT_NE(std::memcmp(out, again, 32), 0);
}

TEST_P(Sha256Test, CountCarriesIntoHighWordAndLengthFieldIsTwoToThe35) {
  // A context that has taken 2^32 - 64 bytes: the chaining words are those of
  // whatever came before, so only the count and the length field are checked
  // here, against a context that compresses the same final blocks by hand.
  Sha256Context context;
  Sha256Init(&context);
  context.CountLow = 0xFFFFFFC0u;
  Bytes block = RandomBytes(64, 3);
  Sha256Update(&context, block.data(), 64);
  EXPECT_EQ(context.CountLow, 0u);
  EXPECT_EQ(context.CountHigh, 1u);

  Sha256Context expected = context;
  uint8_t last[64] = {0x80};
  const uint8_t lengthField[8] = {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(last + 56, lengthField, 8);
  Sha256Block(&expected, last);

  uint8_t digest[32];
  Sha256Final(&context, digest);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(context.State[i], expected.State[i]) << i;
}

TEST(Sha256, BlockReadsUnalignedDataAsBigEndian) {
  Bytes storage = RandomBytes(64 + 3, 9);
  Sha256Context aligned, unaligned;
  Sha256Init(&aligned);
  Sha256Init(&unaligned);
  uint8_t copy[64];
  std::memcpy(copy, storage.data() + 3, 64);
  Sha256Block(&aligned, copy);
  Sha256Block(&unaligned, storage.data() + 3);
  EXPECT_EQ(std::memcmp(aligned.State, unaligned.State, sizeof aligned.State), 0);
}

// Each engine's compression alone, straight through the seam: from random
// chaining words (not only the initial ones), over runs of 0 to 39 blocks at
// every address offset within a word pair, it leaves exactly the words the
// portable compression and the reference leave. Odd and even counts matter
// to engines that take blocks in pairs. The blocks end where their storage
// ends, so that a read past the last one is a fault under AddressSanitizer.
class Sha256CompressTest : public ::testing::TestWithParam<Sha256Engine> {};

INSTANTIATE_TEST_SUITE_P(Engines, Sha256CompressTest, ::testing::ValuesIn(Sha256Engines()),
                         EngineName);

TEST_P(Sha256CompressTest, AgreesWithPortableAndReferenceOnRandomStatesAndBlocks) {
  if (!Sha256EngineAvailable(GetParam())) GTEST_SKIP() << "engine not available here";
  ASSERT_TRUE(Sha256UseEngine(GetParam()));
  Sha256CompressFn compress = Sha256ActiveCompress();
  Sha256UseEngine(Sha256BestEngine());
  ASSERT_EQ(compress, GetParam().Compress);

  std::mt19937 random(5);
  for (int trial = 0; trial < 300; ++trial) {
    size_t offset = random() % 8;
    size_t blocks = trial < 40 ? static_cast<size_t>(trial) : random() % 40;
    uint32_t portable[8], engine[8], reference[8];
    for (int i = 0; i < 8; ++i) {
      portable[i] = engine[i] = reference[i] = static_cast<uint32_t>(random());
    }
    Bytes storage = RandomBytes(offset + 64 * blocks, static_cast<uint32_t>(trial));
    const uint8_t* message = storage.data() + offset;
    Sha256CompressPortable(portable, message, blocks);
    compress(engine, message, blocks);
    PlainSha256Compress(reference, message, blocks);
    ASSERT_EQ(std::memcmp(engine, reference, sizeof engine), 0)
        << "trial " << trial << ", " << blocks << " blocks at offset " << offset;
    ASSERT_EQ(std::memcmp(portable, reference, sizeof portable), 0) << "trial " << trial;
  }
}

// Threads that digest at once, each its own messages, each get the
// reference digest: an engine that kept anything between calls, or a choice
// of engine that a thread could see half made, would mix them up. Messages of
// a few hundred blocks, so that the threads' compressions overlap.
void ExpectThreadsDigestAtOnce() {
  constexpr int kThreads = 8;
  constexpr int kMessages = 20;
  std::vector<Bytes> messages, expected;
  for (int i = 0; i < kThreads * kMessages; ++i) {
    messages.push_back(RandomBytes(20000 + 64 * static_cast<size_t>(i % 7) + static_cast<size_t>(i),
                                   static_cast<uint32_t>(100 + i)));
    expected.push_back(ReferenceSha256(messages.back().data(), messages.back().size()));
  }
  std::vector<Bytes> digests(messages.size(), Bytes(32));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kThreads * kMessages; i += kThreads) {
        Sha256Context context;
        Sha256Init(&context);
        Sha256Update(&context, messages[i].data(), static_cast<uint32_t>(messages[i].size()));
        Sha256Final(&context, digests[i].data());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(Hex(digests[i]), Hex(expected[i])) << "message " << i;
  }
}

TEST_P(Sha256Test, ThreadsDigestingAtOnceEachGetTheirOwnDigest) {
  ExpectThreadsDigestAtOnce();
  EXPECT_EQ(Sha256ActiveCompress(), GetParam().Compress);
}

// Run alone (as ctest runs each test, in a process of its own), the threads
// here are the first users, and choose the engine all at once.
TEST(Sha256Engines, ThreadsThatChooseTheEngineTogetherAllTakeTheBest) {
  ExpectThreadsDigestAtOnce();
  EXPECT_EQ(Sha256ActiveCompress(), Sha256BestEngine().Compress);
}

TEST(Sha256Engines, TableHasNamedEnginesEndingWithThePortableOne) {
  std::span<const Sha256Engine> engines = Sha256Engines();
  ASSERT_FALSE(engines.empty());
  std::set<std::string> names;
  for (const Sha256Engine& engine : engines) {
    ASSERT_NE(engine.Name, nullptr);
    EXPECT_NE(std::string(engine.Name), "");
    EXPECT_TRUE(names.insert(engine.Name).second) << engine.Name << " twice";
    EXPECT_NE(engine.Runs, nullptr) << engine.Name;
    EXPECT_NE(engine.Compress, nullptr) << engine.Name;
  }
  EXPECT_EQ(&Sha256PortableEngine(), &engines.back());
  EXPECT_EQ(engines.back().Compress, &Sha256CompressPortable);
  EXPECT_STREQ(engines.back().Name, "Portable");
}

TEST(Sha256Engines, AnUnavailableEngineIsRefusedAndChangesNothing) {
  // The build's engines that this CPU lacks, and one that runs nowhere, so
  // that a refusal is seen on every host.
  std::vector<Sha256Engine> unavailable;
  for (const Sha256Engine& engine : Sha256Engines()) {
    if (!Sha256EngineAvailable(engine)) unavailable.push_back(engine);
  }
  unavailable.push_back(
      {"Nowhere", [] { return false; }, [](uint32_t*, const uint8_t*, size_t) {}});
  for (const Sha256Engine& engine : unavailable) {
    ASSERT_TRUE(Sha256UseEngine(Sha256PortableEngine()));
    EXPECT_FALSE(Sha256EngineAvailable(engine)) << engine.Name;
    EXPECT_FALSE(Sha256UseEngine(engine)) << engine.Name;
    EXPECT_EQ(Sha256ActiveCompress(), &Sha256CompressPortable) << engine.Name;
  }
  Sha256UseEngine(Sha256BestEngine());
}

TEST(Sha256Engines, BestIsTheFirstAvailableInRankOrder) {
  EXPECT_TRUE(Sha256EngineAvailable(Sha256PortableEngine()));
  for (const Sha256Engine& engine : Sha256Engines()) {
    if (!Sha256EngineAvailable(engine)) continue;
    EXPECT_EQ(&Sha256BestEngine(), &engine) << Sha256BestEngine().Name << " for " << engine.Name;
    break;
  }
}

}  // namespace
