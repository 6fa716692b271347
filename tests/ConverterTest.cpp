// climbotrix-report as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "FlightImages.h"
#include "archive/Archive.h"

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

  // What the folder holds besides the converter's own output.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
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
  const std::pair<const char*, const char*> formats[] = {{"--format=text", "flights.txt"},
                                                         {"--format=csv", "flights.csv"},
                                                         {"--format=flights", "flights-table.csv"},
                                                         {"--format=html", "flights.html"}};
  for (const auto& [option, golden] : formats) {
    SCOPED_TRACE(option);
    const std::string out = (dir / "out.file").string();
    const Outcome r = Convert(std::string(option) + " '" + dump + "' '" + out + "'");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadText(out), ReadText(data / golden));
    EXPECT_EQ(Convert(std::string(option) + " '" + dump + "'").out, ReadText(data / golden));
  }
}

// Converted as they are; a size that no recorder's memory has is said.
TEST_F(Converter, DumpsOfAnyLength) {
  for (std::size_t length : {0u, 1u, 11u, 12u, 4095u, 4096u, 8191u}) {
    SCOPED_TRACE(length);
    std::ofstream(dir / "d.bin", std::ios::binary) << std::string(length, '\xFF');
    const Outcome r = Convert("'" + (dir / "d.bin").string() + "'");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    if (length == 4095 || length == 8191) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err, "climbotrix-report: warning: " + (dir / "d.bin").string() + ": " +
                           std::to_string(length) +
                           " bytes is no recorder's memory (4096 * 2^k - 1 bytes); converted as it is\n");
    }
  }
}

namespace {

// A dump of k = 5 (131071 bytes) with one long flight in it.
std::string LargeDump() {
  std::string dump = {'\xFE', '\xFF', 0, 0, 0, 0, '\x10', '\x40', '\x2C', '\x01', 2, 0};
  for (int i = 0; dump.size() < 120000; ++i) {
    const int stored = 10000 + (i * 37) % 3000;
    dump += static_cast<char>(stored & 0xFF);
    dump += static_cast<char>(stored >> 8);
  }
  dump.resize(131071, '\xFF');
  return dump;
}

}  // namespace

// Through a pipe (a FIFO of the same name, so that the page is headed
// alike): the same bytes as from the file, past the first 64 KiB.
TEST_F(Converter, APipedDumpGivesWhatTheFileGives) {
  const std::string file = (dir / "big.bin").string();
  std::ofstream(file, std::ios::binary) << LargeDump();
  ASSERT_GT(fs::file_size(file), 65536u);
  fs::create_directory(dir / "pipe");
  const std::string fifo = (dir / "pipe" / "big.bin").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* format : {"text", "html", "csv", "flights"}) {
    SCOPED_TRACE(format);
    const std::string option = std::string("--format=") + format + " ";
    const Outcome fromFile = Convert(option + "'" + file + "'");
    ASSERT_EQ(fromFile.exitCode, 0);
    const Outcome fromPipe = Convert(option + "'" + fifo + "'", "cat '" + file + "' >'" + fifo + "' & ");
    EXPECT_EQ(fromPipe.exitCode, 0);
    // Not EXPECT_EQ: a diff of outputs this long would take minutes.
    EXPECT_EQ(fromPipe.out.size(), fromFile.out.size());
    EXPECT_TRUE(fromPipe.out == fromFile.out);
  }
}

// The output never takes the dump's place, under any of its names.
TEST_F(Converter, TheDumpItselfIsRefusedAsTheOutput) {
  const std::string dumpCopy = (dir / "s.bin").string();
  fs::copy_file(dump, dumpCopy);
  fs::create_symlink("s.bin", dir / "link.txt");
  fs::create_hard_link(dumpCopy, dir / "hard.txt");
  const std::string original = ReadText(dumpCopy);
  for (const std::string& out :
       {dumpCopy, (dir / "link.txt").string(), (dir / "hard.txt").string(), (dir / "." / "s.bin").string()}) {
    SCOPED_TRACE(out);
    const Outcome r = Convert("'" + dumpCopy + "' '" + out + "'");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is the dump " + dumpCopy + " itself"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(dumpCopy), original);
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  }
  // Standard output appended to the dump.
  const Outcome r = Convert("'" + dumpCopy + "' >>'" + dumpCopy + "'; #");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadText(dumpCopy), original);
}

