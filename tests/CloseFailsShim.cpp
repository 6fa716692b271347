// LD_PRELOAD shim for the converter's tests: the close of a file whose path
// holds $CLIMBOTRIX_FAIL_CLOSE (the temporary written beside a name holds
// the name) reports EIO after closing it for real, as a network share or a
// USB stick does when the data could not be written back.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int close(int fd) {
  using CloseFn = int (*)(int);
  static const auto real = reinterpret_cast<CloseFn>(::dlsym(RTLD_NEXT, "close"));
  const char* suffix = std::getenv("CLIMBOTRIX_FAIL_CLOSE");
  bool fail = false;
  if (suffix != nullptr && *suffix != '\0') {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      fail = std::strstr(path, suffix) != nullptr;
    }
  }
  const int result = real(fd);
  if (!fail) return result;
  errno = EIO;
  return -1;
}
