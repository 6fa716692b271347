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

#include "flightlog/FlightLog.h"
#include "flightlog/FlightReport.h"

namespace fs = std::filesystem;
using namespace FlightLog;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string Windows1250(const std::string& utf8) {
#ifdef _WIN32
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                             wide.data(), static_cast<int>(wide.size()))));
  std::string out(wide.size(), '\0');
  out.resize(static_cast<std::size_t>(::WideCharToMultiByte(1250, 0, wide.data(), static_cast<int>(wide.size()),
                                                            out.data(), static_cast<int>(out.size()), nullptr,
                                                            nullptr)));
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

class MemorySink final : public ByteSink {
 public:
  void Write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

std::string Report(const Bytes& image) {
  MemorySink sink;
  WriteFlightReport(image, sink);
  return sink.text;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes Header(Bytes pressure, std::uint16_t hill, std::uint8_t interval) {
  return {0xFE,
          0xFF,
          0x00,
          0x00,
          pressure.at(0),
          pressure.at(1),
          pressure.at(2),
          pressure.at(3),
          static_cast<std::uint8_t>(hill),
          static_cast<std::uint8_t>(hill >> 8),
          interval,
          0x00};
}

const Bytes P225 = {0x00, 0x00, 0x10, 0x40};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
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
      {"kernel file refusing writes", "/proc/version", "I/O error 5"},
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

// A write error that first shows at close (a network share, a USB stick)
// is a failure, and what was written stays in the file.
#ifdef _WIN32
constexpr const char* LateText = "I/O error 64";
long CloseLate(NativeFile file) {
  ::CloseHandle(reinterpret_cast<HANDLE>(file));
  return ERROR_NETNAME_DELETED;
}
#else
constexpr const char* LateText = "I/O error 5";
long CloseLate(NativeFile file) {
  ::close(static_cast<int>(file));
  return EIO;
}
#endif

TEST(FileOutput, FailureAtCloseIsAFailureAndKeepsWhatWasWritten) {
  const fs::path dir = TempDir("climbotrix-late");
  const Bytes image = Cat({Header(P225, 1, 2), {0x10, 0x27, 0x0A, 0x27, 0xFF, 0xFF}});
  const auto before = CloseNativeFile;
  CloseNativeFile = CloseLate;
  for (int dumpIt = 0; dumpIt < 2; ++dumpIt) {
    const fs::path path = dir / (dumpIt ? "late.bin" : "late.txt");
    try {
      if (dumpIt)
        WriteMemoryDump(image, path.string());
      else
        WriteFlightReport(image, path.string());
      ADD_FAILURE() << "no failure raised " << dumpIt;
    } catch (const FileFailure& failure) {
      EXPECT_STREQ(failure.what(), LateText);
    }
    EXPECT_EQ(ReadText(path), dumpIt ? std::string(image.begin(), image.end()) : Report(image));
  }
  CloseNativeFile = before;
  fs::remove_all(dir);
}

TEST(FileOutput, PlatformErrorsTakeTheRunTimesMeaning) {
  struct Case {
    long error;
    const char* text;
  };
  const Case cases[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, "File not found"},      {ERROR_PATH_NOT_FOUND, "Invalid filename"},
      {ERROR_INVALID_NAME, "Invalid filename"},      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_ACCESS_DENIED, "File access denied"},   {ERROR_HANDLE_DISK_FULL, "Disk full"},
      {ERROR_DISK_FULL, "Disk full"},                {ERROR_SHARING_VIOLATION, "I/O error 32"},
      {ERROR_NETNAME_DELETED, "I/O error 64"},
#else
      {ENOENT, "Invalid filename"},     {ENOTDIR, "Invalid filename"},    {ENAMETOOLONG, "Invalid filename"},
      {EMFILE, "Too many open files"},  {ENFILE, "Too many open files"},  {EACCES, "File access denied"},
      {EPERM, "File access denied"},    {EROFS, "File access denied"},    {EISDIR, "File access denied"},
      {ENOSPC, "Disk full"},            {EDQUOT, "Disk full"},            {EFBIG, "Disk full"},
      {EIO, "I/O error 5"},             {EBUSY, "I/O error 16"},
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

#ifndef _WIN32
// A disk that fills up part-way: what was written before stays in the file.
TEST(FileOutput, ReportCutShortByAFullDiskKeepsWhatWasWritten) {
  const fs::path dir = TempDir("climbotrix-partial");
  const fs::path path = dir / "report.txt";
  Bytes image = Header(P225, 1, 2);
  for (int i = 0; i < 100000; ++i) image.insert(image.end(), {0x10, 0x27});
  image.insert(image.end(), {0xFF, 0xFF});
  constexpr rlim_t Limit = 100000;

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{Limit, Limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      WriteFlightReport(image, path.string());
    } catch (const FileFailure& failure) {
      _exit(std::string(failure.what()) == "Disk full" ? 0 : 2);
    }
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string written = ReadText(path);
  EXPECT_EQ(written.size(), Limit);
  EXPECT_EQ(written, Report(image).substr(0, Limit));
  fs::remove_all(dir);
}
#endif
