#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "FlightImages.h"
#include "flightlog/FlightLog.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"
#include "platform/Sha256.h"

namespace fs = std::filesystem;
using namespace FlightLog;
using namespace Platform;
using namespace FlightImages;

namespace {

std::string Windows1250(const std::string& utf8) {
#ifdef _WIN32
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(
      CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), static_cast<int>(wide.size()))));
  std::string out(wide.size(), '\0');
  out.resize(static_cast<std::size_t>(::WideCharToMultiByte(1250, 0, wide.data(),
                                                            static_cast<int>(wide.size()), out.data(),
                                                            static_cast<int>(out.size()), nullptr, nullptr)));
  return out;
#else
  iconv_t cd = iconv_open("WINDOWS-1250", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(utf8.size(), '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<std::size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
#endif
}

// The expected report: UTF-8 lines, each ended by CR LF, in Windows-1250.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return Windows1250(text);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes Head(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

std::vector<std::string> Block(int n, const std::string& pressure, int hill, const std::string& interval) {
  return {"Let " + std::to_string(n), "Přepočtený tlak na hladinu moře [Pa] " + pressure,
          "Výška kopce " + std::to_string(hill), "Zápis každých " + interval + " sekund"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

fs::path TempDir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

}  // namespace

TEST(FlightReport, TheSixLineExampleByteForByte) {
  const Bytes image = {0xFE, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x10, 0x40, 0x2C,
                       0x01, 0x02, 0x00, 0x10, 0x27, 0x14, 0x27, 0xFF, 0xFF};
  const std::string expected =
      "Let 1\r\nP\xF8"
      "epo\xE8"
      "ten\xFD tlak na hladinu mo\xF8"
      "e [Pa] 2.25\r\nV\xFD\x9A"
      "ka kopce 300\r\n"
      "Z\xE1pis ka\x9E"
      "d\xFD"
      "ch 1.0 sekund\r\n0\r\n4\r\n";
  EXPECT_EQ(Report(image), expected);
  // The fixed texts are the system's conversion of the Czech ones.
  EXPECT_EQ(expected, Lines(Join({Block(1, "2.25", 300, "1.0"), {"0", "4"}})));
}

TEST(DecodePressure, ThePartsTable) {
  struct Case {
    Bytes b;
    double value;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x80, 0x3F}, 1.0},
      {{0x00, 0x00, 0xC8, 0x47}, 1.5625 * 65536},
      {{0x00, 0x00, 0x10, 0x40}, 2.25},
      {{0x00, 0x00, 0x00, 0x00}, std::ldexp(1.0, -127)},
      {{0x00, 0x00, 0x80, 0x7F}, std::ldexp(1.0, 128)},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -(2 - std::ldexp(1.0, -23)) * std::ldexp(1.0, 128)},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodePressure(c.b[0], c.b[1], c.b[2], c.b[3]), c.value);
}

TEST(DecodePressure, AgreesWithSinglePrecisionWhereThatHasNoSpecialMeaning) {
  for (std::uint32_t exponent = 1; exponent < 255; ++exponent) {
    for (std::uint32_t fraction : {0u, 1u, 0x2AAAAAu, 0x400000u, 0x7FFFFFu}) {
      for (std::uint32_t sign : {0u, 1u}) {
        const std::uint32_t bits = sign << 31 | exponent << 23 | fraction;
        const double decoded =
            DecodePressure(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF, bits >> 24);
        EXPECT_EQ(decoded, static_cast<double>(std::bit_cast<float>(bits))) << std::hex << bits;
      }
    }
  }
  // Exponent 0 and 255 still carry the implicit one: finite and non-zero.
  for (std::uint32_t bits : {0x00000000u, 0x00000001u, 0x007FFFFFu, 0x7F800000u, 0x7FC00000u, 0xFF800001u}) {
    const double decoded = DecodePressure(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF, bits >> 24);
    EXPECT_TRUE(std::isfinite(decoded));
    EXPECT_NE(decoded, 0.0);
  }
}

TEST(FlightReport, PressureForms) {
  struct Case {
    Bytes b;
    const char* text;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x80, 0x3F}, "1.00"},
      {{0x00, 0x00, 0x10, 0x40}, "2.25"},
      {{0x00, 0x00, 0x08, 0x40}, "2.13"},  // 2.125: up on the dropped 5
      {{0x00, 0x80, 0x00, 0x40}, "2.01"},  // 2.0078125
      {{0x00, 0x00, 0x00, 0x00}, "0.00"},  // 2^-127
      {{0x00, 0x00, 0x00, 0x80}, "-0.00"},
      {{0x00, 0x00, 0xC8, 0x47}, "102400.00"},
      {{0xB3, 0xE6, 0xC5, 0x47}, "101325.40"},  // 101325.3984375
      {{0xB3, 0xE6, 0xC5, 0xC7}, "-101325.40"},
      {{0x00, 0x00, 0x80, 0x71}, "1267650600228229400000000000000.00"},       // 2^100: 18 digits, then zeros
      {{0xCE, 0x97, 0x40, 0x7B}, "999999961690316245000000000000000000.00"},  // just below 10^36
      {{0xCF, 0x97, 0x40, 0x7B}, " 1.0E+0036"},                               // just above
      {{0x00, 0x00, 0x80, 0x7F}, " 3.4E+0038"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "-6.8E+0038"},
      {{0xFF, 0xFF, 0xFF, 0x7F}, " 6.8E+0038"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatPressure(DecodePressure(c.b[0], c.b[1], c.b[2], c.b[3])), c.text) << c.text;
  // Carries across every digit.
  EXPECT_EQ(FormatPressure(9.996), "10.00");
  EXPECT_EQ(FormatPressure(9.96e37), " 1.0E+0038");
}

