#pragma once
// What both systems' file code shares; not for use outside src/platform.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"

namespace Platform::Detail {

// The run-time meaning of a platform error, or 0 where it has none.
int RuntimeMeaning(long error, bool creating);
// The system's own words for a platform error, in the user's language;
// empty where it has none.
std::string SystemDescription(long error);

[[noreturn]] inline void Fail(long error, bool creating = true) {
  throw FileFailure(PlatformErrorText(error, creating));
}

// A large output is handed on in pieces this size, and a stop signal is
// looked for before each.
constexpr std::size_t Piece = std::size_t{1} << 22;

// Whether a StopsHeld lives.
bool StopsAreHeld();

inline void ThrowIfStopped() {
  if (const int signal = StopSignal(); signal != 0 && !StopsAreHeld()) throw Stopped(signal);
}

// A hidden name for a temporary beside `name` (a name without a folder),
// cut short so that the additions still fit a name's length.
std::string TemporaryName(const std::string& name);

// The last component of a path and what comes before it ("" for none).
struct Split {
  std::string folder;  // with its closing separator, or empty
  std::string name;
};
Split SplitPath(const std::string& path, const char* separators);

// POSIX: whether the folder (relative to the descriptor `at`) keeps every
// name made in it (chattr +a); false where it cannot say.
bool KeepsEveryName(int at, const char* folder = ".");

// New content held in memory until the room for it is held in the file it
// goes into; large blocks, so that nothing is copied as it grows. A stop
// signal is looked for before each piece, as a file written at once does.
class Spool {
 public:
  void Append(const char* data, std::size_t n) {
    while (n > 0) {
      ThrowIfStopped();
      if (blocks_.empty() || used_ == Block) {
        blocks_.emplace_back(new char[Block]);
        used_ = 0;
      }
      const std::size_t k = std::min(n, Block - used_);
      std::memcpy(blocks_.back().get() + used_, data, k);
      used_ += k;
      size_ += k;
      data += k;
      n -= k;
    }
  }
  std::size_t Size() const { return size_; }
  // Each stretch in order.
  template <typename Each>
  void ForEach(Each&& each) const {
    for (std::size_t i = 0; i < blocks_.size(); ++i)
      each(blocks_[i].get(), i + 1 == blocks_.size() ? used_ : Block);
  }

 private:
  static constexpr std::size_t Block = Piece;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t size_ = 0;
};

// A buffer that grows without a copy where the system can (realloc moves
// large blocks by remapping them).
struct Buffer {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  ~Buffer() { std::free(data); }
  void Grow(std::size_t to) {
    void* larger = std::realloc(data, to > 0 ? to : 1);
    if (larger == nullptr) throw FileFailure("Not enough memory");
    data = static_cast<std::uint8_t*>(larger);
    capacity = to;
  }
};

// Reads the whole stream through `read` (the bytes read, 0 at the end, or
// raises), into a buffer of `known` bytes where the size is known, else one
// that grows; more than `limit` bytes are refused.
template <typename Read>
FileBytes ReadAll(Read&& read, std::optional<std::size_t> known, std::size_t limit) {
  if (known && *known > limit) throw TooLong(limit);
  auto buffer = std::make_shared<Buffer>();
  buffer->Grow(known ? *known : std::min<std::size_t>(limit, std::size_t{1} << 16));
  std::size_t got = 0;
  for (;;) {
    if (got == buffer->capacity) {
      // A file that grew while it was read holds what was there.
      if (known) break;
      if (got >= limit) {
        std::uint8_t more = 0;
        if (read(&more, 1) > 0) throw TooLong(limit);
        break;
      }
      buffer->Grow(got > limit / 2 ? limit : got * 2);
    }
    const std::size_t n = read(buffer->data + got, buffer->capacity - got);
    if (n == 0) break;
    got += n;
  }
  FileBytes bytes;
  bytes.data = buffer->data;
  // A file that shrank while it was read holds what was there.
  bytes.size = got;
  bytes.keep = buffer;
  return bytes;
}

// A file of `known` bytes read through `read` into the room, where it fits
// there; one that shrank while it was read holds what was there.
template <typename Read>
std::optional<FileBytes> ReadInto(FileRoom* room, Read&& read, std::size_t known) {
  std::uint8_t* const to = room != nullptr ? room->Take(known) : nullptr;
  if (to == nullptr) return std::nullopt;
  std::size_t got = 0;
  while (got < known) {
    const std::size_t n = read(to + got, known - got);
    if (n == 0) break;
    got += n;
  }
  FileBytes bytes;
  bytes.data = to;
  bytes.size = got;
  bytes.keep = room->Block();
  return bytes;
}

}  // namespace Platform::Detail
