#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace Bench {

struct Run {
  double seconds = 1e9;
  long peakKiB = 0;
};

// One child process, its standard output to a file (or, with no file, to
// the null device); wall time and peak memory. Every run writes new files,
// as a user's does: none is emptied first.
inline Run Once(const std::vector<std::string>& args, const std::filesystem::path& out,
                const std::filesystem::path& written) {
  if (!out.empty()) std::filesystem::remove(out);
  if (!written.empty()) std::filesystem::remove(written);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd =
        out.empty() ? ::open("/dev/null", O_WRONLY) : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s failed\n", args[0].c_str());
  return r;
}

// Best of a few, so that one slow moment does not decide.
inline Run Best(const std::vector<std::string>& args, const std::filesystem::path& out,
                const std::filesystem::path& written, int rounds) {
  Run best;
  for (int i = 0; i < rounds; ++i) {
    const Run r = Once(args, out, written);
    if (r.seconds < best.seconds) best.seconds = r.seconds;
    best.peakKiB = std::max(best.peakKiB, r.peakKiB);
  }
  return best;
}

}  // namespace Bench
