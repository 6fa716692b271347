// climbotrix-download, run in-process against the simulated recorder and
// against a pseudo-terminal recorder through the kernel backend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string_view>
#include <thread>

#include "OtherProgram.h"
#include "TestSupport.h"
#include "app/Commands.h"
#include "archive/Archive.h"
#include "console/ConsoleWindow.h"
#include "console/Download.h"
#include "device/KernelSerialDriver.h"
#include "flightlog/FlightReport.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "sim/FakeSysfs.h"
#include "sim/FlightMemory.h"
#include "sim/PtyRecorder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a stream got, read back.
std::string Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  return text;
}

class ConsoleDownload : public TestSupport::LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    dir = fs::temp_directory_path() / ("climbotrix-console-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    env.out = out = std::tmpfile();
    env.err = err = std::tmpfile();
    env.demo = &driver;
    env.folder = dir.string();
    env.now = 1784030400;  // 2026-07-14, about noon
    archive = dir.string() + "-archive";
    env.archive = archive.string();
  }
  void TearDown() override {
    std::fclose(out);
    std::fclose(err);
    fs::remove_all(dir);
    fs::remove_all(archive);
    LinkTest::TearDown();
  }
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "climbotrix-download");
    return Console::Run(args, env);
  }
  std::string Path(const char* name) const { return (dir / name).string(); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }
  std::string Expected(const std::vector<std::uint8_t>& image) {
    FlightLog::WriteFlightReport(image, Path("expected"));
    const std::string text = ReadText(dir / "expected");
    fs::remove(dir / "expected");
    return text;
  }

  fs::path dir, archive;
  Console::Environment env;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

}  // namespace

TEST_F(ConsoleDownload, WholeDownloadToDumpReportAndPage) {
  auto recorder = TestSupport::RecorderWith(2, Sim::DemoMemory(2));
  driver.Attach(Sim::RecorderDevice(recorder, 0x20));
  EXPECT_EQ(Run({"--demo", "-o", Path("lety.bin"), "-r", Path("lety.txt"), "--html", Path("lety.html")}), 0);
  const std::vector<std::uint8_t> image(recorder.memory.begin(), recorder.memory.end() - 1);
  EXPECT_EQ(ReadText(dir / "lety.bin"), std::string(image.begin(), image.end()));
  EXPECT_EQ(ReadText(dir / "lety.txt"), Expected(image));
  EXPECT_NE(ReadText(dir / "lety.html").find("<h1>lety.bin</h1>"), std::string::npos);
  EXPECT_EQ(driver.OpenHandles(), 0u);

  // Nothing overwritten without --force; with it, the same bytes again.
  EXPECT_EQ(Run({"--demo", "-o", Path("lety.bin")}), 1);
  EXPECT_NE(Contents(err).find("lety.bin exists; --force overwrites it"), std::string::npos);
  EXPECT_EQ(Run({"--demo", "--force", "-o", Path("lety.bin")}), 0);
  EXPECT_EQ(ReadText(dir / "lety.bin"), std::string(image.begin(), image.end()));
}

// Every download kept in the archive once, as the dump has it; a keep that
// fails is said even with --quiet and costs no output.
TEST_F(ConsoleDownload, EachDownloadIsKeptOnceBesideItsOutputs) {
  const auto kept = [this] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(archive, ec))
      if (entry.path().extension() == ".bin") found.push_back(entry.path());
    return found;
  };
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(2, Sim::DemoMemory(2)), 0x20));
  EXPECT_EQ(Run({"--demo", "-o", Path("lety.bin")}), 0);
  std::string said = Contents(err);
  ASSERT_EQ(kept().size(), 1u) << said;
  EXPECT_EQ(ReadText(kept()[0]), ReadText(dir / "lety.bin"));
  EXPECT_NE(said.find("Kept " + kept()[0].string() + "\n"), std::string::npos) << said;
  EXPECT_LT(said.find("Kept "), said.find("Wrote "));
  EXPECT_EQ(Run({"--demo", "--force", "-o", Path("lety.bin")}), 0);
  EXPECT_EQ(kept().size(), 1u);
  EXPECT_NE(Contents(err).find("Kept " + kept()[0].string() + " (kept before)\n"), std::string::npos);

  // A kept download is no output, even with --force, under its name or a link's.
  const std::string keptBytes = ReadText(kept()[0]);
  fs::create_symlink(kept()[0], dir / "link.bin");
  for (const std::string& target : {kept()[0].string(), Path("link.bin")}) {
    SCOPED_TRACE(target);
    driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, Sim::DemoMemory(3)), 0x20));
    EXPECT_EQ(Run({"--demo", "--force", "-o", Path("other.bin"), "-r", target}), 1);
    EXPECT_NE(Contents(err).find("is in the archive of downloads " + archive.string() +
                                 "; write the output elsewhere\n"),
              std::string::npos)
        << Contents(err);
    EXPECT_EQ(ReadText(kept()[0]), keptBytes);
    EXPECT_FALSE(fs::exists(dir / "other.bin"));
  }
  fs::remove(dir / "link.bin");

  Restart();  // an archive of none
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(2, Sim::DemoMemory(2)), 0x20));
  EXPECT_EQ(Run({"--demo", "--no-archive", "-o", Path("lety.bin")}), 0);
  EXPECT_TRUE(kept().empty());
  EXPECT_EQ(Contents(err).find("Kept"), std::string::npos);

  Restart();
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, Sim::DemoMemory(3)), 0x20));
  std::ofstream(Path("file")) << "a file where the archive's folder should be";
  env.archive = Path("file") + "/climbotrix-reader";
  EXPECT_EQ(Run({"--demo", "--quiet", "-o", Path("lety.bin"), "-r", Path("lety.txt")}), 0);
  said = Contents(err);
  EXPECT_NE(said.find("Warning: this download was not kept in the archive " + env.archive + ": " +
                      Path("file") + ": a file, not a folder\n"),
            std::string::npos)
      << said;
  const auto memory = Sim::DemoMemory(3);
  EXPECT_EQ(ReadText(dir / "lety.bin"), std::string(memory.begin(), memory.end() - 1));
  EXPECT_TRUE(fs::exists(dir / "lety.txt"));

  Restart();  // no HOME, no XDG_DATA_HOME: no folder named
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, Sim::DemoMemory(3)), 0x20));
  env.archive.clear();
  EXPECT_EQ(Run({"--demo", "--quiet", "-o", Path("lety.bin")}), 0);
  said = Contents(err);
  EXPECT_NE(said.find("Warning: this download was not kept in the archive: no folder named for it"),
            std::string::npos)
      << said;
  EXPECT_EQ(ReadText(dir / "lety.bin"), std::string(memory.begin(), memory.end() - 1));
}

