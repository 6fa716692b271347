/*
 * Turns a flight log image, or the flights kept from many downloads, into CSV sample rows, CSV
 * figure tables or an HTML page with an SVG barogram for each flight. Each writer walks the
 * flights, works out their figures with FiguresOf (and with a chart CalibratedFiguresOf), turns
 * them into texts with TextsOf, and appends everything to one BufferedOut over the caller's
 * ByteSink, flushed at the end. The HTML page renders each flight's cells once, then builds the
 * table and every flight's sheet from those same cells, so the two agree.
 */
#include "flightlog/FlightOverview.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <iterator>
#include <span>
#include <unordered_map>

#include "flightlog/BufferedOut.h"
#include "flightlog/SampleLoops.h"
#include "platform/Paths.h"
#include "platform/Sha256.h"

namespace FlightLog {

namespace {

// The largest output buffer; the single-image writers clamp theirs between 4096 bytes and this.
constexpr std::size_t BlockSize = std::size_t{1} << 20;

// A stored word to the value it stands for: stored 10250 is 250, stored 0 is -10000.
int Value(std::uint16_t stored) { return static_cast<int>(stored) - SampleOffset; }

void AppendInt(BufferedOut& out, long long value) {
  char text[24];
  out.Append(
      std::string_view(text, static_cast<std::size_t>(std::to_chars(text, text + 24, value).ptr - text)));
}

// Seconds since the flight's first sample, from half-second steps.
void AppendHalfSeconds(BufferedOut& out, std::uint64_t halfSeconds) {
  // 7 half-seconds are written "3.5", 8 are written "4".
  AppendInt(out, static_cast<long long>(halfSeconds / 2));
  if (halfSeconds % 2 != 0) out.Append(".5");
}

std::string Escaped(const std::string& raw) {
  // The text ShownText returns is escaped for the five characters that would end an element's text
  // or a double- or single-quoted attribute; each character is replaced once, so "&amp;" in the
  // text shows as written.
  const std::string text = ShownText(raw);
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// As printf's "%g" writes it.
std::string Label(double value) {
  char text[32];
  // Six significant digits in the shorter of fixed or scientific form: 2.5 stays "2.5", 1000000
  // becomes "1e+06".
  return {text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr};
}

// A round step (1, 2 or 5 times a power of ten) giving about `wanted` ticks.
double TickStep(double span, int wanted) {
  // A span that is zero, negative or NaN counts as 1, so a flat flight still gets a step.
  if (!(span > 0)) span = 1;
  const double raw = span / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  // The quotient's leading figure picks the step: span 37 for 5 ticks gives 7.4, power 1, step 5;
  // span 130 for 8 gives 16.25, power 10, f 1.625, step 20.
  return power * (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10);
}

const std::uint8_t* SamplesOf(const Flight& flight) { return flight.image.data() + flight.firstSample; }

// A step over w samples as a rate, in hundredths of a unit a second:
// d / (w * r / 2), its halves rounded away from zero.
long long Hundredths(int d, std::size_t w, std::uint8_t halfSeconds) {
  // In hundredths this is 200·d/(w·r); the caller makes w and r non-zero. Rounding works on the
  // magnitude, (2|n|+den)/(2den): d = 7 over w = 30 at r = 2 is 1400/60 = 23.3, so 23, and d = -7
  // gives -23.
  const long long numerator = 200LL * d, denominator = static_cast<long long>(w) * halfSeconds;
  const long long q = (2 * (numerator < 0 ? -numerator : numerator) + denominator) / (2 * denominator);
  return numerator < 0 ? -q : q;
}

// "0" to "1023", ready to copy.
struct PixelTexts {
  // Every entry keeps four characters and its length: put copies all four with one fixed-size
  // memcpy and steps on by the length, and what follows overwrites the spare characters.
  std::array<std::pair<std::array<char, 4>, std::size_t>, 1024> text{};
  PixelTexts() {
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto& [digits, length] = text[i];
      length =
          static_cast<std::size_t>(std::to_chars(digits.data(), digits.data() + 4, i).ptr - digits.data());
    }
  }
};

const PixelTexts& Pixels() {
  // Built on first use; a function-local static is initialised once even when several threads
  // reach it.
  static const PixelTexts texts;
  return texts;
}

// The plot: 800 x 260 with the axes' labels around a 720-pixel-wide area.
constexpr double Width = 800, Height = 260, Left = 64, Right = 16, Top = 12, Bottom = 40;
// With a calibration chart, room on the right for the axis in metres.
constexpr double MetreAxis = 56;
// One column per pixel of the plot's width: 800 - 64 - 16 = 720.
constexpr std::size_t Columns = 720;

// Pieces of the page put straight into the buffer: texts, and coordinates
// with one decimal.
struct Coordinate {
  // Wrapping the double selects Put's one-decimal overload, so 12 is written "12.0".
  double value;
};
void Put(BufferedOut& out, std::string_view text) { out.Append(text); }
void Put(BufferedOut& out, const std::string& text) { out.Append(text); }
void Put(BufferedOut& out, Coordinate c) {
  char text[32];
  out.Append(std::string_view(
      text, static_cast<std::size_t>(
                std::to_chars(text, text + sizeof text, c.value, std::chars_format::fixed, 1).ptr - text)));
}
void Put(BufferedOut& out, long long value) { AppendInt(out, value); }
// Writes each piece in order through the overload for its type, straight into the buffer without
// first joining a string.
template <typename... Pieces>
void Puts(BufferedOut& out, const Pieces&... pieces) {
  (Put(out, pieces), ...);
}

// The thinned points with the gain's two ends among them, in their order,
// so that its markers stand on the line.
std::vector<PlotPoint> WithSamples(std::vector<PlotPoint> points, const Flight& flight,
                                   std::initializer_list<std::size_t> samples) {
  // Each sample goes in at its lower bound by sample index, which relies on the points being in
  // sample order. A sample already among them is left alone.
  for (const std::size_t sample : samples) {
    const auto at = std::lower_bound(points.begin(), points.end(), sample,
                                     [](const PlotPoint& p, std::size_t s) { return p.sample < s; });
    if (at == points.end() || at->sample != sample) points.insert(at, {sample, Value(flight.Stored(sample))});
  }
  return points;
}

// The chart's altitudes on the right of the plot: a tick at each round
// height where the plot's readings reach it, along every piece of the chart
// (so a chart that is not straight spaces them unevenly), none off the chart.
void AppendMetreAxis(BufferedOut& out, const Calibration& chart, double yLow, double yHigh, double yScale) {
  // Y is the barogram's own reading-to-pixel map, so each tick is level with the line at that
  // reading. The ticks stand at the plot's right edge, x = 784.
  const auto Y = [&](double v) { return Coordinate{Top + (yHigh - v) * yScale}; };
  const double x = Width - Right;
  const auto tick = [&](double reading, double altitude) {
    Puts(out, std::string_view("<line x1=\""), Coordinate{x}, std::string_view("\" y1=\""), Y(reading),
         std::string_view("\" x2=\""), Coordinate{x + 5}, std::string_view("\" y2=\""), Y(reading),
         std::string_view("\"/><text x=\""), Coordinate{x + 8}, std::string_view("\" y=\""),
         Coordinate{Y(reading).value + 4}, std::string_view("\">"), Label(altitude),
         std::string_view("</text>"));
  };
  Puts(out, std::string_view("<g class=\"metres\">"));
  const auto& rows = chart.Rows();
  // Ticks go only where a reading is both on the plot and between the chart's first and last rows,
  // taken as its lowest and highest readings. A chart wholly above or below the plot leaves from >
  // to and draws only the axis title.
  const double from = std::max(yLow, rows.front().reading), to = std::min(yHigh, rows.back().reading);
  if (from <= to) {
    // The pieces of the chart within the plot, as their ends.
    std::vector<Calibration::Row> ends{{from, *chart.AltitudeOf(from)}};
    for (const auto& row : rows)
      if (row.reading > from && row.reading < to) ends.push_back(row);
    if (to > from) ends.push_back({to, *chart.AltitudeOf(to)});
    // Plot and chart meet at a single reading: the loop over pieces has nothing to draw, so one
    // tick goes there.
    if (ends.size() == 1) tick(from, ends[0].altitude);
    double low = ends[0].altitude, high = low;
    for (const auto& end : ends) {
      low = std::min(low, end.altitude);
      high = std::max(high, end.altitude);
    }
    // One step serves the whole axis, from the span of altitudes the visible chart covers, for
    // about five ticks.
    const double step = TickStep(high - low, 5);
    for (std::size_t k = 0; k + 1 < ends.size(); ++k) {
      const Calibration::Row &a = ends[k], &b = ends[k + 1];
      // Multiples of the step between a piece's end altitudes in either order, with 1e-9 absorbing
      // division error. Ends at 100 m and 340 m with step 50 give first 2 and last 6, so ticks at
      // 100, 150, … 300.
      const double first = std::ceil(std::min(a.altitude, b.altitude) / step - 1e-9);
      const double last = std::floor(std::max(a.altitude, b.altitude) / step + 1e-9);
      // A few a piece; a chart of pieces finer than the step gets no more.
      for (int n = 0; n <= 50 && std::isfinite(first) && first + n <= last; ++n) {
        const double altitude = (first + n) * step;
        // A height at a joint belongs to the piece that starts there.
        const bool atEnd = std::fabs(altitude - b.altitude) < step * 1e-9;
        // So a height at an inner joint is drawn once, as the next piece's first; at the chart's
        // last end it is drawn here.
        if (atEnd && k + 2 < ends.size()) continue;
        // The piece's line is run backwards from altitude to reading; a level piece would divide
        // by zero, so it uses its start reading.
        tick(a.altitude == b.altitude
                 ? a.reading
                 : a.reading + (altitude - a.altitude) * (b.reading - a.reading) / (b.altitude - a.altitude),
             altitude);
      }
    }
  }
  // The axis title stands in the extra MetreAxis width, turned 90 degrees about its own point,
  // level with the plot's middle.
  Puts(out, std::string_view("</g>\n<text class=\"axis\" x=\""), Coordinate{Width + MetreAxis - 18},
       std::string_view("\" y=\""), Coordinate{Top + (Height - Top - Bottom) / 2},
       std::string_view("\" text-anchor=\"middle\" transform=\"rotate(90 "),
       Coordinate{Width + MetreAxis - 18}, std::string_view(" "),
       Coordinate{Top + (Height - Top - Bottom) / 2}, std::string_view(")\">výška [m]</text>\n"));
}

void AppendBarogram(BufferedOut& out, const Flight& flight, const FlightFigures& figures,
                    const Calibration* chart) {
  // Minutes from the first sample to the last, each step r half-seconds: 1200 samples at r = 4
  // span 1199·4/120 = 39.97 min, giving step 5 and an axis to 40. The caller draws flights with
  // samples only; with one sample minutes is 0 and xEnd is one step.
  const double minutes = static_cast<double>(flight.sampleCount - 1) * flight.RecordInterval() / 120.0;
  const double xStep = TickStep(minutes, 8);
  const double xEnd = std::max(xStep, std::ceil(minutes / xStep) * xStep);
  const double yStep = TickStep(figures.highest - figures.lowest, 5);
  double yLow = std::floor(figures.lowest / yStep) * yStep;
  double yHigh = std::ceil(figures.highest / yStep) * yStep;
  // A flight with one value throughout would make yLow equal yHigh and divide by zero in yScale,
  // so it gets one step of height.
  if (yHigh <= yLow) yHigh = yLow + yStep;
  const double plotW = Width - Left - Right, plotH = Height - Top - Bottom;
  const double xScale = plotW / xEnd, yScale = plotH / (yHigh - yLow);
  const auto X = [&](double m) { return Coordinate{Left + m * xScale}; };
  const auto Y = [&](double v) { return Coordinate{Top + (yHigh - v) * yScale}; };

  Puts(out, std::string_view("<svg class=\"barogram\" viewBox=\"0 0 "),
       static_cast<long long>(chart != nullptr ? Width + MetreAxis : Width),
       std::string_view(" 260\" role=\"img\" aria-label=\"Barogram letu "),
       static_cast<long long>(flight.number),
       std::string_view("\" xmlns=\"http://www.w3.org/2000/svg\">\n<g class=\"grid\">"));
  // The millionth-of-a-step tolerance keeps the last line, whose running sum can land just past
  // the end.
  for (double t = 0; t <= xEnd + xStep / 1e6; t += xStep)
    Puts(out, std::string_view("<line x1=\""), X(t), std::string_view("\" y1=\""), Coordinate{Top},
         std::string_view("\" x2=\""), X(t), std::string_view("\" y2=\""), Coordinate{Top + plotH},
         std::string_view("\"/>"));
  for (double v = yLow; v <= yHigh + yStep / 1e6; v += yStep)
    Puts(out, std::string_view("<line x1=\""), Coordinate{Left}, std::string_view("\" y1=\""), Y(v),
         std::string_view("\" x2=\""), Coordinate{Left + plotW}, std::string_view("\" y2=\""), Y(v),
         std::string_view("\"/>"));
  Puts(out, std::string_view("</g>\n<g class=\"ticks\">"));
  for (double t = 0; t <= xEnd + xStep / 1e6; t += xStep)
    Puts(out, std::string_view("<text x=\""), X(t), std::string_view("\" y=\""), Coordinate{Top + plotH + 16},
         std::string_view("\" text-anchor=\"middle\">"), Label(t), std::string_view("</text>"));
  for (double v = yLow; v <= yHigh + yStep / 1e6; v += yStep)
    Puts(out, std::string_view("<text x=\""), Coordinate{Left - 6}, std::string_view("\" y=\""),
         Coordinate{Y(v).value + 4}, std::string_view("\" text-anchor=\"end\">"), Label(v),
         std::string_view("</text>"));
  Puts(out, std::string_view("</g>\n<text class=\"axis\" x=\""), Coordinate{Left + plotW / 2},
       std::string_view("\" y=\""), Coordinate{Height - 4},
       std::string_view("\" text-anchor=\"middle\">čas [min]</text><text class=\"axis\" x=\"14\" y=\""),
       Coordinate{Top + plotH / 2}, std::string_view("\" text-anchor=\"middle\" transform=\"rotate(-90 14 "),
       Coordinate{Top + plotH / 2}, std::string_view(")\">hodnota</text>\n<rect class=\"frame\" x=\""),
       Coordinate{Left}, std::string_view("\" y=\""), Coordinate{Top}, std::string_view("\" width=\""),
       Coordinate{plotW}, std::string_view("\" height=\""), Coordinate{plotH},
       std::string_view("\"/>\n<polyline class=\"line\" points=\""));
  // The points straight into the buffer, in whole pixels: there are many,
  // a column is a pixel wide, and every coordinate lies within the picture.
  const PixelTexts& pixels = Pixels();
  // Rounded to the nearest pixel and clamped into 0..1023, the range PixelTexts holds; the widest
  // picture, 856, lies within it.
  const auto pixel = [](double v) { return std::clamp(static_cast<int>(v + 0.5), 0, 1023); };
  const auto put = [&pixels, &pixel](char*& to, double v) {
    const auto& [text, length] = pixels.text[static_cast<std::size_t>(pixel(v))];
    std::memcpy(to, text.data(), 4);
    to += length;
  };
  // Both coordinates as straight lines of the sample's index and value.
  const double xPerSample = flight.RecordInterval() / 120.0 * xScale, yTop = Top + yHigh * yScale;
  // The same maps as X and Y folded into one multiply and add per sample: yTop - v·yScale equals
  // Top + (yHigh - v)·yScale.
  const auto x = [&](std::size_t sample) { return Left + static_cast<double>(sample) * xPerSample; };
  const auto y = [&](int value) { return yTop - value * yScale; };
  const Extent& gain = figures.gain;
  // A pixel measured in values is 1/yScale: a column's second point is kept only where its range
  // covers that much.
  const std::vector<PlotPoint> points =
      WithSamples(ThinForPlot(flight, Columns, 1 / yScale), flight, {gain.from, gain.to});
  // "1023,1023 " at the longest: room for them all at once, a piece at a time.
  constexpr std::size_t Longest = 10, Piece = 4096;
  // Ten bytes a point, "1023,1023 ", also cover put's four-byte copies. Pieces of 4096 points keep
  // each reservation near 40 kB.
  for (std::size_t from = 0; from < points.size(); from += Piece) {
    const std::size_t to = std::min(points.size(), from + Piece);
    out.Reserve((to - from) * Longest);
    // The digits are written straight into the room just reserved, and Advance then counts what
    // was written.
    char* const start = out.Tail();
    char* end = start;
    for (std::size_t i = from; i < to; ++i) {
      put(end, x(points[i].sample));
      *end++ = ',';
      put(end, y(points[i].value));
      *end++ = ' ';
    }
    out.Advance(static_cast<std::size_t>(end - start));
  }
  // The gain's low and high point, on the line, and the gain beside the high one.
  const int lowX = pixel(x(gain.from)), lowY = pixel(y(Value(flight.Stored(gain.from))));
  const int highX = pixel(x(gain.to)), highY = pixel(y(Value(flight.Stored(gain.to))));
  // A high point within 90 pixels of the plot's right edge has its label on its left, anchored at
  // the text's end. A point near the top has its label 20 pixels below it instead of 9 above.
  const bool leftOfIt = highX > Left + plotW - 90;
  const int textY = highY - 9 < Top + 12 ? highY + 20 : highY - 9;
  Puts(out, std::string_view("\"/>\n<g class=\"gain\"><circle cx=\""), static_cast<long long>(lowX),
       std::string_view("\" cy=\""), static_cast<long long>(lowY),
       std::string_view("\" r=\"4\"/><circle cx=\""), static_cast<long long>(highX),
       std::string_view("\" cy=\""), static_cast<long long>(highY),
       std::string_view("\" r=\"4\"/><text x=\""), static_cast<long long>(leftOfIt ? highX - 9 : highX + 9),
       std::string_view("\" y=\""), static_cast<long long>(textY),
       std::string_view(leftOfIt ? "\" text-anchor=\"end\">" : "\">"), std::string_view("zisk "),
       static_cast<long long>(gain.amount), std::string_view("</text></g>\n"));
  if (chart != nullptr) AppendMetreAxis(out, *chart, yLow, yHigh, yScale);
  out.Append("</svg>\n");
}

// The head is split around the title, which WritePage writes between PageStart and Style.
constexpr std::string_view PageStart = R"(<!DOCTYPE html>
<html lang="cs">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

constexpr std::string_view Style = R"(</title>
<style>
body { font-family: sans-serif; margin: 2em; color: #222; }
h1 { font-size: 1.5em; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: right; }
th { background: #eee; }
section.flight { margin: 1.5em 0; break-inside: avoid; page-break-inside: avoid; }
svg.barogram { width: 100%; max-width: 800px; height: auto; display: block; }
svg .grid line { stroke: #e3e3e3; stroke-width: 1; }
svg .frame { fill: none; stroke: #888; stroke-width: 1; }
svg .line { fill: none; stroke: #c0392b; stroke-width: 1.5; stroke-linejoin: round; }
svg .gain circle { fill: none; stroke: #1f5fa8; stroke-width: 2; }
svg .gain text { fill: #222; font-weight: bold; }
p.note { color: #555; font-size: 0.9em; }
svg text { font-size: 12px; fill: #444; }
code { font-size: 1.1em; overflow-wrap: anywhere; }
table.figures th { text-align: left; font-weight: normal; }
.warning { color: #a00; border: 1px solid #a00; padding: 0 0.3em; }
p.observer { display: none; }
.blank { flex: 3; border-bottom: 1px solid #222; margin: 0 1em 0 0.4em; }
.blank.short { flex: 1.2; }
/* A4 portrait: the table within the sheet's width, headings wrapped, and
   each flight on a sheet of its own. */
@media print {
  @page { size: A4 portrait; margin: 12mm; }
  body { margin: 0; font-size: 10pt; }
  table.flights { width: 100%; font-size: 6.5pt; }
  table.flights th, table.flights td { padding: 0.2em 0.25em; }
  section.flight { margin: 0; break-before: page; page-break-before: always; }
  table.figures { font-size: 9pt; }
  p.observer { display: flex; align-items: baseline; margin-top: 3em; }
}
</style>
</head>
<body>
)";

}  // namespace

// Hours are not capped at 24: 3725 seconds are "1:02:05", 90000 are "25:00:00".
std::string Duration(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

std::string FlightTime(std::uint64_t halfSeconds) {
  return Duration(halfSeconds / 2) + (halfSeconds % 2 != 0 ? ".5" : "");
}

std::string Rate(long long hundredths) {
  // The sign is written once and both parts come from the magnitude, so -5 hundredths read
  // "-0.05".
  const long long magnitude = hundredths < 0 ? -hundredths : hundredths;
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", hundredths < 0 ? "-" : "", magnitude / 100,
                magnitude % 100);
  return text;
}

std::size_t SamplesIn30s(std::uint8_t halfSeconds) {
  // 30 s are 60 half-seconds, rounded up to whole samples so the step spans at least 30 s: r = 4
  // gives 15, r = 7 gives 9 (31.5 s). An interval of 0 gives 0 and leaves the flight without climb
  // and sink.
  return halfSeconds == 0 ? 0 : (60 + std::size_t{halfSeconds} - 1) / halfSeconds;
}

FlightFigures FiguresOf(const Flight& flight) {
  using namespace SampleLoops;
  FlightFigures figures;
  const std::size_t n = flight.sampleCount;
  // A flight without samples keeps the defaults, any false, so its figure texts stay empty.
  if (n == 0) return figures;
  figures.any = true;
  const std::uint8_t* at = SamplesOf(flight);
  // The amounts in one pass, with where the first of each ends; then the
  // low (or high) that it started from: the first sample of that value.
  const Sweep sweep = SweepOf(at, n);
  figures.lowest = Value(sweep.lowest);
  figures.highest = Value(sweep.highest);
  // The start's stored word comes from the end's. The sum is worked in int, then cast back to the
  // 16-bit stored form for the search over samples 0 to riseEnd.
  figures.gain = {
      sweep.rise,
      FindFirst(at, 0, sweep.riseEnd + 1, static_cast<std::uint16_t>(Word(at, sweep.riseEnd) - sweep.rise)),
      sweep.riseEnd};
  // Mirrors the gain: the loss started fall above the word at its end.
  figures.loss = {
      sweep.fall,
      FindFirst(at, 0, sweep.fallEnd + 1, static_cast<std::uint16_t>(Word(at, sweep.fallEnd) + sweep.fall)),
      sweep.fallEnd};
  const std::uint8_t interval = flight.RecordInterval();
  const std::size_t w = SamplesIn30s(interval);
  // Climb and sink need one whole step of w samples, so at least w + 1 samples. Otherwise they
  // stay unset and show as empty fields or dashes.
  if (w > 0 && n >= w + 1) {
    int largest = 0, smallest = 0;
    Steps(at, n, w, largest, smallest);
    figures.climb = Hundredths(largest, w, interval);
    figures.sink = Hundredths(smallest, w, interval);
  }
  return figures;
}

std::vector<PlotPoint> ThinForPlot(const Flight& flight, std::size_t columns, double pixel) {
  std::vector<PlotPoint> points;
  const std::size_t n = flight.sampleCount;
  // Two points a column would be no fewer than the samples, so every sample is kept as it is.
  if (n <= 2 * columns) {
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) points.push_back({i, Value(flight.Stored(i))});
    return points;
  }
  points.reserve(2 * columns);
  // Reused across calls on the same thread, so a long flight's column table is not allocated anew
  // each time.
  thread_local std::vector<SampleLoops::Extremes> extremes;
  SampleLoops::ExtremesOfColumns(SamplesOf(flight), n, columns, extremes);
  for (const auto& [lowest, highest, low, high] : extremes) {
    // A column's low and high go in the order they were recorded, which keeps the points in sample
    // order. The second is left out where both are one sample or less than a pixel apart.
    const bool lowFirst = low <= high;
    points.push_back({lowFirst ? low : high, Value(lowFirst ? lowest : highest)});
    if (low != high && highest - lowest >= pixel)
      points.push_back({lowFirst ? high : low, Value(lowFirst ? highest : lowest)});
  }
  return points;
}

namespace {

// A flight's rows, each after `lead` (its download and a comma, or nothing).
void AppendCsvRows(BufferedOut& out, const Flight& flight, std::string_view lead) {
  // A row is flight, time, value: flight 2's sample 3 at r = 5 is 15 half-seconds, "2,7.5,250". 48
  // bytes hold the three numbers, commas and CRLF, besides the lead.
  for (std::size_t i = 0; i < flight.sampleCount; ++i) {
    out.Reserve(48 + lead.size());
    out.Append(lead);
    AppendInt(out, flight.number);
    out.Append(",");
    AppendHalfSeconds(out, std::uint64_t{i} * flight.RecordInterval());
    out.Append(",");
    AppendInt(out, Value(flight.Stored(i)));
    out.Append("\r\n");
  }
}

// A kept download's name as a CSV field and its comma: quoted where it holds
// what would end the field.
std::string DownloadField(const std::string& name) {
  // Quoted as CSV does: the whole name in quotes and each quote doubled, so a"b becomes "a""b",.
  if (name.find_first_of(",\"\r\n") == std::string::npos) return name + ",";
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\",";
}

}  // namespace

void WriteFlightCsv(std::span<const std::uint8_t> image, ByteSink& sink) {
  // Eight times the image, clamped between 4096 bytes and 1 MiB: a sample's two bytes grow into a
  // row of ten or more characters.
  BufferedOut out(sink, std::clamp<std::size_t>(image.size() * 8, 4096, BlockSize));
  out.Append("flight,time_s,value\r\n");
  WalkFlights(image, [&](const Flight& flight) { AppendCsvRows(out, flight, ""); });
  out.Flush();
}

void WriteArchiveCsv(const std::vector<KeptFlight>& flights, ByteSink& sink) {
  BufferedOut out(sink, BlockSize);
  out.Append("download,flight,time_s,value\r\n");
  // The download's field is built once per flight and leads every row of it.
  for (const KeptFlight& kept : flights) AppendCsvRows(out, kept.flight, DownloadField(*kept.download));
  out.Flush();
}

namespace {

// Every figure of a flight in its page form, in the page's order; empty for
// what the flight lacks.
struct FigureTexts {
  std::string duration, lowest, highest, gain, gainFrom, gainTo, loss, lossFrom, lossTo, climb, sink;
};

FigureTexts TextsOf(const Flight& flight, const FlightFigures& f) {
  const std::uint8_t interval = flight.RecordInterval();
  FigureTexts t;
  // Duration counts n·r half-seconds and halves them in whole seconds, dropping a half: 3 samples
  // at r = 3 read "0:00:04".
  t.duration = Duration(std::uint64_t{flight.sampleCount} * interval / 2);
  if (f.any) {
    t.lowest = std::to_string(f.lowest);
    t.highest = std::to_string(f.highest);
    t.gain = std::to_string(f.gain.amount);
    t.gainFrom = FlightTime(std::uint64_t{f.gain.from} * interval);
    t.gainTo = FlightTime(std::uint64_t{f.gain.to} * interval);
    t.loss = std::to_string(f.loss.amount);
    t.lossFrom = FlightTime(std::uint64_t{f.loss.from} * interval);
    t.lossTo = FlightTime(std::uint64_t{f.loss.to} * interval);
  }
  if (f.climb) t.climb = Rate(*f.climb);
  if (f.sink) t.sink = Rate(*f.sink);
  return t;
}

constexpr std::string_view OffTheChart = "vzorky mimo kalibraci";

// The calibrated figures in their page form: empty without samples, "–"
// for a flight with a sample off the chart.
struct CalibratedTexts {
  std::string lowest, highest, gain, gainFrom, gainTo, note;
};

// Off the chart, each figure and both times become a dash and the note is set. Within it, metres
// come from Metres and times as for the raw figures.
CalibratedTexts TextsOf(const Flight& flight, const CalibratedFigures& c) {
  CalibratedTexts t;
  if (!c.any) return t;
  if (!c.inside) {
    t.lowest = t.highest = t.gain = t.gainFrom = t.gainTo = "–";
    t.note = OffTheChart;
    return t;
  }
  const std::uint8_t interval = flight.RecordInterval();
  t.lowest = Metres(c.lowest);
  t.highest = Metres(c.highest);
  t.gain = Metres(c.gain.amount);
  t.gainFrom = FlightTime(std::uint64_t{c.gain.from} * interval);
  t.gainTo = FlightTime(std::uint64_t{c.gain.to} * interval);
  return t;
}

// A flight with its figures, found once for the tables and the barogram.
struct Found {
  Flight flight;
  FlightFigures figures;
  CalibratedFigures calibrated;  // with a chart only
};

Found Find(const Flight& flight, const Calibration* calibration) {
  // Calibrated figures are worked out only with a chart, from the raw figures just found; without
  // one they stay default.
  Found found{flight, FiguresOf(flight), {}};
  if (calibration != nullptr) found.calibrated = CalibratedFiguresOf(flight, found.figures, *calibration);
  return found;
}

// The page's columns, and with a chart the calibrated ones after them.
constexpr std::string_view Headings[] = {"Let",
                                         "Přepočtený tlak na hladinu moře [Pa]",
                                         "Výška kopce",
                                         "Zápis každých [s]",
                                         "Vzorků",
                                         "Doba",
                                         "Nejnižší",
                                         "Nejvyšší",
                                         "Největší zisk",
                                         "Zisk od–do",
                                         "Největší ztráta",
                                         "Ztráta od–do",
                                         "Nejlepší stoupání [/s]",
                                         "Nejhorší klesání [/s]"};
// Follows Headings in CellsOf's order. WritePage's sheets index both lists by cell position, so
// cells and headings must stay in step.
constexpr std::string_view CalibratedHeadings[] = {"Nejnižší výška [m]", "Nejvyšší výška [m]",
                                                   "Největší zisk výšky [m]", "Zisk výšky od–do"};

// A flight's cells under those headings; empty for what it lacks.
std::vector<std::string> CellsOf(const Found& found, bool calibrated) {
  const Flight& flight = found.flight;
  const bool any = found.figures.any;
  const FigureTexts t = TextsOf(flight, found.figures);
  // Fourteen cells, one per heading in Headings' order. A gain or loss range is "from–to" only
  // where the flight has samples.
  std::vector<std::string> cells = {std::to_string(flight.number),
                                    FormatPressure(flight.SeaLevelPressure()),
                                    std::to_string(flight.HillHeight()),
                                    FormatInterval(flight.RecordInterval()),
                                    std::to_string(flight.sampleCount),
                                    t.duration,
                                    t.lowest,
                                    t.highest,
                                    t.gain,
                                    any ? t.gainFrom + "–" + t.gainTo : "",
                                    t.loss,
                                    any ? t.lossFrom + "–" + t.lossTo : "",
                                    t.climb,
                                    t.sink};
  if (calibrated) {
    const CalibratedTexts c = TextsOf(flight, found.calibrated);
    // Off the chart the range cell is gainFrom's single dash rather than two dashes joined by a
    // third.
    cells.insert(cells.end(), {c.lowest, c.highest, c.gain,
                               found.calibrated.inside ? c.gainFrom + "–" + c.gainTo : c.gainFrom});
  }
  return cells;
}

std::string Days(long long n) {
  const long long magnitude = n < 0 ? -n : n;
  // Czech counts: 1 den, 2 to 4 dny, the rest dní. The sign leaves the word as it is: -2 gives "-2
  // dny", 12 gives "12 dní".
  return std::to_string(n) + (magnitude == 1 ? " den" : magnitude >= 2 && magnitude <= 4 ? " dny" : " dní");
}

// The chart as the laboratory gave it, with its date and age.
void AppendChart(BufferedOut& out, const Calibration& chart, std::chrono::year_month_day today) {
  out.Append("<section class=\"calibration\">\n<h2>Kalibrační list</h2>\n<p>");
  // A chart without a date gets a sentence saying so. The age is left out when today is not a
  // valid date.
  if (const auto& date = chart.Date()) {
    out.Append("Datum kalibrace: " + IsoDate(*date));
    if (today.ok()) out.Append(", stáří ke dni " + IsoDate(today) + ": " + Days(DaysBetween(*date, today)));
    out.Append(".");
  } else {
    out.Append("Kalibrační list neuvádí datum.");
  }
  out.Append(
      "</p>\n<table class=\"chart\">\n<thead><tr><th>Údaj</th><th>Výška [m]</th></tr></thead>\n<tbody>\n");
  // Each chart row as given, reading and altitude, in NumberText's form.
  for (const auto& [reading, altitude] : chart.Rows())
    Puts(out, std::string_view("<tr><td>"), NumberText(reading), std::string_view("</td><td>"),
         NumberText(altitude), std::string_view("</td></tr>\n"));
  out.Append("</tbody>\n</table>\n</section>\n");
}

}  // namespace

namespace {

// Sixteen columns in the order AppendTableRow writes them: the flight's own five, then the eleven
// figure texts.
constexpr std::string_view TableHeading =
    "flight,sea_level_pressure_pa,hill_height,interval_s,samples,duration,lowest,highest,gain,gain_from,"
    "gain_to,loss,loss_from,loss_to,best_climb_per_s,worst_sink_per_s";
// Six more with a chart, matching CalibratedTexts' fields, the note last.
constexpr std::string_view CalibratedTableHeading =
    ",cal_lowest_m,cal_highest_m,cal_gain_m,cal_gain_from,cal_gain_to,cal_note";

void AppendTableRow(BufferedOut& out, const Flight& flight, const Calibration* calibration,
                    std::string_view lead, std::string_view trail = "") {
  // Figures are worked out afresh for each row. Missing ones are empty fields, not the page's
  // dashes, and the gain's and loss's ends are separate fields.
  const Found found = Find(flight, calibration);
  const FigureTexts t = TextsOf(flight, found.figures);
  Puts(out, lead, std::to_string(flight.number), std::string_view(","),
       FormatPressure(flight.SeaLevelPressure()), std::string_view(","), std::to_string(flight.HillHeight()),
       std::string_view(","), FormatInterval(flight.RecordInterval()), std::string_view(","),
       std::to_string(flight.sampleCount));
  for (const std::string* field : {&t.duration, &t.lowest, &t.highest, &t.gain, &t.gainFrom, &t.gainTo,
                                   &t.loss, &t.lossFrom, &t.lossTo, &t.climb, &t.sink})
    Puts(out, std::string_view(","), *field);
  if (calibration != nullptr) {
    const CalibratedTexts c = TextsOf(flight, found.calibrated);
    for (const std::string* field : {&c.lowest, &c.highest, &c.gain, &c.gainFrom, &c.gainTo, &c.note})
      Puts(out, std::string_view(","), *field);
  }
  out.Append(trail);
  out.Append("\r\n");
}

void AppendTableHeading(BufferedOut& out, std::string_view lead, const Calibration* calibration,
                        std::string_view trail = "") {
  // The archive passes "download," before and ",cut_short" after, matching its rows' lead and
  // trail.
  Puts(out, lead, TableHeading, calibration != nullptr ? CalibratedTableHeading : std::string_view(""), trail,
       std::string_view("\r\n"));
}

}  // namespace

void WriteFlightTable(std::span<const std::uint8_t> image, ByteSink& sink, const Calibration* calibration) {
  BufferedOut out(sink, std::clamp<std::size_t>(image.size(), 4096, BlockSize));
  AppendTableHeading(out, "", calibration);
  WalkFlights(image, [&](const Flight& flight) { AppendTableRow(out, flight, calibration, ""); });
  out.Flush();
}

void WriteArchiveTable(const std::vector<KeptFlight>& flights, ByteSink& sink,
                       const Calibration* calibration) {
  BufferedOut out(sink, BlockSize);
  AppendTableHeading(out, "download,", calibration, ",cut_short");
  for (const KeptFlight& kept : flights)
    AppendTableRow(out, kept.flight, calibration, DownloadField(*kept.download), kept.cut ? ",yes" : ",");
  out.Flush();
}

namespace {

// What heads a page: its title and the lines under its heading, already
// in HTML.
struct PageHead {
  std::string title, summary;
};

// The page of these flights; `from` names each one's download, or is empty
// for the flights of one dump.
void WritePage(const PageHead& head, const std::vector<Found>& flights,
               const std::vector<const KeptFlight*>& from, ByteSink& sink, const Calibration* calibration,
               std::chrono::year_month_day today) {
  const bool calibrated = calibration != nullptr;
  // An archive page has downloads beside its flights; `from` then holds one entry for each flight,
  // in the same order.
  const bool archive = !from.empty();
  std::vector<std::vector<std::string>> cells;  // each flight's, for its row and its sheet
  cells.reserve(flights.size());
  for (std::size_t k = 0; k < flights.size(); ++k) {
    cells.push_back(CellsOf(flights[k], calibrated));
    // The download's escaped name heads the archive's cells, with a note where the flight was cut
    // short.
    if (archive)
      cells.back().insert(cells.back().begin(),
                          Escaped(*from[k]->download) + (from[k]->cut ? " (neúplný let)" : ""));
  }
  // A flight as the notes name it: its number, with its download in the archive.
  const auto named = [&](std::size_t k) {
    const std::string number = std::to_string(flights[k].flight.number);
    return archive ? number + " (" + Escaped(*from[k]->download) + ")" : number;
  };

  BufferedOut out(sink, BlockSize);
  out.Append(PageStart);
  // The title goes unescaped into both the window title and the heading: PageHead already holds it
  // as HTML.
  out.Append("Lety – " + head.title);
  out.Append(Style);
  out.Append("<h1>" + head.title + "</h1>\n");
  out.Append(head.summary);
  if (calibrated) AppendChart(out, *calibration, today);
  // Without flights the page ends after its head, summary and chart, with no table, notes or
  // sheets.
  if (flights.empty()) {
    out.Append("<p class=\"none\">Žádné lety</p>\n</body>\n</html>\n");
    out.Flush();
    return;
  }
  const auto cell = [&out](std::string_view open, const std::string& text, std::string_view close) {
    Puts(out, open, text.empty() ? std::string_view("–") : std::string_view(text), close);
  };
  out.Append("<table class=\"flights\">\n<thead><tr>");
  // The archive's extra heading, matching the download cell that heads each of its rows.
  if (archive) out.Append("<th>Stažení</th>");
  for (const std::string_view heading : Headings)
    Puts(out, std::string_view("<th>"), heading, std::string_view("</th>"));
  if (calibrated)
    for (const std::string_view heading : CalibratedHeadings)
      Puts(out, std::string_view("<th>"), heading, std::string_view("</th>"));
  out.Append("</tr></thead>\n<tbody>\n");
  for (std::size_t k = 0; k < cells.size(); ++k) {
    out.Append("<tr>");
    for (const std::string& text : cells[k]) cell("<td>", text, "</td>");
    out.Append("</tr>\n");
  }
  out.Append(
      "</tbody>\n</table>\n<p class=\"note\">Zisk je největší rozdíl od nižšího bodu k pozdějšímu vyššímu, "
      "ztráta týž rozdíl opačně; ze stejně velkých platí ten, který končí nejdříve, od prvního bodu, z něhož "
      "jej lze dosáhnout. Stoupání a klesání jsou průměry za 30 s, v hodnotě za sekundu.</p>\n");
  if (calibrated) {
    out.Append(
        "<p class=\"note\">Výšky v metrech podle kalibračního listu, mezi jeho řádky lineárně, mimo něj "
        "žádné; zisk výšky je spočten z nich týmž pravidlem, metry zaokrouhleny na desetiny, poloviny od "
        "nuly."
        "</p>\n");
    std::string off;
    std::size_t offCount = 0;
    // Flights with a sample off the chart are listed once under the table, named with their
    // downloads in an archive: "Let" for one, "Lety" for more.
    for (std::size_t k = 0; k < flights.size(); ++k)
      if (flights[k].calibrated.any && !flights[k].calibrated.inside)
        off += (offCount++ == 0 ? "" : ", ") + named(k);
    if (offCount > 0)
      Puts(out, std::string_view(offCount == 1 ? "<p class=\"note\">Let " : "<p class=\"note\">Lety "), off,
           std::string_view(": "), OffTheChart, std::string_view(".</p>\n"));
  }
  const std::size_t first = archive ? 1 : 0;  // the download's cell heads no line of a sheet
  for (std::size_t k = 0; k < flights.size(); ++k) {
    const Found& found = flights[k];
    const Flight& flight = found.flight;
    const std::string number = std::to_string(flight.number);
    // In the archive flights of many downloads share a number: a sheet is known by its place.
    out.Append("<section class=\"flight\" id=\"let-" + (archive ? std::to_string(k + 1) : number) +
               "\">\n<h2>Let " + named(k) + "</h2>\n");
    if (archive)
      out.Append("<p class=\"evidence\">Stažení <code>" + Escaped(*from[k]->download) +
                 "</code>, SHA-256 výpisu: <code>" + *from[k]->sha256 + "</code></p>\n");
    if (archive && from[k]->cut)
      out.Append(
          "<p class=\"evidence\"><strong class=\"warning\">Neúplný let: stažení bylo přerušeno dřív, než "
          "přišel celý.</strong></p>\n");
    // The interval is shown in seconds from its half-seconds; the warning after it fires above 120
    // half-seconds, 60 s.
    out.Append("<p class=\"interval\">Interval záznamu: " + FormatInterval(flight.RecordInterval()) + " s");
    // Badges want a sample at least once a minute.
    if (flight.RecordInterval() > 120)
      out.Append(" <strong class=\"warning\">Interval záznamu delší než 60 s</strong>");
    out.Append("</p>\n");
    // AppendBarogram needs at least one sample, so an empty flight gets a line of text instead of
    // a picture.
    if (flight.sampleCount == 0)
      out.Append("<p>Bez vzorků</p>\n");
    else
      AppendBarogram(out, flight, found.figures, calibration);
    // The row of the table again, as the sheet's own figures.
    out.Append("<table class=\"figures\">\n<tbody>\n");
    // A sheet skips the download cell and the flight number, which its heading already names.
    // heading = i - first maps a cell back to its heading: in an archive, cell 2 is Headings[1],
    // the pressure. A cell past the fourteenth heading takes its heading from CalibratedHeadings.
    for (std::size_t i = first + 1; i < cells[k].size(); ++i) {
      const std::size_t heading = i - first;
      Puts(out, std::string_view("<tr><th>"),
           heading < std::size(Headings) ? Headings[heading]
                                         : CalibratedHeadings[heading - std::size(Headings)],
           std::string_view("</th>"));
      cell("<td>", cells[k][i], "</td></tr>\n");
    }
    out.Append("</tbody>\n</table>\n");
    if (found.calibrated.any && !found.calibrated.inside)
      Puts(out, std::string_view("<p class=\"note\">Výšky: "), OffTheChart, std::string_view(".</p>\n"));
    // The observer's line is hidden on screen and shown only in print, by the page's style.
    out.Append(
        "<p class=\"observer\">Jméno pozorovatele: <span class=\"blank\"></span> Datum: <span class=\"blank "
        "short\"></span> Podpis: <span class=\"blank\"></span></p>\n</section>\n");
  }
  out.Append("</body>\n</html>\n");
  out.Flush();
}

}  // namespace

void WriteFlightHtml(std::span<const std::uint8_t> image, const std::string& dumpName, ByteSink& sink,
                     const Calibration* calibration, std::chrono::year_month_day today) {
  // The digest takes as long as the flights' figures: worked out beside them.
  std::future<std::string> digest =
      std::async(std::launch::async, [image] { return Platform::Sha256Hex(image); });
  // A few thousand at most: a small list beside the image, not worth a walk of its own to size.
  std::vector<Found> flights;
  // The lambda holds the span, not a copy of the bytes, so the image must stay alive until the
  // digest is done. If the walk throws, the future's destructor still waits for the digest thread.
  WalkFlights(image, [&](const Flight& f) { flights.push_back(Find(f, calibration)); });
  const std::string name = Escaped(dumpName);
  // get() waits for the digest and rethrows any exception Sha256Hex raised.
  WritePage(
      {name, "<p>Velikost výpisu: " + std::to_string(image.size()) +
                 " bajtů. Počet letů: " + std::to_string(flights.size()) +
                 ".</p>\n<p class=\"evidence\">SHA-256 výpisu: <code>" + digest.get() + "</code></p>\n"},
      flights, {}, sink, calibration, today);
}

namespace {

// The downloads' and flights' count and the time in the air, by year and
// in all, then a line per download, newest first.
std::string Logbook(const std::vector<KeptFlight>& flights, const std::vector<KeptDownload>& downloads,
                    const std::string& folder) {
  if (downloads.empty())
    return "<p class=\"none\">Archiv je prázdný: ve složce <code>" + Escaped(folder) +
           "</code> není uschováno žádné stažení.</p>\n";
  struct Year {
    std::size_t downloads = 0, flights = 0;
    std::uint64_t halfSeconds = 0;
  };
  // Newest year first, as the downloads come; "" where a download's time is unknown.
  std::vector<std::pair<std::string, Year>> years;
  // A year is the first four characters of the local time, and years keep the order of their first
  // download. The returned reference lives in `years`: use it before the next call, since
  // emplace_back can move the elements.
  const auto yearOf = [&years](const std::string& localTime) -> Year& {
    const std::string year = localTime.substr(0, 4);
    for (auto& y : years)
      if (y.first == year) return y.second;
    return years.emplace_back(year, Year{}).second;
  };
  // Keys view the downloads' own names, which outlive the map; of two downloads with one name, the
  // first's time is kept.
  std::unordered_map<std::string_view, const std::string*> timeOf;  // each download's, by its name
  for (const KeptDownload& d : downloads) {
    ++yearOf(d.localTime).downloads;
    timeOf.emplace(d.name, &d.localTime);
  }
  Year all{downloads.size(), flights.size(), 0};
  for (const KeptFlight& kept : flights) {
    const auto time = timeOf.find(*kept.download);
    // A flight whose download is not listed counts under the unknown year, which may then show
    // flights but no downloads.
    Year& year = yearOf(time == timeOf.end() ? std::string() : *time->second);
    const std::uint64_t halfSeconds = std::uint64_t{kept.flight.sampleCount} * kept.flight.RecordInterval();
    ++year.flights;
    year.halfSeconds += halfSeconds;
    all.halfSeconds += halfSeconds;
  }
  // Each row's time is its half-seconds halved in whole seconds, as Duration takes them.
  const auto row = [](const std::string& open, const std::string& label, const Year& y) {
    return "<tr>" + open + label + "</th><td>" + std::to_string(y.downloads) + "</td><td>" +
           std::to_string(y.flights) + "</td><td>" + Duration(y.halfSeconds / 2) + "</td></tr>\n";
  };
  std::string html = "<p>Stažení: " + std::to_string(downloads.size()) +
                     ". Počet letů: " + std::to_string(flights.size()) +
                     ".</p>\n<table class=\"logbook\">\n<thead><tr><th>Rok</th><th>Stažení</th><th>Letů</th>"
                     "<th>Doba ve vzduchu</th></tr></thead>\n<tbody>\n";
  for (const auto& [year, y] : years) html += row("<th>", year.empty() ? "neznámý" : year, y);
  html +=
      row("<th class=\"total\">", "Celkem", all) +
      "</tbody>\n</table>\n<p class=\"note\">Lety po rocích stažení, v němž jsou uvedeny; doba ve vzduchu "
      "je součet dob letů.</p>\n<h2>Stažení</h2>\n<table class=\"downloads\">\n<thead><tr><th>Staženo</th>"
      "<th>Stav</th><th>SHA-256 výpisu</th><th>Uschovaný soubor</th></tr></thead>\n<tbody>\n";
  for (const KeptDownload& d : downloads) {
    html += "<tr><td>" + Escaped(d.localTime) + "</td><td>" + d.state + "</td><td><code>" +
            Escaped(d.sha256) + "</code></td><td><a href=\"" + Escaped(FileUrl(d.path)) + "\">" +
            Escaped(d.name) + "</a></td></tr>\n";
  }
  return html +
         "</tbody>\n</table>\n<p class=\"note\">Stažení otevřete v okně programu: přetáhněte jeho soubor na "
         "okno Climbotrix reader, nebo jej otevřete programem Climbotrix reader (v příkazovém řádku "
         "<code>climbotrix-reader SOUBOR</code>). Tlačítkem Uložit jej pak uložíte jako zprávu, výpis nebo "
         "přehled letů.</p>\n";
}

}  // namespace

// Builds the archive page from the kept flights in their given order, with the logbook and any
// left-out downloads as its summary.
void WriteArchiveHtml(const std::vector<KeptFlight>& flights, const std::vector<KeptDownload>& downloads,
                      const std::string& folder, ByteSink& sink, const Calibration* calibration,
                      std::chrono::year_month_day today, const std::vector<std::string>& leftOut) {
  // `from` points into `flights`, which must stay unchanged while the page is written.
  std::vector<Found> found;
  std::vector<const KeptFlight*> from;
  found.reserve(flights.size());
  for (const KeptFlight& kept : flights) {
    found.push_back(Find(kept.flight, calibration));
    from.push_back(&kept);
  }
  std::string summary = Logbook(flights, downloads, folder);
  // Left-out downloads are named, each escaped, in one warning line after the logbook.
  if (!leftOut.empty()) {
    summary +=
        "<p class=\"evidence\"><strong class=\"warning\">Vynechaná stažení, změněná od uschování nebo "
        "nečitelná:</strong>";
    for (std::size_t i = 0; i < leftOut.size(); ++i)
      summary += std::string(i == 0 ? " " : ", ") + "<code>" + Escaped(leftOut[i]) + "</code>";
    summary += "</p>\n";
  }
  WritePage({"Archiv stažení", summary}, found, from, sink, calibration, today);
}

std::string FileUrl(const std::string& path) {
  std::string p = path;
  if (Platform::NativePathStyle == Platform::PathStyle::Windows) {
    // "\\?\C:\..." and "\\?\UNC\server\..." as the shell names them.
    if (p.rfind("\\\\?\\UNC\\", 0) == 0)
      p = "\\\\" + p.substr(8);
    else if (p.rfind("\\\\?\\", 0) == 0)
      p = p.substr(4);
    std::replace(p.begin(), p.end(), '\\', '/');
    // A drive's path after a third slash; a share's server as the URL's host.
    if (p.rfind("//", 0) != 0) p.insert(0, "/");
  }
  std::string url = p.rfind("//", 0) == 0 ? "file:" : "file://";
  for (const char c : p) {
    const auto u = static_cast<unsigned char>(c);
    // Only ASCII letters, digits and /-._~: pass unchanged. Every other byte, each byte of a UTF-8
    // character included, becomes %XX: a space is %20, ä (C3 A4) is %C3%A4. The u < 0x80 test
    // keeps a locale's letters above ASCII from passing unencoded.
    if (std::isalnum(u) != 0 && u < 0x80)
      url += c;
    else if (std::string_view("/-._~:").find(c) != std::string_view::npos)
      url += c;
    else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      url += hex;
    }
  }
  return url;
}

}  // namespace FlightLog
