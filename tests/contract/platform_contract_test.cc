// What the walk relies on from the DOS services, as cases that run on every
// platform build: the POSIX layer on real directories and the simulated
// platform. A difference between the two fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/run_fault.h"
#include "tests/contract/contract_volume.h"
#include "tests/support/listing.h"

namespace {

// What one call gave: a lock examined, or a file opened and read whole, or
// the failure's code.
struct Outcome {
  bool Ok;
  int32_t Code;  // IoErr after a failure
  int32_t Type;  // of a lock
  int64_t Size;  // a lock's fib_Size, or the bytes that a file gave
  bool operator==(const Outcome&) const = default;
};

Outcome Failed(int32_t code) {
  return {false, code, 0, 0};
}
Outcome Locked(int32_t type, int64_t size = 0) {
  return {true, 0, type, size};
}
Outcome Opened(int64_t size) {
  return {true, 0, 0, size};
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (!o.Ok) return out << "failed with " << o.Code;
  return out << "type " << o.Type << ", size " << o.Size;
}

Outcome LockAndExamine(const std::string& path) {
  FileLock* lock = Lock(path.c_str(), SHARED_LOCK);
  if (lock == nullptr) return Failed(IoErr());
  FileInfoBlock fib{};
  bool examined = Examine(lock, &fib);
  UnLock(lock);
  return examined ? Locked(fib.fib_DirEntryType, fib.fib_Size) : Failed(IoErr());
}

Outcome OpenAndRead(const std::string& path) {
  FileHandle* file = Open(path.c_str(), MODE_OLDFILE);
  if (file == nullptr) return Failed(IoErr());
  char buffer[256];
  int64_t total = 0;
  for (int32_t n; (n = Read(file, buffer, sizeof buffer)) > 0;) total += n;
  Close(file);
  return Opened(total);
}

using Entry = ListedEntry;

// Every entry that a listing of lock gives, sorted by name: the order of a
// listing is no part of the contract.
std::vector<Entry> ListAll(FileLock* lock, int32_t size = 32768) {
  std::vector<Entry> entries = ListEntries(lock, size);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The tree that every case starts from.
void BuildTree() {
  VolumeAddFile(VolumePath("file"), "content");
  VolumeAddFile(VolumePath("empty"), "");
  VolumeAddFile(VolumePath("dir/x"), "inner");
  VolumeAddFile(OutsidePath("secret"), "outside");
  VolumeAddFile(OutsidePath("x"), "outside x");
  VolumeAddLink(VolumePath("link-dir"), OutsidePath(""));
  VolumeAddLink(VolumePath("link-file"), OutsidePath("secret"));
  VolumeAddLink(VolumePath("dangling"), "nothing-here");
  VolumeAddFifo(VolumePath("fifo"));
  VolumeAddDevice(VolumePath("device"));
}

class PlatformContract : public ::testing::Test {
 protected:
  void SetUp() override {
    VolumeReset();
    ClearRunFault();
    BuildTree();
  }
  void TearDown() override { EXPECT_EQ(VolumeObjectsHeld(), 0) << "a lock or file was kept"; }
};

enum class Call { Lock, Open };

struct Case {
  const char* What;
  const char* Held;  // a directory below the top that is locked and listed first, or null
  std::function<void()> Change;  // made after that listing, before the call
  Call Made;
  const char* Path;  // below the top
  Outcome Expected;
};

TEST_F(PlatformContract, ReachingObjects) {
  const Case cases[] = {
      // A path of the user's: links are followed as the user meant them.
      {"missing path", nullptr, nullptr, Call::Lock, "missing", Failed(ERROR_OBJECT_NOT_FOUND)},
      {"plain file", nullptr, nullptr, Call::Lock, "file", Locked(ST_FILE, 7)},
      {"directory", nullptr, nullptr, Call::Lock, "dir", Locked(ST_USERDIR)},
      {"link to a directory", nullptr, nullptr, Call::Lock, "link-dir", Locked(ST_USERDIR)},
      {"link to a file", nullptr, nullptr, Call::Lock, "link-file", Locked(ST_FILE, 7)},
      {"dangling link", nullptr, nullptr, Call::Lock, "dangling", Failed(ERROR_OBJECT_NOT_FOUND)},
      {"below a linked directory", nullptr, nullptr, Call::Lock, "link-dir/x", Locked(ST_FILE, 9)},
      {"FIFO, never blocking", nullptr, nullptr, Call::Lock, "fifo", Locked(ST_PIPEFILE)},
      {"device", nullptr, nullptr, Call::Lock, "device", Locked(ST_SPECIAL)},
      {"open a plain file", nullptr, nullptr, Call::Open, "file", Opened(7)},
      {"open a FIFO", nullptr, nullptr, Call::Open, "fifo", Failed(ERROR_OBJECT_WRONG_TYPE)},
      {"open a device", nullptr, nullptr, Call::Open, "device", Failed(ERROR_OBJECT_WRONG_TYPE)},
      {"open a directory", nullptr, nullptr, Call::Open, "dir", Failed(ERROR_OBJECT_WRONG_TYPE)},
      {"open a link", nullptr, nullptr, Call::Open, "link-file", Failed(ERROR_IS_SOFT_LINK)},
      // An entry of a directory the walk holds: no link is ever followed.
      {"entry: plain file", "", nullptr, Call::Lock, "file", Locked(ST_FILE, 7)},
      {"entry: empty file", "", nullptr, Call::Lock, "empty", Locked(ST_FILE, 0)},
      {"entry: directory", "", nullptr, Call::Lock, "dir", Locked(ST_USERDIR)},
      {"entry: missing", "", nullptr, Call::Lock, "missing", Failed(ERROR_OBJECT_NOT_FOUND)},
      {"entry: link to a directory", "", nullptr, Call::Lock, "link-dir",
       Failed(ERROR_IS_SOFT_LINK)},
      {"entry: link to a file", "", nullptr, Call::Lock, "link-file", Failed(ERROR_IS_SOFT_LINK)},
      {"entry: dangling link", "", nullptr, Call::Lock, "dangling", Failed(ERROR_IS_SOFT_LINK)},
      {"entry: FIFO", "", nullptr, Call::Lock, "fifo", Locked(ST_PIPEFILE)},
      {"entry: device", "", nullptr, Call::Lock, "device", Locked(ST_SPECIAL)},
      {"entry: open a plain file", "", nullptr, Call::Open, "file", Opened(7)},
      {"entry: open a FIFO", "", nullptr, Call::Open, "fifo", Failed(ERROR_OBJECT_WRONG_TYPE)},
      {"entry: open a device", "", nullptr, Call::Open, "device", Failed(ERROR_OBJECT_WRONG_TYPE)},
      {"entry: open a link", "", nullptr, Call::Open, "link-file", Failed(ERROR_IS_SOFT_LINK)},
      // Entries that change after the listing.
      {"directory replaced by a link", "",
       [] {
         VolumeRemove(VolumePath("dir"));
         VolumeAddLink(VolumePath("dir"), OutsidePath(""));
       },
       Call::Lock, "dir", Failed(ERROR_IS_SOFT_LINK)},
      {"file replaced by a link", "",
       [] {
         VolumeRemove(VolumePath("file"));
         VolumeAddLink(VolumePath("file"), OutsidePath("secret"));
       },
       Call::Open, "file", Failed(ERROR_IS_SOFT_LINK)},
      {"file replaced by a FIFO", "",
       [] {
         VolumeRemove(VolumePath("file"));
         VolumeAddFifo(VolumePath("file"));
       },
       Call::Open, "file", Failed(ERROR_OBJECT_WRONG_TYPE)},
      {"file replaced by a device", "",
       [] {
         VolumeRemove(VolumePath("file"));
         VolumeAddDevice(VolumePath("file"));
       },
       Call::Lock, "file", Locked(ST_SPECIAL)},
      {"directory replaced by a file", "",
       [] {
         VolumeRemove(VolumePath("dir"));
         VolumeAddFile(VolumePath("dir"), "now a file");
       },
       Call::Lock, "dir", Locked(ST_FILE, 10)},
      // A directory on the way to an entry, held by the walk, that changes.
      {"held directory moved away and replaced by a link", "dir",
       [] {
         VolumeMove(VolumePath("dir"), OutsidePath("moved"));
         VolumeAddLink(VolumePath("dir"), OutsidePath(""));
       },
       Call::Open, "dir/x", Opened(5)},
      {"held directory removed", "dir", [] { VolumeRemove(VolumePath("dir")); }, Call::Lock,
       "dir/x", Failed(ERROR_OBJECT_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    SetUp();
    FileLock* held = nullptr;
    if (c.Held != nullptr) {
      held = Lock(VolumePath(c.Held).c_str(), SHARED_LOCK);
      ASSERT_NE(held, nullptr);
      ListAll(held);
    }
    if (c.Change) c.Change();
    std::string path = VolumePath(c.Path);
    Outcome outcome = c.Made == Call::Lock ? LockAndExamine(path) : OpenAndRead(path);
    EXPECT_EQ(outcome, c.Expected);
    UnLock(held);
    EXPECT_EQ(RunFault(), 0);
    TearDown();
  }
}

TEST_F(PlatformContract, ListingGivesEveryEntryWithItsType) {
  std::vector<Entry> expected = {
      {"dangling", ST_SOFTLINK}, {"device", ST_SPECIAL},     {"dir", ST_USERDIR},
      {"empty", ST_FILE},        {"fifo", ST_PIPEFILE},      {"file", ST_FILE},
      {"link-dir", ST_SOFTLINK}, {"link-file", ST_SOFTLINK},
  };
  FileLock* top = Lock(VolumePath("").c_str(), SHARED_LOCK);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(ListAll(top), expected);
  // In batches of one record each: the largest record just fits.
  constexpr size_t align = alignof(ExAllData);
  const auto oneRecord =
      static_cast<int32_t>((sizeof(ExAllData) + sizeof "link-file" + align - 1) & ~(align - 1));
  EXPECT_EQ(ListAll(top, oneRecord), expected);
  UnLock(top);

  FileLock* link = Lock(VolumePath("link-dir").c_str(), SHARED_LOCK);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(ListAll(link), (std::vector<Entry>{{"secret", ST_FILE}, {"x", ST_FILE}}));
  UnLock(link);
}

TEST_F(PlatformContract, AListingIsTheDirectoryAsItStoodWhenTheListingBegan) {
  FileLock* top = Lock(VolumePath("").c_str(), SHARED_LOCK);
  ASSERT_NE(top, nullptr);
  auto* control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
  uint64_t storage[8];  // room for one record at a time
  auto* buffer = reinterpret_cast<ExAllData*>(storage);
  control->eac_LastKey = 0;
  ASSERT_TRUE(ExAll(top, buffer, sizeof storage, ED_TYPE, control));
  VolumeAddFile(VolumePath("added"), "late");
  VolumeRemove(VolumePath("fifo"));
  size_t listed = control->eac_Entries;
  while (ExAll(top, buffer, sizeof storage, ED_TYPE, control)) listed += control->eac_Entries;
  listed += control->eac_Entries;
  EXPECT_EQ(listed, 8u);
  FreeDosObject(DOS_EXALLCONTROL, control);
  UnLock(top);
}

TEST_F(PlatformContract, ListingWhatIsNoDirectoryFails) {
  for (const char* path : {"file", "fifo"}) {
    SCOPED_TRACE(path);
    FileLock* lock = Lock(VolumePath(path).c_str(), SHARED_LOCK);
    ASSERT_NE(lock, nullptr);
    auto* control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
    uint64_t storage[64];
    control->eac_LastKey = 0;
    EXPECT_FALSE(
        ExAll(lock, reinterpret_cast<ExAllData*>(storage), sizeof storage, ED_TYPE, control));
    EXPECT_EQ(IoErr(), ERROR_OBJECT_WRONG_TYPE);
    FreeDosObject(DOS_EXALLCONTROL, control);
    UnLock(lock);
  }
}

TEST_F(PlatformContract, AFileReadsAsItIsWhenRead) {
  struct Change {
    const char* What;
    bool BeforeOpen;  // else between the open and the read
    int64_t Size;
  } changes[] = {{"shrinks before the open", true, 3},
                 {"shrinks after the open", false, 2},
                 {"grows before the open", true, 12}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.What);
    SetUp();
    FileHandle* file = nullptr;
    {
      // As the file digest goes: examine, release, open, read the size examined.
      FileLock* top = Lock(VolumePath("").c_str(), SHARED_LOCK);
      ASSERT_NE(top, nullptr);
      ListAll(top);
      std::string path = VolumePath("file");
      EXPECT_EQ(LockAndExamine(path), Locked(ST_FILE, 7));
      if (change.BeforeOpen) VolumeResize(path, change.Size);
      file = Open(path.c_str(), MODE_OLDFILE);
      ASSERT_NE(file, nullptr);
      if (!change.BeforeOpen) VolumeResize(path, change.Size);
      char buffer[7];
      EXPECT_EQ(Read(file, buffer, 7), std::min<int64_t>(7, change.Size));
      Close(file);
      UnLock(top);
    }
    TearDown();
  }
}

TEST_F(PlatformContract, ThePlatformsOwnMemoryRunningOutIsTheRunsFault) {
  struct Step {
    const char* What;
    // The call, made with the switch on; true when it failed.
    std::function<bool(FileLock* top, ExAllControl* control)> Fails;
  } steps[] = {
      {"lock of a user's path",
       [](FileLock*, ExAllControl*) {
         return Lock(OutsidePath("").c_str(), SHARED_LOCK) == nullptr;
       }},
      {"lock of an entry",
       [](FileLock*, ExAllControl*) {
         return Lock(VolumePath("file").c_str(), SHARED_LOCK) == nullptr;
       }},
      {"listing",
       [](FileLock* top, ExAllControl* control) {
         uint64_t storage[512];
         bool more =
             ExAll(top, reinterpret_cast<ExAllData*>(storage), sizeof storage, ED_TYPE, control);
         return !more && IoErr() != ERROR_NO_MORE_ENTRIES;
       }},
      {"open of an entry",
       [](FileLock*, ExAllControl*) {
         return Open(VolumePath("file").c_str(), MODE_OLDFILE) == nullptr;
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    SetUp();
    FileLock* top = Lock(VolumePath("").c_str(), SHARED_LOCK);
    ASSERT_NE(top, nullptr);
    auto* control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
    ASSERT_NE(control, nullptr);
    control->eac_LastKey = 0;
    VolumeFailPlatformAllocations();
    EXPECT_TRUE(step.Fails(top, control));
    EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
    EXPECT_EQ(RunFault(), ERROR_NO_FREE_STORE);
    EXPECT_GT(VolumePlatformAllocationFaults(), 0);
    FreeDosObject(DOS_EXALLCONTROL, control);
    UnLock(top);
    TearDown();
  }
}

}  // namespace
