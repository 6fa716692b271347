#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// First thing in every program: a closed standard input, output or error
// is opened on the null device, so that no file or port the program opens
// takes its number (and its progress text); a file-size limit makes writes
// fail with an error instead of ending the program.
void PrepareProcess();
// Whether that standard descriptor was closed when PrepareProcess ran.
bool WasClosedAtStart(int fd);

// While one lives, Ctrl+C, termination and a hang-up are caught: the signal
// is remembered, and a read or a write blocked on a pipe or a port returns
// at once, not restarted. A closed pipe makes writes to it fail instead of
// ending the program.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// The stop signal's number since the last ClearStopSignal, or 0.
int StopSignal();
void ClearStopSignal();
// "Ctrl+C", or "signal N".
inline std::string StopSignalName(int signal) {
  return signal == SIGINT ? "Ctrl+C" : "signal " + std::to_string(signal);
}

// Whether the stream is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);
// UTF-8 text onto a Windows console through WriteConsoleW, which shows
// every Czech letter whatever the console's code page; false where the
// stream is no console (and always on POSIX, where bytes go as they are).
bool WriteToConsole(std::FILE* stream, std::string_view utf8);

// The file or folder opened in the user's program for it, a page in the
// browser, a folder in the file manager (xdg-open; the shell's "open" on
// Windows): empty, or why it could not be.
std::string OpenInUsersProgram(const std::string& path);

// The program's arguments in UTF-8 (on Windows read as UTF-16 from the
// system, since argv is in the narrow code page there).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace Platform
