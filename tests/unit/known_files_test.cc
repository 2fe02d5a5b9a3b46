#include "tree/known_files.h"

#include <cstring>
#include <string>
#include <vector>

#include "support/pool_fixture.h"

namespace {

class KnownFilesTest : public PoolTest {};

KnownFile FileOf(int64_t size, int64_t seconds, uint8_t mark) {
  KnownFile file{};
  file.Status = {size, {seconds, 500}, {seconds, 700}, 1000 + static_cast<uint64_t>(size)};
  std::memset(file.Digest, mark, sizeof(file.Digest));
  return file;
}

bool Add(KnownFiles* known, const std::string& path, const KnownFile& file) {
  return AddKnownFile(known, path.data(), path.size(), file);
}

TEST_F(KnownFilesTest, EveryPathAddedIsFoundAsItWasAndNoOther) {
  KnownFiles* known = NewKnownFiles({100, 0});
  ASSERT_NE(known, nullptr);
  // Enough to grow the table many times over; paths that share long
  // beginnings and differ in one byte, or only in their length.
  std::vector<std::string> paths;
  for (int i = 0; i < 5000; ++i) {
    paths.push_back("photos/2024/summer/holiday/img" + std::to_string(i) + ".jpg");
  }
  paths.push_back("a");
  paths.push_back("ab");
  paths.push_back("abcdefgh");
  paths.push_back("abcdefghi");
  paths.push_back("abcdefgi");
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_TRUE(Add(known, paths[i], FileOf(static_cast<int64_t>(i), 50, i & 0xFF)));
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    const KnownFile* found = FindKnownFile(known, paths[i].c_str());
    ASSERT_NE(found, nullptr) << paths[i];
    EXPECT_EQ(found->Status.Size, static_cast<int64_t>(i)) << paths[i];
    EXPECT_EQ(found->Digest[31], i & 0xFF) << paths[i];
  }
  for (const char* missing :
       {"", "abc", "abcdefg", "abcdefghij", "photos/2024/summer/holiday/img5000.jpg",
        "photos/2024/summer/holiday/img1.jp", "b"}) {
    EXPECT_EQ(FindKnownFile(known, missing), nullptr) << missing;
  }
}

TEST_F(KnownFilesTest, APathGivenTwiceKeepsTheLaterRecord) {
  KnownFiles* known = NewKnownFiles({100, 0});
  ASSERT_NE(known, nullptr);
  ASSERT_TRUE(Add(known, "d/f", FileOf(1, 50, 1)));
  ASSERT_TRUE(Add(known, "d/f", FileOf(2, 50, 2)));
  const KnownFile* found = FindKnownFile(known, "d/f");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Status.Size, 2);
  EXPECT_EQ(found->Digest[0], 2);
}

// A walk that meets the files in the listing's order, or out of it, or
// files the listing lacks, finds from a cursor what the table gives for
// each path, the later record of a path given twice among them.
TEST_F(KnownFilesTest, ACursorFindsWhatTheTableFindsInAnyOrder) {
  KnownFiles* known = NewKnownFiles({100, 0});
  ASSERT_NE(known, nullptr);
  const std::vector<std::string> added = {"a", "d/b", "d/c", "d/e/f", "g"};
  for (size_t i = 0; i < added.size(); ++i) {
    ASSERT_TRUE(Add(known, added[i], FileOf(static_cast<int64_t>(i), 50, 1)));
  }
  ASSERT_TRUE(Add(known, "d/c", FileOf(9, 50, 2)));  // again: the later stands
  const std::vector<std::vector<std::string>> walks = {
      added,                                               // in order
      {"g", "d/e/f", "d/c", "d/b", "a"},                   // backwards
      {"a", "new", "d/b", "d/c", "d/gone", "d/e/f", "g"},  // with files made since
      {"d/c", "d/c", "a", "a", "x"},                       // a path met twice
  };
  for (const std::vector<std::string>& walk : walks) {
    KnownCursor cursor{};
    for (const std::string& path : walk) {
      EXPECT_EQ(FindKnownFileAt(known, &cursor, path.c_str()), FindKnownFile(known, path.c_str()))
          << path;
    }
  }
}

