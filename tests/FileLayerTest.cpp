// The converter and the console download writing files as users and
// attackers find them: every file of the folder checked afterwards, its
// bytes, owner, group and mode, and nothing left beside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "DataHome.h"
#include "flightlog/FlightReport.h"
#include "platform/Files.h"
#include "sim/FlightMemory.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One entry of the folder as a user sees it afterwards.
struct Entry {
  std::string link;  // where a link leads, as written in it
  std::string bytes;
  std::string attributes;  // extended attributes, access lists among them
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  ino_t ino = 0;
  nlink_t links = 0;
  bool operator==(const Entry&) const = default;
};

// Every extended attribute with its value, in order.
std::string Attributes(const fs::path& p) {
  char names[4096];
  const ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
  std::set<std::string> sorted;
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t length = ::lgetxattr(p.c_str(), names + at, value, sizeof value);
    sorted.insert(std::string(names + at) + "=" + std::string(value, length > 0 ? length : 0));
  }
  std::string all;
  for (const auto& a : sorted) all += a + ";";
  return all;
}

// Links are looked at, never followed: a planted one may not be.
void Walk(const fs::path& dir, const fs::path& top, std::map<std::string, Entry>& entries) {
  for (const auto& item : fs::directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(item.path().c_str(), &st) != 0) continue;
    Entry e{"", "", Attributes(item.path()), st.st_uid, st.st_gid, st.st_mode, st.st_ino, st.st_nlink};
    if (S_ISLNK(st.st_mode))
      e.link = fs::read_symlink(item.path()).string();
    else if (S_ISREG(st.st_mode))
      e.bytes = ReadText(item.path());
    entries[item.path().lexically_relative(top).string()] = e;
    if (S_ISDIR(st.st_mode)) Walk(item.path(), top, entries);
  }
}

std::map<std::string, Entry> Snapshot(const fs::path& dir) {
  std::map<std::string, Entry> entries;
  Walk(dir, dir, entries);
  return entries;
}

std::string Describe(const std::map<std::string, Entry>& entries) {
  std::string text;
  for (const auto& [name, e] : entries)
    text += name + (e.link.empty() ? "" : " -> " + e.link) + " (" + std::to_string(e.bytes.size()) +
            " bytes, " + std::to_string(e.uid) + ":" + std::to_string(e.gid) + " " +
            std::to_string(e.mode & 07777) + ")\n";
  return text;
}

bool Root() { return ::geteuid() == 0; }

bool CanRunAsNobody() {
  return Root() && std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") == 0;
}

// Where a row's files are: an ordinary folder, a full little memory file
// system (at the system's /dev/shm or in a folder of the test), a small
// ext2 (which cannot hold room ahead), a nearly full btrfs (copy on write),
// FAT through the kernel and through FUSE, NTFS that ignores letter case;
// or a memory file system with room.
enum class Where { Folder, FullShm, FullMount, FullExt2, FullBtrfs, Vfat, FuseFat, IgnoreCase, Memory };