// After the download a line per flight: number, duration, largest gain;
// --quiet leaves them out with the progress.
TEST_F(ConsoleDownload, ALinePerFlightUnlessQuiet) {
  const std::vector<std::uint8_t> flight = {0xFE, 0xFF, 0,    0,    0,    0,    0x10, 0x40, 0x2C, 0x01,
                                            0x02, 0x00, 0x10, 0x27, 0x74, 0x27, 0x42, 0x27, 0xFF, 0xFF};
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    Restart();
    driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(0, flight), 0x20));
    std::vector<std::string> args = {"--demo", "-o", Path("lety.bin")};
    if (quiet) args.push_back("--quiet");
    EXPECT_EQ(Run(args), 0);
    const std::string said = Contents(err);
    EXPECT_EQ(said.find(" %  ") != std::string::npos, !quiet) << said;
    const std::string line = "Flight 1: 0:00:03, largest gain 100 (0:00:00 to 0:00:01)\n";
    EXPECT_EQ(said.find(line) != std::string::npos, !quiet) << said;
    EXPECT_NE(said.find("Wrote "), std::string::npos);
  }
}

TEST_F(ConsoleDownload, TodaysNamesWhenNoOutputIsGiven) {
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(0, Sim::DemoMemory(0)), 0x20));
  EXPECT_EQ(Run({"--demo"}), 0);
  const std::string day = MainUnit::ProposedFileName(env.now);
  EXPECT_TRUE(fs::exists(dir / day));
  EXPECT_EQ(fs::file_size(dir / MainUnit::ReplaceExtension(day, ".bin")), 4095u);
}

TEST_F(ConsoleDownload, OutcomesAndTheirExitStatus) {
  struct Case {
    const char* name;
    std::optional<Sim::Recorder> recorder;
    std::vector<std::string> args;
    int status;
    std::string err;
    // What the folder holds afterwards, links made before included.
    std::set<std::string> files;
    std::vector<std::pair<const char*, const char*>> links = {};
  };
  Sim::Recorder silent;
  silent.silent = true;
  Sim::Recorder sizeless = TestSupport::RecorderWith(0);
  sizeless.acknowledgeOnly = true;
  const auto memory = TestSupport::CountingMemory(4096);
  Sim::Recorder early = TestSupport::RecorderWith(0, memory);
  early.stopAfter = 1000;
  Sim::Recorder unplugged = TestSupport::RecorderWith(0, memory);
  unplugged.goneAfter = 2000;
  // Charts beside the folder, which each case finds empty.
  const fs::path charts = dir.string() + "-charts";
  fs::create_directories(charts);
  std::ofstream(charts / "unordered.csv") << "date,2026-01-01\n0,0\n100,10\n50,20\n";
  const std::string unordered = (charts / "unordered.csv").string();
  // Dated the day after the download's, which the clock has passed since:
  // a page made that day would give the chart an age below nothing.
  std::ofstream(charts / "ahead.csv") << "date,2026-07-15\n0,0\n100,10\n";
  const std::string ahead = (charts / "ahead.csv").string();
  const Case cases[] = {
      {"whole", TestSupport::RecorderWith(0, memory), {"--demo", "-o", "DIR/w.bin"}, 0, "Wrote ", {"w.bin"}},
      {"not found",
       std::nullopt,
       {"--demo"},
       1,
       "Error: Chyba - Climbotrix reader nenalezen Zkuste opojit a připojit zařízení\n",
       {}},
      {"not answering",
       silent,
       {"--demo"},
       1,
       "Warning: Climbotrix neodpovídá Doporučuji vypnout a zapnout Nebo je vybitá baterka\n",
       {}},
      {"no size after the acknowledge", sizeless, {"--demo"}, 1, "Warning: Climbotrix neodpovídá", {}},
      {"stopped early",
       early,
       {"--demo", "-o", "DIR/early.bin"},
       3,
       "1000 of 4095 bytes came",
       {"early.bin"}},
      {"unplugged part-way",
       unplugged,
       {"--demo", "-o", "DIR/gone.bin", "-r", "DIR/gone.txt"},
       3,
       "Error: FT_Read - General IO error...",
       {"gone.bin", "gone.txt"}},
      {"unknown option", std::nullopt, {"--fast"}, 2, "usage:", {}},
      {"option without its file", std::nullopt, {"-o"}, 2, "usage:", {}},
      {"one name twice",
       TestSupport::RecorderWith(0),
       {"--demo", "-o", "DIR/same.x", "-r", "DIR/same.x"},
       2,
       "are one file",
       {}},
      {"one file through a link",
       TestSupport::RecorderWith(0),
       {"--demo", "-o", "DIR/link.bin", "--html", "DIR/./real.bin"},
       2,
       "are one file",
       {"link.bin"},
       {{"link.bin", "real.bin"}}},
      {"standard output twice",
       TestSupport::RecorderWith(0),
       {"--demo", "-o", "-", "-r", "-"},
       2,
       "standard output and standard output are one file",
       {}},
      {"missing folder",
       TestSupport::RecorderWith(0),
       {"--demo", "-r", "DIR/no/x.txt"},
       1,
       "no/x.txt: Invalid filename",
       {}},
      {"a dangling link is a name taken",
       TestSupport::RecorderWith(0),
       {"--demo", "-o", "DIR/dangling.bin"},
       1,
       "dangling.bin exists; --force overwrites it",
       {"dangling.bin"},
       {{"dangling.bin", "nowhere.bin"}}},
      {"a chart out of order",
       TestSupport::RecorderWith(0),
       {"--demo", "--calibration", unordered},
       2,
       "unordered.csv: line 4: reading 50 does not follow 100",
       {}},
      {"a chart dated after the download's day",
       TestSupport::RecorderWith(0),
       {"--demo", "--calibration", ahead},
       2,
       "ahead.csv: line 1: 2026-07-15: datum kalibrace je v budoucnosti (dnes je 2026-07-14)",
       {}},
      {"a missing chart",
       TestSupport::RecorderWith(0),
       {"--demo", "--calibration", (charts / "none.csv").string()},
       2,
       "none.csv: File not found",
       {}},
      {"a chart not named", TestSupport::RecorderWith(0), {"--demo", "--calibration"}, 2, "usage:", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (c.recorder) driver.Attach(Sim::RecorderDevice(*c.recorder, 0x20));
    for (const auto& [link, target] : c.links) fs::create_symlink(target, dir / link);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a.rfind("DIR/", 0) == 0) a = (dir / a.substr(4)).string();
    EXPECT_EQ(Run(args), c.status);
    const std::string said = Contents(err);
    EXPECT_NE(said.find(c.err), std::string::npos) << said;
    EXPECT_EQ(Names(), c.files);
    // Wrong usage is refused before the recorder is looked for.
    if (c.status == 2) {
      EXPECT_EQ(driver.TotalCalls(), 0u);
    }
  }
  fs::remove_all(charts);
}

