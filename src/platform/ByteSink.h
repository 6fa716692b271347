#pragma once

#include <cstddef>

namespace Platform {

// Where the report, the page and the dump go: a file, standard output, or
// a test's buffer.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all n bytes or raises FileFailure.
  virtual void Write(const char* data, std::size_t n) = 0;
};

}  // namespace Platform