struct Row {
  const char* name;
  Where where;
  // Runs first: lays out the folder $DIR.
  const char* setup;
  const char* command;
  int exit;
  const char* said;  // a part of standard error
  // What has new bytes afterwards (a new name, or an old one); every other
  // entry is as it was, down to its inode.
  std::map<std::string, std::string> changed;
  // Changed in place: the same inode, owner, group and mode.
  bool inPlace = false;
  bool asRoot = false;           // needs root (a mount, a sysctl, another user)
  bool asNobody = false;         // runs the command as another user
  const char* sysctl = nullptr;  // a kernel protection turned on for the row
};

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("climbotrix-files-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "in");
    fs::permissions(base, fs::perms(0755));
    fs::permissions(base / "in", fs::perms(0755));
    fs::copy_file(data / "flights.bin", base / "in" / "flights.bin");
    report = ReadText(data / "flights.txt");
    page = ReadText(data / "flights.html");
    // A long flight: a report of megabytes.
    std::string big = {'\xFE', '\xFF', '\x00', '\x00', '\xB3', '\xE6',
                       '\xC5', '\x47', '\x1C', '\x02', '\x02', '\x00'};
    big.resize(4096 * 256 - 1 - 2, '\x27');
    big += "\xFF\xFF";
    std::ofstream(base / "in" / "big.bin", std::ios::binary) << big;
    fs::create_directories(base / "bin");
    fs::permissions(base / "bin", fs::perms(0755));
    fs::copy_file(CLIMBOTRIX_REPORT, base / "bin" / "report");
    fs::copy_file(CLIMBOTRIX_DOWNLOAD, base / "bin" / "download");
  }
  void TearDown() override {
    if (mounted) ::umount2(mounted->c_str(), MNT_DETACH);
    if (oldProtected) std::ofstream(*protection) << *oldProtected;
    std::system(("chmod -R u+w '" + base.string() + "' 2>/dev/null").c_str());
    fs::remove_all(base);
  }

  // The row's file system, in this test's own mount namespace.
  bool MountFull(const fs::path& at, Where where) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return false;
    fs::create_directories(at);
    struct Image {
      Where where;
      const char* make;   // the image's size and file system
      const char* mount;  // how it is mounted
    };
    static const Image images[] = {
        {Where::FullExt2, "truncate -s 1M $I && mkfs.ext2 -q -F -b 1024 $I", "mount -o loop $I"},
        {Where::FullBtrfs, "truncate -s 120M $I && mkfs.btrfs -q -f $I", "mount -o loop $I"},
        {Where::Vfat, "truncate -s 4M $I && mkfs.vfat $I", "mount -o loop $I"},
        {Where::FuseFat, "truncate -s 4M $I && mkfs.vfat $I", "fusefat -o rw+ $I"},
        {Where::IgnoreCase, "truncate -s 8M $I && mkfs.ntfs -q -F -f $I", "lowntfs-3g -o ignore_case $I"},
    };
    bool done = false;
    if (const auto* image = std::find_if(std::begin(images), std::end(images),
                                         [where](const Image& i) { return i.where == where; });
        image != std::end(images))
      done = std::system(("I='" + (base / "fs.img").string() + "'; (" + image->make +
                          ") >/dev/null 2>&1 && " + image->mount + " '" + at.string() + "' >/dev/null 2>&1")
                             .c_str()) == 0;
    else
      done = ::mount("tmpfs", at.c_str(), "tmpfs", 0,
                     where == Where::Memory ? "size=1m,mode=0755" : "size=4k,mode=0755") == 0;
    if (done) mounted = at;
    return done;
  }

  int Shell(const std::string& script, const fs::path& dir, std::string* err = nullptr) {
    // The programs' copies, which another user can reach wherever the
    // checkout lies; a new file is 0644.
    const std::string command = "umask 022; DIR='" + dir.string() + "' IN='" + (base / "in").string() +
                                "' REPORT='" + (base / "bin" / "report").string() + "' DOWNLOAD='" +
                                (base / "bin" / "download").string() + "' bash -o pipefail -c '" + script +
                                "' 2>'" + (base / "err").string() + "'";
    const int status = std::system(command.c_str());
    if (err) *err = ReadText(base / "err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void RunRow(const Row& row) {
    SCOPED_TRACE(row.name);
    fs::path dir = base / "dir";
    if (row.where == Where::FullShm) dir = "/dev/shm";
    if (row.where != Where::Folder && row.where != Where::FullShm) dir = base / "mnt";
    if (row.where != Where::Folder && !MountFull(dir, row.where)) {
      std::printf("skipped: %s (no mount here)\n", row.name);
      return;
    }
    fs::create_directories(dir);
    ASSERT_EQ(Shell(row.setup, dir), 0);
    if (row.sysctl) {
      protection = std::string("/proc/sys/fs/") + row.sysctl;
      oldProtected = ReadText(*protection);
      std::ofstream(*protection) << "1";
      if (ReadText(*protection) != "1\n") {
        std::printf("skipped: %s (fs.%s is fixed)\n", row.name, row.sysctl);
        return;
      }
    }
    const auto before = Snapshot(dir);
    std::string said;
    const std::string command =
        row.asNobody ? std::string("setpriv --reuid=65534 --regid=65534 --clear-groups bash -c \"") +
                           row.command + "\""
                     : std::string(row.command);
    EXPECT_EQ(Shell(command, dir, &said), row.exit) << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    const auto after = Snapshot(dir);
    auto expected = before;
    for (const auto& [name, bytes] : row.changed) {
      Entry& e = expected[name];
      if (!before.count(name)) {
        e = after.count(name) ? after.at(name) : Entry{};
        // FAT has no modes: every file has the mount's.
        if (S_ISREG(e.mode) && row.where != Where::Vfat && row.where != Where::FuseFat)
          e.mode = S_IFREG | 0644;
      } else if (!row.inPlace) {
        // Replaced: a new inode, the old owner, group and mode.
        e.ino = after.count(name) ? after.at(name).ino : 0;
      }
      e.bytes = bytes;
    }
    EXPECT_EQ(after, expected) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
  }

  fs::path base;
  const fs::path data = CLIMBOTRIX_TEST_DATA;
  std::string report, page;
  std::optional<fs::path> mounted;
  std::optional<std::string> protection, oldProtected;
};

}  // namespace