// With a chart, each flight's line gives its calibrated gain, and the page
// its figures in metres and the chart's age on the day of the download.
TEST_F(ConsoleDownload, AChartGivesTheGainInMetres) {
  // 0, 100 and 50 a second apart.
  const std::vector<std::uint8_t> flight = {0xFE, 0xFF, 0,    0,    0,    0,    0x10, 0x40, 0x2C, 0x01,
                                            0x02, 0x00, 0x10, 0x27, 0x74, 0x27, 0x42, 0x27, 0xFF, 0xFF};
  const fs::path charts = dir.string() + "-charts";
  fs::create_directories(charts);
  const struct {
    const char* chart;
    const char* line;
    const char* cells;
  } cases[] = {
      {"date,2026-07-01\n0,0\n50,100\n100,1000\n",
       "Flight 1: 0:00:03, largest gain 100 (0:00:00 to 0:00:01), calibrated gain 1000.0 m (0:00:00 to "
       "0:00:01)\n",
       "<td>0.0</td><td>1000.0</td><td>1000.0</td><td>0:00:00–0:00:01</td></tr>"},
      {"date,2026-07-01\n0,0\n60,600\n",
       "Flight 1: 0:00:03, largest gain 100 (0:00:00 to 0:00:01), calibrated gain – (samples outside the "
       "calibration)\n",
       "<td>–</td><td>–</td><td>–</td><td>–</td></tr>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chart);
    Restart();
    fs::create_directories(charts);
    std::ofstream(charts / "chart.csv") << c.chart;
    driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(0, flight), 0x20));
    EXPECT_EQ(Run({"--demo", "--calibration", (charts / "chart.csv").string(), "--html", Path("lety.html")}),
              0);
    const std::string said = Contents(err);
    EXPECT_NE(said.find(c.line), std::string::npos) << said;
    const std::string page = ReadText(dir / "lety.html");
    EXPECT_NE(page.find(c.cells), std::string::npos);
    EXPECT_NE(page.find("Datum kalibrace: 2026-07-01, stáří ke dni 2026-07-14: 13 dní."), std::string::npos);
  }
  fs::remove_all(charts);
}

// Started together with another download, or beaten to the name while the
// recorder was read: the file that took the name stays.
TEST_F(ConsoleDownload, AFileThatAppearsMeanwhileIsNotReplaced) {
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(2, Sim::DemoMemory(2)), 0x20));
  struct Rival final : TestSupport::ForwardingDriver {
    using ForwardingDriver::ForwardingDriver;
    std::string path;
    void Before(Sim::Call call) override {
      if (call == Sim::Call::Read && !fs::exists(path)) std::ofstream(path) << "the other download";
    }
  } rival(driver);
  rival.path = Path("lety.bin");
  env.demo = &rival;
  EXPECT_EQ(Run({"--demo", "-o", Path("lety.bin"), "-r", Path("lety.txt")}), 1);
  EXPECT_NE(Contents(err).find("lety.bin exists; --force overwrites it"), std::string::npos);
  EXPECT_EQ(ReadText(dir / "lety.bin"), "the other download");
  // The other output is written all the same.
  EXPECT_EQ(Names(), (std::set<std::string>{"lety.bin", "lety.txt"}));
}