TEST(FlightReport, Walker) {
  struct Case {
    const char* name;
    Bytes image;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty image", {}, {}},
      {"all 0xFF", Bytes(4095, 0xFF), {}},
      {"header at offset 6 after zeros",
       Cat({Bytes(6, 0x00), Header(P225, 300, 2), {0x10, 0x27, 0xFF, 0xFF}}),
       Join({Block(1, "2.25", 300, "1.0"), {"0"}})},
      {"no samples", Cat({Header(P225, 7, 2), {0xFF, 0xFF}, Bytes(20, 0xFF)}), Block(1, "2.25", 7, "1.0")},
      {"two flights back to back",
       Cat({Header(P225, 1, 2), {0x11, 0x27}, Header(P225, 2, 4), {0x12, 0x27, 0xFF, 0xFF}}),
       Join({Block(1, "2.25", 1, "1.0"), {"1"}, Block(2, "2.25", 2, "2.0"), {"2"}})},
      {"a 0xFE 0xFF sample starts a flight",
       Cat({Header(P225, 1, 2), {0x11, 0x27, 0xFE, 0xFF}, Bytes(10, 0x00), {0x13, 0x27, 0xFF, 0xFF}}),
       Join({Block(1, "2.25", 1, "1.0"), {"1"}, Block(2, "0.00", 0, "0.0"), {"3"}})},
      {"samples 00 00 and 10 27",
       Cat({Header(P225, 0, 2), {0x00, 0x00, 0x10, 0x27, 0xFD, 0xFF}, {0xFF, 0xFF}}),
       Join({Block(1, "2.25", 0, "1.0"), {"-10000", "0", "55533"}})},
      {"interval 0, hill 65535", Cat({Header(P225, 65535, 0), {0xFF, 0xFF}}), Block(1, "2.25", 65535, "0.0")},
      {"interval 255", Cat({Header(P225, 1, 255), {0xFF, 0xFF}}), Block(1, "2.25", 1, "127.5")},
      {"cut-off download", Cat({Header(P225, 1, 2), {0x20, 0x27, 0x21, 0x27}, Bytes(4095, 0xFF)}),
       Join({Block(1, "2.25", 1, "1.0"), {"16", "17"}})},
      {"header in the last 11 bytes", Cat({Bytes(8, 0x00), {0xFE, 0xFF}, Bytes(8, 0x00)}), {}},
      {"header exactly fills the image", Header(P225, 9, 2), Block(1, "2.25", 9, "1.0")},
      {"11 bytes of header", Head(Header(P225, 9, 2), 11), {}},
      {"odd length, samples to the last whole word",
       Cat({Header(P225, 1, 2), {0x10, 0x27, 0x11, 0x27, 0x12}}),
       Join({Block(1, "2.25", 1, "1.0"), {"0", "1"}})},
      {"marker at an odd offset is no header", Cat({{0x00}, Header(P225, 1, 2), {0xFF, 0xFF}}), {}},
      {"flights after the end mark are not read",
       Cat({Header(P225, 1, 2), {0xFF, 0xFF}, Header(P225, 2, 2), {0x10, 0x27}}), Block(1, "2.25", 1, "1.0")},
  };
  for (const auto& c : cases) EXPECT_EQ(Report(c.image), Lines(c.lines)) << c.name;
}

TEST(FlightReport, GoldenDump) {
  const fs::path data = CLIMBOTRIX_TEST_DATA;
  const std::string dump = ReadText(data / "flights.bin");
  const Bytes image(dump.begin(), dump.end());
  EXPECT_EQ(Report(image), ReadText(data / "flights.txt"));

  const fs::path dir = TempDir("climbotrix-golden");
  WriteFlightReport(image, (dir / "report.txt").string());
  EXPECT_EQ(ReadText(dir / "report.txt"), ReadText(data / "flights.txt"));
  // Writing again empties the file first.
  WriteFlightReport(Bytes(100, 0xFF), (dir / "report.txt").string());
  EXPECT_EQ(fs::file_size(dir / "report.txt"), 0u);
  fs::remove_all(dir);
}

