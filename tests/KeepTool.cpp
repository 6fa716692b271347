// climbotrix-keep FOLDER TIME N: a memory of its own, told apart by N, kept
// in FOLDER as a download that ended at TIME (seconds since 1970) is; its
// SHA-256 and the kept file's path are printed. For the file system rows,
// which run several at once on a file system of their own.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "FlightImages.h"
#include "archive/Archive.h"
#include "platform/Sha256.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: climbotrix-keep FOLDER TIME N\n", stderr);
    return 2;
  }
  const FlightImages::Bytes image =
      FlightImages::MemoryWith({static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 10))});
  try {
    const Archive::KeepResult kept =
        Archive::Keep(argv[1], image,
                      {.time = static_cast<std::time_t>(std::strtoll(argv[2], nullptr, 10)),
                       .received = static_cast<std::uint32_t>(image.size()),
                       .whole = true});
    std::printf("%s %s\n", Platform::Sha256Hex(image).c_str(), kept.path.c_str());
    return kept.earlier ? 3 : 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "climbotrix-keep: %s\n", failure.what());
    return 1;
  }
}