TEST_F(KnownFilesTest, APathIsTakenByItsLengthNotATerminator) {
  KnownFiles* known = NewKnownFiles({100, 0});
  ASSERT_NE(known, nullptr);
  const char line[] = "d/f  rest of the line";
  ASSERT_TRUE(AddKnownFile(known, line, 3, FileOf(1, 50, 1)));
  EXPECT_NE(FindKnownFile(known, "d/f"), nullptr);
  EXPECT_EQ(FindKnownFile(known, "d/f "), nullptr);
}

TEST_F(KnownFilesTest, MemoryThatRunsOutIsSaidAndWhatWasAddedStays) {
  KnownFiles* known = NewKnownFiles({100, 0});
  ASSERT_NE(known, nullptr);
  ASSERT_TRUE(Add(known, "kept", FileOf(1, 50, 1)));
  SimSetPoolLimit(1);
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i)
    failed = !Add(known, "f" + std::to_string(i), FileOf(1, 50, 1));
  SimSetPoolLimit(0);
  EXPECT_TRUE(failed);
  EXPECT_NE(FindKnownFile(known, "kept"), nullptr);
  ClearRunFault();
}

// The simulated platform's dates count in steps of its clock (one second
// after a reset): the rule is that of DatedClearlyBefore.
TEST_F(KnownFilesTest, OnlyTheSameStatusDatedAStepBeforeTheListingIsTrusted) {
  const DateStamp began{100, 0};
  const FileStatus listed{4096, {98, 500}, {98, 700}, 77};
  struct Case {
    const char* What;
    FileStatus Now;
    bool Trusted;
  } cases[] = {
      {"the same, a step and more before", listed, true},
      {"another size", {4097, {98, 500}, {98, 700}, 77}, false},
      {"modified a nanosecond later", {4096, {98, 501}, {98, 700}, 77}, false},
      {"changed a nanosecond later", {4096, {98, 500}, {98, 701}, 77}, false},
      {"another inode", {4096, {98, 500}, {98, 700}, 78}, false},
  };
  KnownFiles* known = NewKnownFiles(began);
  ASSERT_NE(known, nullptr);
  KnownFile file{};
  file.Status = listed;
  for (const Case& c : cases) {
    EXPECT_EQ(MayTakeKnownDigest(known, file, c.Now), c.Trusted) << c.What;
  }
}

TEST_F(KnownFilesTest, AStatusDatedWithinAStepOfTheListingIsNotTrusted) {
  struct Case {
    const char* What;
    DateStamp Modified;
    DateStamp Changed;
    int64_t ClockStep;
    bool Trusted;
  } cases[] = {
      {"both exactly a step before", {99, 0}, {99, 0}, 1, true},
      {"changed within the step", {98, 0}, {99, 1}, 1, false},
      {"modified within the step", {99, 1}, {98, 0}, 1, false},
      {"changed after the listing began", {98, 0}, {101, 0}, 1, false},
      {"modified ahead of the clock", {150, 0}, {98, 0}, 1, false},
      {"a step of ten, nine before", {91, 0}, {91, 0}, 10, false},
      {"a step of ten, ten before", {90, 0}, {90, 0}, 10, true},
  };
  for (const Case& c : cases) {
    Restart();
    SimSetClockStep(c.ClockStep);
    KnownFiles* known = NewKnownFiles({100, 0});
    ASSERT_NE(known, nullptr);
    KnownFile file{};
    file.Status = {10, c.Modified, c.Changed, 5};
    EXPECT_EQ(MayTakeKnownDigest(known, file, file.Status), c.Trusted) << c.What;
  }
}

}  // namespace
