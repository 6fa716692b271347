#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The loops over a flight's samples that the overview's figures and its
// barograms stand on, eight samples at a time where the compiler has vector
// types. Samples are the stored 16-bit words, little-endian from `at`.
namespace FlightLog::SampleLoops {

std::uint16_t Word(const std::uint8_t* at, std::size_t i);

// The lowest and highest of samples [begin, end).
void MinMax(const std::uint8_t* at, std::size_t begin, std::size_t end, std::uint16_t& lowest,
            std::uint16_t& highest);
// The first of samples [begin, end) holding this word, which is among them.
std::size_t FindFirst(const std::uint8_t* at, std::size_t begin, std::size_t end, std::uint16_t word);

// The lowest and highest of samples [begin, end) and where each first lies;
// n is the number of samples there are, which may be read past end.
struct Extremes {
  std::uint16_t lowest, highest;
  std::size_t low, high;
};
Extremes ExtremesOf(const std::uint8_t* at, std::size_t begin, std::size_t end, std::size_t n);
// The same of samples [0, n) cut into `columns` runs, run c ending at
// (c + 1) * n / columns; columns <= n.
void ExtremesOfColumns(const std::uint8_t* at, std::size_t n, std::size_t columns,
                       std::vector<Extremes>& out);

// Samples [0, n), n > 0, in one pass: the lowest, the highest, the largest
// rise (v[j] - v[i], i <= j) and the largest fall (v[i] - v[j], i <= j),
// and the first j at which each of them ends.
struct Sweep {
  std::uint16_t lowest = 0xFFFF, highest = 0;
  int rise = -1, fall = -1;
  std::size_t riseEnd = 0, fallEnd = 0;
};
Sweep SweepOf(const std::uint8_t* at, std::size_t n);

// The largest and the smallest v[i + w] - v[i] over samples [0, n), n > w.
void Steps(const std::uint8_t* at, std::size_t n, std::size_t w, int& largest, int& smallest);

}  // namespace FlightLog::SampleLoops
