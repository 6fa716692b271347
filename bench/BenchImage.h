/*
 * Lays synthetic flights into an image from a seeded linear congruential generator, so one size
 * and seed give the same bytes; each flight is six little-endian 16-bit header words, then its
 * samples.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace Bench {

// Flights of a few hundred to twenty thousand samples, laid out straight
// into the image, the last part of it left at 0xFF.
inline std::vector<std::uint8_t> MakeImage(std::size_t size, std::uint32_t seed = 12345) {
  std::vector<std::uint8_t> image(size, 0xFF);
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0;
  };
  auto put = [&](std::size_t& p, std::uint16_t v) {
    image[p] = static_cast<std::uint8_t>(v);
    image[p + 1] = static_cast<std::uint8_t>(v >> 8);
    p += 2;
  };
  std::size_t p = 0;
  const std::size_t fill = size - size / 64;
  while (true) {
    const auto samples = static_cast<std::size_t>(300 + next() * 19700);
    // Flight, header and two spare bytes must end by fill, which leaves the last size/64 bytes at
    // 0xFF; the first flight that does not fit ends the loop.
    if (p + 12 + 2 * samples + 2 > fill) break;
    const float pressure = static_cast<float>(101325.0 + (next() - 0.5) * 2400);
    std::uint32_t bits;
    std::memcpy(&bits, &pressure, 4);
    put(p, 0xFFFE);
    put(p, 0);
    put(p, static_cast<std::uint16_t>(bits));
    put(p, static_cast<std::uint16_t>(bits >> 16));
    put(p, static_cast<std::uint16_t>(300 + next() * 900));
    put(p, 2);
    const double top = 400 + next() * 1600;
    for (std::size_t i = 0; i < samples; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(samples);
      // Up to t = 0.4 a quarter sine rises to top, then a straight fall reaches 300 below zero at
      // t = 1.
      const double h =
          t < 0.4 ? top * std::sin(t / 0.4 * std::numbers::pi / 2) : top - (top + 300) * (t - 0.4) / 0.6;
      put(p, static_cast<std::uint16_t>(std::lround(h + (next() - 0.5) * 6) + 10000));
    }
  }
  return image;
}

}  // namespace Bench
