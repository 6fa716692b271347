// Windows without the FTDI driver, as a new user's often is. (The console
// path's Czech letters are checked by scripts/test-windows, on a terminal.)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "WindowsProcess.h"
#include "recorder/RecorderUnit.h"

namespace fs = std::filesystem;
using TestSupport::RunProgram;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path TempFolder() {
  const fs::path dir =
      fs::temp_directory_path() / ("climbotrix-driver-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir);
  return dir;
}

}  // namespace

// No FTD2XX.DLL in the system's folder here: the console says what is
// missing and what to install, in UTF-8 where its output is a file.
TEST(WithoutTheDriver, TheConsoleNamesTheMissingLibrary) {
  const fs::path dir = TempFolder();
  EXPECT_EQ(RunProgram(CLIMBOTRIX_DOWNLOAD_EXE, L"--list", dir / "list"), 0u);
  const std::string listing = ReadText(dir / "list");
  EXPECT_NE(listing.find("The FTDI driver is not installed: its library FTD2XX.DLL cannot be loaded"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("Install the FTDI driver"), std::string::npos);
  EXPECT_EQ(listing.find("kernel"), std::string::npos);

  EXPECT_EQ(
      RunProgram(CLIMBOTRIX_DOWNLOAD_EXE, L"-o \"" + (dir / "lety.bin").wstring() + L"\"", dir / "read"), 1u);
  EXPECT_EQ(ReadText(dir / "read"),
            "Error: Chyba - Climbotrix reader nenalezen Zkuste opojit a p\xC5\x99ipojit "
            "za\xC5\x99\xC3\xADzen\xC3\xAD "
            "Ovlada\xC4\x8D FTDI (FTD2XX.DLL) nen\xC3\xAD nainstalov\xC3\xA1n.\r\n");
  EXPECT_FALSE(fs::exists(dir / "lety.bin"));
  fs::remove_all(dir);
}
