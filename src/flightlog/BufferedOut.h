#pragma once

#include <cstring>
#include <memory>
#include <string_view>

#include "flightlog/Sink.h"

namespace FlightLog {

// Output gathered into one fixed buffer and handed to the sink in large
// blocks: nothing grows while a file is written.
class BufferedOut {
 public:
  BufferedOut(ByteSink& sink, std::size_t capacity)
      : capacity_(capacity), sink_(sink), buffer_(new char[capacity]) {}
  void Append(std::string_view s) {
    if (s.size() > capacity_) {
      Flush();
      sink_.Write(s.data(), s.size());
      return;
    }
    Reserve(s.size());
    std::memcpy(buffer_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }
  // Room for n more bytes (at most the capacity), written by the caller at Tail().
  void Reserve(std::size_t n) {
    if (used_ + n > capacity_) Flush();
  }
  char* Tail() { return buffer_.get() + used_; }
  void Advance(std::size_t n) { used_ += n; }
  void Flush() {
    const std::size_t n = used_;
    used_ = 0;
    if (n > 0) sink_.Write(buffer_.get(), n);
  }

 private:
  std::size_t capacity_;
  ByteSink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace FlightLog
