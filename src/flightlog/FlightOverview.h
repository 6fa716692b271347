#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flightlog/Calibration.h"
#include "flightlog/FlightLog.h"
#include "flightlog/Sink.h"
#include "text/ShownText.h"

// The flights for eyes and for spreadsheets, from the same walk as the text
// report: a self-contained HTML page with a table and a barogram per flight,
// CSV with one row per sample, and CSV with one row per flight.
namespace FlightLog {

// A rise or a fall within a flight: by how much, from which sample to which.
struct Extent {
  int amount = 0;
  std::size_t from = 0, to = 0;
};

// What a pilot looks for in a flight, in the samples' own unit.
struct FlightFigures {
  bool any = false;  // without samples, nothing below holds
  int lowest = 0, highest = 0;
  // The largest v[j] - v[i] with i <= j: a height gain, low point first.
  // A flight that never rises gains 0 at its first sample.
  Extent gain;
  // The largest v[i] - v[j] with i <= j.
  Extent loss;
  // The largest and the smallest rate over 30 s, in hundredths of a unit a
  // second; none with an interval of 0 or too few samples for 30 s.
  std::optional<long long> climb, sink;
};
FlightFigures FiguresOf(const Flight& flight);
// The samples that 30 s take at this interval (in half seconds), at least 1.
std::size_t SamplesIn30s(std::uint8_t halfSeconds);

// flight,time_s,value with one row per sample; CR LF after every row.
void WriteFlightCsv(std::span<const std::uint8_t> image, ByteSink& sink);
// One row per flight with its header and every figure, in the page's forms;
// a figure that a flight lacks is an empty field. With a calibration chart,
// the calibrated figures follow: "–" for a flight with samples off the
// chart, with a note saying so.
void WriteFlightTable(std::span<const std::uint8_t> image, ByteSink& sink,
                      const Calibration* calibration = nullptr);

// One page, UTF-8, no scripts, nothing fetched; dumpName heads it. Under its
// heading the image's size and SHA-256, so that the page can be checked
// against the dump; on paper each flight on a sheet of its own, with a line
// for an observer's signature. With a calibration chart, the chart and its
// age on `today`, each flight's calibrated figures and a barogram axis in
// metres.
void WriteFlightHtml(std::span<const std::uint8_t> image, const std::string& dumpName, ByteSink& sink,
                     const Calibration* calibration = nullptr, std::chrono::year_month_day today = {});

// A flight of the archive: as the kept download holds it, with that
// download's name and SHA-256. The writers below name it with each flight.
struct KeptFlight {
  Flight flight;
  const std::string* download;
  const std::string* sha256;
  bool cut = false;  // the download stopped before its end came
};
// A kept download as the archive's page lists it.
struct KeptDownload {
  std::string name;       // its file name, which its flights give
  std::string localTime;  // "2026-07-14 12:00:00"
  std::string state;      // whole or stopped part-way, in the page's words
  std::string sha256, path;
};
// The same forms over the archive's flights in their order: the CSV and the
// rows per flight with a first column "download" (the rows with a last
// column "cut_short", "yes" for a cut flight), and one page headed as a
// logbook (downloads, flights and time in the air by the year of the
// download each flight is named with), then every download with a link to
// its kept file, then each flight's sheet naming its download and saying it
// is cut short where it is. An empty archive's page says so, naming
// `folder`; `leftOut` names the kept downloads whose flights are not there
// (changed since they were kept, or unreadable), said under its heading.
void WriteArchiveCsv(const std::vector<KeptFlight>& flights, ByteSink& sink);
void WriteArchiveTable(const std::vector<KeptFlight>& flights, ByteSink& sink,
                       const Calibration* calibration = nullptr);
void WriteArchiveHtml(const std::vector<KeptFlight>& flights, const std::vector<KeptDownload>& downloads,
                      const std::string& folder, ByteSink& sink, const Calibration* calibration = nullptr,
                      std::chrono::year_month_day today = {}, const std::vector<std::string>& leftOut = {});
// A file's path as a file: URL, every byte that is not plainly safe in
// one percent-encoded.
std::string FileUrl(const std::string& path);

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

using Text::AppendUtf8;
using Text::ShownText;
using Text::ShownTextWindows1250;
using Text::ValidUtf8;

// "h:mm:ss" of a number of seconds.
std::string Duration(std::uint64_t seconds);
// A moment of a flight, from its first sample: "h:mm:ss", with ".5" for a half.
std::string FlightTime(std::uint64_t halfSeconds);
// A rate in hundredths: "1.25", "-0.50".
std::string Rate(long long hundredths);

}  // namespace FlightLog