// A dump that another program cuts short while it is converted: never a
// signal, whenever the cut comes; a cut seen is a failure.
TEST_F(Converter, ADumpCutShortWhileReadEndsWithoutASignal) {
  const std::string large = LargeDump();
  const std::string path = (dir / "cut.bin").string();
  for (const char* delay : {"0", "0.002", "0.01", "0.03"}) {
    SCOPED_TRACE(delay);
    {
      std::ofstream f(path, std::ios::binary);
      for (int i = 0; i < 128; ++i) f << large;  // 16 MiB
    }
    const std::string command = "(sleep " + std::string(delay) + "; truncate -s 1000 '" + path + "') & '" +
                                CLIMBOTRIX_REPORT + "' --format=html '" + path + "' >/dev/null 2>'" +
                                (dir / "err").string() + "'; status=$?; wait; exit $status";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string said = ReadText(dir / "err");
    if (WEXITSTATUS(status) != 0) {
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_NE(said.find("cut short while it was read"), std::string::npos) << said;
    }
  }
}

#ifndef CLIMBOTRIX_SANITIZED
// Endless input: refused at the largest memory's size, or earlier where
// memory runs out; a message and exit 1 either way, never an abort.
// (The sanitizers' own memory map does not run under a memory limit.)
TEST_F(Converter, EndlessInputIsRefused) {
  Outcome r = Convert("/dev/zero", "ulimit -v 800000; ");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "climbotrix-report: /dev/zero: Not enough memory\n");
  r = Convert("/dev/zero");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(
      r.err,
      "climbotrix-report: /dev/zero: longer than 2147483647 bytes, more than any recorder's memory holds\n");
  EXPECT_EQ(r.out, "");
}
#endif

// A write error that first shows at close: exit 1, and no file is changed
// or left behind.
TEST_F(Converter, FailureAtCloseIsAFailure) {
  const fs::path report = dir / "late.txt";
  for (const char* before : {"", "older report"}) {
    SCOPED_TRACE(before);
    if (*before != '\0') std::ofstream(report, std::ios::binary) << before;
    // The sanitizers want to come first; the shim only wraps close.
    const Outcome r = Convert("'" + dump + "' '" + report.string() + "'",
                              std::string("LD_PRELOAD='") + CLOSE_FAILS_SHIM +
                                  "' ASAN_OPTIONS=verify_asan_link_order=0 CLIMBOTRIX_FAIL_CLOSE=late.txt ");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("late.txt: I/O error 5"), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(report), *before != '\0');
    if (*before != '\0') {
      EXPECT_EQ(ReadText(report), before);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"err", "out", *before != '\0' ? "late.txt" : "out"}));
  }
}

// A chart that gives every reading as many metres: the calibrated figures
// are the raw ones in metres, after the table's own; the page gives the
// chart's age on the day it is made.
TEST_F(Converter, ACalibrationChartAddsTheFiguresInMetres) {
  std::ofstream(dir / "chart.csv") << "date;2026-01-01\n-1000;-1000,0\n1000;1000\n";
  const std::string chart = " --calibration '" + (dir / "chart.csv").string() + "' ";
  const Outcome table = Convert("--format=flights" + chart + "'" + dump + "'");
  EXPECT_EQ(table.exitCode, 0);
  const std::string raw = ReadText(data / "flights-table.csv");
  const std::string added[] = {",cal_lowest_m,cal_highest_m,cal_gain_m,cal_gain_from,cal_gain_to,cal_note",
                               ",-145.0,651.0,652.0,0:00:00,0:00:16,", ",-820.0,303.0,303.0,0:00:00,0:00:05,",
                               ",,,,,,"};
  std::string expected;
  std::size_t line = 0;
  for (std::size_t at = 0; at < raw.size(); at = raw.find("\r\n", at) + 2)
    expected += raw.substr(at, raw.find("\r\n", at) - at) + added[line++] + "\r\n";
  EXPECT_EQ(line, std::size(added));
  EXPECT_EQ(table.out, expected);

  const auto age = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::chrono::sys_days today{std::chrono::year{local.tm_year + 1900} /
                                      static_cast<unsigned>(local.tm_mon + 1) /
                                      static_cast<unsigned>(local.tm_mday)};
    return ": " + std::to_string((today - std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}).count());
  };
  const std::string before = age();
  const Outcome page = Convert("--format=html" + chart + "'" + dump + "'");
  EXPECT_EQ(page.exitCode, 0);
  EXPECT_NE(page.out.find("Datum kalibrace: 2026-01-01, stáří ke dni "), std::string::npos);
  EXPECT_TRUE(page.out.find(before + " d") != std::string::npos ||
              page.out.find(age() + " d") != std::string::npos);
  EXPECT_NE(page.out.find("<td>-145.0</td><td>651.0</td><td>652.0</td><td>0:00:00–0:00:16</td></tr>"),
            std::string::npos);
}

