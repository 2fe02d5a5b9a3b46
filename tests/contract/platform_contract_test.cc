// What the walk relies on from the DOS services, as cases that run on every
// platform build: the POSIX layer on real directories and the simulated
// platform. A difference between the two fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/exec.h"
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
      {"open a link", nullptr, nullptr, Call::Open, "link-file", Opened(7)},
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

// A status examined by name, and by a lock, of one path: each with what it
// gave.
struct Examined {
  Outcome ByName;
  FileInfoBlock NameFib;
  Outcome ByLock;
  FileInfoBlock LockFib;
  int HeldAfterName;  // locks and files held right after the call by name
  int HeldAfterLock;  // and once the lock is released
};

void ExamineBoth(const std::string& path, Examined* seen) {
  seen->NameFib = {};
  seen->ByName = ExamineEntry(path.c_str(), &seen->NameFib)
                     ? Locked(seen->NameFib.fib_DirEntryType, seen->NameFib.fib_Size)
                     : Failed(IoErr());
  seen->HeldAfterName = VolumeObjectsHeld();
  seen->LockFib = {};
  FileLock* lock = Lock(path.c_str(), SHARED_LOCK);
  if (lock == nullptr) {
    seen->ByLock = Failed(IoErr());
    seen->HeldAfterLock = VolumeObjectsHeld();
    return;
  }
  bool examined = Examine(lock, &seen->LockFib);
  UnLock(lock);
  seen->HeldAfterLock = VolumeObjectsHeld();
  seen->ByLock =
      examined ? Locked(seen->LockFib.fib_DirEntryType, seen->LockFib.fib_Size) : Failed(IoErr());
}

