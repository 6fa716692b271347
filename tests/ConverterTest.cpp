// climbotrix-report as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("climbotrix-converter-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome Convert(const std::string& args, const std::string& environment = "") {
    const std::string command = environment + "'" + CLIMBOTRIX_REPORT + "' " + args + " >'" +
                                (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(dir / "out"), ReadText(dir / "err")};
  }

  fs::path dir;
  const fs::path data = CLIMBOTRIX_TEST_DATA;
  const std::string dump = (data / "flights.bin").string();
  const std::string golden = ReadText(data / "flights.txt");
};

}  // namespace

TEST_F(Converter, WritesTheReportToAFileOrToStandardOutput) {
  const std::string report = (dir / "r.txt").string();
  Outcome r = Convert("'" + dump + "' '" + report + "'");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadText(report), golden);
  EXPECT_EQ(r.out, "");

  for (const char* toStdout : {"", " -"}) {
    r = Convert("'" + dump + "'" + toStdout);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, golden);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Converter, EachFormatWritesWhatItsWriterWrites) {
  const std::pair<const char*, const char*> formats[] = {
      {"--format=text", "flights.txt"}, {"--format=csv", "flights.csv"}, {"--format=html", "flights.html"}};
  for (const auto& [option, golden] : formats) {
    SCOPED_TRACE(option);
    const std::string out = (dir / "out.file").string();
    const Outcome r = Convert(std::string(option) + " '" + dump + "' '" + out + "'");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadText(out), ReadText(data / golden));
    EXPECT_EQ(Convert(std::string(option) + " '" + dump + "'").out, ReadText(data / golden));
  }
}

TEST_F(Converter, DumpsOfAnyLength) {
  for (std::size_t length : {0u, 1u, 11u, 12u, 4095u, 4096u}) {
    std::ofstream(dir / "d.bin", std::ios::binary) << std::string(length, '\xFF');
    const Outcome r = Convert("'" + (dir / "d.bin").string() + "'");
    EXPECT_EQ(r.exitCode, 0) << length;
    EXPECT_EQ(r.out, "") << length;
  }
}

// A write error that first shows at close: exit 1, and what was written stays.
TEST_F(Converter, FailureAtCloseIsAFailure) {
  const std::string report = (dir / "late.txt").string();
  // The sanitizers want to come first; the shim only wraps close.
  const Outcome r = Convert("'" + dump + "' '" + report + "'",
                            std::string("LD_PRELOAD='") + CLOSE_FAILS_SHIM +
                                "' ASAN_OPTIONS=verify_asan_link_order=0 CLIMBOTRIX_FAIL_CLOSE=/late.txt ");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("late.txt: I/O error 5"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(report), golden);
}

TEST_F(Converter, ExitCodes) {
  struct Case {
    const char* name;
    std::string args;
    int exitCode;
    const char* errContains;
  };
  const Case cases[] = {
      {"help", "--help", 0, ""},
      {"version", "--version", 0, ""},
      {"no arguments", "", 2, "usage:"},
      {"three arguments", "a b c", 2, "usage:"},
      {"unknown option", "--frobnicate '" + dump + "'", 2, "usage:"},
      {"unknown format", "--format=pdf '" + dump + "'", 2, "unknown format pdf"},
      {"missing dump", "'" + (dir / "missing.bin").string() + "'", 1, "missing.bin: File not found"},
      {"full disk", "'" + dump + "' /dev/full", 1, "/dev/full: Disk full"},
      {"missing folder", "'" + dump + "' '" + (dir / "none" / "r.txt").string() + "'", 1,
       "r.txt: Invalid filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = Convert(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
    if (c.exitCode == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
  }
  EXPECT_NE(Convert("--version").out.find("climbotrix-report "), std::string::npos);
  EXPECT_NE(Convert("--help").out.find("usage:"), std::string::npos);
}
