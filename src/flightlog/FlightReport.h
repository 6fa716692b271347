#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flightlog/Sink.h"
#include "platform/Files.h"

namespace FlightLog {

// The text report: a block of four header lines per flight and a line per
// sample, Windows-1250, CR LF after every line. Streams through a buffer;
// a write failure raises FileFailure after what fits has been handed on.
void WriteFlightReport(std::span<const std::uint8_t> image, ByteSink& sink);
// The report of the archive's flights: each block after a line naming the
// download it is kept in ("Stažení NAME").
struct KeptFlight;
void WriteArchiveReport(const std::vector<KeptFlight>& flights, ByteSink& sink);
// The file written whole and put in place, or, on a failure, left as it was.
void WriteFlightReport(std::span<const std::uint8_t> image, const std::string& path,
                       const Platform::FileOptions& options = {});

// The raw image, in one block, nothing else.
void WriteMemoryDump(std::span<const std::uint8_t> image, ByteSink& sink);
void WriteMemoryDump(std::span<const std::uint8_t> image, const std::string& path,
                     const Platform::FileOptions& options = {});

}  // namespace FlightLog
