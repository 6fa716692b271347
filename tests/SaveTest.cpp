#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid

#include "WindowsProcess.h"
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "FlightImages.h"
#include "TestSupport.h"
#include "app/Commands.h"
#include "archive/Archive.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "sim/FlightMemory.h"

namespace fs = std::filesystem;
using RecorderUnit::MemoryImage;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::time_t LocalNoon(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class Save : public TestSupport::LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    dir = fs::temp_directory_path() / ("climbotrix-save-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    LinkTest::TearDown();
  }
  // The user types a name and picks a type, then confirms.
  void Save_(const fs::path& typed, int type) {
    // UTF-8, as the dialogs give it, whatever the system's code page.
    const std::u8string utf8 = typed.u8string();
    window.dialog.typed.assign(utf8.begin(), utf8.end());
    window.dialog.chosenType = type;
    // Confirmed once: after a "Ne" the dialog is cancelled.
    window.dialog.confirms = 1;
    MainUnit::RunCommand(window, [this] { MainUnit::SaveCommand(window); });
  }
  // A downloaded image with a few flights in it.
  static void LoadDemoImage() {
    MemoryImage = Sim::DemoMemory(0);
    MemoryImage.pop_back();
  }
  std::string ReportOf(const std::vector<std::uint8_t>& image) {
    FlightLog::WriteFlightReport(image, (dir / "expected").string());
    return ReadText(dir / "expected");
  }
  fs::path dir;
};

}  // namespace

