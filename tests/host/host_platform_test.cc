// The POSIX platform layer against real directories.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/exec.h"
#include "platform/host/host_state.h"
#include "tests/support/listing.h"

namespace {

// Drives the DOS-style calls and path functions against real files, directories, links and FIFOs
// that the tests make with plain POSIX calls. Fixture tests each work in a temporary directory of
// their own, made before the body and removed after it, with helpers that write a file or list a
// directory through the layer. The path tests have no fixture and prepare what they need
// themselves. The global Host is shared by the whole process, so a test that depends on one of its
// fields sets that field first.
class HostPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, and
    // dir_ is taken from it only after success.
    char pattern[] = "/tmp/grovesum-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // A failed ASSERT here returns from this helper only; the test is marked failed but its body
  // runs on. An existing file is cut to nothing first, so a second call replaces the content.
  void Write(const std::string& name, const std::string& content) {
    int fd = open((dir_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  using Entry = ListedEntry;
  // Every entry of the directory at path, batch by batch, with the batch count.
  std::vector<Entry> List(const std::string& path, int32_t bufferSize, int* batches) {
    FileLock* lock = Lock(path.c_str(), SHARED_LOCK);
    EXPECT_NE(lock, nullptr);
    // ASSERT macros need a void function, so a null lock is reported by EXPECT and answered with
    // an empty list.
    if (lock == nullptr) return {};
    std::vector<Entry> entries = ListEntries(lock, bufferSize, batches);
    UnLock(lock);
    return entries;
  }
  std::string dir_;
};

// Unlike the contract tests, which sort a listing before they compare it, this one holds the host
// layer to its order: "B" (0x42) comes before "a:b" (0x61) and "b" (0x62). The link is reported as
// a link, not as the directory it leads to.
TEST_F(HostPlatformTest, ListingIsSortedTypedAndBatched) {
  Write("b", "b");
  Write("a:b", "colon");
  Write("B", "capital");
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  std::vector<Entry> expected = {{"B", ST_FILE},        {"a:b", ST_FILE},      {"b", ST_FILE},
                                 {"fifo", ST_PIPEFILE}, {"link", ST_SOFTLINK}, {"sub", ST_USERDIR}};
  int batches = 0;
  EXPECT_EQ(List(dir_, 32768, &batches), expected);
  EXPECT_EQ(batches, 1);
  // Room for the longest record only, so one record a batch.
  constexpr size_t align = alignof(ExAllData);
  // sizeof "link" counts the terminator, and the sum is rounded up to the record alignment: at an
  // alignment of 8, a sum of 45 would become 48. With six entries that makes the six batches
  // expected below.
  const int32_t oneRecord = (sizeof(ExAllData) + sizeof "link" + align - 1) & ~(align - 1);
  EXPECT_EQ(List(dir_, oneRecord, &batches), expected);
  EXPECT_EQ(batches, 6);
}

// Byte order, whatever the names share at their start and whatever bytes
// they hold: names of eight bytes and more, one a prefix of another, bytes
// above 0x7f.
TEST_F(HostPlatformTest, ListingIsInByteOrderOfWholeNames) {
  // Traced by bytes, "abcdefg" precedes "abcdefgh", which precedes "abcdefgh0"; "abcdefgh\xff"
  // follows "abcdefgh1", where a comparison of signed characters would put it earlier; and
  // "abcdefgz10" precedes "abcdefgz9", as digits are not read as numbers.
  std::vector<std::string> names = {"abcdefgh",  "abcdefgh1", "abcdefgh\xff", "abcdefgi",
                                    "abcdefgh0", "a",         "abcdefg",      "\xc3\xa9t\xc3\xa9",
                                    "abcdefgz9", "abcdefgz10"};
  for (const std::string& name : names) Write(name, "x");
  std::sort(names.begin(), names.end());  // std::string orders bytes as unsigned
  std::vector<Entry> expected;
  for (const std::string& name : names) expected.push_back({name, ST_FILE});
  int batches = 0;
  EXPECT_EQ(List(dir_, 32768, &batches), expected);
}

TEST_F(HostPlatformTest, ListingFailures) {
  Write("file", "x");
  // Locking a plain file succeeds; it is ExAll that has to refuse it, with the error read before
  // any further DOS call is made.
  FileLock* lock = Lock((dir_ + "/file").c_str(), SHARED_LOCK);
  ASSERT_NE(lock, nullptr);
  auto* control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
  uint64_t buffer[64];
  EXPECT_FALSE(ExAll(lock, reinterpret_cast<ExAllData*>(buffer), sizeof buffer, ED_TYPE, control));
  EXPECT_EQ(IoErr(), ERROR_OBJECT_WRONG_TYPE);
  FreeDosObject(DOS_EXALLCONTROL, control);
  UnLock(lock);

  EXPECT_EQ(Lock((dir_ + "/missing").c_str(), SHARED_LOCK), nullptr);
  EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
}

TEST_F(HostPlatformTest, ExamineAndReadFollowTheContract) {
  std::string content(100000, 'q');
  Write("f", content);
  FileLock* lock = Lock((dir_ + "/f").c_str(), SHARED_LOCK);
  FileInfoBlock fib{};
  ASSERT_TRUE(Examine(lock, &fib));
  EXPECT_EQ(fib.fib_DirEntryType, ST_FILE);
  EXPECT_EQ(fib.fib_Size, 100000);
  UnLock(lock);

  FileHandle* file = Open((dir_ + "/f").c_str(), MODE_OLDFILE);
  ASSERT_NE(file, nullptr);
  std::vector<char> buffer(200000);
  // The read position carries over from call to call: 60000 bytes, then the 40000 that are left,
  // then 0. A short count is no failure, and the 0 at the end is what a read loop stops on.
  EXPECT_EQ(Read(file, buffer.data(), 60000), 60000);
  EXPECT_EQ(Read(file, buffer.data(), 60000), 40000);  // the file ends first
  EXPECT_EQ(Read(file, buffer.data(), 60000), 0);
  Close(file);
}

TEST_F(HostPlatformTest, OpenRefusesWhatIsNotAPlainFileWithoutBlocking) {
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait forever
  // and hang the test instead of failing it.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  EXPECT_EQ(Open((dir_ + "/fifo").c_str(), MODE_OLDFILE), nullptr);
  EXPECT_EQ(Open(dir_.c_str(), MODE_OLDFILE), nullptr);
  FileLock* lock = Lock((dir_ + "/fifo").c_str(), SHARED_LOCK);  // never blocks either
  FileInfoBlock fib{};
  ASSERT_TRUE(Examine(lock, &fib));
  EXPECT_EQ(fib.fib_DirEntryType, ST_PIPEFILE);
  EXPECT_EQ(fib.fib_Size, 0);
  UnLock(lock);
}

TEST_F(HostPlatformTest, LockFollowsALinkToADirectory) {
  ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (dir_ + "/link").c_str()), 0);
  // No directory is held here, so the path counts as the user's own and its link is followed. As
  // an entry of a held and listed directory, the same name would fail with ERROR_IS_SOFT_LINK.
  FileLock* lock = Lock((dir_ + "/link").c_str(), SHARED_LOCK);
  FileInfoBlock fib{};
  ASSERT_TRUE(Examine(lock, &fib));
  EXPECT_EQ(fib.fib_DirEntryType, ST_USERDIR);
  UnLock(lock);
}

// A task takes a descriptor table of its own wherever the kernel can copy
// the walk's descriptors into it, in every build, the sanitizers' too, so
// that the path the release build runs is the one they check; and it
// reaches the walk's directory through its table as the walk does.
TEST_F(HostPlatformTest, ATaskTakesADescriptorTableOfItsOwn) {
  int process = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  int copy = process >= 0 ? static_cast<int>(syscall(SYS_pidfd_getfd, process, process, 0)) : -1;
  if (copy >= 0) close(copy);
  if (process >= 0) close(process);
  if (copy < 0) GTEST_SKIP() << "no pidfd_getfd here: the tasks share the process's table";
  Write("a", "content");
  const std::string entry = dir_ + "/a";
  struct Seen {
    FileLock* Directory;
    const char* Entry;
    bool OwnTable;
    bool Reached;
  } seen{Lock(dir_.c_str(), SHARED_LOCK), entry.c_str(), false, false};
  ASSERT_NE(seen.Directory, nullptr);
  Task* task = CreateTask(
      "test",
      [](void* data) {
        auto* s = static_cast<Seen*>(data);
        s->OwnTable = ThisDescriptorTable() != nullptr;
        CurrentDir(s->Directory);
        FileLock* lock = Lock(s->Entry, SHARED_LOCK);
        FileInfoBlock fib{};
        s->Reached = lock != nullptr && Examine(lock, &fib) && fib.fib_Size == 7;
        UnLock(lock);
        CurrentDir(nullptr);
      },
      &seen);
  ASSERT_NE(task, nullptr);
  DeleteTask(task);
  EXPECT_TRUE(seen.OwnTable);
  EXPECT_TRUE(seen.Reached);
  EXPECT_EQ(ThisDescriptorTable(), nullptr);  // the walk's is the process's
  UnLock(seen.Directory);
}

// AddPart puts no slash after the PROGDIR: prefix, in either case of letters, nor after a slash
// that is there already. Any other colon is part of a name, so "x:" and "a" give "x:/a". An empty
// name still adds the slash, which leaves "dir/" with an empty file part.
TEST(HostPaths, ColonIsAnOrdinaryCharacterExceptAfterProgdir) {
  struct Case {
    const char* Dir;
    const char* Name;
    const char* Joined;
    const char* FilePartOfJoined;
  } cases[] = {
      {"PROGDIR:", "a.jpg", "PROGDIR:a.jpg", "a.jpg"},
      {"progdir:", "a", "progdir:a", "a"},
      {"x:", "a", "x:/a", "a"},
      {"/home/me", "a:b", "/home/me/a:b", "a:b"},
      {"/home/me/", "b:", "/home/me/b:", "b:"},
      {"", "a", "a", "a"},
      {"dir", "", "dir/", ""},
  };
  for (const Case& c : cases) {
    char path[64];
    // AddPart extends the path in place, so each case starts from a fresh copy of its directory.
    std::strcpy(path, c.Dir);
    ASSERT_TRUE(AddPart(path, c.Name, sizeof path)) << c.Dir;
    EXPECT_STREQ(path, c.Joined);
    EXPECT_STREQ(FilePart(path), c.FilePartOfJoined) << path;
  }
  EXPECT_STREQ(FilePart("PROGDIR:"), "");
  EXPECT_STREQ(FilePart("a:b"), "a:b");
}

TEST(HostPaths, AddPartNeverOverrunsItsBuffer) {
  char path[8] = "abc";
  EXPECT_TRUE(AddPart(path, "def", sizeof path));  // "abc/def" and the terminator
  EXPECT_STREQ(path, "abc/def");
  // "abc/def/g" would need 10 bytes with its terminator, and the buffer has 8. A refused part must
  // leave the path as it was, not cut short or half joined.
  EXPECT_FALSE(AddPart(path, "g", sizeof path));
  EXPECT_EQ(IoErr(), ERROR_LINE_TOO_LONG);
  EXPECT_STREQ(path, "abc/def");
}

TEST(HostPaths, ProgdirMapsToTheProgramDirectory) {
  // The directory counts only together with the flag below. Both stay set after this test, which
  // is why the test of an unknown directory clears the flag itself.
  std::strcpy(Host.ProgramDirectory, "/opt/tools");
  Host.ProgramDirectoryKnown = true;
  char out[64];
  struct Case {
    const char* Path;
    const char* Host;
  } cases[] = {{"PROGDIR:", "/opt/tools"},     {"PROGDIR:a/b", "/opt/tools/a/b"},
               {"Progdir:x", "/opt/tools/x"},  {"PROGDIRx", "PROGDIRx"},
               {"Work:Photos", "Work:Photos"}, {"", "."},
               {"/abs/a:b", "/abs/a:b"}};
  // Only the prefix with its colon is replaced: "PROGDIRx" and "Work:Photos" pass through
  // unchanged. The empty path becomes ".", the current directory.
  for (const Case& c : cases) {
    ASSERT_TRUE(MapToHostPath(c.Path, out, sizeof out)) << c.Path;
    EXPECT_STREQ(out, c.Host) << c.Path;
  }
  char small[8];
  // The mapped path "/opt/tools/abc" takes 15 bytes with its terminator, so the call must fail
  // although the DOS path itself is not much longer than the buffer.
  EXPECT_FALSE(MapToHostPath("PROGDIR:abc", small, sizeof small));
}

// Found as the shell found the program, and always the directory of the
// executable itself: every link on the way to it is resolved, and where the
// name leads to no file, nothing is found.
TEST(HostPaths, ProgramDirectoryIsFoundAsTheShellFoundTheProgram) {
  char top[] = "/tmp/grovesum-progdir-XXXXXX";
  ASSERT_NE(mkdtemp(top), nullptr);
  const std::string dir = top;
  ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/other").c_str(), 0755), 0);
  int fd = open((dir + "/bin/tool").c_str(), O_WRONLY | O_CREAT, 0755);
  ASSERT_GE(fd, 0);
  close(fd);
  // No execute bit is set for anyone, so a search along PATH has to pass this file over even for a
  // privileged user.
  close(open((dir + "/bin/data").c_str(), O_WRONLY | O_CREAT, 0644));
  ASSERT_EQ(symlink("../bin/tool", (dir + "/other/gl").c_str()), 0);
  // gl2 leads to gl and that to ../bin/tool, each target relative to the directory of its link.
  // Stopping after one link would give "other" where "bin" is expected.
  ASSERT_EQ(symlink("gl", (dir + "/other/gl2").c_str()), 0);
  ASSERT_EQ(symlink("bin", (dir + "/via").c_str()), 0);
  ASSERT_EQ(symlink("../bin/missing", (dir + "/other/broken").c_str()), 0);
  // What the kernel's link says is taken as it stands.
  ASSERT_EQ(symlink("/grovesum", (dir + "/exe-in-root").c_str()), 0);
  char resolved[PATH_MAX];
  // The temporary directory may itself lie behind a link, so the expected value is resolved too,
  // as the results are.
  ASSERT_NE(realpath((dir + "/bin").c_str(), resolved), nullptr);
  const std::string bin = resolved;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink adds no terminator, which is why one byte of the buffer was held back from it.
  self[n] = '\0';
  const std::string selfDirectory(self, std::strrchr(self, '/'));
  // The first element does not exist, so a match shows that the search goes on to the next one.
  const std::string binPath = "/nonexistent:" + dir + "/bin";
  const std::string otherPath = "/nonexistent:" + dir + "/other";
  const std::string inBin = dir + "/bin/tool";
  const std::string throughDirectoryLink = dir + "/via/tool";
  const std::string rootExe = dir + "/exe-in-root";
  // A ProcExe that cannot be read makes the search fall back on Argv0: with a slash in it, it is
  // taken as a path; without one, it is looked up along SearchPath.
  struct Case {
    const char* What;
    const char* ProcExe;
    const char* Argv0;
    const char* SearchPath;
    bool Found;
    std::string Directory;
  } cases[] = {
      {"the kernel's link", "/proc/self/exe", "ignored", nullptr, true, selfDirectory},
      {"a program in the root", rootExe.c_str(), "ignored", nullptr, true, "/"},
      {"a path in argv[0]", "/nonexistent/exe", inBin.c_str(), nullptr, true, bin},
      {"a relative path in argv[0]", "/nonexistent/exe", "bin/tool", nullptr, true, bin},
      {"a link in argv[0]", "/nonexistent/exe", "other/gl", nullptr, true, bin},
      {"a link to a link in argv[0]", "/nonexistent/exe", "./other/gl2", nullptr, true, bin},
      {"a directory link on the way", "/nonexistent/exe", throughDirectoryLink.c_str(), nullptr,
       true, bin},
      {"a dangling link in argv[0]", "/nonexistent/exe", "other/broken", nullptr, false, ""},
      {"a missing file in argv[0]", "/nonexistent/exe", "./sub/grovesum", nullptr, false, ""},
      {"along PATH", "/nonexistent/exe", "tool", binPath.c_str(), true, bin},
      {"a link along PATH", "/nonexistent/exe", "gl", otherPath.c_str(), true, bin},
      {"a link to a link along PATH", "/nonexistent/exe", "gl2", otherPath.c_str(), true, bin},
      {"an empty PATH element", "/nonexistent/exe", "tool", ":/x", false, ""},
      {"not executable", "/nonexistent/exe", "data", binPath.c_str(), false, ""},
      {"not on PATH", "/nonexistent/exe", "tool", "/nonexistent", false, ""},
      {"no argv[0]", "/nonexistent/exe", nullptr, binPath.c_str(), false, ""},
  };
  // Relative names are taken from the directory the program was started in.
  char started[4096];
  ASSERT_NE(getcwd(started, sizeof started), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  for (const Case& c : cases) {
    // The junk shows that a failed search empties the buffer, since those cases expect an empty
    // directory.
    char out[4096] = "junk";
    EXPECT_EQ(FindProgramDirectory(c.ProcExe, c.Argv0, c.SearchPath, out, sizeof out), c.Found)
        << c.What;
    EXPECT_EQ(out, c.Directory) << c.What;
  }
  // The working directory belongs to the whole process, so it is put back for later tests and
  // before the tree is removed.
  ASSERT_EQ(chdir(started), 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(HostPaths, UnknownProgramDirectoryNamesNothing) {
  // Clearing the flag is enough, whatever the directory field still holds. Paths without the
  // prefix go on being mapped.
  Host.ProgramDirectoryKnown = false;
  char out[64];
  EXPECT_FALSE(MapToHostPath("PROGDIR:", out, sizeof out));
  EXPECT_EQ(IoErr(), ERROR_DIR_NOT_FOUND);
  EXPECT_EQ(Lock("PROGDIR:", SHARED_LOCK), nullptr);
  EXPECT_TRUE(MapToHostPath("other", out, sizeof out));
}

// F_GETFD fails on a number that is not open, so each open descriptor below 1024 adds one. Only
// the difference between two counts matters, as the process has others open already.
int OpenDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1;
  return count;
}

TEST_F(HostPlatformTest, DirectoriesBeyondTheDescriptorBudgetAreReachedAgain) {
  // Six levels, of which only two may keep a descriptor: the deeper ones
  // are opened afresh from the deepest held one, and still never through a
  // link.
  std::string path = dir_;
  std::vector<FileLock*> held;
  size_t budget = Host.DirectoryDescriptorBudget;
  Host.DirectoryDescriptorBudget = 2;
  int before = OpenDescriptors();
  for (int level = 0; level < 6; ++level) {
    if (level != 0) path += "/d" + std::to_string(level);
    // Level 0 is the fixture's own directory, where mkdir fails because it exists; only the deeper
    // levels have to be created.
    ASSERT_EQ(mkdir(path.c_str(), 0755) == 0 || level == 0, true);
    // Write takes names below dir_, so that prefix is cut off: level 2 gives "/d1/d2/f", and the
    // doubled slash that results is harmless to POSIX.
    Write(path.substr(dir_.size()) + "/f", "level " + std::to_string(level));
    held.push_back(Lock(path.c_str(), SHARED_LOCK));
    ASSERT_NE(held.back(), nullptr) << level;
  }
  EXPECT_LE(OpenDescriptors() - before, 2);
  FileHandle* file = Open((path + "/f").c_str(), MODE_OLDFILE);
  ASSERT_NE(file, nullptr);
  char text[16] = {};
  EXPECT_EQ(Read(file, text, sizeof text), 7);
  EXPECT_STREQ(text, "level 5");
  Close(file);
  int batches = 0;
  EXPECT_EQ(List(path, 32768, &batches), (std::vector<Entry>{{"f", ST_FILE}}));

  // A level without a descriptor that is moved away and replaced is not
  // taken for the one that was locked.
  ASSERT_EQ(rename(path.c_str(), (dir_ + "/moved").c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  Write(path.substr(dir_.size()) + "/f", "impostor");
  // The name leads to a directory again, but not to the one locked, so the open must fail rather
  // than read "impostor".
  EXPECT_EQ(Open((path + "/f").c_str(), MODE_OLDFILE), nullptr);
  // Released from the deepest level up, the reverse of locking; afterwards the descriptor count
  // has to be back where it began.
  for (auto lock = held.rbegin(); lock != held.rend(); ++lock) UnLock(*lock);
  EXPECT_EQ(OpenDescriptors(), before);
  Host.DirectoryDescriptorBudget = budget;
}

TEST_F(HostPlatformTest, ReadingLeavesAccessTimesAlone) {
  // An access time older than the last change is one that the host would
  // update on a plain read (unless its file system never does).
  Write("read-plainly", "x");
  Write("through-the-layer", "x");
  auto makeStale = [this](const std::string& name) {
    struct stat st;
    stat((dir_ + "/" + name).c_str(), &st);
    // The first entry is the access time, set two days before the modification time; the second
    // keeps the modification time as it is. Hosts that update access times only when they lag
    // behind a change will then do so on the next read.
    timespec times[2] = {{st.st_mtim.tv_sec - 86400 * 2, 0}, st.st_mtim};
    utimensat(AT_FDCWD, (dir_ + "/" + name).c_str(), times, 0);
  };
  auto accessTime = [this](const std::string& name) {
    struct stat st;
    stat((dir_ + "/" + name).c_str(), &st);
    return st.st_atim.tv_sec;
  };
  makeStale("read-plainly");
  makeStale("through-the-layer");
  time_t stale = accessTime("through-the-layer");
  char c;
  int fd = open((dir_ + "/read-plainly").c_str(), O_RDONLY);
  ASSERT_EQ(read(fd, &c, 1), 1);
  close(fd);
  // The plain read is the control: where even that leaves the time alone, the comparison at the
  // end would pass without showing anything.
  if (accessTime("read-plainly") == stale) GTEST_SKIP() << "this file system keeps no access times";

  // With its parent held, the file is opened as an entry of that directory.
  FileLock* top = Lock(dir_.c_str(), SHARED_LOCK);
  FileHandle* file = Open((dir_ + "/through-the-layer").c_str(), MODE_OLDFILE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Read(file, &c, 1), 1);
  Close(file);
  UnLock(top);
  EXPECT_EQ(accessTime("through-the-layer"), stale);
}

}  // namespace
