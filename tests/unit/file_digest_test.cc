/*
 * Runs HashFile on a simulated platform that logs the system calls, can make a chosen one fail,
 * and counts the locks, files and pool blocks still held. A case puts a file on the simulated
 * volume, arms a fault, a break or a change if it needs one, hashes the file, then checks the
 * digest, the call log and what is held. Tests that go through several cases call Restart before
 * each, while breakFlag_ belongs to the fixture and keeps its value between them.
 */
#include "tree/file_digest.h"

#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/pool_fixture.h"
#include "support/reference_digest.h"

namespace {

using Log = std::vector<std::string>;

class HashFileTest : public PoolTest {
 protected:
  uint8_t* Hash(const char* path = "Work:f") { return HashFile(path, &breakFlag_); }
  BreakFlag breakFlag_{0};
};

// The break is polled before each whole chunk of 4194304 bytes, but not before a shorter last one:
// 10000000 bytes are two whole chunks and 1611392 bytes more, hence two polls and three reads.
TEST_F(HashFileTest, ChunkEdges) {
  struct Case {
    int64_t Size;
    int Polls;
    Log Reads;
  } cases[] = {
      {1, 0, {"Read 1"}},
      {4194303, 0, {"Read 4194303"}},
      {4194304, 1, {"Read 4194304"}},
      {4194305, 1, {"Read 4194304", "Read 1"}},
      {5000000, 1, {"Read 4194304", "Read 805696"}},
      {10000000, 2, {"Read 4194304", "Read 4194304", "Read 1611392"}},
  };
  for (const Case& c : cases) {
    Restart();
    SimAddGeneratedFile("Work:f", c.Size);
    uint8_t* digest = Hash();
    ASSERT_NE(digest, nullptr) << c.Size;
    EXPECT_EQ(Hex(digest, 32), Hex(ReferenceGeneratedSha256(c.Size))) << c.Size;
    EXPECT_EQ(SimCount("CheckSignal"), c.Polls) << c.Size;
    EXPECT_EQ(SimCalls("Read"), c.Reads) << c.Size;
    EXPECT_EQ(SimHeldNow().Locks + SimHeldNow().Files, 0);
    EXPECT_EQ(breakFlag_, 0);
  }
}

// Both blocks are obtained before the file is opened. The lock is given back before Open, so the
// file is examined a second time through its handle, after the last read and before Close. The one
// block left is the 32-byte digest that the caller receives.
TEST_F(HashFileTest, CallsComeInOrderAndOnlyTheDigestBlockStays) {
  SimAddGeneratedFile("Work:f", 4194305);
  ASSERT_NE(Hash(), nullptr);
  EXPECT_EQ(SimCallLog(),
            (Log{"Lock Work:f", "Examine Work:f", "UnLock Work:f", "AllocVecPooled 32",
                 "AllocVecPooled 4194304", "Open Work:f", "CheckSignal", "Read 4194304", "Read 1",
                 "ExamineFH Work:f", "Close Work:f", "FreeVecPooled 4194304"}));
  EXPECT_EQ(SimHeldNow().PoolBlocks, 1);
}

TEST_F(HashFileTest, EmptyFileIsNeverOpenedAndCostsNoMemory) {
  // A size of -1 takes the same early way out as 0. Null with RunFault at 0 means that there is no
  // digest, not that the run failed.
  for (int64_t size : {int64_t{0}, int64_t{-1}}) {
    Restart();
    SimAddGeneratedFile("Work:f", size);
    EXPECT_EQ(Hash(), nullptr);
    EXPECT_EQ(SimCallLog(), (Log{"Lock Work:f", "Examine Work:f", "UnLock Work:f"})) << size;
    EXPECT_EQ(RunFault(), 0);
  }
}

TEST_F(HashFileTest, FailuresGiveNullAndReleaseEverything) {
  struct Case {
    const char* What;
    SimOp Op;
    // When this is set, Op is not used; the Lock in those rows only fills the field.
    size_t PoolSize;  // fail this pool request instead, when not 0
    int32_t RunFaultCode;
  } cases[] = {
      {"lock", SimOp::Lock, 0, 0},
      {"examine", SimOp::Examine, 0, 0},
      {"open", SimOp::Open, 0, 0},
      {"read error", SimOp::Read, 0, 0},
      {"short read", SimOp::ReadShort, 0, 0},
      {"status after the reads", SimOp::ExamineFH, 0, 0},
      {"digest block", SimOp::Lock, 32, ERROR_NO_FREE_STORE},
      {"read buffer", SimOp::Lock, 4194304, ERROR_NO_FREE_STORE},
  };
  for (const Case& c : cases) {
    Restart();
    SimAddGeneratedFile("Work:f", 5000000);
    if (c.PoolSize != 0) {
      SimFailPoolSize(c.PoolSize);
    } else {
      // 5000000 bytes take two reads. The read faults strike the second, so the failure comes when
      // a whole chunk has already been read.
      SimFail(c.Op, "Work:f", c.Op == SimOp::Read || c.Op == SimOp::ReadShort ? 2 : 1);
    }
    EXPECT_EQ(Hash(), nullptr) << c.What;
    SimHeld held = SimHeldNow();
    EXPECT_EQ(held.Locks, 0) << c.What;
    EXPECT_EQ(held.Files, 0) << c.What;
    EXPECT_EQ(held.PoolBlocks, 0) << c.What;
    EXPECT_EQ(breakFlag_, 0) << c.What;
    // Only a lack of memory becomes a fault of the run; a file that cannot be read just yields
    // null.
    EXPECT_EQ(RunFault(), c.RunFaultCode) << c.What;
    // Shows that the armed call was really reached, so the null is not owed to something else.
    // Refused pool requests are not in this count.
    EXPECT_EQ(SimFaultsFired(), c.PoolSize != 0 ? 0 : 1) << c.What;
  }
}

// The second poll stands before the second read, so one read is logged. ExamineFH is skipped on
// this way out, and the digest block is freed too, after the buffer.
TEST_F(HashFileTest, BreakAtTheSecondPollStopsBeforeTheSecondChunk) {
  SimAddGeneratedFile("Work:f", 10000000);
  SimBreakAtCheck(2);
  EXPECT_EQ(Hash(), nullptr);
  EXPECT_EQ(breakFlag_, 1);
  EXPECT_EQ(SimCalls("Read"), Log{"Read 4194304"});
  Log tail(SimCallLog().end() - 4, SimCallLog().end());
  EXPECT_EQ(tail,
            (Log{"CheckSignal", "Close Work:f", "FreeVecPooled 4194304", "FreeVecPooled 32"}));
  EXPECT_EQ(SimHeldNow().PoolBlocks, 0);
}

// Seven bytes are less than a chunk, so no poll happens, and a flag set beforehand must not cost
// the file its digest.
TEST_F(HashFileTest, BreakFlagAlreadySetIsNotLookedAt) {
  SimAddFile("Work:f", "content");
  breakFlag_ = 1;
  uint8_t* digest = Hash();
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(Hex(digest, 32), Hex(ReferenceSha256("content")));
}

// A file that changes between its examination and the end of its reading
// may give bytes of no moment of its life: it has no digest, however its
// reads came back; one that holds still through the reading has its own.
TEST_F(HashFileTest, AFileThatChangedWhileItWasReadHasNoDigest) {
  // The last row keeps the size at 5000000, so comparing sizes alone would not notice it.
  struct Case {
    const char* What;
    void (*Change)();
  } cases[] = {
      {"grown", [] { SimResizeOnOpen("Work:f", 5000001); }},
      {"shrunk", [] { SimResizeOnOpen("Work:f", 1000); }},
      // As a host's truncation can leave it: every read came back whole.
      {"cut during the last read",
       [] { SimOnCall("ExamineFH Work:f", [] { SimResize("Work:f", 5000000 - 64); }); }},
      {"rewritten in place at its size between two reads",
       [] { SimOnCall("Read 805696", [] { SimRewrite("Work:f", std::string(5000000, 'r')); }); }},
  };
  for (const Case& c : cases) {
    Restart();
    SimAddGeneratedFile("Work:f", 5000000);
    c.Change();
    EXPECT_EQ(Hash(), nullptr) << c.What;
    EXPECT_EQ(SimHeldNow().PoolBlocks, 0) << c.What;
    EXPECT_EQ(breakFlag_, 0) << c.What;
    EXPECT_EQ(RunFault(), 0) << c.What;
  }
  Restart();
  SimAddGeneratedFile("Work:f", 5000000);
  uint8_t* digest = Hash();
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(Hex(digest, 32), Hex(ReferenceGeneratedSha256(5000000)));
}

// Cut to 32 signed bits, 2^31 turns negative and 2^32 + 5 becomes 5.
TEST_F(HashFileTest, SizesPastThirtyTwoBitsAreReadInWholeChunks) {
  // Stopped by a break at the second poll, so that nothing near 4 GiB is
  // hashed: a size cut to 32 bits would show as a single short read, or as a
  // negative size that is never opened.
  for (int64_t size : {int64_t{1} << 31, (int64_t{1} << 32) + 5}) {
    Restart();
    // The pass before ended with the flag at 1, which would make the check below pass without a
    // break.
    breakFlag_ = 0;
    SimAddGeneratedFile("Work:big", size);
    SimBreakAtCheck(2);
    EXPECT_EQ(Hash("Work:big"), nullptr);
    EXPECT_EQ(SimCalls("Read"), Log{"Read 4194304"}) << size;
    EXPECT_EQ(breakFlag_, 1);
  }
}

}  // namespace
