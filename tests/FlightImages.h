#pragma once

// Flight images made byte by byte for the tests, and what each writer
// makes of one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"

namespace FlightImages {

using Bytes = std::vector<std::uint8_t>;
using FlightLog::ByteSink;

class MemorySink final : public ByteSink {
 public:
  void Write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

inline std::string Report(const Bytes& image) {
  MemorySink sink;
  FlightLog::WriteFlightReport(image, sink);
  return sink.text;
}

inline std::string Csv(const Bytes& image) {
  MemorySink sink;
  FlightLog::WriteFlightCsv(image, sink);
  return sink.text;
}

inline std::string Html(const Bytes& image, const std::string& name) {
  MemorySink sink;
  FlightLog::WriteFlightHtml(image, name, sink);
  return sink.text;
}

inline Bytes Header(Bytes pressure, std::uint16_t hill, std::uint8_t interval) {
  return {0xFE,
          0xFF,
          0x00,
          0x00,
          pressure.at(0),
          pressure.at(1),
          pressure.at(2),
          pressure.at(3),
          static_cast<std::uint8_t>(hill),
          static_cast<std::uint8_t>(hill >> 8),
          interval,
          0x00};
}

inline const Bytes P225 = {0x00, 0x00, 0x10, 0x40};

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A flight of these stored samples at this interval, closed by the end mark.
inline Bytes OneFlight(std::uint8_t interval, const std::vector<std::uint16_t>& stored) {
  Bytes image = Header(P225, 0, interval);
  for (const std::uint16_t v : stored)
    image.insert(image.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  image.insert(image.end(), {0xFF, 0xFF});
  return image;
}

// A memory of 4095 bytes holding a flight of three samples at each of
// these hill heights, which tell them apart.
inline Bytes MemoryWith(std::initializer_list<std::uint16_t> hills) {
  Bytes image;
  for (const std::uint16_t hill : hills) {
    const Bytes header = Header(P225, hill, 2);
    image.insert(image.end(), header.begin(), header.end());
    for (const int v : {10100, 10200, 10000 + hill})
      image.insert(image.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  }
  image.insert(image.end(), {0xFF, 0xFF});
  image.resize(4095, 0xFF);
  return image;
}

inline std::string Table(const Bytes& image) {
  MemorySink sink;
  FlightLog::WriteFlightTable(image, sink);
  return sink.text;
}

// The figures of a flight's stored samples read the plain way, sample by
// sample, as a check on the quick reading.
inline FlightLog::FlightFigures PlainFigures(const std::vector<std::uint16_t>& stored,
                                             std::uint8_t interval) {
  FlightLog::FlightFigures f;
  if (stored.empty()) return f;
  f.any = true;
  int low = 0x10000, high = -1;
  std::size_t lowAt = 0, highAt = 0;
  f.gain = {-1, 0, 0};
  f.loss = {-1, 0, 0};
  for (std::size_t j = 0; j < stored.size(); ++j) {
    const int v = stored[j];
    if (v < low) low = v, lowAt = j;
    if (v > high) high = v, highAt = j;
    if (v - low > f.gain.amount) f.gain = {v - low, lowAt, j};
    if (high - v > f.loss.amount) f.loss = {high - v, highAt, j};
  }
  f.lowest = low - 10000;
  f.highest = high - 10000;
  const std::size_t w = interval == 0 ? 0 : (60 + interval - 1) / interval;
  if (w > 0 && stored.size() > w) {
    int most = -0x10000, least = 0x10000;
    for (std::size_t i = 0; i + w < stored.size(); ++i) {
      most = std::max(most, stored[i + w] - stored[i]);
      least = std::min(least, stored[i + w] - stored[i]);
    }
    const auto rate = [&](int d) { return std::lround(200.0 * d / (static_cast<double>(w) * interval)); };
    f.climb = rate(most);
    f.sink = rate(least);
  }
  return f;
}

}  // namespace FlightImages
