#include "platform/Paths.h"

#ifdef _WIN32
// windows.h first: the other headers of the system need it.
#include <windows.h>
//
#include <shellapi.h>

#include "platform/Utf16.h"
#endif

namespace Platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
#else
  return {argv, argv + argc};
#endif
}

}  // namespace Platform
