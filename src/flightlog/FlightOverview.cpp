#include "flightlog/FlightOverview.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "flightlog/BufferedOut.h"

namespace FlightLog {

namespace {

constexpr std::size_t BlockSize = std::size_t{1} << 20;

int Value(std::uint16_t stored) { return static_cast<int>(stored) - SampleOffset; }

void AppendInt(BufferedOut& out, long long value) {
  char text[24];
  out.Append(
      std::string_view(text, static_cast<std::size_t>(std::to_chars(text, text + 24, value).ptr - text)));
}

// Seconds since the flight's first sample, from half-second steps.
void AppendHalfSeconds(BufferedOut& out, std::uint64_t halfSeconds) {
  AppendInt(out, static_cast<long long>(halfSeconds / 2));
  if (halfSeconds % 2 != 0) out.Append(".5");
}

// The text as valid UTF-8: each maximal piece that is no character becomes
// U+FFFD, as Unicode recommends.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i++];
      continue;
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    // The second byte's range rules out overlong forms, surrogates and
    // numbers past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::size_t j = i + 1;
    while (length > 0 && j < i + length && j < n && static_cast<unsigned char>(text[j]) >= low &&
           static_cast<unsigned char>(text[j]) <= high) {
      low = 0x80;
      high = 0xBF;
      ++j;
    }
    if (length > 0 && j == i + length)
      out.append(text, i, length);
    else
      out += "\xEF\xBF\xBD";
    i = j;
  }
  return out;
}

std::string Escaped(const std::string& raw) {
  const std::string text = ValidUtf8(raw);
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

std::string Number(double value) {
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr};
}