#ifndef _WIN32
// Real failures on Linux; Windows has its own in WindowsFilesTest.
TEST(FileOutput, FailuresCarryTheRunTimesText) {
  const fs::path dir = TempDir("climbotrix-faults");
  struct Case {
    const char* name;
    fs::path path;
    std::string text;
  };
  const Case cases[] = {
      {"full disk", "/dev/full", "Disk full"},
      {"missing folder", dir / "no-such-folder" / "x.txt", "Invalid filename"},
      {"path is a folder", dir, "File access denied"},
      // Neither opens for writing, even for root.
      {"read-only kernel file", "/sys/kernel/notes", "File access denied"},
      {"kernel file refusing writes", "/proc/version", "I/O error 5 (Input/output error)"},
  };
  const Bytes image = Cat({Header(P225, 1, 2), {0x10, 0x27, 0xFF, 0xFF}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path == "/sys/kernel/notes" && !fs::exists(c.path)) continue;  // not on every kernel
    for (int dumpIt = 0; dumpIt < 2; ++dumpIt) {
      try {
        if (dumpIt)
          WriteMemoryDump(image, c.path.string());
        else
          WriteFlightReport(image, c.path.string());
        ADD_FAILURE() << "no failure raised";
      } catch (const FileFailure& failure) {
        EXPECT_EQ(failure.what(), c.text);
      }
    }
  }
  fs::remove_all(dir);
}

#endif

// The four writers as the programs call them, each onto a path.
struct PathWriter {
  const char* name;
  void (*write)(const Bytes& image, const std::string& path);
  bool durable = true;  // on the disk before it takes its name
};
const PathWriter PathWriters[] = {
    {"report", [](const Bytes& image, const std::string& path) { WriteFlightReport(image, path); }},
    {"dump", [](const Bytes& image, const std::string& path) { WriteMemoryDump(image, path); }},
    {"page",
     [](const Bytes& image, const std::string& path) {
       WriteFile(path, {}, [&](ByteSink& sink) { WriteFlightHtml(image, "lety.bin", sink); });
     }},
    {"csv",
     [](const Bytes& image, const std::string& path) {
       WriteFile(path, {.durable = false}, [&](ByteSink& sink) { WriteFlightCsv(image, sink); });
     },
     false},
};

// What a folder holds, name and bytes.
std::map<std::string, std::string> Folder(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = ReadText(entry.path());
  return files;
}

// A long flight: every format of it is larger than a few kilobytes.
Bytes LongFlight() {
  Bytes image = Header(P225, 1, 2);
  for (int i = 0; i < 100000; ++i)
    image.insert(image.end(), {static_cast<std::uint8_t>(0x10 + i % 200), 0x27});
  image.insert(image.end(), {0xFF, 0xFF});
  return image;
}

const std::string OldFile(16384, 'o');

// A write error that first shows at close (a network share, a USB stick):
// a failure, and the folder as it was.
#ifdef _WIN32
constexpr long LateError = ERROR_NETNAME_DELETED;
constexpr const char* LateText = "I/O error 64 (Network name deleted)";
long CloseLate(NativeFile file) {
  ::CloseHandle(reinterpret_cast<HANDLE>(file));
  return LateError;
}
#else
constexpr long LateError = EIO;
constexpr const char* LateText = "I/O error 5 (Input/output error)";
long CloseLate(NativeFile file) {
  ::close(static_cast<int>(file));
  return LateError;
}
#endif
// The same error at the flush before the close (a stick pulled out, a share
// gone): the file stays open for the close that follows.
long SyncLate(NativeFile) { return LateError; }

// Where a late error shows, and the stand-in that raises it there.
struct LateSeam {
  const char* name;
  long (**seam)(NativeFile);
  long (*failing)(NativeFile);
  bool durableOnly;  // only a writer that waits for the disk flushes
};
const LateSeam LateSeams[] = {
    {"close", &CloseNativeFile, CloseLate, false},
    {"flush", &SyncNativeFile, SyncLate, true},
};

void ExpectLateFailure(const PathWriter& writer, const Bytes& image, const std::string& path) {
  try {
    writer.write(image, path);
    ADD_FAILURE() << "no failure raised";
  } catch (const FileFailure& failure) {
    EXPECT_STREQ(failure.what(), LateText);
  }
}

// Each writer (or each durable one) in a fresh folder, onto a new name and
// over an old file, made to fail by `fail`, which checks how; the folder
// must be as it was.
template <typename Fail>
void EachWriterFailingKeepsTheFolder(const fs::path& dir, Fail&& fail, bool durableOnly = false) {
  for (const PathWriter& writer : PathWriters) {
    if (durableOnly && !writer.durable) continue;
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(writer.name) + (existing ? " over a file" : " as a new file"));
      fs::remove_all(dir);
      fs::create_directories(dir);
      if (existing) std::ofstream(dir / "lety", std::ios::binary) << OldFile;
      const auto was = Folder(dir);
      fail(writer, (dir / "lety").string());
      EXPECT_EQ(Folder(dir), was);
    }
  }
  fs::remove_all(dir);
}

// A file that never reached the disk is no save of what may be the only
// copy: a flush or a close that fails is a failure, and the folder stays as
// it was.
TEST(FileOutput, FailureAtTheFlushOrCloseLeavesTheFolderAsItWas) {
  const Bytes image = Cat({Header(P225, 1, 2), {0x10, 0x27, 0x0A, 0x27, 0xFF, 0xFF}});
  for (const LateSeam& c : LateSeams) {
    SCOPED_TRACE(c.name);
    const auto before = *c.seam;
    *c.seam = c.failing;
    EachWriterFailingKeepsTheFolder(
        TempDir("climbotrix-late"),
        [&](const PathWriter& writer, const std::string& path) { ExpectLateFailure(writer, image, path); },
        c.durableOnly);
    *c.seam = before;
  }
}

