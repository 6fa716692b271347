// Whether two names are one output, as the file system under them has it:
// a folder that keeps letter case apart, and (as root) NTFS mounted to
// ignore it, whose folding covers every letter. Nothing is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

struct Pair {
  std::string a;
  std::string b;
  bool oneWhereCaseIsIgnored;
};

const Pair Pairs[] = {
    {"žamberk.bin", "ŽAMBERK.BIN", true},
    {"ĽĹŹŻ.txt", "ľĺźż.txt", true},
    {"Ňůďťěšř.txt", "ňŮĎŤĚŠŘ.txt", true},
    {"полёт.bin", "ПОЛЁТ.BIN", true},
    {"πτήση.bin", "ΠΤΉΣΗ.BIN", true},
    {"ǆ.bin", "Ǆ.BIN", true},
    {"ｌｅｔｙ.bin", "ＬＥＴＹ.BIN", true},
    {"lety/flight.bin", "LETY/flight.bin", true},
    {"Ž.bin", "Z.bin", false},
    {"lety.bin", "letz.bin", false},
    // At the length limit, where no longer hidden name beside it fits.
    {std::string(240, 'l') + "ét.bin", std::string(240, 'L') + "ÉT.BIN", true},
    {std::string(240, 'l') + "ét.bin", std::string(240, 'l') + "et.bin", false},
};

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().string());
  return names;
}

class SameOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("climbotrix-same-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "dir");
  }
  void TearDown() override {
    if (mounted) ::umount2((base / "dir").c_str(), MNT_DETACH);
    fs::remove_all(base);
  }

  // NTFS that ignores letter case, in this test's own mount namespace.
  bool MountIgnoringCase() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return false;
    const std::string image = (base / "ntfs.img").string(), at = (base / "dir").string();
    mounted = std::system(("truncate -s 8M '" + image + "' && mkfs.ntfs -q -F -f '" + image +
                           "' >/dev/null 2>&1 && lowntfs-3g -o ignore_case '" + image + "' '" + at +
                           "' >/dev/null 2>&1 && mountpoint -q '" + at + "'")
                              .c_str()) == 0;
    return mounted;
  }

  // What the folder says: the first name made, the second looked for.
  bool FolderTakesForOne(const Pair& p) {
    const fs::path scratch = base / "dir" / ".scratch";
    fs::create_directories((scratch / fs::path(p.a)).parent_path());
    std::ofstream(scratch / fs::path(p.a)).put('x');
    const bool one = fs::exists(scratch / fs::path(p.b));
    fs::remove_all(scratch);
    return one;
  }

  // Each pair as two new names, then with the first there: the answer,
  // the folder as it was, the existing file untouched.
  void CheckPairs(bool ignoresCase) {
    const fs::path dir = base / "dir";
    for (const Pair& p : Pairs) {
      SCOPED_TRACE(p.a + " / " + p.b);
      const bool one = ignoresCase ? p.oneWhereCaseIsIgnored : FolderTakesForOne(p);
      if (ignoresCase) {
        EXPECT_EQ(FolderTakesForOne(p), one) << "the file system folds otherwise";
      }
      fs::create_directories((dir / fs::path(p.a)).parent_path());
      const auto before = Listing(dir);
      const std::string a = (dir / p.a).string(), b = (dir / p.b).string();
      EXPECT_EQ(Platform::SameOutput(a, b), one) << "two new names";
      EXPECT_EQ(Platform::SameOutput(b, a), one) << "two new names, the other way";
      EXPECT_EQ(Listing(dir), before);
      std::ofstream(dir / p.a) << "old";
      const auto with = Listing(dir);
      EXPECT_EQ(Platform::SameOutput(a, b), one) << "the first there";
      EXPECT_EQ(Platform::SameOutput(b, a), one) << "the first there, the other way";
      EXPECT_EQ(Listing(dir), with);
      std::ifstream in(dir / p.a);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
      fs::remove(dir / p.a);
    }
  }

  fs::path base;
  bool mounted = false;
};

TEST_F(SameOutputTest, AFolderThatKeepsCaseApart) { CheckPairs(false); }

TEST_F(SameOutputTest, AFolderThatIgnoresCase) {
  if (!MountIgnoringCase()) GTEST_SKIP() << "NTFS with ignore_case cannot be mounted here (needs root)";
  CheckPairs(true);
}

// A folder that takes no new name cannot be asked: where its file system
// keeps case apart (tmpfs), two spellings are two files all the same.
TEST_F(SameOutputTest, AFolderThatCannotBeAsked) {
  const std::string at = (base / "dir").string();
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", at.c_str(), "tmpfs", MS_RDONLY, "size=4k") != 0)
    GTEST_SKIP() << "a read-only folder needs root here";
  mounted = true;
  for (const Pair& p : Pairs) {
    SCOPED_TRACE(p.a + " / " + p.b);
    EXPECT_FALSE(Platform::SameOutput(at + "/" + p.a, at + "/" + p.b));
  }
}

