// Files on Windows: binary whatever they hold, names in UTF-16, the
// Windows error codes' texts, the converter reading its arguments as UTF-16.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestSupport.h"
#include "WindowsProcess.h"
#include "app/Commands.h"
#include "console/Download.h"
#include "flightlog/FlightReport.h"
#include "platform/Files.h"
#include "platform/FilesShared.h"
#include "platform/Paths.h"
#include "platform/Utf16.h"
#include "platform/WindowsShared.h"
#include "sim/FlightMemory.h"

namespace fs = std::filesystem;
using Platform::Utf8Path;
using Platform::Widen;
using RecorderUnit::MemoryImage;
using TestSupport::RunProgram;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

class WindowsFiles : public TestSupport::LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    dir = TestSupport::UniqueFolder("climbotrix-windows");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    if (!dir.empty()) TestSupport::RemoveTree(dir.wstring());
    LinkTest::TearDown();
  }
  void Save(const std::string& typedUtf8, int type) {
    window.dialog.typed = typedUtf8;
    window.dialog.chosenType = type;
    MainUnit::RunCommand(window, [this] { MainUnit::SaveCommand(window); });
  }
  std::string ReportOf(const std::vector<std::uint8_t>& image) {
    FlightLog::WriteFlightReport(image, Utf8(dir / "expected.txt"));
    return ReadText(dir / "expected.txt");
  }
  fs::path dir;
};

// Bytes that text mode would change: LF, CR LF, 0x1A.
std::vector<std::uint8_t> TroublesomeImage() {
  std::vector<std::uint8_t> image = Sim::DemoMemory(0);
  image.pop_back();
  const std::uint8_t tail[] = {0x0A, 0x0D, 0x0A, 0x1A, 0x0A, 0x1A, 0x00};
  std::copy(std::begin(tail), std::end(tail), image.end() - 16);
  return image;
}

}  // namespace

TEST_F(WindowsFiles, ReportAndDumpAreByteExact) {
  MemoryImage = TroublesomeImage();
  Save(Utf8(dir / "lety"), 1);
  Save(Utf8(dir / "lety"), 2);
  EXPECT_TRUE(window.failures.empty());
  const std::string report = ReadText(dir / "lety.txt");
  EXPECT_EQ(report, ReportOf(MemoryImage));
  EXPECT_EQ(report.find("\r\r\n"), std::string::npos);
  EXPECT_NE(report.find("Let 1\r\n"), std::string::npos);
  EXPECT_EQ(ReadText(dir / "lety.bin"), std::string(MemoryImage.begin(), MemoryImage.end()));

  // And read back whole, past the 0x1A that ends a text-mode read.
  const Platform::FileBytes back = Platform::ReadWholeFile(Utf8(dir / "lety.bin"));
  EXPECT_EQ(std::vector<std::uint8_t>(back.Span().begin(), back.Span().end()), MemoryImage);
}

TEST_F(WindowsFiles, CzechNamesAndAFolderCalledAB) {
  MemoryImage = TroublesomeImage();
  fs::create_directories(dir / "a.b");
  const std::string czech = "let-přečtený";
  const std::string folder = Utf8(dir / "a.b") + "\\";
  Save(folder + czech, 1);
  Save(folder + czech + ".txt", 2);
  EXPECT_TRUE(window.failures.empty());

  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir / "a.b"))
    names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"let-přečtený.bin", L"let-přečtený.txt"}));
  EXPECT_EQ(ReadText(Utf8Path(folder + czech + ".bin")), std::string(MemoryImage.begin(), MemoryImage.end()));
  EXPECT_EQ(window.dialog.FileName(), folder + czech + ".bin");
}