#ifndef _WIN32
// A file written in place whose flush or close then fails is not as it was:
// the message says that it holds the new content, as both its names show.
TEST(FileOutput, AFailureAfterAnInPlaceWriteSaysWhatTheFileHolds) {
  for (const LateSeam& c : LateSeams) {
    SCOPED_TRACE(c.name);
    const fs::path dir = TempDir("climbotrix-late-in-place");
    std::ofstream(dir / "lety", std::ios::binary) << OldFile;
    fs::create_hard_link(dir / "lety", dir / "also");
    const auto before = *c.seam;
    *c.seam = c.failing;
    try {
      WriteFile((dir / "lety").string(), {}, [](ByteSink& out) { out.Write("new", 3); });
      ADD_FAILURE() << "no failure raised";
    } catch (const FileFailure& failure) {
      EXPECT_EQ(failure.what(),
                std::string(LateText) + "; written in place, the file now holds the new content");
    }
    *c.seam = before;
    EXPECT_EQ(ReadText(dir / "lety"), "new");
    EXPECT_EQ(ReadText(dir / "also"), "new");
    fs::remove_all(dir);
  }
}

// A disk that fills up part-way, here a limit on the size of any file the
// writing child makes: the old file keeps every byte, and nothing is left.
TEST(FileOutput, FullDiskLeavesTheFolderAsItWas) {
  const Bytes image = LongFlight();
  constexpr rlim_t Limit = 8000;
  EachWriterFailingKeepsTheFolder(TempDir("climbotrix-full"),
                                  [&](const PathWriter& writer, const std::string& path) {
                                    const pid_t child = fork();
                                    ASSERT_GE(child, 0);
                                    if (child == 0) {
                                      std::signal(SIGXFSZ, SIG_IGN);
                                      const rlimit limit{Limit, Limit};
                                      setrlimit(RLIMIT_FSIZE, &limit);
                                      try {
                                        writer.write(image, path);
                                      } catch (const FileFailure& failure) {
                                        _exit(std::string(failure.what()) == "Disk full" ? 0 : 2);
                                      }
                                      _exit(3);
                                    }
                                    int status = 0;
                                    waitpid(child, &status, 0);
                                    ASSERT_TRUE(WIFEXITED(status));
                                    EXPECT_EQ(WEXITSTATUS(status), 0);
                                  });
}

// What the rename leaves of the old file: its permission bits, and a link
// that named it still a link, its target written.
TEST(FileOutput, ReplacingKeepsPermissionsAndWritesThroughLinks) {
  const fs::path dir = TempDir("climbotrix-replace");
  const Bytes image = Cat({Header(P225, 1, 2), {0x10, 0x27, 0xFF, 0xFF}});
  std::ofstream(dir / "shared.txt") << "old";
  fs::permissions(dir / "shared.txt", fs::perms(0640));
  WriteFlightReport(image, (dir / "shared.txt").string());
  EXPECT_EQ(ReadText(dir / "shared.txt"), Report(image));
  EXPECT_EQ(fs::status(dir / "shared.txt").permissions(), fs::perms(0640));

  fs::create_directory(dir / "real");
  fs::create_symlink("real/target.bin", dir / "link.bin");
  fs::create_symlink("real/missing.bin", dir / "dangling.bin");
  for (const char* name : {"link.bin", "dangling.bin"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "link.bin") std::ofstream(dir / "real" / "target.bin") << "old";
    WriteMemoryDump(image, (dir / name).string());
    EXPECT_TRUE(fs::is_symlink(dir / name));
    EXPECT_EQ(ReadText(dir / name), std::string(image.begin(), image.end()));
  }
  EXPECT_EQ(Folder(dir / "real").size(), 2u);
  fs::remove_all(dir);
}

// The file is moved away or swapped while the new one is written: the moved
// one keeps what it held and the new one takes the free name; a file put in
// its place by another program is neither replaced nor reported written.
TEST(FileOutput, AFileMovedOrSwappedMeanwhileIsNotWrittenOver) {
  const fs::path dir = TempDir("climbotrix-moved");
  std::ofstream(dir / "b") << "old b";
  {
    Platform::FileSink file((dir / "b").string());
    file.Write("new", 3);
    fs::rename(dir / "b", dir / "b.bak");
    file.Commit();
  }
  EXPECT_EQ(ReadText(dir / "b.bak"), "old b");
  EXPECT_EQ(ReadText(dir / "b"), "new");

  std::ofstream(dir / "c") << "old c";
  {
    Platform::FileSink file((dir / "c").string());
    file.Write("new", 3);
    std::ofstream(dir / "c.new") << "newer";
    fs::rename(dir / "c.new", dir / "c");
    EXPECT_THROW(file.Commit(), FileFailure);
  }
  EXPECT_EQ(ReadText(dir / "c"), "newer");
  EXPECT_EQ(Folder(dir).size(), 3u);

  // A new name that another program takes meanwhile stays theirs.
  {
    Platform::FileSink file((dir / "d").string());
    file.Write("new", 3);
    std::ofstream(dir / "d") << "theirs";
    EXPECT_THROW(file.Commit(), FileFailure);
  }
  EXPECT_EQ(ReadText(dir / "d"), "theirs");

  // A file with two names is written in place; moved away meanwhile, it
  // keeps what it held, and swapped, the new one stays.
  std::ofstream(dir / "e") << "old e";
  fs::create_hard_link(dir / "e", dir / "e2");
  {
    Platform::FileSink file((dir / "e").string());
    file.Write("new", 3);
    fs::rename(dir / "e", dir / "e.bak");
    file.Commit();
  }
  EXPECT_EQ(ReadText(dir / "e"), "new");
  EXPECT_EQ(ReadText(dir / "e.bak"), "old e");
  EXPECT_EQ(ReadText(dir / "e2"), "old e");
  {
    Platform::FileSink file((dir / "e2").string());
    file.Write("new", 3);
    fs::rename(dir / "e2", dir / "e2.bak");
    std::ofstream(dir / "e2") << "newer";
    EXPECT_THROW(file.Commit(), FileFailure);
  }
  EXPECT_EQ(ReadText(dir / "e2"), "newer");
  EXPECT_EQ(ReadText(dir / "e2.bak"), "old e");
  EXPECT_EQ(Folder(dir).size(), 8u);
  fs::remove_all(dir);
}

