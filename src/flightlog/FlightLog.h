#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The flight log inside the recorder's memory: 12-byte headers opened by
// FE FF, 16-bit samples, FF FF as the end, every field little-endian.
namespace FlightLog {

constexpr std::uint16_t HeaderMarker = 0xFFFE;  // bytes FE FF
constexpr std::uint16_t EndMarker = 0xFFFF;     // bytes FF FF
constexpr int SampleOffset = 10000;

constexpr std::size_t HeaderSize = 12;
constexpr std::size_t SeaLevelPressureAt = 4;
constexpr std::size_t HillHeightAt = 8;
constexpr std::size_t RecordIntervalAt = 10;

// IEEE single-precision layout without special exponents: every pattern is
// a finite, non-zero number, exact in a double.
double DecodePressure(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);

// The report's number forms.
std::string FormatPressure(double value);
std::string FormatInterval(std::uint8_t halfSeconds);

inline std::uint16_t WordAt(std::span<const std::uint8_t> image, std::size_t p) {
  return static_cast<std::uint16_t>(image[p] | (image[p + 1] << 8));
}

}  // namespace FlightLog
