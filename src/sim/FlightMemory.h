#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Recorder memory contents made up for the demo, the tests and the
// benchmarks: flights laid out as the recorder stores them.
namespace Sim {

struct Flight {
  float seaLevelPressure = 101325.0f;
  std::uint16_t hillHeight = 0;
  std::uint8_t recordInterval = 2;
  std::vector<std::uint16_t> samples;  // stored values (metres + 10000)
};

// The flights from offset 0, the rest of the image 0xFF.
std::vector<std::uint8_t> LayOutFlights(const std::vector<Flight>& flights, std::size_t imageSize);

// A climb from the hill, a glide down to the landing field below it.
Flight ClimbAndGlide(std::uint32_t seed, std::size_t samples);

// A few realistic flights filling part of a memory of 4096 * 2^k bytes.
std::vector<std::uint8_t> DemoMemory(unsigned exponent);

}  // namespace Sim
