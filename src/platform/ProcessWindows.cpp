// windows.h first: the other headers of the system need it.
#include <windows.h>
//
#include <shellapi.h>
//
#include <io.h>

#include <atomic>
#include <csignal>
#include <iterator>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Utf16.h"

namespace Platform {

namespace {

std::atomic<int> Signalled{0};

void OnStop(int signal) {
  Signalled = signal;
  // The run time resets the handler before it calls it.
  std::signal(signal, OnStop);
}

constexpr int Caught[] = {SIGINT, SIGTERM};
void (*Previous[std::size(Caught)])(int){};
int Installed = 0;

}  // namespace

// Windows hands a closed standard handle no number that a file could take.
void PrepareProcess() {}
bool WasClosedAtStart(int) { return false; }

StopSignals::StopSignals() {
  if (Installed++ > 0) return;
  for (std::size_t i = 0; i < std::size(Caught); ++i) Previous[i] = std::signal(Caught[i], OnStop);
}

StopSignals::~StopSignals() {
  if (--Installed > 0) return;
  for (std::size_t i = 0; i < std::size(Caught); ++i) std::signal(Caught[i], Previous[i]);
}

int StopSignal() { return Signalled.load(); }
void ClearStopSignal() { Signalled = 0; }

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

bool WriteToConsole(std::FILE* stream, std::string_view utf8) {
  const HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return false;
  std::fflush(stream);
  const std::wstring wide = Widen(utf8);
  DWORD written = 0;
  ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  return true;
}

std::vector<std::string> Utf8Arguments(int, char**) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::string OpenInUsersProgram(const std::string& path) {
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Above 32 is success; below it, an error of the system.
  if (result > 32) return {};
  return PlatformErrorText(static_cast<long>(::GetLastError()), false);
}

}  // namespace Platform