// A status by name is what a lock and its examination give for the same
// path, reached the same way (an entry never through a link, a user's path
// through its links, an entry of a task's current directory through that),
// and it leaves nothing held behind: no lock, no open file, not even for a
// FIFO that would block an open. (A task's table holds what the lock's way
// holds too: its copy of the directory lent to it.)
TEST_F(PlatformContract, AStatusByNameIsWhatALockExamines) {
  // What the platform opens once for the first task of the process is no
  // case's.
  DeleteTask(CreateTask(
      "first", [](void*) {}, nullptr));
  enum class Where { User, Held, Task };
  struct Row {
    const char* What;
    Where At;
    const char* Held;  // the directory held (or current in the task) below the top
    const char* Path;
    Outcome Expected;
  } rows[] = {
      {"user's path: plain file", Where::User, nullptr, "file", Locked(ST_FILE, 7)},
      {"user's path: directory", Where::User, nullptr, "dir", Locked(ST_USERDIR)},
      {"user's path: link to a file", Where::User, nullptr, "link-file", Locked(ST_FILE, 7)},
      {"user's path: dangling link", Where::User, nullptr, "dangling",
       Failed(ERROR_OBJECT_NOT_FOUND)},
      {"user's path: missing", Where::User, nullptr, "missing", Failed(ERROR_OBJECT_NOT_FOUND)},
      {"user's path: FIFO", Where::User, nullptr, "fifo", Locked(ST_PIPEFILE)},
      {"entry: plain file", Where::Held, "", "file", Locked(ST_FILE, 7)},
      {"entry: empty file", Where::Held, "", "empty", Locked(ST_FILE, 0)},
      {"entry: directory", Where::Held, "", "dir", Locked(ST_USERDIR)},
      {"entry: link to a file, not followed", Where::Held, "", "link-file",
       Failed(ERROR_IS_SOFT_LINK)},
      {"entry: link to a directory, not followed", Where::Held, "", "link-dir",
       Failed(ERROR_IS_SOFT_LINK)},
      {"entry: dangling link", Where::Held, "", "dangling", Failed(ERROR_IS_SOFT_LINK)},
      {"entry: missing", Where::Held, "", "missing", Failed(ERROR_OBJECT_NOT_FOUND)},
      {"entry: FIFO, never blocking", Where::Held, "", "fifo", Locked(ST_PIPEFILE)},
      {"entry: device", Where::Held, "", "device", Locked(ST_SPECIAL)},
      {"entry of a deeper held directory", Where::Held, "dir", "dir/x", Locked(ST_FILE, 5)},
      {"task's directory: plain file", Where::Task, "", "file", Locked(ST_FILE, 7)},
      {"task's directory: link, not followed", Where::Task, "", "link-file",
       Failed(ERROR_IS_SOFT_LINK)},
      {"task's directory: missing", Where::Task, "", "missing", Failed(ERROR_OBJECT_NOT_FOUND)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    SetUp();
    FileLock* held = nullptr;
    if (row.Held != nullptr) {
      held = Lock(VolumePath(row.Held).c_str(), SHARED_LOCK);
      ASSERT_NE(held, nullptr);
      ListAll(held);
    }
    std::string path = VolumePath(row.Path);
    int heldBefore = VolumeObjectsHeld();
    Examined seen{};
    if (row.At == Where::Task) {
      struct TaskWork {
        FileLock* Directory;
        const std::string* Path;
        Examined* Seen;
      } work{held, &path, &seen};
      Task* task = CreateTask(
          "examine",
          [](void* data) {
            auto* w = static_cast<TaskWork*>(data);
            CurrentDir(w->Directory);
            ExamineBoth(*w->Path, w->Seen);
            CurrentDir(nullptr);
          },
          &work);
      ASSERT_NE(task, nullptr);
      DeleteTask(task);
    } else {
      ExamineBoth(path, &seen);
    }
    EXPECT_EQ(seen.ByName, row.Expected);
    EXPECT_EQ(seen.ByLock, row.Expected);
    EXPECT_EQ(seen.HeldAfterName, seen.HeldAfterLock);
    if (row.At != Where::Task) {
      EXPECT_EQ(seen.HeldAfterName, heldBefore);
    }
    if (seen.ByName.Ok && seen.ByLock.Ok) {
      const FileInfoBlock& a = seen.NameFib;
      const FileInfoBlock& b = seen.LockFib;
      EXPECT_EQ(a.fib_Device, b.fib_Device);
      EXPECT_EQ(a.fib_Inode, b.fib_Inode);
      EXPECT_EQ(a.fib_Links, b.fib_Links);
      EXPECT_EQ(a.fib_Date.ds_Seconds, b.fib_Date.ds_Seconds);
      EXPECT_EQ(a.fib_Date.ds_Nanoseconds, b.fib_Date.ds_Nanoseconds);
      EXPECT_EQ(a.fib_Changed.ds_Seconds, b.fib_Changed.ds_Seconds);
      EXPECT_EQ(a.fib_Changed.ds_Nanoseconds, b.fib_Changed.ds_Nanoseconds);
    }
    UnLock(held);
    EXPECT_EQ(RunFault(), 0);
    TearDown();
  }
}

TEST_F(PlatformContract, AnExaminedFileIsTheOneOpenedNext) {
  // As the file digest goes: lock, examine, release, then open the same
  // path. Within a held directory the file examined is the one read, what
  // ever takes its name meanwhile; a user's path is reached again, and not
  // through a link.
  struct Row {
    const char* What;
    bool Held;  // the top directory is held and listed, so the path is its entry
    const char* Path;
    std::function<void()> BetweenReleaseAndOpen;
    Outcome Examined;
    Outcome Read;
  } rows[] = {
      {"user's path: a plain file", false, "file", nullptr, Locked(ST_FILE, 7), Opened(7)},
      {"user's path: a link to a file", false, "link-file", nullptr, Locked(ST_FILE, 7), Opened(7)},
      {"user's path: replaced by another file", false, "file",
       [] {
         VolumeRemove(VolumePath("file"));
         VolumeAddFile(VolumePath("file"), "new");
       },
       Locked(ST_FILE, 7), Opened(3)},
      {"entry of a held directory", true, "file", nullptr, Locked(ST_FILE, 7), Opened(7)},
      {"entry replaced by another file", true, "file",
       [] {
         VolumeRemove(VolumePath("file"));
         VolumeAddFile(VolumePath("file"), "new");
       },
       Locked(ST_FILE, 7), Opened(7)},
      {"entry replaced by a link", true, "file",
       [] {
         VolumeRemove(VolumePath("file"));
         VolumeAddLink(VolumePath("file"), OutsidePath("x"));
       },
       Locked(ST_FILE, 7), Opened(7)},
      {"entry removed", true, "file", [] { VolumeRemove(VolumePath("file")); }, Locked(ST_FILE, 7),
       Opened(7)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    SetUp();
    FileLock* top = nullptr;
    if (row.Held) {
      top = Lock(VolumePath("").c_str(), SHARED_LOCK);
      ASSERT_NE(top, nullptr);
      ListAll(top);
    }
    std::string path = VolumePath(row.Path);
    EXPECT_EQ(LockAndExamine(path), row.Examined);
    if (row.BetweenReleaseAndOpen) row.BetweenReleaseAndOpen();
    EXPECT_EQ(OpenAndRead(path), row.Read);
    UnLock(top);
    TearDown();
  }
}

// The walk as the scanner makes it, from the top directory down: each
// directory locked and listed, then its entries in name order, a plain file
// locked, examined, released, opened and read, a directory walked in turn.
// What each entry gave goes to log by its path below the top; at is called
// with each directory's path once it is listed.
void Walk(const std::string& relative, std::vector<std::string>* log,
          const std::function<void(const std::string&)>& at) {
  FileLock* lock = Lock(VolumePath(relative).c_str(), SHARED_LOCK);
  if (lock == nullptr) {
    log->push_back(relative + " failed with " + std::to_string(IoErr()));
    return;
  }
  std::vector<Entry> entries = ListAll(lock);
  if (at) at(relative);
  for (const Entry& entry : entries) {
    std::string child = relative.empty() ? entry.Name : relative + "/" + entry.Name;
    if (entry.Type == ST_USERDIR) {
      Walk(child, log, at);
    } else if (entry.Type == ST_FILE) {
      Outcome examined = LockAndExamine(VolumePath(child));
      Outcome read = examined.Ok ? OpenAndRead(VolumePath(child)) : examined;
      std::ostringstream shown;
      shown << child << ": " << read;
      log->push_back(shown.str());
    }
  }
  UnLock(lock);
}

TEST_F(PlatformContract, PastTheBudgetEveryDirectoryIsReadInFullOrTheRunFails) {
  // A chain of directories, each with an entry before and after the one
  // below it, walked while the chain changes under the deepest level.
  const std::vector<std::string> whole = {
      "c1/a1: type 0, size 1",    "c1/c2/a2: type 0, size 2", "c1/c2/c3/a3: type 0, size 3",
      "c1/c2/z2: type 0, size 4", "c1/z1: type 0, size 5",    "dir/x: type 0, size 5",
      "empty: type 0, size 0",    "file: type 0, size 7",
  };
  std::vector<std::string> lostAfterC3(whole.begin(), whole.begin() + 3);
  lostAfterC3.push_back("c1/c2/z2: failed with " + std::to_string(ERROR_DIRECTORY_CHANGED));

  struct Row {
    const char* What;
    std::function<void()> InsideC3;
    size_t Budget;
    std::vector<std::string> Log;
    int32_t Fault;
  } rows[] = {
      {"nothing changes, every level keeps its object", nullptr, 1024, whole, 0},
      {"nothing changes, two objects", nullptr, 2, whole, 0},
      {"c2 moved away and replaced by a link, every level keeps its object",
       [] {
         VolumeMove(VolumePath("c1/c2"), OutsidePath("c2"));
         VolumeAddLink(VolumePath("c1/c2"), OutsidePath(""));
       },
       1024, whole, 0},
      // c2 lies outside the tree now, and nothing inside it leads there:
      // the way through c3's ".." is never taken, as it leaves the tree
      // wherever c3 has gone.
      {"c2 moved away and replaced by a link, two objects",
       [] {
         VolumeMove(VolumePath("c1/c2"), OutsidePath("c2"));
         VolumeAddLink(VolumePath("c1/c2"), OutsidePath(""));
       },
       2, lostAfterC3, ERROR_DIRECTORY_CHANGED},
      // c2 is reached again from the top, by names and without links.
      {"c3 moved out of c2, two objects",
       [] { VolumeMove(VolumePath("c1/c2/c3"), OutsidePath("c3")); }, 2, whole, 0},
      {"c2 and c3 moved apart, every level keeps its object",
       [] {
         VolumeMove(VolumePath("c1/c2"), OutsidePath("c2"));
         VolumeMove(OutsidePath("c2/c3"), OutsidePath("c3"));
       },
       1024, whole, 0},
      // The c2 found by its name is another directory, never read as c2.
      {"c2 replaced by another directory, c3 moved out of the first, two objects",
       [] {
         VolumeMove(VolumePath("c1/c2"), OutsidePath("c2"));
         VolumeAddFile(VolumePath("c1/c2/z2"), "another");
         VolumeMove(OutsidePath("c2/c3"), OutsidePath("c3"));
       },
       2, lostAfterC3, ERROR_DIRECTORY_CHANGED},
      // The new c2 takes the number that the old one freed (at once, on
      // ext4 as on the simulated volumes): it is still not the old one.
      {"c2 removed and made anew in its place, c3 moved out of it first, two objects",
       [] {
         VolumeMove(VolumePath("c1/c2/c3"), OutsidePath("c3"));
         VolumeRemove(VolumePath("c1/c2"));
         VolumeAddFile(VolumePath("c1/aside/z2"), "another");
         VolumeMove(VolumePath("c1/aside"), VolumePath("c1/c2"));
       },
       2, lostAfterC3, ERROR_DIRECTORY_CHANGED},
      // Nothing leads back to c2: its rest is not silently left out.
      {"c2 and c3 moved apart, two objects",
       [] {
         VolumeMove(VolumePath("c1/c2"), OutsidePath("c2"));
         VolumeMove(OutsidePath("c2/c3"), OutsidePath("c3"));
       },
       2, lostAfterC3, ERROR_DIRECTORY_CHANGED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    SetUp();
    VolumeAddFile(VolumePath("c1/a1"), "1");
    VolumeAddFile(VolumePath("c1/c2/a2"), "22");
    VolumeAddFile(VolumePath("c1/c2/c3/a3"), "333");
    VolumeAddFile(VolumePath("c1/c2/z2"), "4444");
    VolumeAddFile(VolumePath("c1/z1"), "55555");
    VolumeSetHeldObjectBudget(row.Budget);
    std::vector<std::string> log;
    int deepestOpen = 0;
    Walk("", &log, [&](const std::string& at) {
      if (at != "c1/c2/c3") return;
      deepestOpen = VolumeObjectsOpen();
      if (row.InsideC3) row.InsideC3();
    });
    // Every held level but the top and the deepest gave its object up.
    if (row.Budget == 2) {
      EXPECT_EQ(deepestOpen, 2);
    }
    std::vector<std::string> expected = row.Log;
    if (row.Fault != 0) {
      // The walk stops at the fault as the scanner does; what came before
      // it is as without the change.
      log.resize(std::min(log.size(), expected.size()));
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(RunFault(), row.Fault);
    // Not even to compare it with the directory it was looking for.
    EXPECT_FALSE(VolumeOutsideWasOpened());
    TearDown();
  }
}

// Objects kept free for other tasks never make a held directory give its
// object up: tasks may start while the walk is deep in the tree, where a
// directory that gave its object up is reached again, and fails where it
// has moved meanwhile.
TEST_F(PlatformContract, ObjectsKeptFreeLeaveTheHeldDirectoriesTheirs) {
  VolumeAddFile(VolumePath("c1/c2/c3/c4/x"), "x");
  VolumeSetHeldObjectBudget(10);
  std::vector<FileLock*> held;
  std::string path = VolumePath("");
  for (const char* name : {"", "c1", "c2", "c3", "c4"}) {
    if (*name != '\0')
      path += std::string(path.back() == '/' || path.back() == ':' ? "" : "/") + name;
    held.push_back(Lock(path.c_str(), SHARED_LOCK));
    ASSERT_NE(held.back(), nullptr) << path;
  }
  int open = VolumeObjectsOpen();
  EXPECT_EQ(ReserveObjects(SIZE_MAX), 10u - 5u);
  EXPECT_EQ(VolumeObjectsOpen(), open);
  EXPECT_EQ(ReserveObjects(0), 0u);
  for (auto it = held.rbegin(); it != held.rend(); ++it) UnLock(*it);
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

// A control for a listing not begun yet.
ExAllControl* NewListingControl() {
  auto* control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
  control->eac_LastKey = 0;
  return control;
}

TEST_F(PlatformContract, AListingIsTheDirectoryAsItStoodWhenTheListingBegan) {
  FileLock* top = Lock(VolumePath("").c_str(), SHARED_LOCK);
  ASSERT_NE(top, nullptr);
  ExAllControl* control = NewListingControl();
  uint64_t storage[8];  // room for one record at a time
  auto* buffer = reinterpret_cast<ExAllData*>(storage);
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

// Every entry that ExAll hands out with control on lock, sorted by name.
std::vector<Entry> HandedOut(FileLock* lock, ExAllControl* control) {
  std::vector<Entry> entries;
  uint64_t storage[4096];
  auto* buffer = reinterpret_cast<ExAllData*>(storage);
  bool more;
  do {
    more = ExAll(lock, buffer, sizeof storage, ED_TYPE, control);
    if (!more) {
      EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    }
    for (ExAllData* r = control->eac_Entries ? buffer : nullptr; r != nullptr; r = r->ed_Next) {
      entries.push_back({r->ed_Name, r->ed_Type});
    }
  } while (more);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A directory listed ahead through one lock is handed out by ExAll on
// another lock of the very same directory in the very state it was read
// in; a directory that changed since, or that took its name since (even
// one made anew under the number the listed one freed), is read as it is
// now. A listing that does not fit the memory given is no fault of the
// run's.
TEST_F(PlatformContract, AListingReadAheadIsHandedOutForTheVeryDirectoryOnly) {
  const std::vector<Entry> asRead = {{"x", ST_FILE}, {"y", ST_FILE}};
  auto build = [] {
    VolumeReset();
    BuildTree();
    VolumeAddFile(VolumePath("dir/y"), "second");
  };
  struct AheadCase {
    const char* What;
    std::function<void()> Change;  // after the listing ahead, before the walk's lock
    std::vector<Entry> Expected;
  } aheadCases[] = {
      {"unchanged", [] {}, asRead},
      {"an entry added since",
       [] { VolumeAddFile(VolumePath("dir/z"), "late"); },
       {{"x", ST_FILE}, {"y", ST_FILE}, {"z", ST_FILE}}},
      {"an entry removed since", [] { VolumeRemove(VolumePath("dir/y")); }, {{"x", ST_FILE}}},
      {"removed and made anew aside, then moved into its place",
       [] {
         VolumeRemove(VolumePath("dir"));
         VolumeAddFile(VolumePath("aside/x"), "new");
         VolumeAddFile(VolumePath("aside/w"), "new");
         VolumeMove(VolumePath("aside"), VolumePath("dir"));
       },
       {{"w", ST_FILE}, {"x", ST_FILE}}},
      {"replaced by another directory",
       [] {
         VolumeMove(VolumePath("dir"), VolumePath("old"));
         VolumeAddFile(VolumePath("dir/other"), "new");
       },
       {{"other", ST_FILE}}},
  };
  for (const AheadCase& c : aheadCases) {
    SCOPED_TRACE(c.What);
    build();
    FileLock* top = Lock(VolumePath("").c_str(), SHARED_LOCK);
    ASSERT_NE(top, nullptr);
    ExAllControl* control = NewListingControl();
    alignas(8) static unsigned char memory[4096];
    FileLock* ahead = Lock(VolumePath("dir").c_str(), SHARED_LOCK);
    ASSERT_NE(ahead, nullptr);
    ASSERT_TRUE(ExAllAhead(ahead, control, memory, sizeof memory));
    UnLock(ahead);
    c.Change();
    FileLock* walk = Lock(VolumePath("dir").c_str(), SHARED_LOCK);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(HandedOut(walk, control), c.Expected);
    UnLock(walk);
    FreeDosObject(DOS_EXALLCONTROL, control);
    UnLock(top);
  }

  build();
  FileLock* dir = Lock(VolumePath("dir").c_str(), SHARED_LOCK);
  ASSERT_NE(dir, nullptr);
  ExAllControl* control = NewListingControl();
  alignas(8) unsigned char small[sizeof(void*) * 12];
  EXPECT_FALSE(ExAllAhead(dir, control, small, sizeof small));
  EXPECT_EQ(IoErr(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(RunFault(), 0);
  // The control is as new: ExAll reads the directory itself.
  EXPECT_EQ(HandedOut(dir, control), asRead);
  FreeDosObject(DOS_EXALLCONTROL, control);
  UnLock(dir);
}

// A listing read ahead into the least memory it fits goes out in one batch
// of twice that memory, with names as short as names are: the walk frees
// the memory once the one batch is out.
TEST_F(PlatformContract, AListingReadAheadGoesOutInOneBatchOfTwiceItsMemory) {
  VolumeReset();
  const std::string names = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (char name : names) VolumeAddFile(VolumePath(std::string("dir/") + name), "");
  FileLock* dir = Lock(VolumePath("dir").c_str(), SHARED_LOCK);
  ASSERT_NE(dir, nullptr);
  alignas(8) static unsigned char memory[8192];
  size_t least = 0;
  for (size_t size = 8; size <= sizeof memory && least == 0; size += 8) {
    ExAllControl* control = NewListingControl();
    if (ExAllAhead(dir, control, memory, size)) least = size;
    FreeDosObject(DOS_EXALLCONTROL, control);
  }
  ASSERT_NE(least, 0u);
  ExAllControl* control = NewListingControl();
  ASSERT_TRUE(ExAllAhead(dir, control, memory, least));
  std::vector<uint64_t> batch(2 * least / sizeof(uint64_t));
  EXPECT_FALSE(ExAll(dir, reinterpret_cast<ExAllData*>(batch.data()),
                     static_cast<int32_t>(2 * least), ED_TYPE, control));
  EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
  EXPECT_EQ(control->eac_Entries, names.size());
  FreeDosObject(DOS_EXALLCONTROL, control);
  UnLock(dir);
}

// What a task lists next after a directory: its first subdirectory in the
// order ExAll then hands the entries out, never a link to one, and only
// before anything of the listing went out.
TEST_F(PlatformContract, AListingReadAheadNamesItsFirstSubdirectory) {
  struct FirstCase {
    const char* What;
    std::function<void()> Build;  // entries of dir
    bool AnyDirectory;
  } cases[] = {
      {"among files and directories",
       [] {
         VolumeAddFile(VolumePath("dir/a"), "a");
         VolumeAddDirectory(VolumePath("dir/c"));
         VolumeAddDirectory(VolumePath("dir/b"));
         VolumeAddDirectory(VolumePath("dir/B"));
       },
       true},
      {"beside a link to a directory",
       [] {
         VolumeAddDirectory(VolumePath("dir/s"));
         VolumeAddLink(VolumePath("dir/l"), VolumePath("dir/s"));
         VolumeAddLink(VolumePath("dir/r"), VolumePath("dir/s"));
       },
       true},
      {"files only", [] { VolumeAddFile(VolumePath("dir/a"), "a"); }, false},
  };
  for (const FirstCase& c : cases) {
    SCOPED_TRACE(c.What);
    VolumeReset();
    VolumeAddDirectory(VolumePath("dir"));
    c.Build();
    FileLock* dir = Lock(VolumePath("dir").c_str(), SHARED_LOCK);
    ASSERT_NE(dir, nullptr);
    ExAllControl* control = NewListingControl();
    alignas(8) static unsigned char memory[4096];
    ASSERT_TRUE(ExAllAhead(dir, control, memory, sizeof memory));
    const char* first = FirstListedDirectory(control);
    std::string named = first != nullptr ? first : "(none)";
    uint64_t storage[64];
    ExAll(dir, reinterpret_cast<ExAllData*>(storage), sizeof storage, ED_TYPE, control);
    std::string handedFirst = "(none)";
    for (ExAllData* r = reinterpret_cast<ExAllData*>(storage); r != nullptr; r = r->ed_Next) {
      if (r->ed_Type != ST_USERDIR) continue;
      handedFirst = r->ed_Name;
      break;
    }
    EXPECT_EQ(named, handedFirst);
    EXPECT_EQ(first != nullptr, c.AnyDirectory);
    EXPECT_EQ(FirstListedDirectory(control), nullptr);  // once handed out
    FreeDosObject(DOS_EXALLCONTROL, control);
    UnLock(dir);
  }
}

TEST_F(PlatformContract, ListingWhatIsNoDirectoryFails) {
  for (const char* path : {"file", "fifo"}) {
    SCOPED_TRACE(path);
    FileLock* lock = Lock(VolumePath(path).c_str(), SHARED_LOCK);
    ASSERT_NE(lock, nullptr);
    ExAllControl* control = NewListingControl();
    uint64_t storage[64];
    EXPECT_FALSE(
        ExAll(lock, reinterpret_cast<ExAllData*>(storage), sizeof storage, ED_TYPE, control));
    EXPECT_EQ(IoErr(), ERROR_OBJECT_WRONG_TYPE);
    FreeDosObject(DOS_EXALLCONTROL, control);
    UnLock(lock);
  }
}

bool SameStamp(const DateStamp& a, const DateStamp& b) {
  return a.ds_Seconds == b.ds_Seconds && a.ds_Nanoseconds == b.ds_Nanoseconds;
}

// A file reads as it is when it is read, and its status after the reading
// tells whether it changed since it was examined: its size, or its dates
// where it was rewritten at its size.
TEST_F(PlatformContract, AFileReadsAsItIsWhenRead) {
  struct Change {
    const char* What;
    bool BeforeOpen;  // else between the open and the read
    int64_t Size;     // it is cut or extended to; 7 rewrites it at its size
  } changes[] = {{"shrinks before the open", true, 3},
                 {"shrinks after the open", false, 2},
                 {"grows before the open", true, 12},
                 {"rewritten in place after the open", false, 7},
                 {"untouched", false, -1}};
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
      FileLock* lock = Lock(path.c_str(), SHARED_LOCK);
      ASSERT_NE(lock, nullptr);
      FileInfoBlock examined{};
      ASSERT_TRUE(Examine(lock, &examined));
      UnLock(lock);
      EXPECT_EQ(examined.fib_Size, 7);
      auto make = [&] {
        if (change.Size == 7) {
          VolumeRewrite(path, "CONTENT");
        } else if (change.Size >= 0) {
          VolumeResize(path, change.Size);
        }
      };
      if (change.BeforeOpen) make();
      file = Open(path.c_str(), MODE_OLDFILE);
      ASSERT_NE(file, nullptr);
      if (!change.BeforeOpen) make();
      char buffer[7];
      int64_t size = change.Size >= 0 ? change.Size : 7;
      EXPECT_EQ(Read(file, buffer, 7), std::min<int64_t>(7, size));
      FileInfoBlock now{};
      ASSERT_TRUE(ExamineFH(file, &now));
      EXPECT_EQ(now.fib_DirEntryType, ST_FILE);
      EXPECT_EQ(now.fib_Size, size);
      bool same = now.fib_Size == examined.fib_Size && SameStamp(now.fib_Date, examined.fib_Date) &&
                  SameStamp(now.fib_Changed, examined.fib_Changed);
      EXPECT_EQ(same, change.Size < 0);
      Close(file);
      UnLock(top);
    }
    TearDown();
  }
}

// What an examination tells of which object a name reaches.
struct Identity {
  uint64_t Device;
  uint64_t Inode;
  uint32_t Links;
  int64_t Size;
};

Identity ExamineIdentity(const std::string& path) {
  FileLock* lock = Lock(path.c_str(), SHARED_LOCK);
  EXPECT_NE(lock, nullptr) << path;
  FileInfoBlock fib{};
  EXPECT_TRUE(lock != nullptr && Examine(lock, &fib));
  UnLock(lock);
  return {fib.fib_Device, fib.fib_Inode, fib.fib_Links, fib.fib_Size};
}

// The number that a listing of the directory of path (below the volume)
// gives its entry.
uint32_t ListedNumber(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  FileLock* lock = Lock(VolumePath(directory).c_str(), SHARED_LOCK);
  EXPECT_NE(lock, nullptr) << directory;
  if (lock == nullptr) return 0;
  uint32_t number = 0;
  for (const ListedEntry& entry : ListAll(lock)) {
    if (entry.Name == name) number = entry.Number;
  }
  UnLock(lock);
  return number;
}

// The names of one plain file (hard links) reach one object: the same
// device and number, the names counted; another file with the same content
// is another object, and a name taken away leaves the others as they were.
// A listing gives each name under its object's number, as far as its low
// 32 bits.
TEST_F(PlatformContract, TheNamesOfOneFileReachOneObjectAndAreCounted) {
  struct Row {
    const char* What;
    std::function<void()> Make;     // before the first name is examined
    std::function<void()> Between;  // after it, before the second
    const char* First;
    const char* Second;
    bool SameObject;
    uint32_t FirstLinks;
    uint32_t SecondLinks;
  } rows[] = {
      {"a plain file", nullptr, nullptr, "file", "file", true, 1, 1},
      {"a copy of it", [] { VolumeAddFile(VolumePath("copy"), "content"); }, nullptr, "file",
       "copy", false, 1, 1},
      {"a second name in its directory",
       [] { VolumeAddHardLink(VolumePath("file"), VolumePath("again")); }, nullptr, "file", "again",
       true, 2, 2},
      {"a second name in another directory",
       [] { VolumeAddHardLink(VolumePath("file"), VolumePath("dir/again")); }, nullptr, "file",
       "dir/again", true, 2, 2},
      {"three names",
       [] {
         VolumeAddHardLink(VolumePath("file"), VolumePath("again"));
         VolumeAddHardLink(VolumePath("again"), VolumePath("dir/third"));
       },
       nullptr, "dir/third", "file", true, 3, 3},
      {"a name outside the tree",
       [] { VolumeAddHardLink(VolumePath("file"), OutsidePath("again")); }, nullptr, "file", "file",
       true, 2, 2},
      {"its first name taken away",
       [] { VolumeAddHardLink(VolumePath("file"), VolumePath("again")); },
       [] { VolumeRemove(VolumePath("file")); }, "file", "again", true, 2, 1},
      {"its second name replaced by another file",
       [] { VolumeAddHardLink(VolumePath("file"), VolumePath("again")); },
       [] {
         VolumeRemove(VolumePath("again"));
         VolumeAddFile(VolumePath("again"), "content");
       },
       "again", "again", false, 2, 1},
      {"its second name moved over another file",
       [] { VolumeAddHardLink(VolumePath("file"), VolumePath("dir/again")); },
       [] { VolumeMove(VolumePath("dir/again"), VolumePath("dir/x")); }, "file", "dir/x", true, 2,
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    SetUp();
    if (row.Make) row.Make();
    // As the walk reaches them: entries of a directory it holds.
    FileLock* top = Lock(VolumePath("").c_str(), SHARED_LOCK);
    ASSERT_NE(top, nullptr);
    ListAll(top);
    Identity first = ExamineIdentity(VolumePath(row.First));
    EXPECT_EQ(ListedNumber(row.First), static_cast<uint32_t>(first.Inode));
    if (row.Between) row.Between();
    Identity second = ExamineIdentity(VolumePath(row.Second));
    EXPECT_EQ(ListedNumber(row.Second), static_cast<uint32_t>(second.Inode));
    UnLock(top);
    EXPECT_EQ(first.Links, row.FirstLinks);
    EXPECT_EQ(second.Links, row.SecondLinks);
    EXPECT_EQ(first.Size, 7);
    EXPECT_EQ(second.Size, 7);
    EXPECT_EQ(first.Device == second.Device && first.Inode == second.Inode, row.SameObject);
    TearDown();
  }
}

TEST_F(PlatformContract, ThePlatformsOwnMemoryRunningOutIsTheRunsFaultUnlessAHandlerGivesBack) {
  struct Step {
    const char* What;
    // The call, made with the switch on; true when it failed. What it
    // made is released again.
    std::function<bool(FileLock* top, ExAllControl* control)> Fails;
  } steps[] = {
      {"lock of a user's path",
       [](FileLock*, ExAllControl*) {
         FileLock* lock = Lock(OutsidePath("").c_str(), SHARED_LOCK);
         UnLock(lock);
         return lock == nullptr;
       }},
      {"lock of an entry",
       [](FileLock*, ExAllControl*) {
         FileLock* lock = Lock(VolumePath("file").c_str(), SHARED_LOCK);
         UnLock(lock);
         return lock == nullptr;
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
         FileHandle* file = Open(VolumePath("file").c_str(), MODE_OLDFILE);
         if (file != nullptr) Close(file);
         return file == nullptr;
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
    // The calling task's handlers are asked before the call fails, as for
    // any allocation: one that has nothing to give leaves the fault; one
    // that gives memory back rescues the call, and no fault is recorded.
    struct Rescue {
      int Asked;
      bool Gives;
    } rescue{0, false};
    MemHandler handler{[](void* data) {
                         auto* r = static_cast<Rescue*>(data);
                         ++r->Asked;
                         if (r->Gives) VolumeStopFailingPlatformAllocations();
                         return r->Gives;
                       },
                       &rescue, nullptr};
    AddMemHandler(&handler);
    VolumeFailPlatformAllocations();
    EXPECT_TRUE(step.Fails(top, control));
    EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
    EXPECT_EQ(RunFault(), ERROR_NO_FREE_STORE);
    EXPECT_GT(VolumePlatformAllocationFaults(), 0);
    EXPECT_GT(rescue.Asked, 0);
    VolumeStopFailingPlatformAllocations();
    ClearRunFault();
    rescue = {0, true};
    VolumeFailPlatformAllocations();
    bool failed = step.Fails(top, control);
    EXPECT_FALSE(failed);
    EXPECT_EQ(RunFault(), 0);
    EXPECT_EQ(rescue.Asked, 1);
    RemMemHandler(&handler);
    VolumeStopFailingPlatformAllocations();
    FreeDosObject(DOS_EXALLCONTROL, control);
    UnLock(top);
    TearDown();
  }
}

TEST_F(PlatformContract, DiscardedMemoryStaysTheCallersAndAroundItNothingChanges) {
  // Blocks of a puddle side by side, and one of a region of its own; each
  // discarded in turn, with the blocks around it watched.
  MemoryPool* pool = CreatePool(0, 65536, 32768);
  ASSERT_NE(pool, nullptr);
  const size_t sizes[] = {100, 20000, 100, 3 * 65536 + 100, 100};
  uint8_t* blocks[5];
  for (int i = 0; i < 5; ++i) {
    blocks[i] = static_cast<uint8_t*>(AllocVecPooled(pool, sizes[i]));
    ASSERT_NE(blocks[i], nullptr);
  }
  for (int discarded : {1, 3}) {
    SCOPED_TRACE(sizes[discarded]);
    for (int i = 0; i < 5; ++i) std::memset(blocks[i], 0x30 + i, sizes[i]);
    DiscardMemory(blocks[discarded] + 10, sizes[discarded] - 20);
    for (int i = 0; i < 5; ++i) {
      size_t from = i == discarded ? 10 : 0;
      size_t to = i == discarded ? sizes[i] - 10 : sizes[i];
      for (size_t at = 0; at < sizes[i]; ++at) {
        if (at >= from && at < to) continue;
        ASSERT_EQ(blocks[i][at], 0x30 + i) << "block " << i << " byte " << at;
      }
    }
    // Still the caller's to write and read.
    std::memset(blocks[discarded], 0x77, sizes[discarded]);
    EXPECT_EQ(blocks[discarded][sizes[discarded] / 2], 0x77);
  }
  for (uint8_t* block : blocks) FreeVecPooled(pool, block);
  DeletePool(pool);
}

}  // namespace