// Both spellings there, in a folder that takes no new name (mounted
// read-only): two files with their own inodes where the file system keeps
// case apart (ext4), refused nowhere; one file where it folds case, though
// FUSE gives each spelling an inode of its own (exFAT), so that nothing is
// written twice into it. Either as the file system itself took them.
TEST_F(SameOutputTest, BothSpellingsThereInAFolderThatCannotBeAsked) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "images cannot be mounted here (needs root)";
  const std::string at = (base / "dir").string(), image = (base / "fs.img").string();
  struct Kind {
    const char* name;
    std::string mount, readOnly;
    bool foldsCase;
  };
  const std::string loop =
      "loop=$(losetup -f --show '" + image + "') && echo \"$loop\" >'" + image + ".loop' && ";
  const Kind kinds[] = {
      {"ext4", "mkfs.ext4 -q -F '" + image + "' && mount -o loop '" + image + "' '" + at + "'",
       "mount -o remount,ro '" + at + "'", false},
      {"exfat-fuse",
       "mkfs.exfat '" + image + "' >/dev/null && " + loop + "mount.exfat-fuse \"$loop\" '" + at +
           "' >/dev/null 2>&1",
       // Again once its daemon has let the device go.
       "umount '" + at + "' && for _ in $(seq 50); do mount.exfat-fuse -o ro \"$(cat '" + image +
           ".loop')\" '" + at + "' >/dev/null 2>&1 && break; sleep 0.1; done",
       true},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string made =
        "truncate -s 32M '" + image + "' && " + kind.mount + " && mountpoint -q '" + at + "'";
    if (std::system(made.c_str()) != 0) {
      ADD_FAILURE() << "cannot be mounted";
      continue;
    }
    mounted = true;
    std::vector<bool> one;
    for (const Pair& p : Pairs) {
      fs::create_directories((base / "dir" / fs::path(p.a)).parent_path());
      fs::create_directories((base / "dir" / fs::path(p.b)).parent_path());
      std::ofstream(base / "dir" / p.a) << "a";
      one.push_back(fs::exists(base / "dir" / p.b));
      if (!one.back()) std::ofstream(base / "dir" / p.b) << "b";
    }
    EXPECT_EQ(std::count(one.begin(), one.end(), true) > 0, kind.foldsCase);
    if (std::system((kind.readOnly + " && mountpoint -q '" + at + "'").c_str()) != 0)
      ADD_FAILURE() << "cannot be mounted read-only";
    else
      for (std::size_t i = 0; i < std::size(Pairs); ++i) {
        const Pair& p = Pairs[i];
        SCOPED_TRACE(p.a + " / " + p.b);
        EXPECT_EQ(Platform::SameOutput(at + "/" + p.a, at + "/" + p.b), one[i]);
        EXPECT_EQ(Platform::SameOutput(at + "/" + p.b, at + "/" + p.a), one[i]);
      }
    [[maybe_unused]] const int gone =
        std::system(("umount '" + at + "'; [ -e '" + image + ".loop' ] && losetup -d \"$(cat '" + image +
                     ".loop')\"; rm -f '" + image + "' '" + image + ".loop'")
                        .c_str());
    mounted = false;
  }
}

// A folder whose names cannot be removed again (append-only) would keep
// a hidden name made there: it is not asked, and keeps what it had. The
// file systems that keep the mark keep case apart too: two names are two.
TEST_F(SameOutputTest, AFolderThatKeepsEveryName) {
  const fs::path dir = base / "dir";
  const auto appendOnly = [&](bool on) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return done;
  };
  std::ofstream(dir / "lety.bin") << "old";
  if (!appendOnly(true))
    GTEST_SKIP() << "an append-only folder needs root and a file system that keeps the mark";
  for (const Pair& p : Pairs) {
    SCOPED_TRACE(p.a + " / " + p.b);
    const auto before = Listing(dir);
    EXPECT_FALSE(Platform::SameOutput((dir / p.a).string(), (dir / p.b).string()));
    EXPECT_EQ(Listing(dir), before);
  }
  EXPECT_FALSE(Platform::SameOutput((dir / "lety.bin").string(), (dir / "LETY.BIN").string()))
      << "one there and one not";
  EXPECT_EQ(Listing(dir), std::set<std::string>{(dir / "lety.bin").string()});
  appendOnly(false);
}

// Ctrl+C the instant the hidden name is there: the name goes before the
// program does.
TEST_F(SameOutputTest, CtrlCWhileTheFolderIsAsked) {
  const fs::path dir = base / "dir";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGINT, SIG_DFL);
      for (;;) Platform::SameOutput((dir / "lety.bin").string(), (dir / "LETY.BIN").string());
    }
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    const bool seen = ::read(watch, event, sizeof event) > 0;
    ::kill(child, SIGINT);
    ::close(watch);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(Listing(dir), std::set<std::string>{});
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  }
}

}  // namespace
