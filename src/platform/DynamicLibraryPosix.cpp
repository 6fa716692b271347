/*
 * Loads a library with dlopen, binding every symbol at once and keeping them local; dlsym looks
 * symbols up and dlclose unloads it on destruction.
 */
#include <dlfcn.h>

#include "platform/DynamicLibrary.h"

namespace Platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace Platform
