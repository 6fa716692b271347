/*
 * Turns run-time and platform error codes into the text a FileFailure carries, and writes a whole
 * file through a FileSink that is committed only when the writer returns. Live StopsHeld guards
 * share one process-wide counter, and FileRoom hands out cache-line-aligned slices of one block;
 * temporary names and path splitting live here too.
 */
#include <atomic>
#include <cstdio>
#include <random>

#include "platform/FilesShared.h"

namespace Platform {

std::string IoErrorText(int runtimeError) {
  switch (runtimeError) {
    case FileNotFound:
      return "File not found";
    case InvalidFilename:
      return "Invalid filename";
    case TooManyOpenFiles:
      return "Too many open files";
    case FileAccessDenied:
      return "File access denied";
    case DiskFull:
      return "Disk full";
    default:
      return "I/O error " + std::to_string(runtimeError);
  }
}

std::string PlatformErrorText(long platformError, bool creating) {
  const int meaning = Detail::RuntimeMeaning(platformError, creating);
  if (meaning != 0) return IoErrorText(meaning);
  // A bare number tells the user nothing: the system's words go with it.
  std::string text = "I/O error " + std::to_string(platformError);
  if (const std::string words = Detail::SystemDescription(platformError); !words.empty())
    text += " (" + words + ")";
  return text;
}

void WriteFile(const std::string& path, const FileOptions& options,
               const std::function<void(ByteSink&)>& write) {
  FileSink file(path, options);
  // If write throws, Commit is never reached and the sink's destructor drops what was written.
  write(file);
  file.Commit();
}

namespace {
std::atomic<int> Holding{0};
}  // namespace

StopsHeld::StopsHeld() { ++Holding; }
StopsHeld::~StopsHeld() { --Holding; }

std::uint8_t* FileRoom::Take(std::size_t n) {
  // Each file from a line of the cache of its own.
  const std::size_t at = (used_ + 63) / 64 * 64;
  // The at > size_ test comes first so that size_ - at cannot wrap; for example, used_ 70 rounds
  // up to at 128.
  if (block_ == nullptr || at > size_ || n > size_ - at) return nullptr;
  used_ = at + n;
  return block_.get() + at;
}

bool FileRoom::Reuse() {
  // Any FileBytes still keeping the block raises use_count above one, so the room is not rewound
  // under it.
  if (block_.use_count() > 1) return false;
  used_ = 0;
  return true;
}

namespace Detail {

bool StopsAreHeld() { return Holding.load() > 0; }

std::string TemporaryName(const std::string& name) {
  std::string base = name;
  if (base.size() > 100) {
    std::size_t cut = 100;
    // Steps back over continuation bytes (10xxxxxx) so that the cut falls on a character's first
    // byte.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
      --cut;  // whole UTF-8 characters
    base.resize(cut);
  }
  static std::mt19937 random{std::random_device{}()};
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
  return "." + base + "." + tag + ".tmp";
}

Split SplitPath(const std::string& path, const char* separators) {
  const auto separator = path.find_last_of(separators);
  if (separator == std::string::npos) return {"", path};
  return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

}  // namespace Detail

}  // namespace Platform