// Another program cuts the dump short while it is mapped: the bytes past the
// cut read as 0xFF, never as SIGBUS, and the dump says it was cut.
TEST(FileInput, ADumpCutShortWhileMappedReadsAsFF) {
  const fs::path dir = TempDir("climbotrix-cut");
  const std::string path = (dir / "cut.bin").string();
  std::ofstream(path, std::ios::binary) << std::string(1 << 20, '\x11');
  const FileBytes bytes = ReadWholeFile(path);
  ASSERT_EQ(bytes.size, std::size_t{1} << 20);
  EXPECT_TRUE(bytes.Intact());
  fs::resize_file(path, 10000);
  std::size_t ff = 0;
  for (std::size_t i = 0; i < bytes.size; ++i) ff += bytes.data[i] == 0xFF;
  EXPECT_GE(ff, bytes.size - 16384);
  EXPECT_EQ(bytes.data[0], 0x11);
  EXPECT_FALSE(bytes.Intact());
  fs::remove_all(dir);
}

// The archive's page holds every kept download mapped at once: whichever of
// them is cut short reads as 0xFF and says so, and only that one.
TEST(FileInput, OneOfManyMappedAtOnceCutShortIsTheOneThatSaysSo) {
  const fs::path dir = TempDir("climbotrix-cut-many");
  constexpr int Files = 300;
  for (const int cut : {0, 7, 8, Files - 1}) {
    SCOPED_TRACE(cut);
    std::vector<FileBytes> all;
    for (int i = 0; i < Files; ++i) {
      const std::string path = (dir / (std::to_string(i) + ".bin")).string();
      std::ofstream(path, std::ios::binary) << std::string(65536, '\x11');
      all.push_back(ReadWholeFile(path));
    }
    fs::resize_file(dir / (std::to_string(cut) + ".bin"), 100);
    for (int i = 0; i < Files; ++i) {
      const FileBytes& bytes = all[static_cast<std::size_t>(i)];
      const bool ff = bytes.data[bytes.size - 1] == 0xFF;
      EXPECT_EQ(ff, i == cut) << i;
      EXPECT_EQ(bytes.Intact(), i != cut) << i;
      EXPECT_EQ(bytes.data[0], 0x11) << i;
    }
  }
  fs::remove_all(dir);
}

#endif

// Told not to replace: a file that has the name stays, whenever it came.
TEST(FileOutput, ANameTakenIsNotReplacedWhenToldSo) {
  const fs::path dir = TempDir("climbotrix-noreplace");
  const Bytes image = Cat({Header(P225, 1, 2), {0x10, 0x27, 0xFF, 0xFF}});
  const std::string path = (dir / "lety.bin").string();
  std::ofstream(path) << "first";
  EXPECT_THROW(WriteMemoryDump(image, path, {.replace = false}), FileExists);
  // Taken while this one was being written.
  fs::remove(path);
  EXPECT_THROW(WriteFile(path, {.replace = false},
                         [&](ByteSink& sink) {
                           std::ofstream(path) << "second";
                           WriteMemoryDump(image, sink);
                         }),
               FileExists);
  EXPECT_EQ(Folder(dir), (std::map<std::string, std::string>{{"lety.bin", "second"}}));
  WriteMemoryDump(image, (dir / "new.bin").string(), {.replace = false});
  EXPECT_EQ(ReadText(dir / "new.bin"), std::string(image.begin(), image.end()));
  fs::remove_all(dir);
}

