#include "flightlog/Calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include "flightlog/FlightOverview.h"

namespace FlightLog {

namespace {

std::string_view Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The fields of a line: split by semicolons where it has one (a decimal
// comma then allowed), else by commas.
std::vector<std::string_view> Fields(std::string_view line, bool& decimalComma) {
  const char separator = line.find(';') != std::string_view::npos ? ';' : ',';
  decimalComma = separator == ';';
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const auto end = line.find(separator, start);
    fields.push_back(Trimmed(line.substr(start, end - start)));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// [+-]digits[.digits], or with a decimal comma where the line allows one.
std::optional<double> Number(std::string_view field, bool decimalComma) {
  std::string text(field);
  std::size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::size_t digitsFrom = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digitsFrom) return std::nullopt;
  if (i < text.size() && (text[i] == '.' || (decimalComma && text[i] == ','))) {
    text[i] = '.';
    const std::size_t fractionFrom = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fractionFrom) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const char* from = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(from, text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// YYYY-MM-DD, a day of the calendar.
std::optional<std::chrono::year_month_day> DateOf(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int year = 0;
  unsigned month = 0, day = 0;
  const auto whole = [&](std::size_t at, std::size_t n, auto& value) {
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + n, value);
    return error == std::errc{} && end == text.data() + at + n && text[at] != '+' && text[at] != '-';
  };
  if (!whole(0, 4, year) || !whole(5, 2, month) || !whole(8, 2, day)) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                         std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

Calibration Calibration::Parse(std::string_view text) {
  Calibration chart;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a spreadsheet's byte-order mark
  std::size_t number = 0, lastLine = 0;
  bool first = true;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trimmed(line).empty()) continue;
    lastLine = number;
    bool decimalComma = false;
    const std::vector<std::string_view> fields = Fields(line, decimalComma);
    if (fields.size() == 2 && fields[0] == "date") {
      if (!first) throw CalibrationError(number, "the date belongs on the first line");
      chart.date_ = DateOf(fields[1]);
      if (!chart.date_)
        throw CalibrationError(number, Quoted(fields[1]) + " is no date; write date,YYYY-MM-DD");
      first = false;
      continue;
    }
    first = false;
    if (fields.size() != 2)
      throw CalibrationError(number, std::to_string(fields.size()) +
                                         " fields; a row is reading,altitude_m (or reading;altitude_m)");
    const std::optional<double> reading = Number(fields[0], decimalComma);
    if (!reading) throw CalibrationError(number, "reading " + Quoted(fields[0]) + " is no number");
    const std::optional<double> altitude = Number(fields[1], decimalComma);
    if (!altitude) throw CalibrationError(number, "altitude " + Quoted(fields[1]) + " is no number");
    // Far beyond any reading or height, and so kept from the drawing's arithmetic.
    constexpr double Largest = 1e9;
    for (const auto& [what, value, field] :
         {std::tuple{"reading ", *reading, fields[0]}, std::tuple{"altitude ", *altitude, fields[1]}})
      if (std::fabs(value) >= Largest)
        throw CalibrationError(number, what + Quoted(field) + " is out of range (below 1000000000)");
    if (!chart.rows_.empty() && !(*reading > chart.rows_.back().reading))
      throw CalibrationError(number, "reading " + NumberText(*reading) + " does not follow " +
                                         NumberText(chart.rows_.back().reading) +
                                         "; the readings must increase");
    chart.rows_.push_back({*reading, *altitude});
  }
  if (chart.rows_.size() < 2)
    throw CalibrationError(std::max<std::size_t>(lastLine, 1),
                           chart.rows_.empty() ? "no rows; a chart needs at least two"
                                               : "one row only; a chart needs at least two");
  chart.byStored_.resize(65536);
  for (std::size_t stored = 0; stored < chart.byStored_.size(); ++stored)
    chart.byStored_[stored] = chart.AltitudeOf(static_cast<int>(stored) - SampleOffset)
                                  .value_or(std::numeric_limits<double>::quiet_NaN());
  return chart;
}

std::optional<double> Calibration::AltitudeOf(double reading) const {
  if (!(reading >= rows_.front().reading && reading <= rows_.back().reading)) return std::nullopt;
  // The first row above the reading; the last row's own altitude at its reading.
  const auto above = std::upper_bound(rows_.begin(), rows_.end(), reading,
                                      [](double r, const Row& row) { return r < row.reading; });
  if (above == rows_.end()) return rows_.back().altitude;
  const Row& low = *(above - 1);
  const Row& high = *above;
  return low.altitude +
         (reading - low.reading) * (high.altitude - low.altitude) / (high.reading - low.reading);
}

CalibratedFigures CalibratedFiguresOf(const Flight& flight, const FlightFigures& raw,
                                      const Calibration& chart) {
  CalibratedFigures f;
  f.any = raw.any;
  f.inside = raw.any && chart.Covers(raw.lowest, raw.highest);
  if (!f.inside) return f;
  // One pass over the altitudes: the lowest so far and the largest rise
  // from it, each kept where it first comes.
  double low = chart.AltitudeOfStored(flight.Stored(0));
  std::size_t lowAt = 0;
  f.lowest = f.highest = low;
  f.gain = {0, 0, 0};
  for (std::size_t i = 1; i < flight.sampleCount; ++i) {
    const double a = chart.AltitudeOfStored(flight.Stored(i));
    if (a < low) {
      low = a;
      lowAt = i;
    }
    f.highest = std::max(f.highest, a);
    if (a - low > f.gain.amount) f.gain = {a - low, lowAt, i};
  }
  f.lowest = low;
  return f;
}

std::string NumberText(double value) {
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

std::string IsoDate(std::chrono::year_month_day day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

long long DaysBetween(std::chrono::year_month_day from, std::chrono::year_month_day to) {
  return (std::chrono::sys_days{to} - std::chrono::sys_days{from}).count();
}

std::string Metres(double metres) {
  char text[48];
  std::string out(text, std::to_chars(text, text + sizeof text, metres, std::chars_format::fixed, 1).ptr);
  return out == "-0.0" ? "0.0" : out;
}

}  // namespace FlightLog
