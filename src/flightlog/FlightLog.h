#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

// The flight log inside the recorder's memory: 12-byte headers opened by
// FE FF, 16-bit samples, FF FF as the end, every field little-endian.
namespace FlightLog {

constexpr std::uint16_t HeaderMarker = 0xFFFE;  // bytes FE FF
constexpr std::uint16_t EndMarker = 0xFFFF;     // bytes FF FF
constexpr int SampleOffset = 10000;

// A recorder's memory is 4096 * 2^k bytes, and an image one less; the
// largest that a download takes has k = 19.
constexpr std::size_t LargestImageSize = (std::size_t{4096} << 19) - 1;
constexpr bool IsImageSize(std::size_t size) {
  for (std::size_t memory = 4096; memory - 1 <= LargestImageSize; memory *= 2)
    if (size == memory - 1) return true;
  return false;
}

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
  if constexpr (std::endian::native == std::endian::little) {
    // One load where the machine is little-endian too: the walks' hot path.
    std::uint16_t word;
    std::memcpy(&word, image.data() + p, 2);
    return word;
  } else {
    return static_cast<std::uint16_t>(image[p] | (image[p + 1] << 8));
  }
}

// One flight as the walk finds it: its header's fields and where its
// samples lie.
struct Flight {
  unsigned number;  // from 1
  std::span<const std::uint8_t> image;
  std::size_t headerAt;
  std::size_t firstSample;  // offset of the first sample word
  std::size_t sampleCount;

  double SeaLevelPressure() const {
    const std::size_t p = headerAt + SeaLevelPressureAt;
    return DecodePressure(image[p], image[p + 1], image[p + 2], image[p + 3]);
  }
  std::uint16_t HillHeight() const { return WordAt(image, headerAt + HillHeightAt); }
  std::uint8_t RecordInterval() const { return image[headerAt + RecordIntervalAt]; }
  // The stored value of sample i; it stands for the value minus SampleOffset.
  std::uint16_t Stored(std::size_t i) const { return WordAt(image, firstSample + 2 * i); }
};

// Every flight of the image in its order: headers searched at even offsets,
// a flight's samples ending at the next header marker or the end mark, the
// end mark or a header without room for itself ending the log. Every
// format of the log is written from this one walk.
template <typename Visit>
void WalkFlights(std::span<const std::uint8_t> image, Visit&& visit) {
  const std::size_t length = image.size();
  std::size_t p = 0;
  unsigned number = 1;
  for (;;) {
    if (p + 11 >= length) return;
    while (p + 11 < length && WordAt(image, p) != HeaderMarker) p += 2;
    if (p + 11 >= length) return;
    Flight flight{number++, image, p, p + HeaderSize, 0};
    p += HeaderSize;
    std::uint16_t word = 0;
    while (p + 1 < length && (word = WordAt(image, p)) != EndMarker && word != HeaderMarker) p += 2;
    flight.sampleCount = (p - flight.firstSample) / 2;
    visit(static_cast<const Flight&>(flight));
    if (p + 1 < length && word == EndMarker) return;
  }
}

}  // namespace FlightLog