namespace {

// Standard error that a signal reaches as the first file is reported
// written, as a user's Ctrl+C or a logout can at any moment.
int SignalAtWrote = 0;
std::FILE* SignallingErr() {
  cookie_io_functions_t io{};
  io.write = [](void*, const char* data, std::size_t n) -> ssize_t {
    if (std::string_view(data, n).find("Wrote ") != std::string_view::npos && SignalAtWrote != 0) {
      std::raise(SignalAtWrote);
      SignalAtWrote = 0;
    }
    return static_cast<ssize_t>(n);
  };
  std::FILE* f = fopencookie(nullptr, "w", io);
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

}  // namespace

TEST_F(ConsoleDownload, ASignalWhileTheFilesAreWrittenLeavesEachWholeOrNotThere) {
  const auto image = Sim::DemoMemory(1);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Restart();
    driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(1, image), 0x20));
    std::FILE* said = SignallingErr();
    env.err = said;
    SignalAtWrote = signal;
    EXPECT_EQ(Run({"--demo", "-o", Path("a.bin"), "-r", Path("a.txt"), "--html", Path("a.html")}),
              128 + signal);
    std::fclose(said);
    env.err = err;
    EXPECT_EQ(Names(), std::set<std::string>{"a.bin"});
    EXPECT_EQ(ReadText(dir / "a.bin"), std::string(image.begin(), image.end() - 1));
    EXPECT_EQ(driver.OpenHandles(), 0u);
  }
}

// `2>&1 | head -2`: the progress has nobody to read it, the download and
// the files go on.
TEST_F(ConsoleDownload, AClosedPipeForTheProgressStopsOnlyTheProgress) {
  const auto memory = Sim::DemoMemory(2);
  auto recorder = TestSupport::RecorderWith(2, memory);
  recorder.burst = 1000;
  driver.Attach(Sim::RecorderDevice(recorder, 0x20));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  std::FILE* closed = ::fdopen(ends[1], "w");
  std::setvbuf(closed, nullptr, _IONBF, 0);
  env.err = closed;
  EXPECT_EQ(Run({"--demo", "-o", Path("lety.bin")}), 0);
  env.err = err;
  std::fclose(closed);
  EXPECT_EQ(ReadText(dir / "lety.bin"), std::string(memory.begin(), memory.end() - 1));
}

TEST_F(ConsoleDownload, CtrlCEndsTheDownloadWritesNothingAndClosesTheDevice) {
  driver.SetPacing(true);
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, Sim::DemoMemory(3)), 0x20));
  std::thread user([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::raise(SIGINT);
  });
  EXPECT_EQ(Run({"--demo", "-o", Path("lety.bin"), "-r", Path("lety.txt")}), 130);
  user.join();
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(driver.OpenHandles(), 0u);
  EXPECT_EQ(driver.Count(Sim::Call::Close), 1u);
  EXPECT_NE(Contents(err).find("nothing written"), std::string::npos);
}

namespace {

// A recorder that a stop signal reaches part-way, after its first reads.
struct StoppedPartWay final : TestSupport::ForwardingDriver {
  using ForwardingDriver::ForwardingDriver;
  int signal = 0, reads = 0;
  void Before(Sim::Call call) override {
    if (call == Sim::Call::Read && ++reads == 4) std::raise(signal);
  }
};

std::vector<fs::path> KeptIn(const fs::path& archive, const char* extension = ".bin") {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(archive, ec))
    if (entry.path().extension() == extension) found.push_back(entry.path());
  return found;
}

}  // namespace

