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
#include "flightlog/FlightReport.h"
#include "platform/Paths.h"
#include "platform/Utf16.h"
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
    dir = fs::temp_directory_path() / ("climbotrix-windows-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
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
      {dir / "held.txt", 1, "I/O error 32"},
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
