#include "front/progress_line.h"

#include <string>

#include "platform/dos.h"
#include "support/pool_fixture.h"

namespace {

using ProgressLineTest = PoolTest;

TEST_F(ProgressLineTest, DisplayNames) {
  const std::string name63(63, 'n');
  const std::string name64(64, 'n');
  struct Case {
    std::string Path;
    std::string Expected;
  } cases[] = {
      {"Work:Photos/a.jpg", "Work:Photos/a.jpg"},
      {"PROGDIR:", "PROGDIR:"},
      {"Work:Archive/Projects-Old/Customer-Reports/Quarterly-Summary/Q3.txt",
       "Work:Archive/Projects-Old/Customer-Reports/Quarterly-Summary/Q3.txt"},
      {"Work:Archive/Projects-Older/Customer-Report/Quarterly-Summary/Q3.txt",
       "Work:Archive/Projects-Older/Customer-Report/Quarterly-Summ.../Q3.txt"},
      {"Work:Projects/Archive/Old/Customers/Northern/Reporting/Quarterly/Third/Drafts/summary.txt",
       "Work:Projects/Archive/Old/Customers/Northern/Reportin.../summary.txt"},
      {"Work:Projects/Archive/Old/Customers/Northern/Reporting/Quarterly/Third/Drafts/",
       "Work:Projects/Archive/Old/Customers/Northern/Reporting/Quarterly"},
      {"Work:Data/" + name63, "W.../" + name63},
      {"Work:Data/" + name64, "<filename to long>"},
      {std::string(70, 'p'), "<filename to long>"},
      {"Work:dir/" + std::string(58, 'x') + "/a:b", "Work:dir/" + std::string(52, 'x') + ".../a:b"},
  };
  for (const Case& c : cases) {
    const char* shown = ShortenName(c.Path.c_str(), kProgressPrefixWidth);
    EXPECT_EQ(shown, c.Expected) << c.Path;
    PoolFree(const_cast<char*>(shown));
  }
}

TEST_F(ProgressLineTest, EveryLongPathWithAFilePartGivesSixtyEightCharacters) {
  for (size_t length = 68; length < 300; length += 7) {
    for (size_t filePart = 1; filePart <= 63; filePart += 9) {
      std::string path =
          "V:" + std::string(length - filePart - 3, 'd') + "/" + std::string(filePart, 'f');
      const char* shown = ShortenName(path.c_str(), kProgressPrefixWidth);
      EXPECT_EQ(std::string(shown).size(), 68u) << path;
      EXPECT_EQ(std::string(shown).substr(68 - filePart - 4, 4), ".../") << path;
      PoolFree(const_cast<char*>(shown));
    }
  }
}

TEST_F(ProgressLineTest, NoMemoryShowsErrAndNothingIsReturned) {
  SimFailPoolSize(76);
  ShowProgressLine("Work:a");
  EXPECT_EQ(SimConsole(), "Hashing *ERR*" + std::string(71, ' ') + "\r");
  EXPECT_EQ(SimCount("FreeVecPooled"), 0);
  EXPECT_EQ(RunFault(), 0);  // a display name changes no digest
}

TEST_F(ProgressLineTest, LineIsEightyFiveBytesAndTheBlockGoesBack) {
  ShowProgressLine("Work:Photos/a.jpg");
  std::string expected = "Hashing Work:Photos/a.jpg" + std::string(76 - 17, ' ') + "\r";
  EXPECT_EQ(SimConsole(), expected);
  EXPECT_EQ(SimConsole().size(), 85u);
  EXPECT_EQ(SimCount("FreeVecPooled 76"), 1);
  EXPECT_EQ(SimHeldNow().PoolBlocks, 0);
}

}  // namespace
