#pragma once

// A program of the build run as a user runs it, under Windows (or Wine).
#include <windows.h>

#include <filesystem>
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

}  // namespace TestSupport
