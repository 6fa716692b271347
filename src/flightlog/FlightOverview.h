#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flightlog/FileOutput.h"
#include "flightlog/FlightLog.h"

// The flights for eyes and for spreadsheets, from the same walk as the text
// report: a self-contained HTML page with a table and a barogram per flight,
// and CSV with one row per sample.
namespace FlightLog {

// flight,time_s,value with one row per sample; CR LF after every row.
void WriteFlightCsv(std::span<const std::uint8_t> image, ByteSink& sink);

// One page, UTF-8, no scripts, nothing fetched; dumpName heads it.
void WriteFlightHtml(std::span<const std::uint8_t> image, const std::string& dumpName, ByteSink& sink);

// A point of a barogram: the sample's index in its flight and its value.
struct PlotPoint {
  std::size_t sample;
  int value;
};
// The samples to draw across a plot this many pixel columns wide: all of
// them when they fit, else each column's lowest and highest in their order,
// so that no peak is lost; one of them where they lie closer than `pixel`
// (the values one pixel row spans), as the picture could not tell them apart.
std::vector<PlotPoint> ThinForPlot(const Flight& flight, std::size_t columns, double pixel = 0);

// "h:mm:ss" of a number of seconds.
std::string Duration(std::uint64_t seconds);

}  // namespace FlightLog
