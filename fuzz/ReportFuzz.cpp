// The report walker and writer on any image: no crash, no read outside the
// image, and the output is whole lines ended by CR LF, flights numbered on.
// Each flight's figures agree with a plain reading of its samples, its
// barogram keeps each column's first lowest and highest, and the page and
// the tables are written without a fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FlightImages.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"

namespace {

class MemorySink final : public FlightLog::ByteSink {
 public:
  void Write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySink sink;
  FlightLog::WriteFlightReport({data, size}, sink);
  const std::string& text = sink.text;
  Require(text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0));
  unsigned expectedFlight = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    Require(end != std::string::npos);
    const std::string line = text.substr(start, end - start);
    Require(line.find_first_of("\r\n") == std::string::npos && !line.empty());
    if (line.rfind("Let ", 0) == 0) Require(line == "Let " + std::to_string(expectedFlight++));
    start = end + 2;
  }
  FlightLog::WalkFlights({data, size}, [](const FlightLog::Flight& flight) {
    std::vector<std::uint16_t> stored;
    for (std::size_t i = 0; i < flight.sampleCount; ++i) stored.push_back(flight.Stored(i));
    const auto got = FlightLog::FiguresOf(flight);
    const auto want = FlightImages::PlainFigures(stored, flight.RecordInterval());
    Require(got.any == want.any);
    if (got.any) {
      Require(got.lowest == want.lowest && got.highest == want.highest);
      Require(got.gain.amount == want.gain.amount && got.gain.from == want.gain.from &&
              got.gain.to == want.gain.to);
      Require(got.loss.amount == want.loss.amount && got.loss.from == want.loss.from &&
              got.loss.to == want.loss.to);
    }
    Require(got.climb == want.climb && got.sink == want.sink);
    // Narrow plots too, so that short flights are thinned as well.
    for (const std::size_t columns : {std::size_t{3}, std::size_t{720}}) {
      const auto points = FlightLog::ThinForPlot(flight, columns);
      const std::size_t n = stored.size();
      if (n <= 2 * columns) {
        Require(points.size() == n);
        continue;
      }
      std::size_t next = 0;
      for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t begin = c * n / columns, end = (c + 1) * n / columns;
        std::size_t low = begin, high = begin;
        for (std::size_t i = begin; i < end; ++i) {
          if (stored[i] < stored[low]) low = i;
          if (stored[i] > stored[high]) high = i;
        }
        Require(next < points.size() && points[next++].sample == std::min(low, high));
        if (low != high) Require(next < points.size() && points[next++].sample == std::max(low, high));
      }
      Require(next == points.size());
    }
  });
  MemorySink page, table, csv;
  FlightLog::WriteFlightHtml({data, size}, "fuzz.bin", page);
  FlightLog::WriteFlightTable({data, size}, table);
  FlightLog::WriteFlightCsv({data, size}, csv);
  return 0;
}
