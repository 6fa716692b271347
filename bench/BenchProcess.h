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
  double cpu = 1e9;  // user and system time of the child
  long peakKiB = 0;
};

// One child process, its standard output to a file (or, with no file, to
// the null device); wall time, CPU time and peak memory. Every run writes new files,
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
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
    best.seconds = std::min(best.seconds, r.seconds);
    best.cpu = std::min(best.cpu, r.cpu);
    best.peakKiB = std::max(best.peakKiB, r.peakKiB);
  }
  return best;
}

// The middle of each figure over rounds taken in turns, so that what else
// the machine does weighs on each alike: on a busy machine the best of a
// few says how fast it could be, the median how fast it is.
inline std::vector<Run> Paired(const std::vector<std::vector<std::string>>& commands,
                               const std::vector<std::filesystem::path>& written, int rounds) {
  std::vector<std::vector<Run>> runs(commands.size());
  for (int i = 0; i < rounds; ++i)
    for (std::size_t c = 0; c < commands.size(); ++c) runs[c].push_back(Once(commands[c], {}, written[c]));
  std::vector<Run> medians;
  for (std::vector<Run>& r : runs) {
    const auto middle = [&r](double Run::*figure) {
      std::vector<double> values;
      for (const Run& one : r) values.push_back(one.*figure);
      std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
      return values[values.size() / 2];
    };
    Run m;
    m.seconds = middle(&Run::seconds);
    m.cpu = middle(&Run::cpu);
    for (const Run& one : r) m.peakKiB = std::max(m.peakKiB, one.peakKiB);
    medians.push_back(m);
  }
  return medians;
}

}  // namespace Bench