// A hang-up (a terminal closed, ssh dropped), a termination (a logoff) and
// Ctrl+C part-way: what came is kept, as the window keeps it, and said;
// no output is written.
TEST_F(ConsoleDownload, EveryStopPartWayKeepsWhatCame) {
  for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Restart();
    auto recorder = TestSupport::RecorderWith(3, Sim::DemoMemory(3));
    recorder.burst = 1000;
    driver.Attach(Sim::RecorderDevice(recorder, 0x20));
    StoppedPartWay stopping(driver);
    stopping.signal = signal;
    env.demo = &stopping;
    EXPECT_EQ(Run({"--demo", "-o", Path("lety.bin")}), 128 + signal);
    env.demo = &driver;
    const std::string said = Contents(err);
    ASSERT_EQ(KeptIn(archive).size(), 1u) << said;
    const fs::path kept = KeptIn(archive)[0];
    EXPECT_EQ(ReadText(kept),
              std::string(RecorderUnit::MemoryImage.begin(), RecorderUnit::MemoryImage.end()));
    const auto list = Archive::List(archive.string());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].whole);
    EXPECT_GT(list[0].received, 0u);
    EXPECT_NE(said.find("Kept " + kept.string() + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("nothing written"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

// Ctrl+C while the download is being kept: the keep is finished, the bytes
// with what is known of them, and said; then the program ends.
TEST_F(ConsoleDownload, CtrlCDuringTheKeepFinishesIt) {
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(2, Sim::DemoMemory(2)), 0x20));
  static long (*sync)(Platform::NativeFile);
  sync = Platform::SyncNativeFile;
  Platform::SyncNativeFile = [](Platform::NativeFile file) -> long {
    if (Platform::StopSignal() == 0) std::raise(SIGINT);
    return sync(file);
  };
  const int status = Run({"--demo", "-o", Path("lety.bin")});
  Platform::SyncNativeFile = sync;
  EXPECT_EQ(status, 130);
  const std::string said = Contents(err);
  ASSERT_EQ(KeptIn(archive).size(), 1u) << said;
  EXPECT_EQ(KeptIn(archive, ".info").size(), 1u) << said;
  EXPECT_NE(said.find("Kept " + KeptIn(archive)[0].string() + "\n"), std::string::npos) << said;
  EXPECT_TRUE(Archive::List(archive.string())[0].described);
  EXPECT_TRUE(fs::is_empty(dir));
}

// Standard output that is a kept file (">>KEPT", "1<>KEPT"), and a link to
// a free name in the archive's folder, made before the run or while the
// recorder is read (the name that download is then kept under): no output
// writes into the archive, even with --force.
TEST_F(ConsoleDownload, NoOutputWritesIntoTheArchive) {
  const std::size_t first =
      driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(2, Sim::DemoMemory(2)), 0x20));
  ASSERT_EQ(Run({"--demo", "-o", Path("first.bin")}), 0);
  ASSERT_EQ(KeptIn(archive).size(), 1u);
  driver.Unplug(first);
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, Sim::DemoMemory(3)), 0x20));
  const fs::path kept = KeptIn(archive)[0];
  const std::string keptBytes = ReadText(kept);
  const fs::path next = archive / (kept.stem().string() + "-2.bin");
  const auto said = [this] {
    const std::string text = Contents(err);
    std::fflush(err);
    if (::ftruncate(::fileno(err), 0) != 0) ADD_FAILURE();
    std::rewind(err);
    return text;
  };
  said();
  const std::string refused =
      " is in the archive of downloads " + archive.string() + "; write the output elsewhere\n";

  for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
    SCOPED_TRACE(flags);
    const std::uint64_t reads = driver.Count(Sim::Call::Read);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO), to = ::open(kept.c_str(), flags | O_CLOEXEC);
    ASSERT_GE(to, 0);
    ::dup2(to, STDOUT_FILENO);
    ::close(to);
    const int status = Run({"--demo", "--force", "-o", "-"});
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(status, 1);
    EXPECT_NE(said().find("Error: standard output" + refused), std::string::npos);
    EXPECT_EQ(driver.Count(Sim::Call::Read), reads);
    EXPECT_EQ(ReadText(kept), keptBytes);
    EXPECT_EQ(KeptIn(archive).size(), 1u);
  }

  fs::create_symlink(next, dir / "report.txt");
  const std::uint64_t reads = driver.Count(Sim::Call::Read);
  EXPECT_EQ(Run({"--demo", "--force", "-o", Path("second.bin"), "-r", Path("report.txt")}), 1);
  EXPECT_NE(said().find("Error: " + Path("report.txt") + refused), std::string::npos);
  EXPECT_EQ(driver.Count(Sim::Call::Read), reads);
  EXPECT_EQ(KeptIn(archive), std::vector<fs::path>{kept});
  EXPECT_FALSE(fs::exists(dir / "second.bin"));
  fs::remove(dir / "report.txt");

  // The link made while the recorder is read, to the name it is kept under.
  struct Linking final : TestSupport::ForwardingDriver {
    using ForwardingDriver::ForwardingDriver;
    fs::path link, to;
    void Before(Sim::Call call) override {
      std::error_code ec;
      if (call == Sim::Call::Read) fs::create_symlink(to, link, ec);
    }
  } linking(driver);
  linking.link = dir / "report.txt";
  linking.to = next;
  env.demo = &linking;
  EXPECT_EQ(Run({"--demo", "--force", "-o", Path("second.bin"), "-r", Path("report.txt")}), 1);
  env.demo = &driver;
  const std::string text = said();
  EXPECT_NE(text.find("Kept " + next.string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error: " + Path("report.txt") + refused), std::string::npos) << text;
  const auto memory = Sim::DemoMemory(3);
  EXPECT_EQ(ReadText(next), std::string(memory.begin(), memory.end() - 1));
  EXPECT_EQ(ReadText(dir / "second.bin"), ReadText(next));
  EXPECT_EQ(ReadText(kept), keptBytes);
}

TEST(ConsoleWindow, BoxesAreLinesAndProgressAFewPlainLinesOffATerminal) {
  std::FILE* err = std::tmpfile();
  Console::ConsoleWindow window(err, false);
  window.ShowMessage(Ui::BoxKind::Warning, "one\r\ntwo", Ui::BoxButton::Abort);
  window.ShowMessage(Ui::BoxKind::Error, "FT_Read - General IO error...", Ui::BoxButton::Ok);
  window.ShowFailure("Disk full");
  window.SetProgressPosition(0);
  window.SetProgressMax(4000);
  for (int p = 0; p <= 4000; p += 100) window.SetProgressPosition(p);
  window.SetProgressPosition(0);
  EXPECT_EQ(Contents(err),
            "Warning: one two\nError: FT_Read - General IO error...\nError: Disk full\n"
            "  0 %  0 of 4000 bytes\n 25 %  1000 of 4000 bytes\n 50 %  2000 of 4000 bytes\n"
            " 75 %  3000 of 4000 bytes\n100 %  4000 of 4000 bytes\n");
  EXPECT_EQ(window.Received(), 4000);
  std::fclose(err);
}

// The kernel backend over a fake sysfs: two FTDI ports, one the recorder.
class ConsoleSerial : public ConsoleDownload {
 protected:
  void Attach(Sim::Recorder recorder, const std::string& otherNode = "/dev/null") {
    pty.emplace(std::move(recorder), false);
    sys.Add({.tty = "ttyUSB0", .bus = 1, .devpath = "1", .product = "FT232R USB UART"}, otherNode);
    sys.Add({.tty = "ttyUSB1", .bus = 1, .devpath = "2", .product = "Climbotrix"}, pty->SlavePath());
    serial.emplace(sys.Sys(), sys.Dev());
    env.backends = {{"kernel port", &*serial, sys.Sys(), sys.Dev(), "/proc", {Rules().string()}}};
    // The kernel log as /dev/kmsg is: a stream whose writer never goes, so
    // a read at its end waits for more unless told not to.
    ASSERT_EQ(::mkfifo(KernelLog().c_str(), 0600), 0);
    kernelLog = ::open(KernelLog().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(kernelLog, 0);
  }
  void TearDown() override {
    if (kernelLog >= 0) ::close(kernelLog);
    ConsoleDownload::TearDown();
  }
  fs::path KernelLog() const { return fs::path(sys.Dev()) / "kmsg"; }
  void KernelSays(const std::string& records) {
    ASSERT_EQ(::write(kernelLog, records.data(), records.size()), static_cast<ssize_t>(records.size()));
  }
  // A listing, given 20 seconds: one that waits at the kernel log's end is
  // ended by closing the log (and the rest of the test finds none).
  template <typename Listing>
  auto Bounded(Listing listing) {
    auto done = std::async(std::launch::async, listing);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the listing did not return within 20 s";
      ::close(kernelLog);
      kernelLog = -1;
      fs::remove(KernelLog());
    }
    return done.get();
  }
  int List() {
    return Bounded([this] { return Run({"--list"}); });
  }
  // Where these tests' udev looks for rules: empty unless a test puts one there.
  fs::path Rules() const { return fs::path(sys.Dev()) / "rules.d"; }
  Sim::FakeSysfs sys;
  std::optional<Sim::PtyRecorder> pty;
  std::optional<Serial::KernelSerialDriver> serial;
  int kernelLog = -1;  // the kernel's end of the fake log
};

// The search takes one device: one mark, with two recorders attached, and
// with one seen both by the vendor library and as a kernel port.
TEST_F(ConsoleSerial, TheListingMarksOneDevice) {
  // Device lines marked "* N", not the legend under them.
  const auto marks = [](const std::string& listing) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1) {
      if (listing.compare(at, 2, "* ") == 0 && at + 2 < listing.size() && std::isdigit(listing[at + 2])) ++n;
      if (listing.find('\n', at) == std::string::npos) break;
    }
    return n;
  };
  Sim::SimulatedDriver two;
  two.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(0), 0x21));
  two.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(0), 0x22));
  std::string listing = TestSupport::Listing({{"vendor library", &two, "", "", ""}});
  EXPECT_EQ(marks(listing), 1u) << listing;
  EXPECT_NE(listing.find("* 0  \"Climbotrix\"  0x21"), std::string::npos) << listing;

  Attach(TestSupport::RecorderWith(0));
  Sim::SimulatedDriver vendor;
  vendor.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(0), 0x12));
  listing = Bounded([&] {
    return TestSupport::Listing({{"vendor library", &vendor, "", "", ""}, env.backends[0]});
  });
  EXPECT_EQ(marks(listing), 1u) << listing;
  EXPECT_NE(listing.find("* 0  \"Climbotrix\"  0x12  vendor library"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  2  \"Climbotrix\"  0x12  kernel port /dev/ttyUSB1"), std::string::npos)
      << listing;
}