std::string Label(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A round step (1, 2 or 5 times a power of ten) giving about `wanted` ticks.
double TickStep(double span, int wanted) {
  if (!(span > 0)) span = 1;
  const double raw = span / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  return power * (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10);
}

struct Range {
  int lowest = 0, highest = 0;
};

// The stored words of samples [begin, end), as a loop the compiler can widen.
void MinMax(const Flight& flight, std::size_t begin, std::size_t end, std::uint16_t& lowest,
            std::uint16_t& highest) {
  const std::uint8_t* at = flight.image.data() + flight.firstSample;
  std::uint16_t lo = 0xFFFF, hi = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const auto v = static_cast<std::uint16_t>(at[2 * i] | (at[2 * i + 1] << 8));
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  lowest = lo;
  highest = hi;
}

Range RangeOf(const Flight& flight) {
  std::uint16_t lo = 0, hi = 0;
  MinMax(flight, 0, flight.sampleCount, lo, hi);
  return {Value(lo), Value(hi)};
}

// "0" to "1023", ready to copy.
struct PixelTexts {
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
  static const PixelTexts texts;
  return texts;
}

// The plot: 800 x 260 with the axes' labels around a 720-pixel-wide area.
constexpr double Width = 800, Height = 260, Left = 64, Right = 16, Top = 12, Bottom = 40;
constexpr std::size_t Columns = 720;

void AppendBarogram(BufferedOut& out, const Flight& flight, const Range& range) {
  const double minutes = static_cast<double>(flight.sampleCount - 1) * flight.RecordInterval() / 120.0;
  const double xStep = TickStep(minutes, 8);
  const double xEnd = std::max(xStep, std::ceil(minutes / xStep) * xStep);
  const double yStep = TickStep(range.highest - range.lowest, 5);
  double yLow = std::floor(range.lowest / yStep) * yStep;
  double yHigh = std::ceil(range.highest / yStep) * yStep;
  if (yHigh <= yLow) yHigh = yLow + yStep;
  const double plotW = Width - Left - Right, plotH = Height - Top - Bottom;
  const double xScale = plotW / xEnd, yScale = plotH / (yHigh - yLow);
  const auto X = [&](double m) { return Left + m * xScale; };
  const auto Y = [&](double v) { return Top + (yHigh - v) * yScale; };

  std::string svg;
  svg += "<svg class=\"barogram\" viewBox=\"0 0 800 260\" role=\"img\" aria-label=\"Barogram letu ";
  svg += std::to_string(flight.number) + "\" xmlns=\"http://www.w3.org/2000/svg\">\n";
  svg += "<g class=\"grid\">";
  for (double t = 0; t <= xEnd + xStep / 1e6; t += xStep)
    svg += "<line x1=\"" + Number(X(t)) + "\" y1=\"" + Number(Top) + "\" x2=\"" + Number(X(t)) + "\" y2=\"" +
           Number(Top + plotH) + "\"/>";
  for (double v = yLow; v <= yHigh + yStep / 1e6; v += yStep)
    svg += "<line x1=\"" + Number(Left) + "\" y1=\"" + Number(Y(v)) + "\" x2=\"" + Number(Left + plotW) +
           "\" y2=\"" + Number(Y(v)) + "\"/>";
  svg += "</g>\n<g class=\"ticks\">";
  for (double t = 0; t <= xEnd + xStep / 1e6; t += xStep)
    svg += "<text x=\"" + Number(X(t)) + "\" y=\"" + Number(Top + plotH + 16) + "\" text-anchor=\"middle\">" +
           Label(t) + "</text>";
  for (double v = yLow; v <= yHigh + yStep / 1e6; v += yStep)
    svg += "<text x=\"" + Number(Left - 6) + "\" y=\"" + Number(Y(v) + 4) + "\" text-anchor=\"end\">" +
           Label(v) + "</text>";
  svg += "</g>\n<text class=\"axis\" x=\"" + Number(Left + plotW / 2) + "\" y=\"" + Number(Height - 4) +
         "\" text-anchor=\"middle\">čas [min]</text>";
  svg += "<text class=\"axis\" x=\"14\" y=\"" + Number(Top + plotH / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " + Number(Top + plotH / 2) +
         ")\">hodnota</text>\n";
  svg += "<rect class=\"frame\" x=\"" + Number(Left) + "\" y=\"" + Number(Top) + "\" width=\"" +
         Number(plotW) + "\" height=\"" + Number(plotH) + "\"/>\n<polyline class=\"line\" points=\"";
  out.Append(svg);
  // The points straight into the buffer, in whole pixels: there are many,
  // a column is a pixel wide, and every coordinate lies within the picture.
  const PixelTexts& pixels = Pixels();
  const auto put = [&pixels](char*& to, double v) {
    const int pixel = std::clamp(static_cast<int>(v + 0.5), 0, 1023);
    const auto& [text, length] = pixels.text[static_cast<std::size_t>(pixel)];
    std::memcpy(to, text.data(), 4);
    to += length;
  };
  // Both coordinates as straight lines of the sample's index and value.
  const double xPerSample = flight.RecordInterval() / 120.0 * xScale, yTop = Top + yHigh * yScale;
  for (const PlotPoint& p : ThinForPlot(flight, Columns, 1 / yScale)) {
    out.Reserve(16);
    char* at = out.Tail();
    char* end = at;
    put(end, Left + static_cast<double>(p.sample) * xPerSample);
    *end++ = ',';
    put(end, yTop - p.value * yScale);
    *end++ = ' ';
    out.Advance(static_cast<std::size_t>(end - at));
  }
  out.Append("\"/>\n</svg>\n");
}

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
svg text { font-size: 12px; fill: #444; }
@media print { body { margin: 0; } }
</style>
</head>
<body>
)";

}  // namespace

std::string Duration(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

std::vector<PlotPoint> ThinForPlot(const Flight& flight, std::size_t columns, double pixel) {
  std::vector<PlotPoint> points;
  const std::size_t n = flight.sampleCount;
  if (n <= 2 * columns) {
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) points.push_back({i, Value(flight.Stored(i))});
    return points;
  }
  points.reserve(2 * columns);
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t begin = c * n / columns, end = (c + 1) * n / columns;
    // One pass without branches: the first lowest and the first highest.
    const std::uint8_t* at = flight.image.data() + flight.firstSample;
    const auto word = [at](std::size_t i) {
      return static_cast<std::uint16_t>(at[2 * i] | (at[2 * i + 1] << 8));
    };
    std::uint16_t lowest = word(begin), highest = lowest;
    std::size_t low = begin, high = begin;
    for (std::size_t i = begin + 1; i < end; ++i) {
      const std::uint16_t v = word(i);
      const bool below = v<lowest, above = v> highest;
      lowest = below ? v : lowest;
      low = below ? i : low;
      highest = above ? v : highest;
      high = above ? i : high;
    }
    const std::size_t first = std::min(low, high), second = std::max(low, high);
    points.push_back({first, Value(flight.Stored(first))});
    if (second != first && highest - lowest >= pixel)
      points.push_back({second, Value(flight.Stored(second))});
  }
  return points;
}