TEST_F(Converter, ExitCodes) {
  std::ofstream(dir / "chart.csv") << "0,0\n1000,1000\n";
  std::ofstream(dir / "unordered.csv") << "0,0\n100,10\n50,20\n";
  std::ofstream(dir / "future.csv") << "date,2099-07-01\n0,0\n1000,1000\n";
  // A pipe that no program writes: opened for reading, it would wait for one.
  ASSERT_EQ(::mkfifo((dir / "fifo.csv").c_str(), 0600), 0);
  const std::string chart = "--calibration '" + (dir / "chart.csv").string() + "' ";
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
      {"chart out of order",
       "--format=flights --calibration '" + (dir / "unordered.csv").string() + "' '" + dump + "'", 2,
       "unordered.csv: line 3: reading 50 does not follow 100"},
      {"missing chart", "--format=html --calibration '" + (dir / "none.csv").string() + "' '" + dump + "'", 2,
       "none.csv: File not found"},
      {"chart not named", "--format=html '" + dump + "' --calibration", 2,
       "--calibration wants a chart file"},
      {"chart for the text report", chart + "'" + dump + "'", 2,
       "--calibration goes with --format=html or --format=flights"},
      {"chart for the samples", "--format=csv " + chart + "'" + dump + "'", 2, "goes with --format=html"},
      {"chart dated in the future",
       "--format=html --calibration '" + (dir / "future.csv").string() + "' '" + dump + "'", 2,
       "future.csv: line 1: 2099-07-01: datum kalibrace je v budoucnosti"},
      {"chart that is a pipe",
       "--format=html --calibration '" + (dir / "fifo.csv").string() + "' '" + dump + "'", 2,
       "fifo.csv: a pipe, not a file"},
      {"chart that is a folder", "--format=html --calibration '" + dir.string() + "' '" + dump + "'", 2,
       ": a folder, not a file"},
      {"chart that is a device", "--format=flights --calibration /dev/zero '" + dump + "'", 2,
       "/dev/zero: a device, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Time-limited: a chart that is waited on ends as 124, not as refused.
    const Outcome r = Convert(c.args, "timeout 60 ");
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
    if (c.exitCode == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
  }
  EXPECT_NE(Convert("--version").out.find("climbotrix-report "), std::string::npos);
  EXPECT_NE(Convert("--help").out.find("usage:"), std::string::npos);
}

// The page is headed by the dump's name as it is: whole, a backslash being
// part of a name here, and a right-to-left override shown, not obeyed, in
// the heading, the title and the converter's own lines.
TEST_F(Converter, ThePageIsHeadedByTheDumpsNameAsItIs) {
  // The name, as the page shows it, as the console's line shows it, and as
  // the console download's page shows the dump it writes under that name.
  struct Case {
    std::string name, shown, console, downloaded;
  };
  const Case cases[] = {
      {"let-2026-07-14\u202Enib.exe", "let-2026-07-14\u2039U+202E\u203Anib.exe",
       "let-2026-07-14\u2039U+202E\u203Anib.exe", "let-2026-07-14\u2039U+202E\u203Anib.bin"},
      {"lety\\<script>.bin", "lety\\&lt;script&gt;.bin", "lety\\<script>.bin", "lety\\&lt;script&gt;.bin"},
      {"lety\u180B.bin", "lety\u2039U+180B\u203A.bin", "lety\u2039U+180B\u203A.bin",
       "lety\u2039U+180B\u203A.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    fs::copy_file(dump, dir / c.name);
    const Outcome r = Convert("--format=html '" + (dir / c.name).string() + "'");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("<title>Lety – " + c.shown + "</title>"), std::string::npos);
    EXPECT_NE(r.out.find("<h1>" + c.shown + "</h1>"), std::string::npos);
    EXPECT_EQ(r.out.find("\u202E"), std::string::npos);
    // climbotrix-download --html: headed by the dump it writes.
    const std::string page = (dir / "page.html").string();
    const std::string command = "'" + std::string(CLIMBOTRIX_DOWNLOAD) + "' --demo --quiet -o '" +
                                (dir / ("d-" + c.name)).string() + "' --html '" + page + "' 2>'" +
                                (dir / "err").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string html = ReadText(page);
    EXPECT_NE(html.find("<h1>d-" + c.downloaded + "</h1>"), std::string::npos);
    EXPECT_NE(html.find("<title>Lety – d-" + c.downloaded + "</title>"), std::string::npos);
    EXPECT_NE(ReadText(dir / "err").find("Wrote " + (dir / ("d-" + c.console)).string() + "\n"),
              std::string::npos);
    fs::remove(page);
  }
  const Outcome missing = Convert("'" + (dir / "x\u202Enib.exe").string() + "'");
  EXPECT_NE(missing.err.find("x\u2039U+202E\u203Anib.exe: File not found"), std::string::npos) << missing.err;
}

// The archive of three days' downloads, each holding the earlier flights
// again: listed newest first, its flights each once, a kept file changed
// since refused.
TEST_F(Converter, TheArchiveListsEveryDownloadAndGivesEachFlightOnce) {
  const std::string folder = (dir / "data" / "climbotrix-reader").string();
  const std::time_t day = 86400, first = 1784030400;
  const std::vector<std::string> kept = {
      Archive::Keep(folder, FlightImages::MemoryWith({100, 400}),
                    {.time = first, .received = 4095, .whole = true})
          .path,
      Archive::Keep(folder, FlightImages::MemoryWith({100, 200}), {.time = first + day, .received = 1000})
          .path,
      Archive::Keep(folder, FlightImages::MemoryWith({100, 200, 300}),
                    {.time = first + 2 * day, .received = 4095, .whole = true, .simulated = true})
          .path};
  const std::string environment = "XDG_DATA_HOME='" + (dir / "data").string() + "' ";
  Outcome r = Convert("--archive", environment);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
    lines.push_back(r.out.substr(at, r.out.find('\n', at) - at));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const std::string states[] = {"whole, simulated recorder  3 flights",
                                "stopped part-way, 1000 bytes came  2 flights", "whole  2 flights"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(lines[i].ends_with("  " + kept[2 - i])) << lines[i];
    EXPECT_NE(lines[i].find(" 4095 bytes  " + states[i] + "  "), std::string::npos) << lines[i];
  }

  // flight,time_s,value after the download's name: the newest's three
  // flights, then the one of the oldest not seen since.
  r = Convert("--archive --format=csv", environment);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string newest = fs::path(kept[2]).filename().string(),
                    oldest = fs::path(kept[0]).filename().string();
  std::string expected = "download,flight,time_s,value\r\n";
  for (const auto& [name, flight, last] :
       {std::tuple{newest, 1, 100}, {newest, 2, 200}, {newest, 3, 300}, {oldest, 2, 400}})
    expected += name + "," + std::to_string(flight) + ",0,100\r\n" + name + "," + std::to_string(flight) +
                ",1,200\r\n" + name + "," + std::to_string(flight) + ",2," + std::to_string(last) + "\r\n";
  EXPECT_EQ(r.out, expected);

  std::ofstream(dir / "chart.csv") << "reading,altitude_m\n0,0\n1000,1000\n";
  const std::string page = (dir / "archive.html").string();
  r = Convert("--archive --format=html --calibration '" + (dir / "chart.csv").string() + "' '" + page + "'",
              environment);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(ReadText(page).find("<h1>Archiv stažení</h1>\n<p>Stažení: 3. Počet letů: 4.</p>"),
            std::string::npos);
  EXPECT_NE(ReadText(page).find("Kalibrační list"), std::string::npos);

  EXPECT_EQ(Convert("--archive --calibration '" + (dir / "chart.csv").string() + "'", environment).exitCode,
            2);
  EXPECT_EQ(Convert("--archive a b", environment).exitCode, 2);

  // An output that would write a kept file, or into the archive's folder,
  // is refused before anything is written, whatever it is asked to write.
  const std::string before = ReadText(kept[0]);
  fs::create_symlink(kept[0], dir / "link.html");
  fs::create_hard_link(kept[0], dir / "hard.html");
  const std::string intoFolder = (fs::path(folder) / "lety.html").string();
  for (const std::string& output :
       {kept[0], (dir / "link.html").string(), (dir / "hard.html").string(), intoFolder})
    for (const std::string& asked :
         {"--archive --format=html '" + output + "'", "'" + kept[2] + "' '" + output + "'"}) {
      r = Convert(asked, environment);
      EXPECT_EQ(r.exitCode, 1) << asked;
      EXPECT_NE(r.err.find("is in the archive of downloads " + folder + "; write the output elsewhere"),
                std::string::npos)
          << asked << ": " << r.err;
      EXPECT_EQ(ReadText(kept[0]), before) << asked;
      EXPECT_FALSE(fs::exists(intoFolder)) << asked;
    }

  // One changed at the same size among the three: said, listed as changed,
  // and left out of the flights, which hold the other two's.
  std::fstream(kept[1], std::ios::in | std::ios::out | std::ios::binary).put('\x01');
  r = Convert("--archive", environment);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  changed since it was kept  2 flights  "), std::string::npos) << r.out;
  r = Convert("--archive --format=flights '" + (dir / "table.csv").string() + "'", environment);
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("warning: the archive: " + kept[1] +
                       ": changed since it was kept; its flights are left out"),
            std::string::npos)
      << r.err;
  const std::string table = ReadText(dir / "table.csv");
  std::vector<std::string> downloads;
  for (std::size_t at = table.find("\r\n") + 2; at < table.size(); at = table.find("\r\n", at) + 2)
    downloads.push_back(table.substr(at, table.find(',', at) - at));
  EXPECT_EQ(downloads, (std::vector<std::string>{newest, newest, newest, oldest})) << table;
}

