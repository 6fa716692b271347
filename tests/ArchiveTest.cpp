// The archive: every download kept once as it came, and its list and
// flights read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "FlightImages.h"
#include "TestSupport.h"
#include "app/Commands.h"
#include "archive/Archive.h"
#include "platform/Paths.h"
#include "platform/Sha256.h"

namespace fs = std::filesystem;
using FlightImages::Bytes;

namespace {

Bytes ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> Kept(const fs::path& folder, const char* extension = ".bin") {
  std::vector<fs::path> kept;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == extension) kept.push_back(entry.path());
  return kept;
}

class ArchiveTest : public TestSupport::LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    base = TestSupport::TestDataHome.path / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base);
    fs::create_directories(base);
    folder = base / "a" / "climbotrix-reader";
  }
  void TearDown() override {
    fs::remove_all(base);
    MainUnit::SimulatedRecorder = false;
    LinkTest::TearDown();
  }
  // The recorder's memory read by "Číst"'s download, kept in `folder`.
  std::string Download(Sim::Recorder recorder) {
    driver.Attach(Sim::RecorderDevice(std::move(recorder), 0x20));
    std::string notKept;
    RecorderUnit::ReadCommand(window, [&](std::uint32_t received, std::uint32_t size) {
      notKept = MainUnit::KeepDownload(folder.string(), received, size, 1784030400);
    });
    return notKept;
  }
  fs::path base, folder;
};

TEST_F(ArchiveTest, ADownloadIsKeptAsItCameAndTheSameMemoryOnce) {
  const Bytes memory = FlightImages::MemoryWith({100, 200});
  MainUnit::SimulatedRecorder = true;
  EXPECT_EQ(Download(TestSupport::RecorderWith(0, memory)), "");
  ASSERT_EQ(Kept(folder).size(), 1u);
  EXPECT_EQ(ReadBytes(Kept(folder)[0]), memory);
#ifndef _WIN32
  // Made for its user alone, the missing parent too.
  for (const fs::path& made : {folder, folder.parent_path()})
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
#endif
  // Read again a minute later: the same bytes, kept once.
  const Archive::KeepResult again =
      Archive::Keep(folder.string(), memory, {.time = 1784030460, .received = 4095, .whole = true});
  EXPECT_TRUE(again.earlier);
  EXPECT_EQ(fs::path(again.path), Kept(folder)[0]);
  ASSERT_EQ(Kept(folder).size(), 1u);
  const auto list = Archive::List(folder.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].whole);
  EXPECT_TRUE(list[0].simulated);
  EXPECT_EQ(list[0].flights, 2u);
  EXPECT_EQ(list[0].size, 4095u);
  EXPECT_EQ(list[0].sha256, Platform::Sha256Hex(memory));
  EXPECT_EQ(list[0].name, Kept(folder)[0].filename().string());
  // Its name is its local time, which no system refuses.
  EXPECT_EQ(list[0].name.find(':'), std::string::npos);
}

TEST_F(ArchiveTest, ADownloadStoppedPartWayIsKeptAsItCame) {
  const auto memory = TestSupport::CountingMemory(4096);
  auto recorder = TestSupport::RecorderWith(0, memory);
  recorder.stopAfter = 1000;
  EXPECT_EQ(Download(recorder), "");
  ASSERT_EQ(Kept(folder).size(), 1u);
  Bytes expected(4095, 0xFF);
  std::copy_n(memory.begin(), 1000, expected.begin());
  EXPECT_EQ(ReadBytes(Kept(folder)[0]), expected);
  const auto list = Archive::List(folder.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].whole);
  EXPECT_EQ(list[0].received, 1000u);
  EXPECT_FALSE(list[0].simulated);
}

TEST_F(ArchiveTest, ADownloadWithoutAByteKeepsNothing) {
  auto recorder = TestSupport::RecorderWith(0, TestSupport::CountingMemory(4096));
  recorder.stopAfter = 0;
  EXPECT_EQ(Download(recorder), "");
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ArchiveTest, AFolderThatCannotBeMadeIsSaidAndTheImageStays) {
  std::ofstream(base / "a") << "a file where a folder should be";
  const Bytes memory = FlightImages::MemoryWith({100});
  const std::string said = Download(TestSupport::RecorderWith(0, memory));
  EXPECT_NE(said.find(folder.string()), std::string::npos) << said;
#ifndef _WIN32
  EXPECT_NE(said.find((base / "a").string() + ": a file, not a folder"), std::string::npos) << said;
#endif
  EXPECT_EQ(RecorderUnit::MemoryImage, memory);
}

