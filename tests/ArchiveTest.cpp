// The archive: every download kept once as it came, and its list and
// flights read back.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "FlightImages.h"
#include "TestSupport.h"
#include "app/Commands.h"
#include "archive/Archive.h"
#include "flightlog/FlightOverview.h"
#include "platform/Paths.h"
#include "platform/Sha256.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32
// A memory of `size` bytes holding `count` flights of three samples at
// this interval, told apart by their hill heights.
Bytes ManyFlights(unsigned count, std::uint8_t interval, std::size_t size) {
  Bytes image;
  for (unsigned i = 0; i < count; ++i) {
    const Bytes header = FlightImages::Header(FlightImages::P225, static_cast<std::uint16_t>(i), interval);
    image.insert(image.end(), header.begin(), header.end());
    for (const int v : {10100, 10200, 10300})
      image.insert(image.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  }
  image.insert(image.end(), {0xFF, 0xFF});
  image.resize(size, 0xFF);
  return image;
}
#endif

// The archive's rows as "download flight samples cut_short", a row each.
std::vector<std::string> Rows(const std::vector<Archive::Kept>& list,
                              std::vector<std::string>* leftOut = nullptr) {
  FlightImages::MemorySink table;
  const std::vector<std::string> left = Archive::WriteFlights(list, Archive::Format::Flights, table);
  if (leftOut != nullptr) *leftOut = left;
  std::vector<std::string> rows;
  for (std::size_t at = table.text.find("\r\n") + 2; at < table.text.size();
       at = table.text.find("\r\n", at) + 2) {
    const std::string row = table.text.substr(at, table.text.find("\r\n", at) - at);
    std::vector<std::string> fields;
    for (std::size_t from = 0;; from = row.find(',', from) + 1) {
      fields.push_back(row.substr(from, row.find(',', from) - from));
      if (row.find(',', from) == std::string::npos) break;
    }
    rows.push_back(fields[0] + " " + fields[1] + " " + fields[5] + " " + fields.back());
  }
  return rows;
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
  // Known by its bytes where what was kept beside it is gone.
  const fs::path description = fs::path(again.path).replace_extension(".info");
  const std::string described = [&] {
    std::ifstream in(description, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  }();
  fs::remove(description);
  EXPECT_TRUE(
      Archive::Keep(folder.string(), memory, {.time = 1784030520, .received = 4095, .whole = true}).earlier);
  ASSERT_EQ(Kept(folder).size(), 1u);
  // Saved again by an editor that ends its lines with CR LF: the same.
  std::string crlf;
  for (const char c : described) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::ofstream(description, std::ios::binary) << crlf;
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

// The session ends part-way: the program may be ended as soon as the window
// answers, so what came is kept before SessionEndCommand returns, and once.
TEST_F(ArchiveTest, TheSessionsEndKeepsTheDownloadBeforeTheWindowAnswers) {
  std::optional<std::size_t> keptAtAnswer;
  window.onProcess = [&](int) {
    if (keptAtAnswer || window.positions.empty() || window.positions.back() <= 0) return;
    MainUnit::SessionEndCommand();
    keptAtAnswer = Kept(folder).size();
  };
  EXPECT_EQ(Download(TestSupport::RecorderWith(0, TestSupport::CountingMemory(4096))), "");
  EXPECT_EQ(keptAtAnswer, 1u);
  EXPECT_EQ(Kept(folder).size(), 1u);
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
  EXPECT_NE(said.find((base / "a").string() + ": je to soubor, ne složka"), std::string::npos) << said;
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
  EXPECT_NE(window.boxes[0].text.find(": je to soubor, ne složka"), std::string::npos)
      << window.boxes[0].text;
  EXPECT_EQ(RecorderUnit::MemoryImage, memory);

  // No data home named at all: the box names no empty folder.
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  TestSupport::UnsetVariable("XDG_DATA_HOME");
  TestSupport::UnsetVariable("HOME");
  MainUnit::ReadClick(window);
  TestSupport::SetVariable("HOME", home);
  TestSupport::SetVariable("XDG_DATA_HOME", TestSupport::TestDataHome.path.string());
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_NE(window.boxes[1].text.find("v archivu:\r\nsystém pro ně neurčuje žádnou složku"),
            std::string::npos)
      << window.boxes[1].text;
  EXPECT_EQ(RecorderUnit::MemoryImage, memory);
}
#endif

#ifndef _WIN32
// A data home others may write (a shared one, /tmp): a folder or a link of
// theirs where ours should be is never written into, nor one anyone may
// write; the user's own folder made open to others is made private again.
TEST_F(ArchiveTest, AFolderOthersMayWriteKeepsNothingThere) {
  const Bytes memory = FlightImages::MemoryWith({100});
  const fs::path mine = base / "mine";
  fs::create_directories(mine);
  fs::permissions(mine, fs::perms::owner_all);
  const bool root = ::geteuid() == 0;  // only root can give a folder to another user
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // where the folder should be
    const char* said;                           // empty: kept there
    bool needsRoot = false;
    bool madePrivate = false;  // kept in it, now the user's alone
  } cases[] = {
      {"my own, open to anyone",
       [](const fs::path& f) { fs::create_directory(f), fs::permissions(f, fs::perms::all); }, "", false,
       true},
      {"my own, open to my group",
       [](const fs::path& f) {
         fs::create_directory(f), fs::permissions(f, fs::perms::owner_all | fs::perms::group_write);
       },
       "", false, true},
      {"my link to a folder anyone may write",
       [&](const fs::path& f) {
         fs::permissions(mine, fs::perms::all), fs::create_directory_symlink(mine, f);
       },
       ": mohou do ní zapisovat i jiní uživatelé"},
      {"another user's",
       [](const fs::path& f) { fs::create_directory(f), (void)::chown(f.c_str(), 4242, 4242); },
       ": je to složka jiného uživatele", true},
      {"another user's link to mine",
       [&](const fs::path& f) {
         fs::create_directory_symlink(mine, f), (void)::lchown(f.c_str(), 4242, 4242);
       },
       ": je to odkaz jiného uživatele", true},
      {"my link to mine", [&](const fs::path& f) { fs::create_directory_symlink(mine, f); }, ""},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder.parent_path());
    for (const auto& entry : fs::directory_iterator(mine)) fs::remove(entry.path());
    fs::permissions(mine, fs::perms::owner_all);
    c.make(folder);
    const std::string said = Download(TestSupport::RecorderWith(0, memory));
    if (c.madePrivate) {
      EXPECT_EQ(said, "") << c.what;
      EXPECT_EQ(Kept(folder).size(), 1u) << c.what;
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
      continue;
    }
    if (*c.said == '\0') {
      EXPECT_EQ(said, "") << c.what;
      EXPECT_EQ(Kept(mine).size(), 1u) << c.what;
      continue;
    }
    EXPECT_NE(said.find(folder.string() + c.said), std::string::npos) << c.what << ": " << said;
    EXPECT_TRUE(Kept(folder).empty()) << c.what;
    EXPECT_TRUE(Kept(mine).empty()) << c.what;
    EXPECT_EQ(RecorderUnit::MemoryImage, memory) << c.what;
  }
}

// What the list shows is what the folder holds, whatever a file beside a
// download says: no line of a tampered description is passed on, a pipe
// is not waited on, a download cut short since is said.
TEST_F(ArchiveTest, TheListShowsOnlyWhatTheFolderHolds) {
  const Bytes memory = FlightImages::MemoryWith({100});
  const std::string kept =
      Archive::Keep(folder.string(), memory, {.time = 1784030400, .received = 4095, .whole = true}).path;
  const fs::path info = fs::path(kept).replace_extension(".info");
  std::ifstream in(info);
  const std::string description{std::istreambuf_iterator<char>(in), {}};
  const auto replaced = [&](const std::string& key, const std::string& value) {
    const std::size_t at = description.find("\n" + key + "=") + key.size() + 2;
    return description.substr(0, at) + value + description.substr(description.find('\n', at));
  };
  const std::string evil = "\x1b[2J<b>1999-01-01 00:00:00</b>\r2026";
  struct Case {
    const char* what;
    std::string description;  // beside a copy of the download
    Bytes bytes;
    const char* state;  // as the list says it
  } cases[] = {
      {"as kept", description, memory, "whole"},
      {"cut short since", description, Bytes(memory.begin(), memory.begin() + 1000),
       "changed since it was kept"},
      {"a local time that is no time", replaced("local", evil), memory, "whole"},
      {"a digest that is none", replaced("sha256", std::string(60, 'a') + "\x1b[2J"), memory,
       "not known whether the download was whole"},
      // A keep cut short after its bytes, before its description.
      {"a description left empty", "", memory, "not known whether the download was whole"},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path copy = folder / "2026-07-14_12-00-00.bin";
    std::ofstream(copy, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    std::ofstream(fs::path(copy).replace_extension(".info")) << c.description;
    ASSERT_EQ(::mkfifo((folder / "2026-07-15_12-00-00.bin").c_str(), 0600), 0);
    const auto list = Archive::List(folder.string());
    ASSERT_EQ(list.size(), 1u) << c.what;
    FlightImages::MemorySink listed;
    Archive::WriteList(list, listed);
    EXPECT_NE(listed.text.find("  " + std::string(c.state) + "  "), std::string::npos)
        << c.what << ": " << listed.text;
    EXPECT_EQ(listed.text.find_first_of("\x1b\r<"), std::string::npos) << c.what << ": " << listed.text;
    EXPECT_EQ(listed.text.substr(0, 11), "2026-07-14 ") << c.what << ": " << listed.text;
  }
}

// A kept file the user renamed: its name in the text report starts no line
// of its own, whatever characters it holds.
TEST_F(ArchiveTest, AKeptFileOfAnyNameIsOneLineOfTheReport) {
  const Bytes memory = FlightImages::MemoryWith({100});
  fs::create_directories(folder);
  std::ofstream(folder / "x\nLet 9\xE2\x80\xAE.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
  FlightImages::MemorySink report;
  Archive::WriteFlights(Archive::List(folder.string()), Archive::Format::Text, report);
  EXPECT_EQ(report.text.substr(0, report.text.find("\r\n")),
            "Sta\x9E"
            "en\xED x\x8BU+000A\x9BLet 9\x8BU+202E\x9B.bin")
      << report.text.substr(0, 80);
}
#endif

// A second download in the same second, or after the clock was set back,
// finds its name taken, by a kept file or by anything else: it takes the
// next free name, and nothing there is written over or through.
TEST_F(ArchiveTest, ANameTakenIsNeverWrittenOverOrThrough) {
  const std::time_t when = 1784030400;
  const Bytes memory = FlightImages::MemoryWith({100}), other = FlightImages::MemoryWith({200});
  const fs::path victim = base / "victim";
  struct Case {
    const char* what;
    std::function<void(const fs::path& stem)> take;  // the first name, "….bin" without ".bin"
  } cases[] = {
      {"a download kept then",
       [&](const fs::path&) {
         Archive::Keep(folder.string(), other, {.time = when, .received = 4095, .whole = true});
       }},
      {"a description alone", [](const fs::path& stem) { std::ofstream(stem.string() + ".info") << "x"; }},
#ifndef _WIN32
      {"a link to nowhere",
       [&](const fs::path& stem) { fs::create_symlink(base / "nowhere", stem.string() + ".bin"); }},
      {"a link as its description",
       [&](const fs::path& stem) { fs::create_symlink(victim, stem.string() + ".info"); }},
#endif
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(victim) << "the user's";
    // The first name of that second, as a keep gives it.
    const fs::path first = Archive::Keep(folder.string(), FlightImages::MemoryWith({300}),
                                         {.time = when, .received = 4095, .whole = true})
                               .path;
    fs::remove(first), fs::remove(fs::path(first).replace_extension(".info"));
    const fs::path named = first.parent_path() / first.stem();
    c.take(named);
    const Archive::KeepResult kept =
        Archive::Keep(folder.string(), memory, {.time = when, .received = 4095, .whole = true});
    EXPECT_FALSE(kept.earlier) << c.what;
    EXPECT_EQ(fs::path(kept.path), named.string() + "-2.bin") << c.what;
    EXPECT_EQ(ReadBytes(kept.path), memory) << c.what;
    EXPECT_EQ(ReadBytes(victim), (Bytes{'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's'})) << c.what;
    EXPECT_FALSE(fs::exists(base / "nowhere")) << c.what;
  }
}

TEST_F(ArchiveTest, TheDataFolderIsWhereTheSystemSays) {
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(Platform::ProgramDataFolder(), std::string(local) + "\\Climbotrix reader");
  EXPECT_EQ(Platform::ProgramCacheFolder(), std::string(local) + "\\Climbotrix reader\\Cache");
#else
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  struct Case {
    const char* variable;
    std::string (*folder)();
    const char* value;  // or none
    std::string expected;
  } cases[] = {
      {"XDG_DATA_HOME", Platform::ProgramDataFolder, "/srv/data", "/srv/data/climbotrix-reader"},
      {"XDG_DATA_HOME", Platform::ProgramDataFolder, nullptr, home + "/.local/share/climbotrix-reader"},
      {"XDG_DATA_HOME", Platform::ProgramDataFolder, "relative/data",
       home + "/.local/share/climbotrix-reader"},
      {"XDG_DATA_HOME", Platform::ProgramDataFolder, "", home + "/.local/share/climbotrix-reader"},
      {"XDG_CACHE_HOME", Platform::ProgramCacheFolder, "/srv/cache", "/srv/cache/climbotrix-reader"},
      {"XDG_CACHE_HOME", Platform::ProgramCacheFolder, nullptr, home + "/.cache/climbotrix-reader"},
      {"XDG_CACHE_HOME", Platform::ProgramCacheFolder, "relative/cache", home + "/.cache/climbotrix-reader"},
  };
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> cacheBefore = cache ? std::optional<std::string>(cache) : std::nullopt;
  for (const Case& c : cases) {
    if (c.value != nullptr)
      TestSupport::SetVariable(c.variable, c.value);
    else
      TestSupport::UnsetVariable(c.variable);
    EXPECT_EQ(c.folder(), c.expected) << c.variable << "=" << (c.value ? c.value : "unset");
  }
  TestSupport::SetVariable("XDG_DATA_HOME", TestSupport::TestDataHome.path.string());
  if (cacheBefore)
    TestSupport::SetVariable("XDG_CACHE_HOME", *cacheBefore);
  else
    TestSupport::UnsetVariable("XDG_CACHE_HOME");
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
  // Every download listed above the flights, newest first, each with its
  // digest and a link to its kept file; the middle one holds no flight not
  // seen in the newest, so no sheet names it.
  const std::size_t flightsAt = page.text.find("<table class=\"flights\">");
  ASSERT_NE(flightsAt, std::string::npos);
  std::size_t before = 0;
  for (const Archive::Kept& k : list) {
    const std::size_t at = page.text.find("<code>" + k.sha256 + "</code></td><td><a href=\"" +
                                          FlightLog::FileUrl(k.path) + "\">" + k.name + "</a>");
    EXPECT_LT(at, flightsAt) << k.name;
    EXPECT_GT(at, before) << k.name;
    before = at;
  }
  EXPECT_EQ(page.text.find(list[1].name, flightsAt), std::string::npos);
  // Three downloads of one year and four flights, each of three samples a second apart.
  EXPECT_NE(page.text.find("<td>3</td><td>4</td><td>0:00:12</td></tr>\n<tr><th class=\"total\">"),
            std::string::npos);
}

// Long flights are one only where every byte is the same: the first kept
// in both downloads once, the second, unlike only in a sample in its
// middle, in each; a flight alike in its header, its ends and its length
// stays a flight of its own.
TEST_F(ArchiveTest, LongFlightsAreTheSameOnlyByteForByte) {
  const auto memory = [](int middle) {
    Bytes image;
    for (const int flight : {0, 1}) {
      const Bytes header =
          FlightImages::Header(FlightImages::P225, static_cast<std::uint16_t>(300 + flight), 2);
      image.insert(image.end(), header.begin(), header.end());
      for (int i = 0; i < 900; ++i) {
        const int v = 10100 + i % 50 + (flight == 1 && i == 450 ? middle : 0);
        image.insert(image.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
      }
    }
    image.insert(image.end(), {0xFF, 0xFF});
    image.resize(4095, 0xFF);
    return image;
  };
  const std::time_t first = 1784030400;
  Archive::Keep(folder.string(), memory(0), {.time = first, .received = 4095, .whole = true});
  Archive::Keep(folder.string(), memory(7), {.time = first + 86400, .received = 4095, .whole = true});
  const auto list = Archive::List(folder.string());
  ASSERT_EQ(list.size(), 2u);
  const std::string newest = list[0].name, oldest = list[1].name;
  EXPECT_EQ(Rows(list),
            (std::vector<std::string>{newest + " 1 900 ", newest + " 2 900 ", oldest + " 2 900 "}));
}

// A kept file that no longer holds what was kept is never taken for the
// copy: the same memory read again is kept anew, the list says it changed,
// and its flights are left out, named.
TEST_F(ArchiveTest, AKeptFileThatNoLongerHoldsItsBytesIsNeverTheCopy) {
  const Bytes memory = FlightImages::MemoryWith({100, 200});
  const std::time_t when = 1784030400;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    bool listed = true;  // the list says it changed
  } cases[] = {
      {"cut short", [](const fs::path& kept) { fs::resize_file(kept, 1000); }},
      {"changed at the same size",
       [](const fs::path& kept) {
         std::fstream(kept, std::ios::in | std::ios::out | std::ios::binary).seekp(16).put('\x01');
       }},
      {"changed at the same size, its time put back",
       [](const fs::path& kept) {
         const auto time = fs::last_write_time(kept);
         std::fstream(kept, std::ios::in | std::ios::out | std::ios::binary).seekp(16).put('\x01');
         fs::last_write_time(kept, time);
       },
       false},
#ifndef _WIN32
      {"replaced by a link to a copy of its bytes",
       [&](const fs::path& kept) {
         fs::copy_file(kept, base / "copy.bin");
         fs::remove(kept);
         fs::create_symlink(base / "copy.bin", kept);
       }},
#endif
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::remove(base / "copy.bin");
    const fs::path first =
        Archive::Keep(folder.string(), memory, {.time = when, .received = 4095, .whole = true}).path;
    c.damage(first);
    if (c.listed) {
      FlightImages::MemorySink listed;
      Archive::WriteList(Archive::List(folder.string()), listed);
      EXPECT_NE(listed.text.find("  changed since it was kept  "), std::string::npos)
          << c.what << ": " << listed.text;
    }
    const Archive::KeepResult again =
        Archive::Keep(folder.string(), memory, {.time = when + 60, .received = 4095, .whole = true});
    EXPECT_FALSE(again.earlier) << c.what;
    EXPECT_NE(fs::path(again.path), first) << c.what;
    EXPECT_EQ(ReadBytes(again.path), memory) << c.what;
    // Its flights from the copy that holds them, the damaged one named.
    std::vector<std::string> leftOut;
    const std::string name = fs::path(again.path).filename().string();
    EXPECT_EQ(Rows(Archive::List(folder.string()), &leftOut),
              (std::vector<std::string>{name + " 1 3 ", name + " 2 3 "}))
        << c.what;
    EXPECT_EQ(leftOut, std::vector<std::string>{first.string() + ": changed since it was kept"}) << c.what;
    FlightImages::MemorySink page;
    Archive::WriteFlights(Archive::List(folder.string()), Archive::Format::Html, page);
    EXPECT_NE(page.text.find("<p class=\"evidence\"><strong "
                             "class=\"warning\">Vynechaná stažení, změněná od uschování nebo nečitelná:</strong> "
                             "<code>" +
                             first.filename().string() + "</code></p>"),
              std::string::npos)
        << c.what;
    // Still among the downloads, said to be left out; its flights counted once, from the copy.
    EXPECT_NE(page.text.find("<td>vynecháno: změněné od uschování nebo nečitelné</td>"), std::string::npos)
        << c.what;
    EXPECT_NE(page.text.find("Počet letů: 2."), std::string::npos) << c.what;
  }
}

// A keep cut short by the process's end leaves its names taken: the next
// keep takes the next name, and what it left is listed for what it is.
TEST_F(ArchiveTest, WhatAKeepCutShortLeftIsNeverWrittenOverAndIsListed) {
  const std::time_t when = 1784030400;
  const Bytes memory = FlightImages::MemoryWith({100});
  const fs::path first = Archive::Keep(folder.string(), FlightImages::MemoryWith({300}),
                                       {.time = when, .received = 4095, .whole = true})
                             .path;
  const fs::path description = fs::path(first).replace_extension(".info");
  struct Case {
    const char* what;
    Bytes left;  // in the first name's .bin, beside an empty description
    const char* listed;
  } cases[] = {
      {"before a byte was written", {}, "0 bytes  not known whether the download was whole  0 flights"},
      {"after its bytes", FlightImages::MemoryWith({300}),
       "4095 bytes  not known whether the download was whole  1 flight"},
  };
  for (const Case& c : cases) {
    std::ofstream(first, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.left.data()), static_cast<std::streamsize>(c.left.size()));
    std::ofstream(description, std::ios::trunc);
    for (const fs::path& extra : Kept(folder))
      if (extra != first) fs::remove(extra), fs::remove(fs::path(extra).replace_extension(".info"));
    const Archive::KeepResult kept =
        Archive::Keep(folder.string(), memory, {.time = when, .received = 4095, .whole = true});
    EXPECT_EQ(fs::path(kept.path), first.parent_path() / (first.stem().string() + "-2.bin")) << c.what;
    EXPECT_EQ(ReadBytes(kept.path), memory) << c.what;
    EXPECT_EQ(ReadBytes(first), c.left) << c.what;
    FlightImages::MemorySink listed;
    Archive::WriteList(Archive::List(folder.string()), listed);
    EXPECT_NE(listed.text.find(c.listed), std::string::npos) << c.what << ": " << listed.text;
  }
}

// A stopped download's flight that it cut is the start of its whole self:
// where another download holds it whole it is shown once, whole; alone it
// is marked as cut short on the page, in the rows and in the text.
TEST_F(ArchiveTest, AFlightAStoppedDownloadCutIsShownWholeOrMarked) {
  const Bytes memory = FlightImages::MemoryWith({100, 200});
  // Flight 2's header at 18, its samples from 30: one and a half came.
  constexpr std::uint32_t received = 33;
  Bytes stopped(memory.size(), 0xFF);
  std::copy_n(memory.begin(), received, stopped.begin());
  const std::time_t first = 1784030400, later = first + 86400;
  struct Case {
    const char* what;
    std::time_t stoppedAt, wholeAt;  // 0: none
    std::vector<std::string> rows;   // "download flight samples cut_short", by the downloads' times
  } cases[] = {
      {"alone", first, 0, {"A 1 3 ", "A 2 1 yes"}},
      {"beside an earlier whole read", later, first, {"A 1 3 ", "B 2 3 "}},
      {"beside a later whole read", first, later, {"B 1 3 ", "B 2 3 "}},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    const std::string cut =
        fs::path(Archive::Keep(folder.string(), stopped, {.time = c.stoppedAt, .received = received}).path)
            .filename()
            .string();
    std::string whole;
    if (c.wholeAt != 0)
      whole = fs::path(
                  Archive::Keep(folder.string(), memory, {.time = c.wholeAt, .received = 4095, .whole = true})
                      .path)
                  .filename()
                  .string();
    std::vector<std::string> expected;
    for (std::string row : c.rows) expected.push_back((row[0] == 'A' ? cut : whole) + row.substr(1));
    const auto list = Archive::List(folder.string());
    EXPECT_EQ(Rows(list), expected) << c.what;
    const std::size_t marked = c.wholeAt == 0 ? 1 : 0;
    FlightImages::MemorySink page, report;
    Archive::WriteFlights(list, Archive::Format::Html, page);
    Archive::WriteFlights(list, Archive::Format::Text, report);
    std::size_t onPage = 0, inText = 0;
    for (std::size_t at = 0;
         (at = page.text.find("Neúplný let: stažení bylo přerušeno", at)) != std::string::npos; ++at)
      ++onPage;
    for (std::size_t at = 0; (at = report.text.find(" (ne\xFApln\xFD let: ", at)) != std::string::npos; ++at)
      ++inText;
    EXPECT_EQ(onPage, marked) << c.what;
    EXPECT_EQ(inText, marked) << c.what;
    if (marked != 0) {
      EXPECT_NE(page.text.find("<td>" + cut + " (neúplný let)</td>"), std::string::npos) << c.what;
      EXPECT_NE(report.text.find("Sta\x9E"
                                 "en\xED " +
                                 cut +
                                 " (ne\xFApln\xFD let: sta\x9E"
                                 "en\xED bylo p\xF8"
                                 "eru\x9A"
                                 "eno)\r\nLet 2\r\n"),
                std::string::npos)
          << c.what;
    }
  }
}

// The same bytes read whole after a download that stopped past its last
// flight: the record of them says whole now.
TEST_F(ArchiveTest, AWholeReadOfBytesKeptFromAStoppedDownloadMakesItsRecordWhole) {
  const Bytes memory = FlightImages::MemoryWith({100});
  const std::string first =
      Archive::Keep(folder.string(), memory, {.time = 1784030400, .received = 100}).path;
  ASSERT_FALSE(Archive::List(folder.string())[0].whole);
  const Archive::KeepResult again =
      Archive::Keep(folder.string(), memory, {.time = 1784030460, .received = 4095, .whole = true});
  EXPECT_TRUE(again.earlier);
  EXPECT_EQ(again.path, first);
  const auto list = Archive::List(folder.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].whole);
  EXPECT_EQ(list[0].received, 4095u);
  EXPECT_FALSE(list[0].changed);
}

#ifndef _WIN32
// A kept file cut short by another program while the page or the rows are
// written from it (past the first megabyte handed on): said, not passed on
// as flights read from what is no longer there.
TEST_F(ArchiveTest, AKeptFileCutShortWhileItsFlightsAreWrittenIsSaid) {
  Archive::Keep(folder.string(), ManyFlights(3000, 4, 65535),
                {.time = 1784030400, .received = 65535, .whole = true});
  Archive::Keep(folder.string(), ManyFlights(20000, 2, 524287),
                {.time = 1784030460, .received = 524287, .whole = true});
  const auto list = Archive::List(folder.string());
  ASSERT_EQ(list.size(), 2u);
  // Its flights come last: cut as the first piece of the output is handed on.
  // Bytes read before the cut may be written, but only when they are the
  // ones kept: the output is then what the whole file gives, never 0xFF.
  const std::string oldest = list[1].path;
  class CuttingSink final : public Platform::ByteSink {
   public:
    explicit CuttingSink(std::string path) : path_(std::move(path)) {}
    void Write(const char* data, std::size_t n) override {
      if (!cut_) fs::resize_file(path_, 4096), cut_ = true;
      text.append(data, n);
    }
    std::string text;

   private:
    std::string path_;
    bool cut_ = false;
  };
  for (const Archive::Format format : {Archive::Format::Html, Archive::Format::Flights}) {
    const Bytes before = ReadBytes(oldest);
    FlightImages::MemorySink whole;
    Archive::WriteFlights(list, format, whole);
    CuttingSink sink(oldest);
    try {
      EXPECT_TRUE(Archive::WriteFlights(list, format, sink).empty()) << static_cast<int>(format);
      EXPECT_EQ(sink.text, whole.text) << static_cast<int>(format);
    } catch (const Archive::KeptFileFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), oldest + ": cut short while it was read");
    }
    std::ofstream(oldest, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
  }
}
#endif

#ifndef _WIN32
// A description that cannot be written (its close fails, as on a stick
// pulled out): the bytes go too, no kept download lacks its description,
// and the name is free again.
TEST_F(ArchiveTest, BytesAndDescriptionAreKeptTogetherOrNotAtAll) {
  static long (*close)(Platform::NativeFile);
  close = Platform::CloseNativeFile;
  Platform::CloseNativeFile = [](Platform::NativeFile file) -> long {
    std::error_code ec;
    const fs::path closed = fs::read_symlink("/proc/self/fd/" + std::to_string(file), ec);
    const long closing = close(file);
    return !ec && closed.extension() == ".info" ? EIO : closing;
  };
  const Bytes memory = FlightImages::MemoryWith({100});
  EXPECT_THROW(Archive::Keep(folder.string(), memory, {.time = 1784030400, .received = 4095, .whole = true}),
               Platform::FileFailure);
  Platform::CloseNativeFile = close;
  EXPECT_TRUE(Kept(folder).empty());
  EXPECT_TRUE(Kept(folder, ".info").empty());
  const Archive::KeepResult kept =
      Archive::Keep(folder.string(), memory, {.time = 1784030400, .received = 4095, .whole = true});
  EXPECT_FALSE(kept.earlier);
  EXPECT_EQ(fs::path(kept.path).filename().string().find("-2"), std::string::npos) << kept.path;
}

TEST_F(ArchiveTest, KeepsInOneSecondAreListedTheLatestFirst) {
  std::vector<std::string> kept;
  for (std::uint16_t i = 1; i <= 11; ++i)
    kept.insert(kept.begin(), Archive::Keep(folder.string(), FlightImages::MemoryWith({i}),
                                            {.time = 1784030400, .received = 4095, .whole = true})
                                  .path);
  std::vector<std::string> listed;
  for (const Archive::Kept& k : Archive::List(folder.string())) listed.push_back(k.path);
  EXPECT_EQ(listed, kept);
}

// Another program may remove a name while a keep writes it (the output
// check removes the file it makes through a link that leads to nothing, and
// a keep's empty file may be there by then): the keep takes the next name.
TEST_F(ArchiveTest, AKeptNameTakenAwayWhileItIsWrittenIsNeverSaidKept) {
  static long (*sync)(Platform::NativeFile);
  static std::string taken;
  sync = Platform::SyncNativeFile;
  for (const char* const extension : {".bin", ".info"}) {
    SCOPED_TRACE(extension);
    fs::remove_all(folder);
    taken = extension;
    Platform::SyncNativeFile = [](Platform::NativeFile file) -> long {
      std::error_code ec;
      const fs::path synced = fs::read_symlink("/proc/self/fd/" + std::to_string(file), ec);
      if (!ec && synced.extension() == taken && synced.stem().string().find("-2") == std::string::npos)
        fs::remove(synced, ec);
      return sync(file);
    };
    const Bytes memory = FlightImages::MemoryWith({100});
    const Archive::KeepResult kept =
        Archive::Keep(folder.string(), memory, {.time = 1784030400, .received = 4095, .whole = true});
    Platform::SyncNativeFile = sync;
    EXPECT_FALSE(kept.earlier);
    EXPECT_EQ(ReadBytes(kept.path), memory) << kept.path;
    const std::vector<Archive::Kept> list = Archive::List(folder.string());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, kept.path);
    EXPECT_TRUE(list[0].described && list[0].whole && !list[0].changed);
  }
}
#endif

}  // namespace
