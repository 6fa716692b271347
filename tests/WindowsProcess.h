#pragma once

// A program of the build run as a user runs it, under Windows (or Wine).
#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/Utf16.h"

namespace TestSupport {

// Runs the program with its standard output and error into a file; its
// exit code, or 999 when it did not start or end within a minute.
inline DWORD RunProgram(const std::string& program, const std::wstring& arguments,
                        const std::filesystem::path& out) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE file = ::CreateFileW(out.wstring().c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = file;
  startup.hStdError = file;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + Platform::Widen(program) + L"\" " + arguments;
  DWORD code = 999;
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
      ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  ::CloseHandle(file);
  return code;
}

// A new folder of its own in the temporary folder: a name no run had
// before (Wine gives a later process the same id).
inline std::filesystem::path UniqueFolder(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}() ^ ::GetTickCount64()};
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path dir = temp / (prefix + "-" + std::to_string(random()));
    if (::CreateDirectoryW(dir.wstring().c_str(), nullptr)) return dir;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
}

// A folder and all it holds, also past MAX_PATH, read-only files too.
inline void RemoveTree(const std::wstring& path) {
  std::wstring whole =
      path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + std::filesystem::absolute(path).wstring();
  for (wchar_t& c : whole)
    if (c == L'/') c = L'\\';
  WIN32_FIND_DATAW found{};
  const HANDLE each = ::FindFirstFileW((whole + L"\\*").c_str(), &found);
  if (each != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring inside = whole + L"\\" + name;
      ::SetFileAttributesW(inside.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        RemoveTree(inside);
      else
        ::DeleteFileW(inside.c_str());
    } while (::FindNextFileW(each, &found));
    ::FindClose(each);
  }
  ::RemoveDirectoryW(whole.c_str());
}

}  // namespace TestSupport