#ifndef _WIN32
// "Číst" itself: the download kept where XDG_DATA_HOME says, and a box
// after it where it could not be.
TEST_F(ArchiveTest, ReadKeepsWhereTheDataHomeIsAndSaysWhenItCannot) {
  const Bytes memory = FlightImages::MemoryWith({100});
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(0, memory), 0x20));
  TestSupport::SetVariable("XDG_DATA_HOME", (base / "a").string());
  MainUnit::ReadClick(window);
  EXPECT_TRUE(window.boxes.empty());
  ASSERT_EQ(Kept(folder).size(), 1u);
  EXPECT_EQ(ReadBytes(Kept(folder)[0]), memory);

  std::ofstream(base / "b") << "a file";
  TestSupport::SetVariable("XDG_DATA_HOME", (base / "b").string());
  MainUnit::ReadClick(window);
  TestSupport::SetVariable("XDG_DATA_HOME", TestSupport::TestDataHome.path.string());
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].kind, Ui::BoxKind::Warning);
  EXPECT_NE(window.boxes[0].text.find((base / "b" / "climbotrix-reader").string()), std::string::npos);
  EXPECT_NE(window.boxes[0].text.find("a file, not a folder"), std::string::npos) << window.boxes[0].text;
  EXPECT_EQ(RecorderUnit::MemoryImage, memory);
}
#endif

TEST_F(ArchiveTest, TheDataFolderIsWhereTheSystemSays) {
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(Platform::ProgramDataFolder(), std::string(local) + "\\Climbotrix reader");
#else
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  struct Case {
    const char* data;  // XDG_DATA_HOME, or none
    std::string folder;
  } cases[] = {
      {"/srv/data", "/srv/data/climbotrix-reader"},
      {nullptr, home + "/.local/share/climbotrix-reader"},
      {"relative/data", home + "/.local/share/climbotrix-reader"},
      {"", home + "/.local/share/climbotrix-reader"},
  };
  for (const Case& c : cases) {
    if (c.data != nullptr)
      TestSupport::SetVariable("XDG_DATA_HOME", c.data);
    else
      TestSupport::UnsetVariable("XDG_DATA_HOME");
    EXPECT_EQ(Platform::ProgramDataFolder(), c.folder) << (c.data ? c.data : "unset");
  }
  TestSupport::SetVariable("XDG_DATA_HOME", TestSupport::TestDataHome.path.string());
#endif
}

// Three days' downloads, each holding the earlier flights again.
TEST_F(ArchiveTest, TheFlightsOfEveryDownloadEachOnceTheNewestFirst) {
  const std::time_t day = 86400, first = 1784030400;
  Archive::Keep(folder.string(), FlightImages::MemoryWith({100, 400}),
                {.time = first, .received = 4095, .whole = true});
  Archive::Keep(folder.string(), FlightImages::MemoryWith({100, 200}),
                {.time = first + day, .received = 4095, .whole = true});
  Archive::Keep(folder.string(), FlightImages::MemoryWith({100, 200, 300}),
                {.time = first + 2 * day, .received = 4095, .whole = true});
  const auto list = Archive::List(folder.string());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].time, first + 2 * day);
  EXPECT_EQ(list[1].time, first + day);
  EXPECT_EQ(list[2].time, first);
  EXPECT_EQ(list[0].flights, 3u);

  FlightImages::MemorySink listed;
  Archive::WriteList(list, listed);
  EXPECT_EQ(listed.text.find(list[0].path), listed.text.find('\n') - list[0].path.size());

  // download,flight,pressure,hill,...: the newest's three, then the oldest's
  // one not seen since.
  FlightImages::MemorySink table;
  Archive::WriteFlights(list, Archive::Format::Flights, table);
  std::vector<std::string> rows;
  for (std::size_t at = table.text.find("\r\n") + 2; at < table.text.size();
       at = table.text.find("\r\n", at) + 2) {
    std::vector<std::string> fields;
    for (std::size_t from = at; fields.size() < 4; from = table.text.find(',', from) + 1)
      fields.push_back(table.text.substr(from, table.text.find(',', from) - from));
    rows.push_back(fields[0] + " " + fields[1] + " " + fields[3]);
  }
  const std::string newest = list[0].name, oldest = list[2].name;
  EXPECT_EQ(rows, (std::vector<std::string>{newest + " 1 100", newest + " 2 200", newest + " 3 300",
                                            oldest + " 2 400"}));

  // The page: a sheet a flight, each naming its download and its digest.
  FlightImages::MemorySink page;
  Archive::WriteFlights(list, Archive::Format::Html, page);
  std::size_t sheets = 0;
  for (std::size_t at = 0; (at = page.text.find("<section class=\"flight\"", at)) != std::string::npos; ++at)
    ++sheets;
  EXPECT_EQ(sheets, 4u);
  EXPECT_NE(page.text.find("<h2>Let 2 (" + oldest + ")</h2>\n<p class=\"evidence\">Stažení <code>" + oldest +
                           "</code>, SHA-256 výpisu: <code>" + list[2].sha256),
            std::string::npos);
  EXPECT_EQ(page.text.find(list[1].name), std::string::npos);
}

}  // namespace