TEST_F(ConsoleSerial, WholeDownloadThroughTheKernelPort) {
  const auto memory = TestSupport::CountingMemory(8192);
  Attach(TestSupport::RecorderWith(1, memory));
  EXPECT_EQ(Run({"-o", Path("lety.bin")}), 0) << Contents(err);
  EXPECT_EQ(ReadText(dir / "lety.bin"), std::string(memory.begin(), memory.end() - 1));
}

TEST_F(ConsoleSerial, ListingSaysWhichPortTheSearchTakesAndWhyOthersCannotBeOpened) {
  // Refused to root too, as a port without the dialout group is to a user.
  if (!fs::exists("/sys/kernel/notes")) GTEST_SKIP() << "no file to refuse us";
  Attach(TestSupport::RecorderWith(0), "/sys/kernel/notes");
  EXPECT_EQ(List(), 0);
  std::string listing = Contents(out);
  // No rule of ours here: the package, or the group.
  EXPECT_NE(listing.find("  0  \"FT232R USB UART\"  0x11  kernel port /dev/ttyUSB0  cannot be opened: no "
                         "permission. Install the climbotrix-reader package"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("or add yourself to the group"), std::string::npos);
  EXPECT_NE(listing.find("usermod -aG"), std::string::npos);
  EXPECT_NE(listing.find("* 1  \"Climbotrix\"  0x12  kernel port /dev/ttyUSB1  can be opened\n"),
            std::string::npos)
      << listing;

  // The package's rule installed: the port came before it, plug in again.
  fs::create_directories(Rules());
  fs::copy_file(fs::path(CLIMBOTRIX_TEST_DATA) / ".." / ".." / "contrib" / "60-climbotrix.rules",
                Rules() / "60-climbotrix.rules");
  std::rewind(out);
  EXPECT_EQ(List(), 0);
  listing = Contents(out);
  EXPECT_NE(
      listing.find("cannot be opened: no permission, though the udev rule that gives the port to the user "
                   "at the seat is installed. Plug the recorder in again"),
      std::string::npos)
      << listing;

  // Held by another program: this one, named by its pid.
  const int held = ::open(pty->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  std::rewind(out);
  EXPECT_EQ(List(), 0);
  listing = Contents(out);
  EXPECT_NE(listing.find("held by another program: "), std::string::npos) << listing;
  EXPECT_NE(listing.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos) << listing;
  ::close(held);
}

// brltty, which Ubuntu-family systems bring, takes FTDI ports for Braille
// displays: seen holding the port, or in the kernel log as it took one.
TEST_F(ConsoleSerial, ListingNamesBrlttyAndWhatToDo) {
  Attach(TestSupport::RecorderWith(0));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t brltty = ::fork();
  ASSERT_GE(brltty, 0);
  if (brltty == 0) {
    ::prctl(PR_SET_NAME, "brltty");
    ::close(kernelLog);  // the log's one writer stays the test's, which may end it
    const int fd = ::open(pty->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(List(), 0);
  std::string listing = Contents(out);
  ::kill(brltty, SIGKILL);
  ::waitpid(brltty, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_NE(listing.find("held by another program: brltty (pid " + std::to_string(brltty) + ")"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("remove it (sudo apt remove brltty) or disable its udev rule"), std::string::npos);
  EXPECT_EQ(listing.find("kernel log"), std::string::npos);

  KernelSays(
      "6,1020,5003910,-;usb 1-2: FTDI USB Serial Device converter now attached to ttyUSB1\n"
      "6,1021,5003920,-;usb 1-2: usbfs: interface 0 claimed by ftdi_sio while 'brltty' sets config #1\n");
  std::rewind(out);
  EXPECT_EQ(List(), 0);
  listing = Contents(out);
  EXPECT_NE(
      listing.find("The kernel log says that brltty took a USB serial port (\"usb 1-2: usbfs: interface 0 "
                   "claimed by ftdi_sio while 'brltty' sets config #1\"): brltty, a Braille display driver"),
      std::string::npos)
      << listing;
}

// A terminal program or a modem probe takes no lock, yet would take bytes
// out of the download: the listing names it, and the download is refused
// with its name before the recorder is asked, nothing written.
TEST_F(ConsoleSerial, AProgramThatHasThePortOpenIsNamedAndNothingIsRead) {
  // A name is what the program made it: one that would clear the terminal
  // and set its title reaches the console escaped.
  struct Case {
    const char* program;
    const char* shown;
  };
  const Case cases[] = {
      {"terminal", "terminal"},
      {"\x1B[2J\x1B]0;ok\x07"
       "vi",
       "‹U+001B›[2J‹U+001B›]0;ok‹U+0007›vi"},
  };
  Attach(TestSupport::RecorderWith(1, TestSupport::CountingMemory(8192)));
  // So may a device's product string be.
  sys.Add({.tty = "ttyUSB2", .bus = 1, .devpath = "3", .product = "UART\x1B[8m"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const TestSupport::OtherProgram terminal(c.program, pty->SlavePath());
    ASSERT_TRUE(terminal.Opened());
    EXPECT_EQ(List(), 0);
    const std::string listing = Contents(out);
    EXPECT_NE(listing.find("* 1  \"Climbotrix\"  0x12  kernel port /dev/ttyUSB1  cannot be opened: held by "
                           "another program: " +
                           std::string(c.shown) + " (pid " + terminal.Pid() + ")"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("  2  \"UART\u2039U+001B\u203A[8m\"  0x13"), std::string::npos) << listing;
    EXPECT_EQ(listing.find('\x1B'), std::string::npos) << listing;

    EXPECT_EQ(Run({"-o", Path("lety.bin"), "-r", Path("lety.txt")}), 1);
    EXPECT_NE(Contents(err).find("Error: Open_USB_Device_By_Device_Location - Device not opened... Port má "
                                 "otevřený jiný program: " +
                                 std::string(c.shown) + " (PID " + terminal.Pid() +
                                 "). Zavřete jej a zkuste to znovu.\n"),
              std::string::npos)
        << Contents(err);
    EXPECT_EQ(Contents(err).find('\x1B'), std::string::npos);
    EXPECT_TRUE(Names().empty());
  }
}

// The recorder answers and gives its size, then sends nothing: an image of
// nothing but 0xFF is not written over the good dump of an earlier day.
TEST_F(ConsoleSerial, ADownloadOfNothingWritesNothingEvenWithForce) {
  Attach(TestSupport::RecorderWith(1, TestSupport::CountingMemory(8192)));
  pty->HangUpAfter(0);
  std::ofstream(dir / "lety.bin", std::ios::binary) << "good dump";
  EXPECT_EQ(Run({"--force", "-o", Path("lety.bin"), "-r", Path("lety.txt")}), 3);
  EXPECT_NE(Contents(err).find("0 of 8191 bytes came; nothing written"), std::string::npos) << Contents(err);
  EXPECT_EQ(Names(), std::set<std::string>{"lety.bin"});
  EXPECT_EQ(ReadText(dir / "lety.bin"), "good dump");
}

namespace {

// A reader at the other end of a pipe that a stop signal reaches while the
// first piece of a large output is on its way.
struct SlowReader {
  int ends[2] = {-1, -1};
  std::size_t got = 0;
  std::thread thread;
  SlowReader() {
    if (::pipe(ends) != 0) return;
    thread = std::thread([this] {
      char block[65536];
      for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) > 0;) {
        if (got == 0) std::raise(SIGINT);
        got += static_cast<std::size_t>(n);
      }
    });
  }
  ~SlowReader() {
    if (ends[1] >= 0) ::close(ends[1]);
    if (thread.joinable()) thread.join();
    ::close(ends[0]);
  }
};

}  // namespace

// Ctrl+C during a large write: it ends before the next piece, not at the
// end of the file, and what was to replace a file is gone with it.
TEST_F(ConsoleDownload, AStopSignalEndsALargeWriteBeforeItsNextPiece) {
  const Platform::StopSignals caught;
  const std::string large(3 * (std::size_t{1} << 22), 'x');
  {
    Platform::ClearStopSignal();
    SlowReader reader;
    const std::string pipe = "/proc/self/fd/" + std::to_string(reader.ends[1]);
    {
      Platform::FileSink sink(pipe);
      EXPECT_THROW(sink.Write(large.data(), large.size()), Platform::Stopped);
    }
    ::close(reader.ends[1]);
    reader.ends[1] = -1;
    reader.thread.join();
    EXPECT_EQ(reader.got, std::size_t{1} << 22);
  }
  Platform::ClearStopSignal();
  std::ofstream(dir / "lety.txt", std::ios::binary) << "older report";
  {
    Platform::FileSink file(Path("lety.txt"));
    file.Write(large.data(), std::size_t{1} << 22);
    std::raise(SIGTERM);
    EXPECT_THROW(file.Write(large.data(), large.size()), Platform::Stopped);
  }
  Platform::ClearStopSignal();
  EXPECT_EQ(Names(), std::set<std::string>{"lety.txt"});
  EXPECT_EQ(ReadText(dir / "lety.txt"), "older report");
}

// Each file is on the disk before it takes its name: a power cut just after
// "Wrote" must not leave an empty dump. The sync sees what the names hold
// at that moment.
TEST_F(ConsoleDownload, EachFileIsOnTheDiskBeforeItTakesItsName) {
  const auto image = Sim::DemoMemory(1);
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(1, image), 0x20));
  std::ofstream(dir / "a.bin", std::ios::binary) << "older dump";
  static fs::path watched;
  static std::vector<std::string> seen;
  static long (*sync)(Platform::NativeFile);
  watched = dir;
  seen.clear();
  sync = Platform::SyncNativeFile;
  Platform::SyncNativeFile = [](Platform::NativeFile file) -> long {
    const auto held = [](const char* name) {
      return fs::exists(watched / name) ? ReadText(watched / name) : std::string("nothing");
    };
    seen.push_back(held("a.bin") + "|" + held("a.txt"));
    return sync(file);
  };
  const int status = Run({"--demo", "--force", "-o", Path("a.bin"), "-r", Path("a.txt")});
  Platform::SyncNativeFile = sync;
  EXPECT_EQ(status, 0);
  const std::string dump(image.begin(), image.end() - 1);
  // The download kept first (its bytes, then what is known of it), then the outputs.
  EXPECT_EQ(seen, (std::vector<std::string>{"older dump|nothing", "older dump|nothing", "older dump|nothing",
                                            dump + "|nothing"}));
  EXPECT_EQ(ReadText(dir / "a.bin"), dump);
}

// A later output's name that reaches an earlier one only once that one is
// there (FAT's short alias of a long name: LETYXX~1.BIN after
// letyxxxxx.bin) is asked again before it is written: here a hard link
// made to the dump as it is synced. The dump stays whole, the rest is
// written, and the status says one was not.
TEST_F(ConsoleDownload, AnOutputThatBecameAnEarlierOneIsNotWrittenOverIt) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "with --force" : "without --force");
    Restart();
    const auto image = Sim::DemoMemory(1);
    driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(1, image), 0x20));
    static fs::path watched;
    static long (*sync)(Platform::NativeFile);
    watched = dir;
    sync = Platform::SyncNativeFile;
    Platform::SyncNativeFile = [](Platform::NativeFile file) -> long {
      std::error_code ec;
      const fs::path synced = fs::read_symlink("/proc/self/fd/" + std::to_string(file), ec);
      if (!ec && synced.parent_path() == watched && !fs::exists(watched / "b.txt"))
        fs::create_hard_link(synced, watched / "b.txt");
      return sync(file);
    };
    std::vector<std::string> args = {"--demo",      "-o",     Path("a.bin"), "-r",
                                     Path("b.txt"), "--html", Path("c.html")};
    if (force) args.push_back("--force");
    const int status = Run(args);
    Platform::SyncNativeFile = sync;
    EXPECT_EQ(status, 1);
    const std::string said = Contents(err);
    EXPECT_NE(said.find("Error: " + Path("a.bin") + " and " + Path("b.txt") + " are one file"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Wrote " + Path("b.txt")), std::string::npos) << said;
    EXPECT_NE(said.find("Wrote " + Path("c.html")), std::string::npos) << said;
    const std::string dump(image.begin(), image.end() - 1);
    EXPECT_TRUE(ReadText(dir / "a.bin") == dump) << "the dump is not what was read";
    EXPECT_EQ(Names(), (std::set<std::string>{"a.bin", "b.txt", "c.html"}));
  }
}

// A flush that fails (a stick pulled out, a share gone) leaves no copy on
// the disk: neither file is said written, the old dump keeps its bytes and
// nothing is left beside it.
TEST_F(ConsoleDownload, AFailedFlushIsAFailedSave) {
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(1, Sim::DemoMemory(1)), 0x20));
  std::ofstream(dir / "a.bin", std::ios::binary) << "older dump";
  const auto sync = Platform::SyncNativeFile;
  Platform::SyncNativeFile = [](Platform::NativeFile) -> long { return EIO; };
  const int status = Run({"--demo", "--force", "-o", Path("a.bin"), "-r", Path("a.txt")});
  Platform::SyncNativeFile = sync;
  EXPECT_EQ(status, 1);
  const std::string said = Contents(err);
  EXPECT_NE(said.find("Error: " + Path("a.bin") + ": I/O error 5 (Input/output error)"), std::string::npos)
      << said;
  EXPECT_NE(said.find("Error: " + Path("a.txt") + ": I/O error 5 (Input/output error)"), std::string::npos)
      << said;
  EXPECT_EQ(said.find("Wrote"), std::string::npos) << said;
  EXPECT_EQ(Names(), std::set<std::string>{"a.bin"});
  EXPECT_EQ(ReadText(dir / "a.bin"), "older dump");
}

