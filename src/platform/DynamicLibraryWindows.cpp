#include <windows.h>

#include "platform/DynamicLibrary.h"
#include "platform/Utf16.h"

namespace Platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& name) {
  const std::wstring wide = Widen(name);
  // A bare name only from the system's folder: not from the current folder
  // nor the program's, where anyone may have put a library of that name.
  // A full path is taken as it is.
  const bool bare = wide.find_first_of(L"\\/:") == std::wstring::npos;
  HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, bare ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
  if (module == nullptr) return nullptr;
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(module));
}

DynamicLibrary::~DynamicLibrary() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace Platform