TEST_F(Save, NothingBeforeAnyDownload) {
  Save_(dir / "lety.txt", 1);
  EXPECT_EQ(window.dialog.executed, 0);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Save, CancelledDialogWritesNothing) {
  LoadDemoImage();
  window.dialog.confirm = false;
  Save_(dir / "lety.txt", 1);
  EXPECT_EQ(window.dialog.executed, 1);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Save, TheChosenTypeDecidesFormatAndExtension) {
  LoadDemoImage();
  const std::string image(MemoryImage.begin(), MemoryImage.end());
  const std::string report = ReportOf(MemoryImage);
  // The converter's page of the same memory, headed by the file's own name.
  const auto page = [](const fs::path& written) {
    FlightImages::MemorySink sink;
    FlightLog::WriteFlightHtml(MemoryImage, written.filename().string(), sink);
    return sink.text;
  };
  fs::create_directories(dir / "a.b");
  struct Case {
    fs::path typed;
    int type;
    fs::path written;
  };
  const Case cases[] = {
      {dir / "lety.txt", 2, dir / "lety.bin"},
      {dir / "lety2.bin", 1, dir / "lety2.txt"},
      {dir / "a.b" / "lety", 1, dir / "a.b" / "lety.txt"},
      {dir / "noext", 2, dir / "noext.bin"},
      {dir / "x.tar.gz", 1, dir / "x.tar.txt"},
      {dir / "lety.txt", 3, dir / "lety.html"},
      {dir / "a.b" / "prehled", 3, dir / "a.b" / "prehled.html"},
      {dir / "lety3.htm", 3, dir / "lety3.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.string());
    Save_(c.typed, c.type);
    EXPECT_TRUE(window.failures.empty());
    EXPECT_EQ(ReadText(c.written), c.type == 1 ? report : c.type == 2 ? image : page(c.written));
    EXPECT_EQ(window.dialog.FileName(), c.written.string());
    if (c.typed != c.written) {
      EXPECT_FALSE(fs::exists(c.typed));
    }
  }
}

TEST_F(Save, ReportAndDumpOfOneDownload) {
  auto recorder = TestSupport::RecorderWith(2, Sim::DemoMemory(2));
  driver.Attach(Sim::RecorderDevice(recorder, 0x20));
  RecorderUnit::ReadCommand(window);
  ASSERT_EQ(MemoryImage.size(), 16383u);
  Save_(dir / "flights", 1);
  Save_(dir / "flights", 2);
  const std::string dump = ReadText(dir / "flights.bin");
  EXPECT_EQ(dump, std::string(recorder.memory.begin(), recorder.memory.end() - 1));
  EXPECT_EQ(ReadText(dir / "flights.txt"), ReportOf(MemoryImage));
  EXPECT_NE(ReadText(dir / "flights.txt").find("Let 3\r\n"), std::string::npos);
}

TEST_F(Save, ProposedNameIsTheDateOfTheCommand) {
  MemoryImage.assign(4095, 0xFF);
  window.dialog.confirm = false;
  MainUnit::SaveCommand(window, LocalNoon(2026, 7, 14));
  MainUnit::SaveCommand(window, LocalNoon(2027, 1, 2));
  EXPECT_EQ(window.dialog.offered, (std::vector<std::string>{"2026-07-14.txt", "2027-01-02.txt"}));
}

#ifndef _WIN32
TEST_F(Save, FileFailureShowsItsTextAndKeepsTheImage) {
  LoadDemoImage();
  const auto image = MemoryImage;
  fs::create_symlink("/dev/full", dir / "full.bin");
  fs::create_symlink("/dev/full", dir / "full2.txt");
  fs::create_directory(dir / "folder.txt");
  struct Case {
    fs::path typed;
    int type;
    const char* text;
  };
  const Case cases[] = {
      {dir / "full.bin", 2, "Disk full"},
      {dir / "full2.txt", 1, "Disk full"},
      {dir / "missing" / "x.txt", 1, "Invalid filename"},
      {dir / "missing" / "x.bin", 2, "Invalid filename"},
      {dir / "folder.txt", 1, "File access denied"},
  };
  for (const auto& c : cases) {
    window.failures.clear();
    Save_(c.typed, c.type);
    EXPECT_EQ(window.failures, std::vector<std::string>{c.text}) << c.typed;
    EXPECT_EQ(MemoryImage, image);
  }
}

#endif

TEST_F(Save, AsksBeforeOverwritingTheOtherFileThatTheExtensionNames) {
  MemoryImage.assign(4095, 0x42);
  for (const auto& [type, name] : {std::pair{2, "lety.bin"}, std::pair{3, "lety.html"}}) {
    SCOPED_TRACE(name);
    window.questions.clear();
    std::ofstream(dir / name) << "older file";
    window.answerYes = false;
    Save_(dir / "lety.txt", type);
    ASSERT_EQ(window.questions.size(), 1u);
    EXPECT_NE(window.questions[0].find(std::string(name) + " již existuje"), std::string::npos);
    EXPECT_EQ(ReadText(dir / name), "older file");

    window.answerYes = true;
    Save_(dir / "lety.txt", type);
    EXPECT_EQ(window.questions.size(), 2u);
    EXPECT_NE(ReadText(dir / name), "older file");
    EXPECT_EQ(ReadText(dir / name).size() == 4095, type == 2);

    // The dialogs ask nothing themselves: the name typed as it is written
    // is asked about here, once.
    Save_(dir / name, type);
    ASSERT_EQ(window.questions.size(), 3u);
    EXPECT_NE(window.questions[2].find(std::string(name) + " již existuje"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir / "lety.txt"));
}

// "Ne" is another name to choose: the dialog again, with the name as typed
// and the type as chosen; "Ano", or the window closing, ends there.
TEST_F(Save, NeReturnsToTheDialogWithTheNameAsTyped) {
  MemoryImage.assign(4095, 0x42);
  std::ofstream(dir / "lety.bin") << "older dump";
  const struct {
    bool yes, closing;
    int executed;
  } cases[] = {{false, false, 2}, {true, false, 1}, {false, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.yes << c.closing);
    window.dialog.offered.clear();
    window.dialog.executed = 0;
    window.answerYes = c.yes;
    window.closeWhileAsking = c.closing;
    Save_(dir / "lety.txt", 2);
    EXPECT_EQ(window.dialog.executed, c.executed);
    if (c.executed == 2) {
      EXPECT_EQ(window.dialog.offered[1], window.dialog.typed);
      EXPECT_EQ(window.dialog.FilterIndex(), 2);
    }
    EXPECT_EQ(ReadText(dir / "lety.bin") == "older dump", !c.yes);
    std::ofstream(dir / "lety.bin", std::ios::trunc) << "older dump";
  }
  EXPECT_FALSE(fs::exists(dir / "lety.txt"));
}

// The page's type left from the last save and an existing x5.txt typed:
// the one question is about x5.html, and x5.txt is never touched.
TEST_F(Save, TheQuestionIsAboutTheFileWritten) {
  MemoryImage.assign(4095, 0x42);
  const struct {
    bool pageExists, yes, pageWritten;
  } cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pageExists << c.yes);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "x5.txt") << "older report";
    if (c.pageExists) std::ofstream(dir / "x5.html") << "older page";
    window.questions.clear();
    window.answerYes = c.yes;
    window.dialog.filterIndex = 3;
    Save_(dir / "x5.txt", 3);
    std::vector<std::string> expected;
    if (c.pageExists)
      expected.push_back("Soubor " + (dir / "x5.html").string() + " již existuje.\r\nChcete jej přepsat?");
    EXPECT_EQ(window.questions, expected);
    EXPECT_EQ(ReadText(dir / "x5.txt"), "older report");
    EXPECT_EQ(fs::exists(dir / "x5.html") && ReadText(dir / "x5.html") != "older page", c.pageWritten);
  }
}

