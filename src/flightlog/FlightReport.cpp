#include "flightlog/FlightReport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "flightlog/FlightLog.h"

namespace FlightLog {

namespace {

// Windows-1250 bytes of the report's fixed texts.
constexpr std::string_view FlightText = "Let ";
constexpr std::string_view PressureText =
    "P\xF8"
    "epo\xE8"
    "ten\xFD tlak na hladinu mo\xF8"
    "e [Pa] ";
constexpr std::string_view HillText =
    "V\xFD\x9A"
    "ka kopce ";
constexpr std::string_view IntervalText =
    "Z\xE1pis ka\x9E"
    "d\xFD"
    "ch ";
constexpr std::string_view IntervalUnit = " sekund";
constexpr std::string_view LineEnd = "\r\n";

// Every possible sample line, ready to copy: at most "-10000\r\n".
struct SampleLines {
  static constexpr std::size_t Width = 8;
  std::array<char, 65536 * Width> text{};
  std::array<std::uint8_t, 65536> length{};

  SampleLines() {
    for (std::size_t stored = 0; stored < 65536; ++stored) {
      char* line = &text[stored * Width];
      char* end = std::to_chars(line, line + Width, static_cast<int>(stored) - SampleOffset).ptr;
      *end++ = '\r';
      *end++ = '\n';
      length[stored] = static_cast<std::uint8_t>(end - line);
    }
  }
};

const SampleLines& Samples() {
  static const SampleLines lines;
  return lines;
}

class BufferedOut {
 public:
  BufferedOut(ByteSink& sink, std::size_t capacity)
      : capacity_(capacity), sink_(sink), buffer_(new char[capacity]) {}
  void Append(std::string_view s) {
    Reserve(s.size());
    std::memcpy(buffer_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }
  // Room for n more bytes, which the caller writes at Tail().
  void Reserve(std::size_t n) {
    if (used_ + n > capacity_) Flush();
  }
  char* Tail() { return buffer_.get() + used_; }
  void Advance(std::size_t n) { used_ += n; }
  void Flush() {
    const std::size_t n = used_;
    used_ = 0;
    if (n > 0) sink_.Write(buffer_.get(), n);
  }

 private:
  std::size_t capacity_;
  ByteSink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

void AppendNumber(BufferedOut& out, unsigned value) {
  char text[16];
  out.Append(
      std::string_view(text, static_cast<std::size_t>(std::to_chars(text, text + 16, value).ptr - text)));
}

}  // namespace

void WriteFlightReport(std::span<const std::uint8_t> image, ByteSink& sink) {
  const SampleLines& samples = Samples();
  // Large enough that the system calls cost little, small beside the
  // image; a small image needs no more than a few times its size.
  BufferedOut out(sink, std::clamp<std::size_t>(image.size() * 4, 4096, std::size_t{1} << 20));
  const std::size_t length = image.size();
  std::size_t p = 0;
  unsigned flight = 1;
  for (;;) {
    if (p + 11 >= length) break;
    while (p + 11 < length && WordAt(image, p) != HeaderMarker) p += 2;
    if (p + 11 >= length) break;

    const double pressure =
        DecodePressure(image[p + SeaLevelPressureAt], image[p + SeaLevelPressureAt + 1],
                       image[p + SeaLevelPressureAt + 2], image[p + SeaLevelPressureAt + 3]);
    out.Append(FlightText);
    AppendNumber(out, flight++);
    out.Append(LineEnd);
    out.Append(PressureText);
    out.Append(FormatPressure(pressure));
    out.Append(LineEnd);
    out.Append(HillText);
    AppendNumber(out, WordAt(image, p + HillHeightAt));
    out.Append(LineEnd);
    out.Append(IntervalText);
    out.Append(FormatInterval(image[p + RecordIntervalAt]));
    out.Append(IntervalUnit);
    out.Append(LineEnd);

    p += HeaderSize;
    std::uint16_t word = 0;
    while (p + 1 < length && (word = WordAt(image, p)) != EndMarker && word != HeaderMarker) {
      out.Reserve(SampleLines::Width);
      std::memcpy(out.Tail(), &samples.text[std::size_t{word} * SampleLines::Width], SampleLines::Width);
      out.Advance(samples.length[word]);
      p += 2;
    }
    if (p + 1 < length && word == EndMarker) break;
  }
  out.Flush();
}

void WriteFlightReport(std::span<const std::uint8_t> image, const std::string& path) {
  FileSink file(path);
  WriteFlightReport(image, file);
  file.Close();
}

void WriteMemoryDump(std::span<const std::uint8_t> image, const std::string& path) {
  FileSink file(path);
  file.Write(reinterpret_cast<const char*>(image.data()), image.size());
  file.Close();
}

}  // namespace FlightLog
