#pragma once

// Flight images made byte by byte for the tests, and what each writer
// makes of one.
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

inline std::string Table(const Bytes& image) {
  MemorySink sink;
  FlightLog::WriteFlightTable(image, sink);
  return sink.text;
}

}  // namespace FlightImages