// A stop while standard output, or a pipe named as an output, took part of
// the page and waits for its reader: what went there is not whole, and the
// message says so.
TEST_F(ConsoleDownload, AStopWhileAPipeTookPartOfThePageSaysItIsNotWhole) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "a pipe named" : "standard output");
    Restart();
    driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, Sim::DemoMemory(3)), 0x20));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    const pthread_t writer = ::pthread_self();
    std::size_t got = 0;
    std::thread reader([&] {
      char block[4096];
      for (ssize_t n; got < sizeof block && (n = ::read(ends[0], block, sizeof block - got)) > 0;)
        got += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer waits on a full pipe
      if (got == sizeof block) ::pthread_kill(writer, SIGINT);
      while (::read(ends[0], block, sizeof block) > 0) {
      }
    });
    const std::string pipe = "/proc/self/fd/" + std::to_string(ends[1]);
    const int saved = ::dup(STDOUT_FILENO);
    if (!named) {
      ::dup2(ends[1], STDOUT_FILENO);
      ::close(ends[1]);
    }
    const int status = Run({"--demo", "--quiet", "--force", "--html", named ? pipe : "-"});
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    if (named) ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(status, 130);
    EXPECT_EQ(got, 4096u);
    const std::string said = Contents(err);
    EXPECT_NE(said.find("Stopped by Ctrl+C: what went to " + (named ? pipe : "standard output") +
                        " is not whole.\n"),
              std::string::npos)
        << said;
  }
}