// An existing file that the name written reaches, however it is spelt or
// however long its path: asked about, and a no leaves it byte for byte.
TEST_F(Save, AnExistingFileReachedByTheNameIsAskedAbout) {
  MemoryImage.assign(4095, 0x42);
  const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b') + "/lety";
  const struct {
    std::string existing, typed;
    int type;
    // How the question names it, its invisible characters made visible.
    std::string shown;
  } cases[] = {
      {deep + ".bin", deep, 2, "lety.bin"},
      {deep + ".txt", deep + ".bin", 1, "lety.txt"},
      {"Přehled letů.html", "Přehled letů", 3, "Přehled letů.html"},
      // Read right to left from the override on, it would show "letytxt.bin".
      {"lety\u202Enib.txt", "lety\u202Enib", 1, "lety‹U+202E›nib.txt"},
#ifdef _WIN32
      // A drive that ignores letter case.
      {"x5.TXT", "x5.txt", 1, "x5.txt"},
      {"x5.txt", "X5", 1, "X5.txt"},
      {"sub/lety.bin", "SUB/LETY.BIN", 2, "LETY.bin"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
#ifdef _WIN32
    // The C++ library's removal stops at the system's old path length.
    TestSupport::RemoveTree(dir.wstring());
#else
    fs::remove_all(dir);
#endif
    fs::create_directories((dir / Platform::Utf8Path(c.existing)).parent_path());
    std::ofstream(dir / Platform::Utf8Path(c.existing), std::ios::binary) << "older file";
    window.questions.clear();
    window.answerYes = false;
    Save_(dir / Platform::Utf8Path(c.typed), c.type);
    ASSERT_EQ(window.questions.size(), 1u);
    EXPECT_NE(window.questions[0].find(c.shown + " již existuje"), std::string::npos) << window.questions[0];
    EXPECT_EQ(ReadText(dir / Platform::Utf8Path(c.existing)), "older file");
    EXPECT_TRUE(window.failures.empty());
  }
#ifdef _WIN32
  TestSupport::RemoveTree(dir.wstring());
#endif
}

// A close request while the question is open: nothing is written, whatever
// the box answers as it goes.
TEST_F(Save, NothingIsWrittenOnceTheWindowIsClosing) {
  MemoryImage.assign(4095, 0x42);
  std::ofstream(dir / "lety.bin") << "older dump";
  window.answerYes = true;
  window.closeWhileAsking = true;
  Save_(dir / "lety.bin", 2);
  EXPECT_EQ(window.questions.size(), 1u);
  EXPECT_EQ(ReadText(dir / "lety.bin"), "older dump");
  EXPECT_TRUE(window.failures.empty());
}

#ifndef _WIN32
// A dangling link is a name taken: asked about like a file, and left as it
// is when the answer is no.
TEST_F(Save, AsksBeforeWritingThroughADanglingLink) {
  MemoryImage.assign(4095, 0x42);
  fs::create_symlink("elsewhere.bin", dir / "lety.bin");
  window.answerYes = false;
  Save_(dir / "lety.txt", 2);
  ASSERT_EQ(window.questions.size(), 1u);
  EXPECT_NE(window.questions[0].find("lety.bin již existuje"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "elsewhere.bin"));
  window.answerYes = true;
  Save_(dir / "lety.txt", 2);
  EXPECT_TRUE(fs::is_symlink(dir / "lety.bin"));
  EXPECT_EQ(ReadText(dir / "elsewhere.bin"), std::string(4095, '\x42'));
}
#endif

// A kept download may be the only copy of its flights: a save that would
// write it, by any name, or make a file in the archive's folder is refused
// in the failure box, with no question that a yes would answer.
TEST_F(Save, NothingIsSavedIntoTheArchive) {
  LoadDemoImage();
  const std::string archive = Archive::Folder();
  const auto kept = Platform::Utf8Path(
      Archive::Keep(archive, MemoryImage, {.time = LocalNoon(2030, 1, 1), .received = 4095, .whole = true})
          .path);
  const std::string keptBytes = ReadText(kept);
  const auto names = [&] {
    std::set<fs::path> all;
    for (const auto& entry : fs::directory_iterator(Platform::Utf8Path(archive))) all.insert(entry.path());
    return all;
  };
  const std::set<fs::path> before = names();
  MemoryImage.assign(MemoryImage.size(), 0x42);
  window.answerYes = true;
  const fs::path free = kept.parent_path() / "2030-01-02_12-00-00.bin";
  enum Link { None, Hard, Symbolic };
  struct Case {
    const char* what;
    fs::path name;  // the name typed, or the link's, to `to`
    Link link;
    fs::path to;
    int type;
  } cases[] = {
      {"its name", kept, None, {}, 2},
      {"its name in another type", fs::path(kept).replace_extension(".txt"), None, {}, 2},
      {"a hard link", dir / "hard.bin", Hard, kept, 2},
      {"a link", dir / "link.bin", Symbolic, kept, 2},
      {"a new name there", kept.parent_path() / "lety.txt", None, {}, 1},
      {"a link to a free name there", dir / "dangling.bin", Symbolic, free, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    if (c.link == Hard) fs::create_hard_link(c.to, c.name, ec);
    if (c.link == Symbolic) fs::create_symlink(c.to, c.name, ec);
    if (ec) continue;  // no such link on this system
    window.failures.clear();
    window.questions.clear();
    Save_(c.name, c.type);
    ASSERT_EQ(window.failures.size(), 1u);
    EXPECT_NE(window.failures[0].find(" je v archivu stažení " + archive + "."), std::string::npos)
        << window.failures[0];
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(ReadText(kept), keptBytes);
    EXPECT_EQ(names(), before);
  }
}

// The data could not be written back when the file was closed (a network
// share, a USB stick): the failure box, as for any write error, and the old
// file as it was.
TEST_F(Save, FailureAtCloseReachesTheFailureBox) {
  LoadDemoImage();
  const auto image = MemoryImage;
  std::ofstream(dir / "late.bin", std::ios::binary) << "older dump";
  const auto before = Platform::CloseNativeFile;
  Platform::CloseNativeFile = [](Platform::NativeFile file) -> long {
#ifdef _WIN32
    ::CloseHandle(reinterpret_cast<HANDLE>(file));
    return ERROR_NETNAME_DELETED;
#else
    ::close(static_cast<int>(file));
    return EIO;
#endif
  };
  for (int type : {1, 2, 3}) {
    window.failures.clear();
    Save_(dir / "late", type);
#ifdef _WIN32
    EXPECT_EQ(window.failures, std::vector<std::string>{"I/O error 64 (Network name deleted)"}) << type;
#else
    EXPECT_EQ(window.failures, std::vector<std::string>{"I/O error 5 (Input/output error)"}) << type;
#endif
    EXPECT_EQ(MemoryImage, image);
  }
  Platform::CloseNativeFile = before;
  EXPECT_EQ(ReadText(dir / "late.bin"), "older dump");
  EXPECT_FALSE(fs::exists(dir / "late.txt"));
  EXPECT_FALSE(fs::exists(dir / "late.html"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // The image stays: the next try writes it.
  Save_(dir / "late", 2);
  EXPECT_EQ(ReadText(dir / "late.bin"), std::string(image.begin(), image.end()));
}

// The only copy of what was read is on the disk before it takes its name:
// a power cut just after the save must not leave an empty file there. The
// sync sees what the name holds at that moment.
TEST_F(Save, TheFileIsOnTheDiskBeforeItTakesItsName) {
  LoadDemoImage();
  static fs::path watched;
  static std::vector<std::string> seen;
  static long (*sync)(Platform::NativeFile);
  watched = dir / "synced.bin";
  seen.clear();
  sync = Platform::SyncNativeFile;
  Platform::SyncNativeFile = [](Platform::NativeFile file) -> long {
    seen.push_back(fs::exists(watched) ? ReadText(watched) : "nothing");
    return sync(file);
  };
  Save_(dir / "synced", 2);
  std::ofstream(watched, std::ios::binary) << "older dump";
  Save_(dir / "synced", 2);
  Platform::SyncNativeFile = sync;
  EXPECT_TRUE(window.failures.empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"nothing", "older dump"}));
  EXPECT_EQ(ReadText(watched), std::string(MemoryImage.begin(), MemoryImage.end()));
}

TEST(ReplaceExtension, LastPathComponentOnly) {
  using MainUnit::PathStyle;
  struct Case {
    PathStyle style;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {PathStyle::Posix, "lety", "lety.txt"},
      {PathStyle::Posix, "lety.bin", "lety.txt"},
      {PathStyle::Posix, "a.b/lety", "a.b/lety.txt"},
      {PathStyle::Posix, "/x/a.b/c.d.e", "/x/a.b/c.d.txt"},
      {PathStyle::Posix, "a.b/", "a.b/.txt"},
      {PathStyle::Posix, ".profile", ".txt"},
      // A backslash is a name's character on POSIX.
      {PathStyle::Posix, "a.b\\lety", "a.txt"},
      {PathStyle::Windows, "C:\\lety\\a.b\\lety", "C:\\lety\\a.b\\lety.txt"},
      {PathStyle::Windows, "C:\\lety\\a.b\\lety.bin", "C:\\lety\\a.b\\lety.txt"},
      {PathStyle::Windows, "C:/lety/a.b/lety", "C:/lety/a.b/lety.txt"},
      {PathStyle::Windows, "a.b/c.d\\lety", "a.b/c.d\\lety.txt"},
      {PathStyle::Windows, "C:lety", "C:lety.txt"},
      {PathStyle::Windows, "C:lety.bin", "C:lety.txt"},
      {PathStyle::Windows, "\\\\server\\a.b\\lety", "\\\\server\\a.b\\lety.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(MainUnit::ReplaceExtension(c.in, ".txt", c.style), c.out) << c.in;
  EXPECT_EQ(MainUnit::ReplaceExtension("a.b/lety", ".bin"), "a.b/lety.bin");
}

#ifdef _WIN32
// A name taken by what cannot be replaced: asked about, then after the
// user's "Ano" the failure box with the system's reason, and what was
// there as it was.
TEST_F(Save, WhatCannotBeReplacedIsShownAndKept) {
  MemoryImage.assign(4095, 0x42);
  fs::create_directory(dir / "x5.txt");
  std::ofstream(dir / "ro.txt") << "older";
  ::SetFileAttributesW((dir / "ro.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  // Held by a program that shares it with no one.
  const HANDLE held = ::CreateFileW((dir / "held.txt").wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ::WriteFile(held, "older", 5, nullptr, nullptr);
  const struct {
    const char* typed;
    const char* failure;
  } cases[] = {
      {"x5", "File access denied"},
      {"ro", "File access denied"},
      {"held", "I/O error 32 (Sharing violation)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    window.questions.clear();
    window.failures.clear();
    window.answerYes = true;
    Save_(dir / c.typed, 1);
    EXPECT_EQ(window.questions.size(), 1u);
    EXPECT_EQ(window.failures, std::vector<std::string>{c.failure});
  }
  ::CloseHandle(held);
  EXPECT_TRUE(fs::is_directory(dir / "x5.txt"));
  EXPECT_EQ(ReadText(dir / "ro.txt"), "older");
  EXPECT_EQ(ReadText(dir / "held.txt"), "older");
  ::SetFileAttributesW((dir / "ro.txt").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif
