#include "platform/common/puddle_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

namespace {

class PuddlePoolTest : public ::testing::Test {
 protected:
  void TearDown() override { PuddlePoolDelete(pool_); }
  MemoryPool* pool_ = PuddlePoolCreate(32768, 32768);
};

TEST_F(PuddlePoolTest, BlocksAreAlignedDistinctAndRememberTheirSize) {
  std::set<uintptr_t> seen;
  for (size_t size : {1u, 15u, 16u, 17u, 76u, 1000u, 32736u, 32737u, 32768u, 32769u, 4194304u}) {
    void* block = PuddlePoolAlloc(pool_, size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
    EXPECT_EQ(PuddlePoolBlockSize(block), size);
    EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(block)).second);
    std::memset(block, 0x5A, size);  // the whole block is usable
  }
}

TEST_F(PuddlePoolTest, ZeroBytesGiveNull) {
  EXPECT_EQ(PuddlePoolAlloc(pool_, 0), nullptr);
}

TEST_F(PuddlePoolTest, FreedSmallBlockServesTheNextRequestOfItsSize) {
  void* a = PuddlePoolAlloc(pool_, 76);
  void* b = PuddlePoolAlloc(pool_, 76);
  PuddlePoolFree(pool_, a);
  EXPECT_EQ(PuddlePoolAlloc(pool_, 70), a);  // same rounded size
  EXPECT_NE(PuddlePoolAlloc(pool_, 76), b);
}

TEST_F(PuddlePoolTest, FreedRegionIsKeptForTheNextRequestOfItsSize) {
  void* buffer = PuddlePoolAlloc(pool_, 4194304);
  void* listing = PuddlePoolAlloc(pool_, 32768);
  PuddlePoolFree(pool_, buffer);
  PuddlePoolFree(pool_, listing);
  // A listing buffer returned after the read buffer does not evict it.
  EXPECT_EQ(PuddlePoolAlloc(pool_, 4194304), buffer);
  EXPECT_EQ(PuddlePoolAlloc(pool_, 32768), listing);
}

TEST_F(PuddlePoolTest, ManySmallBlocksSpreadOverPuddles) {
  // Far more than one puddle holds; deleting the pool returns them all
  // (the sanitizer build checks that nothing leaks).
  for (int i = 0; i < 10000; ++i) ASSERT_NE(PuddlePoolAlloc(pool_, 48), nullptr);
}

TEST(PuddlePool, AbsurdSizeGivesNull) {
  MemoryPool* pool = PuddlePoolCreate(32768, 32768);
  EXPECT_EQ(PuddlePoolAlloc(pool, SIZE_MAX - 8), nullptr);
  PuddlePoolDelete(pool);
}

}  // namespace
