#pragma once

// Other programs on the recorder's port, run as child processes of the test
// with names of their own. Only async-signal-safe calls in a child: the
// test has threads.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace TestSupport {

// A child that runs body and is told to end (SIGTERM, which it waits for)
// when this goes; body writes one byte on ready once it has done its part.
class Child {
 public:
  explicit Child(const std::function<void(int ready)>& body) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &term, &before);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      body(ready[1]);
      ::_exit(0);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(ready[1]);
    done_ = pid_ > 0 && ::read(ready[0], &said_, 1) == 1;
    ::close(ready[0]);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The byte the child said, once it did.
  bool Said(char byte) const { return done_ && said_ == byte; }
  std::string Pid() const { return std::to_string(pid_); }

  // In the child: waits for the end.
  static void AwaitEnd() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    int signal = 0;
    ::sigwait(&term, &signal);
  }
  static void Say(int ready, char byte) {
    if (::write(ready, &byte, 1) != 1) ::_exit(1);
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  char said_ = 0;
};

// In a child: reads whatever comes on fd for this long; how many bytes.
inline long Steal(int fd, std::chrono::milliseconds during) {
  const auto end = std::chrono::steady_clock::now() + during;
  long taken = 0;
  char block[4096];
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1,
           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) taken += n;
  }
  return taken;
}

// A program that has the port open, as a terminal program, a serial console
// or a modem probe has it (no lock), as an older reader had it (flock), or
// as a reader of ours has it (flock and the kernel's lock, lifted at its end).
class OtherProgram {
 public:
  enum Lock { None, Advisory, Exclusive };

  OtherProgram(const char* name, const std::string& node, Lock lock = None)
      : child_([name, path = node.c_str(), lock](int ready) {
          ::prctl(PR_SET_NAME, name);
          const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
          const bool held = fd >= 0 && (lock == None || ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
                            (lock != Exclusive || ::ioctl(fd, TIOCEXCL) == 0);
          Child::Say(ready, held ? 'y' : 'n');
          Child::AwaitEnd();
          if (lock == Exclusive) ::ioctl(fd, TIOCNXCL);
        }) {}

  bool Opened() const { return child_.Said('y'); }
  std::string Pid() const { return child_.Pid(); }

 private:
  Child child_;
};

}  // namespace TestSupport