TEST_F(FileLayer, EveryFileKeepsItsBytesOwnerModeAndLinks) {
  const std::string old = "old";
  const Row rows[] = {
      {"standard output and a report into one file",
       Where::Folder,
       "printf old > $DIR/x.txt",
       "$DOWNLOAD --demo --force -o - -r $DIR/x.txt >> $DIR/x.txt",
       2,
       "are one file",
       {}},
      {"standard output named /dev/stdout",
       Where::Folder,
       "printf old > $DIR/s",
       "$DOWNLOAD --demo --force -o - -r /dev/stdout >> $DIR/s",
       2,
       "are one file",
       {}},
      {"one new name reached through a linked folder",
       Where::Folder,
       "mkdir $DIR/real && ln -s real $DIR/dl",
       "$DOWNLOAD --demo --force -o $DIR/real/x -r $DIR/dl/x",
       2,
       "are one file",
       {}},
      {"the same without --force",
       Where::Folder,
       "mkdir $DIR/real && ln -s real $DIR/dl",
       "$DOWNLOAD --demo -o $DIR/real/x -r $DIR/dl/x",
       2,
       "are one file",
       {}},
      {"a link planted in a shared folder",
       Where::Folder,
       "printf victim > $DIR/victim && mkdir -m 1777 $DIR/tmp && ln -s ../victim $DIR/tmp/out && "
       "chown -h 65534:65534 $DIR/tmp/out",
       "$REPORT $IN/flights.bin $DIR/tmp/out",
       1,
       "File access denied",
       {},
       false,
       true,
       false,
       "protected_symlinks"},
      {"another user's file in a shared folder",
       Where::Folder,
       "mkdir -m 1777 $DIR/tmp && printf theirs > $DIR/tmp/out && chown 65534:65534 $DIR/tmp/out",
       "$REPORT $IN/flights.bin $DIR/tmp/out",
       1,
       "File access denied",
       {},
       false,
       true,
       false,
       "protected_regular"},
      {"a link loop",
       Where::Folder,
       "ln -s b $DIR/a && ln -s a $DIR/b",
       "$REPORT $IN/flights.bin $DIR/a",
       1,
       "I/O error 40",
       {}},
      {"a full memory file system at /dev/shm",
       Where::FullShm,
       "printf old > $DIR/x.html",
       "$REPORT --format=html $IN/flights.bin $DIR/x.html",
       1,
       "Disk full",
       {},
       false,
       true},
      {"a full memory file system elsewhere",
       Where::FullMount,
       "printf old > $DIR/x.html",
       "$REPORT --format=html $IN/flights.bin $DIR/x.html",
       1,
       "Disk full",
       {},
       false,
       true},
      {"a hard link where the room is not there",
       Where::FullMount,
       "printf old > $DIR/x && ln $DIR/x $DIR/y",
       "$REPORT --format=html $IN/flights.bin $DIR/x",
       1,
       "Disk full",
       {},
       false,
       true},
      {"a hard link",
       Where::Folder,
       "printf old > $DIR/x && ln $DIR/x $DIR/y",
       "$REPORT $IN/flights.bin $DIR/x",
       0,
       "",
       {{"x", report}, {"y", report}},
       true},
      {"another user's shared file",
       Where::Folder,
       "chmod 0777 $DIR && printf old > $DIR/shared.txt && chown 0:65534 $DIR/shared.txt && "
       "chmod 0664 $DIR/shared.txt",
       "$REPORT $IN/flights.bin $DIR/shared.txt",
       0,
       "",
       {{"shared.txt", report}},
       true,
       true,
       true},
      {"a writable file in a folder that is not",
       Where::Folder,
       "mkdir $DIR/ro && printf old > $DIR/ro/x.txt && chmod 0666 $DIR/ro/x.txt && chmod 0555 $DIR/ro",
       "$REPORT $IN/flights.bin $DIR/ro/x.txt",
       0,
       "",
       {{"ro/x.txt", report}},
       true,
       true,
       true},
      {"a file-size limit",
       Where::Folder,
       "printf old > $DIR/x.html",
       "ulimit -f 1; $REPORT --format=html $IN/flights.bin $DIR/x.html",
       1,
       "Disk full",
       {}},
      {"a file-size limit in place",
       Where::Folder,
       "printf old > $DIR/x && ln $DIR/x $DIR/y",
       "ulimit -f 1; $REPORT --format=html $IN/flights.bin $DIR/x",
       1,
       "Disk full",
       {}},
      {"/dev/stdout into a pipe",
       Where::Folder,
       "true",
       "$REPORT $IN/flights.bin /dev/stdout | cat > $DIR/piped",
       0,
       "",
       {{"piped", report}}},
      {"/dev/stdout appended to",
       Where::Folder,
       "printf old > $DIR/log",
       "$REPORT $IN/flights.bin /dev/stdout >> $DIR/log",
       0,
       "",
       {{"log", old + report}},
       true},
      {"Ctrl+C while the dump comes down a pipe",
       Where::Folder,
       "printf old > $DIR/x.txt && mkfifo $DIR/../fifo",
       "$REPORT $DIR/../fifo $DIR/x.txt & sleep 0.5; kill -INT $!; wait $!",
       130,
       "nothing written",
       {}},
      {"termination while the output waits on a full pipe",
       Where::Folder,
       "mkfifo $DIR/../out",
       "exec 3<>$DIR/../out; $REPORT $IN/big.bin $DIR/../out & sleep 0.5; kill -TERM $!; wait $!",
       143,
       "stopped by signal 15; the output is not whole",
       {}},
      {"a stop while standard output, a pipe, took part of the report",
       Where::Folder,
       "mkfifo $DIR/../out",
       "exec 3<>$DIR/../out; $REPORT $IN/big.bin /dev/stdout >$DIR/../out & sleep 0.5; kill -INT $!; wait $!",
       130,
       "stopped by Ctrl+C; the output is not whole",
       {}},
      {"a hard link longer than the new content",
       Where::Folder,
       "head -c 100000 /dev/urandom > $DIR/x && ln $DIR/x $DIR/y",
       "$REPORT $IN/flights.bin $DIR/x",
       0,
       "",
       {{"x", report}, {"y", report}},
       true},
      {"a new name, 0644 under umask 022",
       Where::Folder,
       "true",
       "$REPORT $IN/flights.bin $DIR/new.txt",
       0,
       "",
       {{"new.txt", report}}},
      {"a file with its own access list",
       Where::Folder,
       "printf secret > $DIR/s && chmod 0640 $DIR/s && setfacl -m u:nobody:r $DIR/s",
       "$REPORT $IN/flights.bin $DIR/s",
       0,
       "",
       {{"s", report}}},
      {"/dev/stdout without --force",
       Where::Folder,
       "true",
       "$DOWNLOAD --demo --quiet -o /dev/stdout > $DIR/x.bin",
       0,
       "",
       {{"x.bin", ""}}},
      {"one new name in two letter cases where case is ignored",
       Where::IgnoreCase,
       "true",
       "$DOWNLOAD --demo --force -o $DIR/lety.bin -r $DIR/LETY.BIN",
       2,
       "lety.bin and " /* the other name */,
       {},
       false,
       true},
      {"an old Czech name and a new one in two letter cases where case is ignored",
       Where::IgnoreCase,
       "printf old > $DIR/Čáp.bin",
       "$DOWNLOAD --demo --force -o $DIR/ČÁP.BIN -r $DIR/čáp.bin",
       2,
       "ČÁP.BIN and ",
       {},
       false,
       true},
      {"the dump and the output in two letter cases where case is ignored",
       Where::IgnoreCase,
       "cp $IN/flights.bin $DIR/Lety.bin",
       "$REPORT $DIR/Lety.bin $DIR/LETY.BIN",
       1,
       "LETY.BIN is the dump",
       {},
       false,
       true},
      // Two files where the folder keeps letter case apart.
      {"the dump and the output in two letter cases where case counts",
       Where::Folder,
       "cp $IN/flights.bin $DIR/Lety.bin",
       "$REPORT $DIR/Lety.bin $DIR/LETY.BIN",
       0,
       "",
       {{"LETY.BIN", report}}},
      // fallocate holds room past the old end and proves nothing over the
      // old blocks: each overwritten one needs new room.
      {"a hard link on a nearly full copy-on-write file system",
       Where::FullBtrfs,
       "head -c 1500000 /dev/urandom > $DIR/x && ln $DIR/x $DIR/y && head -c 1200000 /dev/zero > $DIR/slack "
       "&& "
       "(dd if=/dev/zero of=$DIR/filler bs=64k 2>/dev/null; true) && rm $DIR/slack && sync",
       "$REPORT $IN/big.bin $DIR/x",
       1,
       "Disk full",
       {},
       false,
       true},
      {"a new name on FAT through FUSE",
       Where::FuseFat,
       "true",
       "$DOWNLOAD --demo --quiet -o $DIR/x.bin",
       0,
       "",
       {{"x.bin", ""}},
       false,
       true},
      // fusefat answers a full disk with EPERM.
      {"a full disk on FAT through FUSE",
       Where::FuseFat,
       "printf old > $DIR/x.bin && (head -c 5000000 /dev/zero > $DIR/fill 2>/dev/null; true)",
       "$DOWNLOAD --demo --quiet --force -o $DIR/x.bin",
       1,
       "Disk full",
       {},
       false,
       true},
      {"a replacement on FAT through FUSE",
       Where::FuseFat,
       "printf old > $DIR/r.txt",
       "$REPORT $IN/flights.bin $DIR/r.txt",
       0,
       "",
       {{"r.txt", report}},
       false,
       true},
      {"FAT marks kept on a replacement",
       Where::Vfat,
       "printf old > $DIR/m.txt && fatattr +h +s $DIR/m.txt",
       "$REPORT $IN/flights.bin $DIR/m.txt && fatattr $DIR/m.txt | grep -q hs",
       0,
       "",
       {{"m.txt", report}},
       false,
       true},
      {"new names through a bind mount of one folder",
       Where::Folder,
       "mkdir $DIR/b1 $DIR/b2",
       "unshare -m bash -c \"mount --bind $DIR/b1 $DIR/b2 && $DOWNLOAD --demo --force -o $DIR/b1/x -r "
       "$DIR/b2/x\"",
       2,
       "are one file",
       {},
       false,
       true},
      {"a folder whose new files get an access list",
       Where::Folder,
       "mkdir $DIR/acl && setfacl -d -m u:nobody:rwx $DIR/acl && printf secret > $DIR/acl/s && "
       "chmod 0640 $DIR/acl/s && setfacl -b $DIR/acl/s",
       "$REPORT $IN/flights.bin $DIR/acl/s",
       0,
       "",
       {{"acl/s", report}}},
      // The archive on a full disk: the outputs written all the same, the
      // download kept before as it was, nothing of this one left there.
      {"a full disk while keeping",
       Where::FullMount,
       "mkdir -p $DIR/data/climbotrix-reader && printf earlier > "
       "$DIR/data/climbotrix-reader/2026-07-01_10-00-00.bin "
       "&& $DOWNLOAD --demo --quiet --no-archive -o $DIR/../demo.bin",
       "XDG_DATA_HOME=$DIR/data $DOWNLOAD --demo --quiet -o $DIR/../x.bin -r $DIR/../x.txt && cmp "
       "$DIR/../x.bin "
       "$DIR/../demo.bin && test -s $DIR/../x.txt",
       0,
       "/data/climbotrix-reader: Disk full\n",
       {},
       false,
       true},
      {"a full disk that cannot hold room ahead",
       Where::FullExt2,
       "head -c 6000 /dev/urandom > $DIR/x && ln $DIR/x $DIR/y && (dd if=/dev/zero of=$DIR/filler bs=1k "
       "2>/dev/null; true)",
       "$REPORT --format=html $IN/flights.bin $DIR/x",
       1,
       "Disk full",
       {},
       false,
       true},
      {"standard output the file itself, but read-only",
       Where::Folder,
       "printf PRE > $DIR/o4",
       "$REPORT $IN/flights.bin $DIR/o4 1<$DIR/o4",
       0,
       "",
       {{"o4", report}}},
      // Closed standard input and error are the null device before the
      // program opens anything, so that no port or file takes their number.
      {"closed standard input and error",
       Where::Folder,
       "true",
       "$DOWNLOAD --demo --quiet -o $DIR/x.bin 0<&- 2>&- & sleep 1; readlink /proc/$!/fd/0 /proc/$!/fd/2 > "
       "$DIR/fds; wait $!",
       0,
       "",
       {{"x.bin", ""}, {"fds", "/dev/null\n/dev/null\n"}}},
      // Where the file took the number of standard output, it would be
      // written there in place, the old tail left behind.
      {"standard output closed when nothing but it is asked for",
       Where::Folder,
       "true",
       "$REPORT $IN/flights.bin - >&-",
       1,
       "I/O error 9",
       {}},
      {"closed standard output, the converter",
       Where::Folder,
       "head -c 5000 /dev/zero > $DIR/r.txt",
       "$REPORT $IN/flights.bin $DIR/r.txt >&-",
       0,
       "",
       {{"r.txt", report}}},
      {"closed standard output, the download",
       Where::Folder,
       "head -c 50000 /dev/zero > $DIR/x.txt",
       "$DOWNLOAD --demo --force --quiet -r $DIR/x.txt >&-",
       0,
       "",
       {{"x.txt", ""}}},
  };
  const auto memory = Sim::DemoMemory(3);
  const std::string demo(memory.begin(), memory.end() - 1);
  struct Text final : Platform::ByteSink {
    std::string bytes;
    void Write(const char* data, std::size_t n) override { bytes.append(data, n); }
  } text;
  FlightLog::WriteFlightReport(std::span(memory).first(memory.size() - 1), text);
  const std::string demoReport = text.bytes;
  for (Row row : rows) {
    if (row.changed.count("x.bin")) row.changed["x.bin"] = demo;
    if (row.changed.count("x.txt")) row.changed["x.txt"] = demoReport;
    if ((row.asRoot && !Root()) || (row.asNobody && !CanRunAsNobody())) {
      std::printf("skipped: %s (needs root and another user)\n", row.name);
      continue;
    }
    RunRow(row);
    if (mounted) {
      ::umount2(mounted->c_str(), MNT_DETACH);
      mounted.reset();
    }
    if (oldProtected) {
      std::ofstream(*protection) << *oldProtected;
      oldProtected.reset();
    }
    std::system(("chmod -R u+w '" + base.string() + "/dir' 2>/dev/null; rm -rf '" + base.string() +
                 "/dir' '" + base.string() + "/fifo' '" + base.string() + "/out'")
                    .c_str());
  }
}

