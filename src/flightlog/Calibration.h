#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flightlog/FlightLog.h"

// A recorder's calibration chart: a laboratory's table of readings (sample
// values as the report prints them) against pressure altitude in metres,
// and the figures of a flight on the altitudes it gives.
namespace FlightLog {

// A chart that cannot be read, with the line (from 1) where it fails.
class CalibrationError : public std::runtime_error {
 public:
  CalibrationError(std::size_t line, const std::string& text)
      : std::runtime_error("line " + std::to_string(line) + ": " + text), line_(line) {}
  std::size_t Line() const { return line_; }

 private:
  std::size_t line_;
};

class Calibration {
 public:
  struct Row {
    double reading, altitude;
  };

  // The chart's file: an optional first line date,YYYY-MM-DD (from 1900,
  // and not after `today` where that is given), an optional line of column
  // names, then rows reading,altitude_m. The first row's separator holds
  // for every row: a comma, a semicolon or a tab, the last two with
  // decimal commas. Blank lines passed over; lines end in CR LF, LF or CR.
  // UTF-8 with or without its byte-order mark, UTF-16 with its mark or
  // without it (told by a NUL in every other byte), else Windows-1250; a
  // NUL character is no text. At least two rows, readings strictly
  // increasing; anything else raises CalibrationError.
  static Calibration Parse(std::string_view bytes, std::chrono::year_month_day today = {});

  const std::vector<Row>& Rows() const { return rows_; }
  // The certificate's date, where the chart gives one.
  const std::optional<std::chrono::year_month_day>& Date() const { return date_; }
  // On a row its altitude, between two rows the straight line between them;
  // outside the chart none, never extrapolated.
  std::optional<double> AltitudeOf(double reading) const;
  // The same of a stored sample word, from a table made once.
  double AltitudeOfStored(std::uint16_t stored) const { return byStored_[stored]; }
  // How far apart two altitudes or gains may be and still be the same.
  double Tie() const { return tie_; }
  bool Covers(int lowest, int highest) const {
    return lowest >= rows_.front().reading && highest <= rows_.back().reading;
  }

 private:
  std::vector<Row> rows_;
  std::optional<std::chrono::year_month_day> date_;
  std::vector<double> byStored_;  // every stored word's altitude; NaN outside
  double tie_ = 0;
};

// A flight's figures on its calibrated altitudes, in metres.
struct CalibratedFigures {
  bool any = false;     // without samples, nothing below holds
  bool inside = false;  // every sample on the chart; without, nothing below holds
  double lowest = 0, highest = 0;
  // The largest a[j] - a[i] with i <= j: the first j that reaches it, from
  // the first of its lows, as the raw gain.
  struct {
    double amount = 0;
    std::size_t from = 0, to = 0;
  } gain;
};
// `raw` are the flight's own figures (FiguresOf), which tell whether every
// sample lies on the chart.
struct FlightFigures;
CalibratedFigures CalibratedFiguresOf(const Flight& flight, const FlightFigures& raw,
                                      const Calibration& chart);

// The shortest text that reads back as the same number: "1.5", "-120".
std::string NumberText(double value);
// "2026-07-14".
std::string IsoDate(std::chrono::year_month_day day);
// Whole days from `from` to `to`; negative where `to` comes first.
long long DaysBetween(std::chrono::year_month_day from, std::chrono::year_month_day to);
// Metres with one decimal, halves away from zero as the decimal reads:
// "1234.5", "-3.0", 656.25 as "656.3".
std::string Metres(double metres);

}  // namespace FlightLog