TEST(FileOutput, PlatformErrorsTakeTheRunTimesMeaning) {
  struct Case {
    long error;
    const char* text;
  };
  const Case cases[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, "File not found"},
      {ERROR_PATH_NOT_FOUND, "Invalid filename"},
      {ERROR_INVALID_NAME, "Invalid filename"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_ACCESS_DENIED, "File access denied"},
      {ERROR_HANDLE_DISK_FULL, "Disk full"},
      {ERROR_DISK_FULL, "Disk full"},
      {ERROR_SHARING_VIOLATION, "I/O error 32 (Sharing violation)"},
      {ERROR_NETNAME_DELETED, "I/O error 64 (Network name deleted)"},
#else
      {ENOENT, "Invalid filename"},
      {ENOTDIR, "Invalid filename"},
      {ENAMETOOLONG, "Invalid filename"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EACCES, "File access denied"},
      {EPERM, "File access denied"},
      {EROFS, "File access denied"},
      {EISDIR, "File access denied"},
      {ENOSPC, "Disk full"},
      {EDQUOT, "Disk full"},
      {EFBIG, "Disk full"},
      {EIO, "I/O error 5 (Input/output error)"},
      {EBUSY, "I/O error 16 (Device or resource busy)"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(PlatformErrorText(c.error), c.text) << c.error;
    // Reading, a missing name is a missing file.
#ifdef _WIN32
  EXPECT_EQ(PlatformErrorText(ERROR_FILE_NOT_FOUND, false), "File not found");
#else
  EXPECT_EQ(PlatformErrorText(ENOENT, false), "File not found");
#endif
  const std::pair<int, const char*> runtime[] = {
      {2, "File not found"},     {3, "Invalid filename"}, {4, "Too many open files"},
      {5, "File access denied"}, {101, "Disk full"},      {100, "I/O error 100"},
  };
  for (const auto& [code, text] : runtime) EXPECT_EQ(IoErrorText(code), text);
}

// The one walk behind the three formats.
TEST(FlightWalk, FindsTheFlightsEveryFormatWrites) {
  struct Found {
    unsigned number;
    std::size_t headerAt, samples;
    bool operator==(const Found&) const = default;
  };
  struct Case {
    const char* name;
    Bytes image;
    std::vector<Found> flights;
    std::string csv;  // after the header row
  };
  const Case cases[] = {
      {"no flight", Bytes(4095, 0xFF), {}, ""},
      {"back to back",
       Cat({Header(P225, 1, 2), {0x11, 0x27}, Header(P225, 2, 3), {0x12, 0x27, 0x13, 0x27, 0xFF, 0xFF}}),
       {{1, 0, 1}, {2, 14, 2}},
       "1,0,1\r\n2,0,2\r\n2,1.5,3\r\n"},
      {"cut-off download",
       Cat({Bytes(4, 0x00), Header(P225, 1, 1), {0x20, 0x27, 0x21, 0x27}, Bytes(101, 0xFF)}),
       {{1, 4, 2}},
       "1,0,16\r\n1,0.5,17\r\n"},
      {"no samples, then one",
       Cat({Header(P225, 7, 2), Header(P225, 8, 4), {0x0F, 0x27}, {0xFF, 0xFF}}),
       {{1, 0, 0}, {2, 12, 1}},
       "2,0,-1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Found> found;
    WalkFlights(c.image, [&](const Flight& f) { found.push_back({f.number, f.headerAt, f.sampleCount}); });
    EXPECT_EQ(found, c.flights);
    EXPECT_EQ(Csv(c.image), "flight,time_s,value\r\n" + c.csv);
    const std::string page = Html(c.image, "lety.bin");
    EXPECT_EQ(Count(page, "<tr><td>"), c.flights.size());
    EXPECT_EQ(Count(page, "Žádné lety"), c.flights.empty() ? 1u : 0u);
  }
}

TEST(FlightOverview, GoldenPageAndCsv) {
  const fs::path data = CLIMBOTRIX_TEST_DATA;
  const std::string dump = ReadText(data / "flights.bin");
  const Bytes image(dump.begin(), dump.end());
  EXPECT_EQ(Csv(image), ReadText(data / "flights.csv"));
  EXPECT_EQ(Table(image), ReadText(data / "flights-table.csv"));
  EXPECT_EQ(Html(image, "flights.bin"), ReadText(data / "flights.html"));
}

// The page's evidence, by the system's library: the standard's examples,
// one of several blocks, and the golden dump (as sha256sum gives it).
TEST(Sha256, KnownDigests) {
  const auto digest = [](const std::string& bytes) {
    return Platform::Sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  };
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(digest(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  const fs::path data = CLIMBOTRIX_TEST_DATA;
  const std::string dump = ReadText(data / "flights.bin");
  EXPECT_EQ(digest(dump), "aaf1e38255e9706506159e696139ae3d100177e5361413603e0fe7fa62d855b5");
  // Fed to the library in pieces, as an image past 1 GiB is: the same
  // digest across every boundary.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{1000}})
    EXPECT_EQ(Platform::Sha256Hex({reinterpret_cast<const std::uint8_t*>(dump.data()), dump.size()}, piece),
              "aaf1e38255e9706506159e696139ae3d100177e5361413603e0fe7fa62d855b5")
        << piece;
  EXPECT_NE(Html(Bytes(dump.begin(), dump.end()), "flights.bin")
                .find("<p class=\"evidence\">SHA-256 výpisu: "
                      "<code>aaf1e38255e9706506159e696139ae3d100177e5361413603e0fe7fa62d855b5</code></p>"),
            std::string::npos);
}

// Badges want a sample at least once a minute: a flight recorded less
// often says so on its sheet.
TEST(FlightOverview, AWarningWhereTheIntervalIsLongerThanAMinute) {
  const struct {
    std::uint8_t halfSeconds;
    const char* shown;
    bool warned;
  } cases[] = {{2, "1.0", false}, {120, "60.0", false}, {121, "60.5", true}, {255, "127.5", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string page = Html(OneFlight(c.halfSeconds, {10000, 10010}), "lety.bin");
    EXPECT_NE(page.find(std::string("<p class=\"interval\">Interval záznamu: ") + c.shown + " s"),
              std::string::npos);
    EXPECT_EQ(Count(page, "<strong class=\"warning\">Interval záznamu delší než 60 s</strong>"),
              c.warned ? 1u : 0u);
  }
}

TEST(FlightOverview, PageHasATableRowAndABarogramPerFlight) {
  Bytes image = Header(P225, 300, 2);
  for (int i = 0; i < 100; ++i) image.insert(image.end(), {static_cast<std::uint8_t>(0x10 + i), 0x27});
  image = Cat({image, Header(P225, 400, 4), {0x00, 0x00, 0xFF, 0xFF}});
  const std::string page = Html(image, "<a&b>.bin");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  // Nothing runs, nothing is fetched.
  EXPECT_EQ(Count(page, "<script"), 0u);
  EXPECT_EQ(Count(page, "http://") + Count(page, "https://"),
            Count(page, "xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_NE(page.find("<h1>&lt;a&amp;b&gt;.bin</h1>"), std::string::npos);
  EXPECT_EQ(Count(page, "<a&b>"), 0u);
  EXPECT_NE(page.find(" bajtů. Počet letů: 2."), std::string::npos);
  EXPECT_EQ(Count(page, "<svg class=\"barogram\""), 2u);
  // Number, pressure, hill, interval, samples, duration, lowest, highest,
  // gain and its times, loss and its times, best climb, worst sink.
  EXPECT_NE(page.find("<tr><td>1</td><td>2.25</td><td>300</td><td>1.0</td><td>100</td><td>0:01:40</td>"
                      "<td>0</td><td>99</td><td>99</td><td>0:00:00–0:01:39</td><td>0</td>"
                      "<td>0:00:00–0:00:00</td><td>1.00</td><td>1.00</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>2</td><td>2.25</td><td>400</td><td>2.0</td><td>1</td><td>0:00:02</td>"
                      "<td>-10000</td><td>-10000</td><td>0</td><td>0:00:00–0:00:00</td><td>0</td>"
                      "<td>0:00:00–0:00:00</td><td>–</td><td>–</td></tr>"),
            std::string::npos);
}

// A dump's name in no valid UTF-8 (a name from an old FAT stick): the page
// stays UTF-8, each broken piece one U+FFFD. A name holding what could
// make it read as another (a right-to-left override, an invisible space, a
// terminal's escape) shows each such character as a visible escape.
TEST(FlightOverview, ANameOfInvalidBytesStaysValidUtf8) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"let\xFF.bin", "let\uFFFD.bin"},
      {"p\xF8"
       "e\xE8ten\xFD.bin",
       "p\uFFFD"
       "e\uFFFD"
       "ten\uFFFD.bin"},                               // Windows-1250
      {"\xE2\x82.bin", "\uFFFD.bin"},                  // cut short
      {"\xED\xA0\x80.bin", "\uFFFD\uFFFD\uFFFD.bin"},  // a surrogate
      {"\xC0\xAF.bin", "\uFFFD\uFFFD.bin"},            // overlong
      {"p\xC5\x99"
       "e\xC4\x8Dten\xC3\xBD.bin",
       "přečtený.bin"},
      {"let-2026-07-14\u202Enib.exe", "let-2026-07-14\u2039U+202E\u203Anib.exe"},
      {"a\u2066b\u200Bc\u00AD\uFEFF.bin",
       "a\u2039U+2066\u203Ab\u2039U+200B\u203Ac\u2039U+00AD\u203A\u2039U+FEFF\u203A.bin"},
      {"lety\x1B[31m\n.bin", "lety\u2039U+001B\u203A[31m\u2039U+000A\u203A.bin"},
      // Default ignorable, though no format character: Khmer's inherent
      // vowels, Mongolian's variation selectors, the variation selectors,
      // the reserved specials; and the shorthand format controls.
      {"lety\u17B4.bin", "lety\u2039U+17B4\u203A.bin"},
      {"lety\u180B.bin", "lety\u2039U+180B\u203A.bin"},
      {"lety\u180F.bin", "lety\u2039U+180F\u203A.bin"},
      {"lety\uFE0F.bin", "lety\u2039U+FE0F\u203A.bin"},
      {"lety\uFFF8.bin", "lety\u2039U+FFF8\u203A.bin"},
      {"lety\U0001BCA1.bin", "lety\u2039U+1BCA1\u203A.bin"},
      {"lety\u2029.bin", "lety\u2039U+2029\u203A.bin"},  // a paragraph separator
      // Their visible neighbours stay as they are.
      {"\u17B3\u17B6\u180A\u2027\uFE10\uFFFC\U0001BC9F.bin",
       "\u17B3\u17B6\u180A\u2027\uFE10\uFFFC\U0001BC9F.bin"},
      {"lety\\<script>.bin", "lety\\&lt;script&gt;.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string page = Html(Bytes(100, 0xFF), c.name);
    EXPECT_NE(page.find(std::string("<h1>") + c.shown + "</h1>"), std::string::npos);
    EXPECT_NE(page.find(std::string("<title>Lety – ") + c.shown + "</title>"), std::string::npos);
  }
}

TEST(FlightOverview, ThinningKeepsASingleSampleSpikeAndBoundsThePage) {
  Bytes image = Header(P225, 0, 2);
  const std::size_t n = 200000;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t stored = i == 123457 ? 15000 : i == 7 ? 4000 : 10000;
    image.insert(image.end(), {static_cast<std::uint8_t>(stored), static_cast<std::uint8_t>(stored >> 8)});
  }
  image.insert(image.end(), {0xFF, 0xFF});
  std::vector<PlotPoint> points;
  WalkFlights(image, [&](const Flight& f) { points = ThinForPlot(f, 720); });
  EXPECT_LE(points.size(), 2 * 720u);
  const auto has = [&](std::size_t sample, int value) {
    return std::find_if(points.begin(), points.end(), [&](const PlotPoint& p) {
             return p.sample == sample && p.value == value;
           }) != points.end();
  };
  EXPECT_TRUE(has(123457, 5000));
  EXPECT_TRUE(has(7, -6000));
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                             [](const PlotPoint& a, const PlotPoint& b) { return a.sample < b.sample; }));
  // Few samples are all drawn.
  Bytes shortFlight = Cat({Header(P225, 0, 2), {0x10, 0x27, 0x20, 0x27, 0xFF, 0xFF}});
  WalkFlights(shortFlight, [&](const Flight& f) { EXPECT_EQ(ThinForPlot(f, 720).size(), 2u); });

  const std::string page = Html(image, "long.bin");
  const std::string empty = Html(Bytes(100, 0xFF), "long.bin");
  EXPECT_LT(page.size(), empty.size() + 2000 + 64 * 1024);
}

// The barogram's points of a page's only flight, as pixel pairs.
std::vector<std::pair<int, int>> PolylinePoints(const std::string& page) {
  const std::string opening = "<polyline class=\"line\" points=\"";
  const auto start = page.find(opening) + opening.size();
  EXPECT_GT(start, opening.size());
  std::istringstream points(page.substr(start, page.find('"', start) - start));
  std::vector<std::pair<int, int>> xy;
  int x = 0, y = 0;
  char comma = 0;
  while (points >> x >> comma >> y) xy.push_back({x, y});
  return xy;
}

// Long, flat flights of 5000 samples, each column's two levels pixels apart
// on the page, so that every column keeps both: two levels 10 apart, with
// one spike 500 above them (the spike, the highest and the lowest all reach
// the line) and without it (the levels then span the plot); and the levels
// 1 apart on a slow climb of 40, a few pixels apart.
TEST(FlightOverview, ALongFlatFlightKeepsBothLevelsOfEveryColumnOnThePage) {
  using Stored = std::uint16_t (*)(int sample);
  const struct {
    const char* name;
    Stored stored;
  } flights[] = {
      {"flat with a spike", [](int i) -> std::uint16_t { return i == 2600 ? 10500 : 10000 + i % 2 * 10; }},
      {"flat", [](int i) -> std::uint16_t { return 10000 + i % 2 * 10; }},
      {"a slow climb", [](int i) -> std::uint16_t { return 10000 + i * 40 / 5000 + i % 2; }},
  };
  const auto points = [](Stored stored) {
    Bytes image = Header(P225, 0, 2);
    for (int i = 0; i < 5000; ++i)
      image.insert(image.end(),
                   {static_cast<std::uint8_t>(stored(i)), static_cast<std::uint8_t>(stored(i) >> 8)});
    image.insert(image.end(), {0xFF, 0xFF});
    return PolylinePoints(Html(image, "flat.bin"));
  };
  for (const auto& flight : flights) {
    SCOPED_TRACE(flight.name);
    const auto xy = points(flight.stored);
    EXPECT_EQ(xy.size(), 2 * 720u);
    // A column's lowest and highest, in their order: on two pixel rows.
    std::size_t columnsOnOneRow = 0;
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2) columnsOnOneRow += xy[i].second == xy[i + 1].second;
    EXPECT_EQ(columnsOnOneRow, 0u);
  }
  std::map<int, std::size_t> rows;  // pixel row, points on it
  for (const auto& [x, y] : points(flights[0].stored)) ++rows[y];
  ASSERT_EQ(rows.size(), 3u);
  auto row = rows.begin();
  const auto [spike, spikes] = *row++;
  const auto [high, highs] = *row++;
  const auto [low, lows] = *row;
  EXPECT_EQ(spikes, 1u);
  EXPECT_GE(highs, 700u);
  EXPECT_GE(lows, 700u);
  // 500 above the low level and 10: the rows in that proportion.
  EXPECT_NEAR(static_cast<double>(low - spike) / (low - high), 50.0, 10.0);
}

TEST(FlightOverview, DurationsAsHoursMinutesSeconds) {
  EXPECT_EQ(Duration(0), "0:00:00");
  EXPECT_EQ(Duration(59), "0:00:59");
  EXPECT_EQ(Duration(3600 + 61), "1:01:01");
  EXPECT_EQ(Duration(36000 * 3), "30:00:00");
}