namespace {

// The name another program saves its own file under, as an editor does
// (written beside it, then renamed over), in the instant ours closes.
fs::path Taken;
long CloseWhileTheirsTakesTheName(Platform::NativeFile file) {
  const long closed = ::close(static_cast<int>(file)) == 0 ? 0 : errno;
  const fs::path theirs = Taken.parent_path() / "theirs.part";
  std::ofstream(theirs, std::ios::binary) << "theirs";
  fs::rename(theirs, Taken);
  return closed;
}

// A second save of ours into the same file, begun while the first one
// flushes its file (the last step before its descriptor closes).
struct SecondSave {
  fs::path path;
  std::optional<Platform::FileSink> sink;
  std::thread thread;
  std::atomic<bool> done{false};
  bool waited = false;  // not done while the first save was held
  std::string failure;
};
SecondSave* Second = nullptr;
long (*RealSync)(Platform::NativeFile) = nullptr;

long SyncWhileASecondSaves(Platform::NativeFile file) {
  if (SecondSave* second = std::exchange(Second, nullptr)) {
    if (!second->sink) {
      second->sink.emplace(second->path.string());
      second->sink->Write("second", 6);
    }
    second->thread = std::thread([second] {
      try {
        second->sink->Commit();
      } catch (const Platform::FileFailure& failure) {
        second->failure = failure.what();
      }
      second->done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    second->waited = !second->done;
  }
  return RealSync(file);
}

}  // namespace

// Two saves of ours at once into a file with two names, which is written in
// place: the second waits until the first is done. One that opened the file
// before the first wrote into it leaves it as the first wrote it, in words;
// one that opened it after writes its own, whole. Never a mix of both.
TEST_F(FileLayer, TwoSavesAtOnceIntoAFileWrittenInPlace) {
  struct Case {
    const char* name;
    bool openedBefore;  // the second opened before the first wrote
    const char* said;
    const char* left;
  };
  const Case cases[] = {
      {"the second opened before the first wrote", true,
       "changed by another program while it was written; left as that program wrote it", "first"},
      {"the second opened once the first had written", false, "", "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = base / "dir";
    fs::create_directories(dir);
    std::ofstream(dir / "out.txt", std::ios::binary) << std::string(100000, 'o');
    fs::create_hard_link(dir / "out.txt", dir / "linked.txt");
    SecondSave second;
    second.path = dir / "linked.txt";
    if (c.openedBefore) {
      second.sink.emplace(second.path.string());
      second.sink->Write("second", 6);
    }
    RealSync = Platform::SyncNativeFile;
    Platform::SyncNativeFile = SyncWhileASecondSaves;
    Second = &second;
    try {
      Platform::WriteFile((dir / "out.txt").string(), {},
                          [](Platform::ByteSink& out) { out.Write("first", 5); });
    } catch (const Platform::FileFailure& failure) {
      ADD_FAILURE() << "the first save: " << failure.what();
    }
    Platform::SyncNativeFile = RealSync;
    ASSERT_TRUE(second.thread.joinable());
    second.thread.join();
    EXPECT_TRUE(second.waited) << "written while the first was";
    EXPECT_EQ(second.failure, c.said);
    std::map<std::string, std::string> left;
    for (const auto& [name, entry] : Snapshot(dir)) left[name] = entry.bytes;
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"linked.txt", c.left}, {"out.txt", c.left}}));
    fs::remove_all(dir);
  }
}

