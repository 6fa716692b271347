/*
 * Prepares the process and catches stop signals on POSIX. PrepareProcess reopens closed standard
 * descriptors on /dev/null and ignores SIGXFSZ. StopSignals installs OnStop for three signals and
 * ignores SIGPIPE; nested instances are counted, so only the first installs and only the last
 * restores. OnStop stores the signal's number in Signalled, which StopSignal reads and
 * ClearStopSignal resets. OpenInUsersProgram runs xdg-open and waits for it.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/Files.h"
#include "platform/Process.h"

namespace Platform {

namespace {

// Atomic because the handler writes it and polling code reads it.
std::atomic<int> Signalled{0};

void OnStop(int signal) { Signalled = signal; }

constexpr int Caught[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction Previous[std::size(Caught)];
struct sigaction PreviousPipe;
int Installed = 0;
bool ClosedAtStart[3] = {};

}  // namespace

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only a closed descriptor fails with EBADF; an open one is skipped.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    ClosedAtStart[fd] = true;
    // The lowest free number: this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Descriptors are taken in order from 0, so the open normally gets fd itself.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

bool WasClosedAtStart(int fd) { return fd >= 0 && fd <= 2 && ClosedAtStart[fd]; }

StopSignals::StopSignals() {
  if (Installed++ > 0) return;
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
  for (std::size_t i = 0; i < std::size(Caught); ++i) ::sigaction(Caught[i], &action, &Previous[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &PreviousPipe);
}

StopSignals::~StopSignals() {
  if (--Installed > 0) return;
  for (std::size_t i = 0; i < std::size(Caught); ++i) ::sigaction(Caught[i], &Previous[i], nullptr);
  ::sigaction(SIGPIPE, &PreviousPipe, nullptr);
}

int StopSignal() { return Signalled.load(); }
void ClearStopSignal() { Signalled = 0; }

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

bool WriteToConsole(std::FILE*, std::string_view) { return false; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string OpenInUsersProgram(const std::string& path) {
  // The name goes as one argument, never through a shell.
  std::string program = "xdg-open";
  char* const arguments[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  if (const int error = ::posix_spawnp(&child, "xdg-open", nullptr, nullptr, arguments, environ); error != 0)
    return "xdg-open: " + PlatformErrorText(error, false);
  int status = 0;
  // Retried on EINTR, since the handlers here are installed without SA_RESTART.
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return "xdg-open: " + PlatformErrorText(errno, false);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "xdg-open ended with status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace Platform
