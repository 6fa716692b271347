#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/Process.h"

namespace Platform {

namespace {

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
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    ClosedAtStart[fd] = true;
    // The lowest free number: this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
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

}  // namespace Platform