// What has the name is looked at once more after ours closed: after the
// exchange where the file system has it, right before the plain rename or
// the new name's taking where not (FAT through FUSE). Their file stays,
// nothing else is left, and the save fails in words.
TEST_F(FileLayer, AFileSavedUnderTheNameWhileOursClosesStaysTheirs) {
  const char* const replaced =
      "replaced by another program while it was written; left as that program wrote it";
  const char* const made = "made by another program while it was written; left as that program wrote it";
  struct Case {
    const char* name;
    Where where;
    bool old;  // a file that ours replaces
    const char* said;
  };
  const Case cases[] = {
      {"a replacement, by the exchange", Where::Folder, true, replaced},
      {"a replacement on a memory file system, by the exchange", Where::Memory, true, replaced},
      {"a replacement on FAT through FUSE, without the exchange", Where::FuseFat, true, replaced},
      {"a new name", Where::Folder, false, made},
      {"a new name on FAT through FUSE, without renameat2", Where::FuseFat, false, made},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = c.where == Where::Folder ? base / "dir" : base / "mnt";
    if (c.where != Where::Folder && (!Root() || !MountFull(dir, c.where))) {
      std::printf("skipped: %s (%s)\n", c.name,
                  !Root()                     ? "needs root"
                  : c.where == Where::FuseFat ? "no fusefat mount here"
                                              : "no mount here");
      continue;
    }
    fs::create_directories(dir);
    Taken = dir / "lety.bin";
    if (c.old) std::ofstream(Taken, std::ios::binary) << "old";
    const auto close = Platform::CloseNativeFile;
    Platform::CloseNativeFile = CloseWhileTheirsTakesTheName;
    try {
      Platform::WriteFile(Taken.string(), {}, [](Platform::ByteSink& out) { out.Write("ours", 4); });
      ADD_FAILURE() << "written as if nobody else had saved";
    } catch (const Platform::FileFailure& failure) {
      EXPECT_STREQ(failure.what(), c.said);
    }
    Platform::CloseNativeFile = close;
    std::map<std::string, std::string> left;
    for (const auto& [name, entry] : Snapshot(dir)) left[name] = entry.bytes;
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"lety.bin", "theirs"}}));
    if (mounted) {
      ::umount2(mounted->c_str(), MNT_DETACH);
      mounted.reset();
    }
    // A FUSE daemon may still write its last changes into the image: the
    // next one is a new file.
    fs::remove(base / "fs.img");
    fs::remove_all(base / "dir");
  }
}
