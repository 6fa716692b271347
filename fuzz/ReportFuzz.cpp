// The report walker and writer on any image: no crash, no read outside the
// image, and the output is whole lines ended by CR LF, flights numbered on.
// Each flight's figures agree with a plain reading of its samples, also on
// a calibration chart's altitudes, its barogram keeps each column's first
// lowest and highest, and the page and the tables are written without a
// fault, with the chart and without. The same bytes read as a chart are a
// chart of increasing readings or an error that names a line.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FlightImages.h"
#include "flightlog/Calibration.h"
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

// A chart that holds some of the values a sample may have, not straight.
const FlightLog::Calibration& Chart() {
  static const FlightLog::Calibration chart =
      FlightLog::Calibration::Parse("-10000,-9000\n0,0\n500,2000\n20000,19000.5\n");
  return chart;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto chart = FlightLog::Calibration::Parse({reinterpret_cast<const char*>(data), size});
    const auto& rows = chart.Rows();
    Require(rows.size() >= 2);
    for (std::size_t i = 1; i < rows.size(); ++i) Require(rows[i - 1].reading < rows[i].reading);
  } catch (const FlightLog::CalibrationError& error) {
    Require(error.Line() >= 1 && error.Line() <= size + 1);
  }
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
    // On the chart's altitudes, read one by one.
    const auto calibrated = FlightLog::CalibratedFiguresOf(flight, got, Chart());
    bool inside = !stored.empty();
    double low = 0, lowest = 0, highest = 0, gain = -1;
    std::size_t lowAt = 0, from = 0, to = 0;
    for (std::size_t j = 0; j < stored.size() && inside; ++j) {
      const auto a = Chart().AltitudeOf(static_cast<int>(stored[j]) - FlightLog::SampleOffset);
      inside = a.has_value();
      if (!inside) break;
      if (j == 0 || *a < low) low = *a, lowAt = j;
      lowest = j == 0 ? *a : std::min(lowest, *a);
      highest = j == 0 ? *a : std::max(highest, *a);
      if (*a - low > gain) gain = *a - low, from = lowAt, to = j;
    }
    Require(calibrated.inside == inside);
    if (inside)
      Require(calibrated.lowest == lowest && calibrated.highest == highest &&
              calibrated.gain.amount == gain && calibrated.gain.from == from && calibrated.gain.to == to);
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
  MemorySink calibratedPage, calibratedTable;
  FlightLog::WriteFlightHtml({data, size}, "fuzz.bin", calibratedPage, &Chart(),
                             std::chrono::year_month_day{std::chrono::year{2026} / 7 / 14});
  FlightLog::WriteFlightTable({data, size}, calibratedTable, &Chart());
  return 0;
}