void WriteFlightCsv(std::span<const std::uint8_t> image, ByteSink& sink) {
  BufferedOut out(sink, std::clamp<std::size_t>(image.size() * 8, 4096, BlockSize));
  out.Append("flight,time_s,value\r\n");
  WalkFlights(image, [&](const Flight& flight) {
    for (std::size_t i = 0; i < flight.sampleCount; ++i) {
      out.Reserve(48);
      AppendInt(out, flight.number);
      out.Append(",");
      AppendHalfSeconds(out, std::uint64_t{i} * flight.RecordInterval());
      out.Append(",");
      AppendInt(out, Value(flight.Stored(i)));
      out.Append("\r\n");
    }
  });
  out.Flush();
}

void WriteFlightHtml(std::span<const std::uint8_t> image, const std::string& dumpName, ByteSink& sink) {
  // The flights and their ranges, found once for the table and the plots.
  struct Found {
    Flight flight;
    Range range;
  };
  // A few thousand at most: a small list beside the image, not worth a walk of its own to size.
  std::vector<Found> flights;
  WalkFlights(image, [&](const Flight& f) {
    flights.push_back({f, f.sampleCount > 0 ? RangeOf(f) : Range{}});
  });

  BufferedOut out(sink, BlockSize);
  const std::string name = Escaped(dumpName);
  out.Append(PageStart);
  out.Append("Lety – " + name);
  out.Append(Style);
  out.Append("<h1>" + name + "</h1>\n<p>Velikost výpisu: " + std::to_string(image.size()) +
             " bajtů. Počet letů: " + std::to_string(flights.size()) + ".</p>\n");
  if (flights.empty()) {
    out.Append("<p class=\"none\">Žádné lety</p>\n</body>\n</html>\n");
    out.Flush();
    return;
  }
  out.Append(
      "<table>\n<thead><tr><th>Let</th><th>Přepočtený tlak na hladinu moře [Pa]</th><th>Výška kopce</th>"
      "<th>Zápis každých "
      "[s]</th><th>Vzorků</th><th>Doba</th><th>Nejnižší</th><th>Nejvyšší</th></tr></thead>\n"
      "<tbody>\n");
  for (const auto& [flight, range] : flights) {
    const std::uint64_t seconds = std::uint64_t{flight.sampleCount} * flight.RecordInterval() / 2;
    std::string row = "<tr><td>" + std::to_string(flight.number) + "</td><td>" +
                      FormatPressure(flight.SeaLevelPressure()) + "</td><td>" +
                      std::to_string(flight.HillHeight()) + "</td><td>" +
                      FormatInterval(flight.RecordInterval()) + "</td><td>" +
                      std::to_string(flight.sampleCount) + "</td><td>" + Duration(seconds) + "</td>";
    if (flight.sampleCount == 0)
      row += "<td>–</td><td>–</td>";
    else
      row += "<td>" + std::to_string(range.lowest) + "</td><td>" + std::to_string(range.highest) + "</td>";
    out.Append(row + "</tr>\n");
  }
  out.Append("</tbody>\n</table>\n");
  for (const auto& [flight, range] : flights) {
    out.Append("<section class=\"flight\" id=\"let-" + std::to_string(flight.number) + "\">\n<h2>Let " +
               std::to_string(flight.number) + "</h2>\n");
    if (flight.sampleCount == 0)
      out.Append("<p>Bez vzorků</p>\n");
    else
      AppendBarogram(out, flight, range);
    out.Append("</section>\n");
  }
  out.Append("</body>\n</html>\n");
  out.Flush();
}

}  // namespace FlightLog