// Standard output that is a kept file, appended to (">>KEPT") or opened
// without being emptied ("1<>KEPT"), and a link to a free name in the
// archive's folder: refused, nothing written there.
TEST_F(Converter, NoOutputWritesIntoTheArchive) {
  const std::string folder = (dir / "data" / "climbotrix-reader").string();
  const std::string kept = Archive::Keep(folder, FlightImages::MemoryWith({100}),
                                         {.time = 1784030400, .received = 4095, .whole = true})
                               .path;
  const std::string before = ReadText(kept);
  const std::string environment = "XDG_DATA_HOME='" + (dir / "data").string() + "' ";
  const std::string refused = " is in the archive of downloads " + folder + "; write the output elsewhere\n";
  for (const char* redirect : {">>", "1<>"})
    for (const std::string& asked :
         {std::string("--archive --format=text"), "'" + dump + "' -", std::string("--archive")}) {
      SCOPED_TRACE(redirect + (" " + asked));
      const std::string command = environment + "'" + CLIMBOTRIX_REPORT + "' " + asked + " " + redirect +
                                  "'" + kept + "' 2>'" + (dir / "err").string() + "'";
      const int status = std::system(command.c_str());
      EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
      EXPECT_EQ(ReadText(dir / "err"), "climbotrix-report: standard output" + refused);
      EXPECT_EQ(ReadText(kept), before);
    }
  const std::string free = (fs::path(folder) / "2030-01-01_00-00-00.bin").string();
  fs::create_symlink(free, dir / "report.txt");
  for (const std::string& asked : {std::string("--archive --format=text"), "'" + dump + "'"}) {
    SCOPED_TRACE(asked);
    const Outcome r = Convert(asked + " '" + (dir / "report.txt").string() + "'", environment);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "climbotrix-report: " + (dir / "report.txt").string() + refused);
    EXPECT_FALSE(fs::exists(free));
  }
}