TEST_F(WindowsFiles, FailuresCarryTheRunTimesTextAndLeaveTheFolderAsItWas) {
  MemoryImage = TroublesomeImage();
  // Held by another program that shares it with nobody.
  std::ofstream(dir / "held.txt", std::ios::binary) << "older report";
  const HANDLE held = ::CreateFileW((dir / "held.txt").wstring().c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::ofstream(dir / "kept.bin", std::ios::binary) << "older dump";
  ::SetFileAttributesW((dir / "kept.bin").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  fs::create_directory(dir / "folder.bin");
  struct Case {
    fs::path typed;
    int type;
    const char* text;
  };
  const Case cases[] = {
      {dir / "missing" / "x.txt", 1, "Invalid filename"},
      {dir / "missing" / "x.bin", 2, "Invalid filename"},
      {dir / "held.txt", 1, "I/O error 32 (Sharing violation)"},
      {dir / "kept.bin", 2, "File access denied"},
      {dir / "folder.bin", 2, "File access denied"},
  };
  for (const auto& c : cases) {
    window.failures.clear();
    Save(Utf8(c.typed), c.type);
    EXPECT_EQ(window.failures, std::vector<std::string>{c.text}) << c.typed;
  }
  ::CloseHandle(held);
  ::SetFileAttributesW((dir / "kept.bin").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.bin", "held.txt", "kept.bin"}));
  EXPECT_EQ(ReadText(dir / "held.txt"), "older report");
  EXPECT_EQ(ReadText(dir / "kept.bin"), "older dump");
}

// A device's name as the file's, in any letter case and with any extension,
// is the device in every folder: refused in words, with no question about
// it as about a file there, and nothing written anywhere.
TEST_F(WindowsFiles, ADevicesNameIsRefusedInWords) {
  MemoryImage = TroublesomeImage();
  const struct {
    const char* typed;
    int type;
  } cases[] = {{"NUL.txt", 1}, {"con", 2}, {"Com1.x.html", 3}, {"aux.bin", 2}, {"lpt1.txt", 1}, {"nul", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    window.failures.clear();
    window.questions.clear();
    Save(Utf8(dir / c.typed), c.type);
    EXPECT_EQ(window.failures, std::vector<std::string>{"a device, not a file"});
    EXPECT_TRUE(window.questions.empty());
  }
  EXPECT_TRUE(fs::is_empty(dir));
  // A name that only begins as a device's is a file's.
  window.failures.clear();
  Save(Utf8(dir / "null.txt"), 1);
  EXPECT_TRUE(window.failures.empty());
  EXPECT_TRUE(fs::exists(dir / "null.txt"));
}

// Saved over a longer file: replaced whole, nothing left beside it.
TEST_F(WindowsFiles, SavingOverAFileReplacesItWhole) {
  MemoryImage = TroublesomeImage();
  std::ofstream(dir / "lety.txt", std::ios::binary) << std::string(100000, 'o');
  Save(Utf8(dir / "lety.txt"), 1);
  EXPECT_TRUE(window.failures.empty());
  EXPECT_EQ(ReadText(dir / "lety.txt"), ReportOf(MemoryImage));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2u);  // lety.txt and the expected report
}

TEST_F(WindowsFiles, ConverterTakesCzechNamesAndWritesBinary) {
  const fs::path data = Utf8Path(CLIMBOTRIX_TEST_DATA);
  const std::string golden = ReadText(data / "flights.txt");
  fs::copy_file(data / "flights.bin", dir / L"lety-čtvrtek.bin");
  const std::wstring dump = L"\"" + (dir / L"lety-čtvrtek.bin").wstring() + L"\"";

  EXPECT_EQ(
      RunProgram(CLIMBOTRIX_REPORT_EXE, dump + L" \"" + (dir / L"zpráva.txt").wstring() + L"\"", dir / "log"),
      0u);
  EXPECT_EQ(ReadText(dir / L"zpráva.txt"), golden);
  EXPECT_EQ(RunProgram(CLIMBOTRIX_REPORT_EXE, dump, dir / "stdout"), 0u);
  EXPECT_EQ(ReadText(dir / "stdout"), golden);
  EXPECT_EQ(RunProgram(CLIMBOTRIX_REPORT_EXE, L"\"" + (dir / L"chybí.bin").wstring() + L"\"", dir / "log"),
            1u);
  EXPECT_NE(ReadText(dir / "log").find("File not found"), std::string::npos);
}

// Over a file that another program holds open, as a viewer or an editor
// does: replaced whole, written in place with its room held, or, where
// neither can be, left as it was; nothing else is left beside it.
TEST_F(WindowsFiles, AFileHeldByAnotherProgramIsWrittenWholeOrKept) {
  MemoryImage = TroublesomeImage();
  const std::string report = ReportOf(MemoryImage);
  const std::string old(100000, 'o');
  struct Case {
    const char* name;
    DWORD share;
    bool written;  // false: written whole, or kept byte for byte
  };
  const Case cases[] = {
      {"read, sharing read and write but not delete", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"read, sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / "held.txt", std::ios::binary) << old;
    const HANDLE held = ::CreateFileW((dir / "held.txt").wstring().c_str(), GENERIC_READ, c.share, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    window.failures.clear();
    Save(Utf8(dir / "held.txt"), 1);
    ::CloseHandle(held);
    if (c.written || window.failures.empty()) {
      EXPECT_TRUE(window.failures.empty()) << window.failures[0];
      EXPECT_EQ(ReadText(dir / "held.txt"), report);
    } else {
      EXPECT_EQ(ReadText(dir / "held.txt"), old);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"expected.txt", "held.txt"}));
    fs::remove(dir / "held.txt");
  }
}

// Two saves of ours at once into a file with two names, which is written
// in place: the first holds it for its whole write, the second is refused
// in the system's words, and the file is the first's output, whole.
TEST_F(WindowsFiles, ASecondSaveIntoAFileWrittenInPlaceIsRefused) {
  const fs::path path = dir / "out.txt", linked = dir / "linked.txt";
  std::ofstream(path, std::ios::binary) << std::string(100000, 'o');
  ASSERT_TRUE(::CreateHardLinkW(linked.wstring().c_str(), path.wstring().c_str(), nullptr));
  Platform::FileSink first(Utf8(path));
  first.Write("first", 5);
  try {
    Platform::FileSink second(Utf8(linked));
    second.Write("second", 6);
    second.Commit();
    ADD_FAILURE() << "both written";
  } catch (const Platform::FileFailure& failure) {
    EXPECT_EQ(std::string(failure.what()).rfind("I/O error 32", 0), 0u) << failure.what();
  }
  first.Commit();
  EXPECT_EQ(ReadText(path), "first");
  EXPECT_EQ(ReadText(linked), "first");
}

// A file's hidden and system marks, and a name without a folder, as
// Explorer and a console user give them.
TEST_F(WindowsFiles, AHiddenSystemFileAndABareName) {
  MemoryImage = TroublesomeImage();
  const std::string report = ReportOf(MemoryImage);
  std::ofstream(dir / "hidden.txt", std::ios::binary) << "older report";
  const DWORD marks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ::SetFileAttributesW((dir / "hidden.txt").wstring().c_str(), marks);
  Save(Utf8(dir / "hidden.txt"), 1);
  EXPECT_TRUE(window.failures.empty());
  EXPECT_EQ(::GetFileAttributesW((dir / "hidden.txt").wstring().c_str()) & marks, marks);
  ::SetFileAttributesW((dir / "hidden.txt").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadText(dir / "hidden.txt"), report);

  std::ofstream(dir / "bare.txt", std::ios::binary) << "older report";
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  Save("bare.txt", 1);
  fs::current_path(before);
  EXPECT_TRUE(window.failures.empty());
  EXPECT_EQ(ReadText(dir / "bare.txt"), report);
}

// Past MAX_PATH the files are written and replaced, by the window and the
// converter; a name longer than the system takes is refused with a message.
TEST_F(WindowsFiles, PathsPastMaxPath) {
  MemoryImage = TroublesomeImage();
  const std::string report = ReportOf(MemoryImage);
  std::wstring deep = L"\\\\?\\" + fs::absolute(dir).wstring();
  for (wchar_t& c : deep)
    if (c == L'/') c = L'\\';
  for (int level = 0; deep.size() < 320; ++level) {
    deep += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + level));
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << ::GetLastError();
  }
  const std::string folder = Platform::Narrow(deep.substr(4));
  const auto bytesOf = [](const std::string& path) {
    const Platform::FileBytes bytes = Platform::ReadWholeFile(path);
    return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
  };
  for (int again = 0; again < 2; ++again) {
    window.failures.clear();
    Save(folder + "\\lety", 1);
    EXPECT_TRUE(window.failures.empty()) << window.failures[0];
    EXPECT_EQ(bytesOf(folder + "\\lety.txt"), report);
  }
  const fs::path data = Utf8Path(CLIMBOTRIX_TEST_DATA);
  EXPECT_EQ(
      RunProgram(CLIMBOTRIX_REPORT_EXE,
                 L"\"" + (data / "flights.bin").wstring() + L"\" \"" + deep.substr(4) + L"\\zpráva.txt\"",
                 dir / "log"),
      0u)
      << ReadText(dir / "log");
  EXPECT_EQ(bytesOf(folder + "\\zpráva.txt"), ReadText(data / "flights.txt"));

  window.failures.clear();
  Save(folder + "\\" + std::string(300, 'x'), 1);
  EXPECT_EQ(window.failures, std::vector<std::string>{"Invalid filename"});
}

// Windows takes a path past MAX_PATH only in its long form (Wine takes any),
// so only the form shows it: a name that a temporary beside it would take
// past MAX_PATH is given as \\?\, and that form names the same file.
TEST(WindowsPaths, ANameNearMaxPathTakesTheLongFormWithRoomForItsTemporary) {
  const std::wstring folder = L"C:\\" + std::wstring(150, L'f') + L"\\";
  for (std::size_t length = 200; length <= 262; ++length) {
    SCOPED_TRACE(length);
    const std::wstring name(length - folder.size(), L'n');
    const std::wstring path = Platform::Detail::SystemPath(Platform::Narrow(folder + name));
    const std::wstring temporary = folder + Widen(Platform::Detail::TemporaryName(Platform::Narrow(name)));
    if (path.rfind(L"\\\\?\\", 0) == 0)
      EXPECT_EQ(path.substr(4), folder + name);
    else
      EXPECT_LT(temporary.size(), std::size_t{MAX_PATH});
  }
}

// One folder, two names differing only in letter case, Czech letters too:
// one file on Windows, made or not yet; the console download refuses
// such a pair before it reads the recorder.
TEST_F(WindowsFiles, NamesDifferingInLetterCaseAreOneOutput) {
  std::ofstream(dir / L"Stará.txt", std::ios::binary) << "older report";
  fs::create_directory(dir / "other");
  struct Case {
    std::wstring a, b;
    bool same;
  };
  const Case cases[] = {
      {L"LETY.bin", L"lety.BIN", true},        {L"ČTVRTEK.bin", L"čtvrtek.bin", true},
      {L"stará.TXT", L"STARÁ.txt", true},      {L"Stará.txt", L"stará.TXT", true},
      {L"lety.bin", L"lety.txt", false},       {L"lety.bin", L"other\\lety.bin", false},
      {L"čtvrtek.bin", L"ctvrtek.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Platform::Narrow(c.a + L" " + c.b));
    EXPECT_EQ(Platform::SameOutput(Utf8(dir / c.a), Utf8(dir / c.b)), c.same);
  }

  const std::wstring pair = L"--demo --quiet --force -o \"" + (dir / L"LETY.bin").wstring() + L"\" -r \"" +
                            (dir / L"lety.BIN").wstring() + L"\"";
  EXPECT_EQ(RunProgram(CLIMBOTRIX_DOWNLOAD_EXE, pair, dir / "log"), 2u);
  EXPECT_NE(ReadText(dir / "log").find("are one file"), std::string::npos) << ReadText(dir / "log");
  EXPECT_FALSE(fs::exists(dir / L"lety.bin"));
}

// A later output's name that reaches the dump only once the dump is there
// (a FAT volume's short alias of its long name; here a hard link made to
// the dump as it is flushed) is asked again by its file ID before it is
// written: the dump stays whole, the page is written, the status says one
// was not.
TEST_F(WindowsFiles, AnOutputThatBecameTheDumpIsNotWrittenOverIt) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "with --force" : "without --force");
    Restart();
    const auto image = Sim::DemoMemory(1);
    driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(1, image), 0x20));
    static fs::path linked;
    static long (*flush)(Platform::NativeFile);
    linked = dir / "b.txt";
    flush = Platform::SyncNativeFile;
    Platform::SyncNativeFile = [](Platform::NativeFile file) -> long {
      const std::wstring path = Platform::Detail::FinalPath(reinterpret_cast<HANDLE>(file));
      if (!path.empty() && !fs::exists(linked))
        ::CreateHardLinkW(linked.wstring().c_str(), path.c_str(), nullptr);
      return flush(file);
    };
    std::FILE* err = std::tmpfile();
    Console::Environment env;
    env.demo = &driver;
    env.err = err;
    env.out = err;
    env.folder = Utf8(dir);
    std::vector<std::string> args = {
        "climbotrix-download", "--demo", "--quiet",    "--no-archive", "-o",
        Utf8(dir / "a.bin"),   "-r",     Utf8(linked), "--html",       Utf8(dir / "c.html")};
    if (force) args.push_back("--force");
    const int status = Console::Run(args, env);
    Platform::SyncNativeFile = flush;
    std::rewind(err);
    std::string said;
    for (int c; (c = std::fgetc(err)) != EOF;) said += static_cast<char>(c);
    std::fclose(err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find(" are one file"), std::string::npos) << said;
    EXPECT_NE(said.find("Wrote " + Utf8(dir / "c.html")), std::string::npos) << said;
    EXPECT_TRUE(ReadText(dir / "a.bin") == std::string(image.begin(), image.end() - 1))
        << "the dump is not what was read";
    EXPECT_TRUE(fs::equivalent(dir / "a.bin", linked));
  }
}
