/*
 * Makes up recorder memory. ClimbAndGlide builds one flight's header values and height samples
 * from a seed, LayOutFlights packs flights as little-endian 16-bit words from offset 0 into a
 * 0xFF-filled image, and DemoMemory picks fixed-length flights that fit three quarters of a 4096 *
 * 2^k image and lays them out.
 */
#include "sim/FlightMemory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace Sim {

std::vector<std::uint8_t> LayOutFlights(const std::vector<Flight>& flights, std::size_t imageSize) {
  std::vector<std::uint8_t> image(imageSize, 0xFF);
  std::size_t p = 0;
  // Low byte first, written only when both bytes fit; p advances regardless, so a flight that runs
  // past the end is cut short rather than wrapped.
  auto put16 = [&](std::uint16_t v) {
    if (p + 1 < imageSize) {
      image[p] = static_cast<std::uint8_t>(v);
      image[p + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    p += 2;
  };
  for (const Flight& f : flights) {
    // Each flight opens with a 12-byte header: 0xFFFE, a zero word, the pressure's float bits as
    // two words, the hill height and the record interval.
    if (p + 12 > imageSize) break;
    const auto bits = std::bit_cast<std::uint32_t>(f.seaLevelPressure);
    put16(0xFFFE);
    put16(0);
    put16(static_cast<std::uint16_t>(bits));
    put16(static_cast<std::uint16_t>(bits >> 16));
    put16(f.hillHeight);
    put16(f.recordInterval);
    for (std::uint16_t s : f.samples) put16(s);
  }
  return image;
}

Flight ClimbAndGlide(std::uint32_t seed, std::size_t samples) {
  // A small linear congruential generator keeps the flights repeatable.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the 32-bit state give a value in [0, 1).
    return static_cast<double>(seed >> 8) / 16777216.0;
  };
  Flight f;
  // Pressure falls within 1200 Pa either side of 101325, the hill between 300 and 1200 m.
  f.seaLevelPressure = static_cast<float>(101325.0 + (next() - 0.5) * 2400.0);
  f.hillHeight = static_cast<std::uint16_t>(300 + next() * 900);
  f.recordInterval = 2;
  const double top = 400 + next() * 1600;
  const double landing = -(100 + next() * 400);
  const std::size_t climb = std::max<std::size_t>(1, samples * 2 / 5);
  double wobble = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    double height;
    if (i < climb) {
      const double t = static_cast<double>(i) / static_cast<double>(climb);
      height = top * std::sin(t * std::numbers::pi / 2);
    } else {
      const double t =
          static_cast<double>(i - climb) / static_cast<double>(std::max<std::size_t>(1, samples - climb));
      height = top + (landing - top) * t;
    }
    // A decaying random walk: each step keeps 80% of the last wobble and adds up to 3 m either
    // way.
    wobble = 0.8 * wobble + (next() - 0.5) * 6;
    const long stored = std::lround(height + wobble) + 10000;
    // Stored as height + 10000, so -500 m becomes 9500; clamping to 0..65533 keeps every sample
    // off 0xFFFE and 0xFFFF.
    f.samples.push_back(static_cast<std::uint16_t>(std::clamp<long>(stored, 0, 65533)));
  }
  return f;
}

std::vector<std::uint8_t> DemoMemory(unsigned exponent) {
  const std::size_t size = std::size_t{4096} << exponent;
  std::vector<Flight> flights;
  std::size_t used = 0;
  const std::size_t lengths[] = {900, 2400, 1500, 3100, 600};
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::size_t n = lengths[i];
    // Example for exponent 0: 4096 bytes, limit 3072; the first flight needs 12 + 1800 + 2 = 1814
    // and fits, used becomes 1812, then the second needs 1812 + 12 + 4800 + 2, too much, so only
    // one flight is laid out.
    if (used + 12 + 2 * n + 2 > size * 3 / 4) break;
    flights.push_back(ClimbAndGlide(20260000 + i, n));
    used += 12 + 2 * n;
  }
  return LayOutFlights(flights, size);
}

}  // namespace Sim
