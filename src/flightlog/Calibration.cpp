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

// The fields of a line split by the chart's separator.
std::vector<std::string_view> Fields(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const auto end = line.find(separator, start);
    fields.push_back(Trimmed(line.substr(start, end - start)));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// The separator of a data row: a tab (as "Unicode text" saves), a
// semicolon (with decimal commas), else a comma.
char SeparatorOf(std::string_view line) {
  return line.find('\t') != std::string_view::npos  ? '\t'
         : line.find(';') != std::string_view::npos ? ';'
                                                    : ',';
}

std::string SeparatorName(char separator) {
  return separator == '\t' ? "a tab" : std::string("\"") + separator + "\"";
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

std::string Quoted(std::string_view text) { return "\"" + ShownText(text) + "\""; }

// Windows-1250's upper half; U+FFFD where it has no character.
constexpr char16_t Windows1250[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

// UTF-16 from `at` on as UTF-8; an unpaired surrogate or half a unit at
// the end becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, std::size_t at, bool little) {
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    return little ? b0 | b1 << 8 : b1 | b0 << 8;
  };
  std::string out;
  for (; at < bytes.size(); at += 2) {
    if (at + 1 == bytes.size()) {
      AppendUtf8(out, 0xFFFD);
      break;
    }
    char32_t c = unit(at);
    if (c >= 0xD800 && c <= 0xDBFF && at + 3 < bytes.size() && unit(at + 2) >= 0xDC00 &&
        unit(at + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
      at += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// UTF-16 saved without its byte-order mark, by where its NULs fall: a
// chart is mostly digits, each a unit with one NUL half, and text in
// UTF-8 or Windows-1250 holds no NUL at all. None where the bytes do not
// look so.
std::optional<bool> Utf16LittleEndianByNuls(std::string_view bytes) {
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
  const std::size_t units = bytes.size() / 2;
  if (units == 0) return std::nullopt;
  if (odd > even && 2 * odd >= units) return true;
  if (even > odd && 2 * even >= units) return false;
  return std::nullopt;
}

// The chart's bytes as UTF-8, in the encodings a spreadsheet saves: UTF-8
// with or without its byte-order mark, UTF-16 with its mark or without it,
// and otherwise Windows-1250.
std::string Utf8Of(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return ValidUtf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
    return Utf16ToUtf8(bytes, 2, bytes[0] == '\xFF');
  if (const std::optional<bool> little = Utf16LittleEndianByNuls(bytes))
    return Utf16ToUtf8(bytes, 0, *little);
  if (ValidUtf8(bytes) == bytes) return std::string(bytes);
  std::string out;
  for (const char b : bytes) {
    const auto byte = static_cast<unsigned char>(b);
    AppendUtf8(out, byte < 0x80 ? byte : Windows1250[byte - 0x80]);
  }
  return out;
}

// A line of column names before the rows, as a spreadsheet writes
// "Údaj;Výška [m]": no field of it is a number.
bool IsHeading(std::string_view line) {
  for (const char separator : {'\t', ';', ','})
    for (const std::string_view field : Fields(line, separator))
      if (Number(field, separator != ',')) return false;
  return true;
}

}  // namespace

Calibration Calibration::Parse(std::string_view bytes, std::chrono::year_month_day today) {
  Calibration chart;
  const std::string text = Utf8Of(bytes);
  std::size_t number = 0, lastLine = 0;
  bool first = true, headed = false;
  char separator = 0;  // the first row's, for every row
  // Lines end in CR LF, LF, or CR alone (as older Mac spreadsheets save).
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find_first_of("\r\n", start), text.size());
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    ++number;
    if (line.find('\0') != std::string_view::npos)
      throw CalibrationError(number,
                             "a NUL character: no chart in text (CSV in UTF-8, Windows-1250 or UTF-16)");
    if (Trimmed(line).empty()) continue;
    lastLine = number;
    if (const std::vector<std::string_view> fields = Fields(line, SeparatorOf(line));
        fields.size() == 2 && fields[0] == "date") {
      if (!first) throw CalibrationError(number, "the date belongs on the first line");
      chart.date_ = DateOf(fields[1]);
      if (!chart.date_)
        throw CalibrationError(number, Quoted(fields[1]) + " is no date; write date,YYYY-MM-DD");
      if (chart.date_->year() < std::chrono::year{1900})
        throw CalibrationError(number, IsoDate(*chart.date_) + ": datum kalibrace je před rokem 1900");
      if (today.ok() && std::chrono::sys_days{*chart.date_} > std::chrono::sys_days{today})
        throw CalibrationError(
            number,
            IsoDate(*chart.date_) + ": datum kalibrace je v budoucnosti (dnes je " + IsoDate(today) + ")");
      first = false;
      continue;
    }
    first = false;
    if (separator == 0) {
      if (!headed && IsHeading(line)) {
        headed = true;
        continue;
      }
      separator = SeparatorOf(line);
    }
    // 1000,1100;5 in a comma chart would read as the reading 1000.11.
    for (const char other : {'\t', ';'})
      if (other != separator && line.find(other) != std::string_view::npos)
        throw CalibrationError(number, SeparatorName(other) + " in a chart whose first row is separated by " +
                                           SeparatorName(separator) + "; one separator holds for every row");
    const bool decimalComma = separator != ',';
    const std::vector<std::string_view> fields = Fields(line, separator);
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
  for (const Row& row : chart.rows_) chart.tie_ = std::max(chart.tie_, std::fabs(row.altitude));
  // A few units in the last place of the largest altitude: what the
  // interpolation's rounding can move two equal gains apart by.
  chart.tie_ = 64 * std::numeric_limits<double>::epsilon() * std::max(chart.tie_, 1.0);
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
  // from it, each kept where it first comes, as the raw gain is; amounts
  // that the chart makes equal count as equal whatever their last bits.
  const double tie = chart.Tie();
  double low = chart.AltitudeOfStored(flight.Stored(0));
  std::size_t lowAt = 0;
  f.lowest = f.highest = low;
  f.gain = {0, 0, 0};
  for (std::size_t i = 1; i < flight.sampleCount; ++i) {
    const double a = chart.AltitudeOfStored(flight.Stored(i));
    if (a < low - tie) {
      low = a;
      lowAt = i;
    }
    f.lowest = std::min(f.lowest, a);
    f.highest = std::max(f.highest, a);
    if (a - low > f.gain.amount + tie) f.gain = {a - low, lowAt, i};
  }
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
  // The shortest decimal that reads back as the value, rounded as written:
  // the double's own rounding would take 656.25 to the even 656.2.
  char text[400];
  const std::string digits(
      text, std::to_chars(text, text + sizeof text, std::fabs(metres), std::chars_format::fixed).ptr);
  const auto dot = digits.find('.');
  const std::string fraction = dot == std::string::npos ? "" : digits.substr(dot + 1);
  std::string out = digits.substr(0, dot) + (fraction.empty() ? '0' : fraction[0]);
  if (fraction.size() > 1 && fraction[1] >= '5') {
    std::size_t i = out.size();
    while (i > 0 && out[i - 1] == '9') out[--i] = '0';
    if (i == 0)
      out.insert(out.begin(), '1');
    else
      ++out[i - 1];
  }
  out.insert(out.end() - 1, '.');
  const bool zero = out.find_first_not_of("0.") == std::string::npos;
  if (metres < 0 && !zero) out.insert(0, 1, '-');
  return out;
}

}  // namespace FlightLog
