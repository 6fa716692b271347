/*
 * Writes the text report of the flights in a memory image as Windows-1250 text with CR LF line
 * ends: for each flight, four header lines and then one line per sample. AppendFlight formats one
 * flight into a BufferedOut. WriteFlightReport walks the image's flights through it, and
 * WriteArchiveReport puts a line before each kept flight naming its download and, for a cut
 * flight, the cut-short note. Sample lines are copied from a table built once, indexed by the
 * stored 16-bit word. The path overloads run the same sink writers through Platform::WriteFile,
 * and the dump writers pass the image through unchanged.
 */
#include "flightlog/FlightReport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "flightlog/BufferedOut.h"
#include "flightlog/FlightLog.h"
#include "flightlog/FlightOverview.h"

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
constexpr std::string_view DownloadText =
    "Sta\x9E"
    "en\xED ";
// " (neúplný let: stažení bylo přerušeno)"
constexpr std::string_view CutShortText =
    " (ne\xFApln\xFD let: sta\x9E"
    "en\xED bylo p\xF8"
    "eru\x9A"
    "eno)";
constexpr std::string_view IntervalUnit = " sekund";
constexpr std::string_view LineEnd = "\r\n";

// Every possible sample line, ready to copy: at most "-10000\r\n".
struct SampleLines {
  // Every slot is 8 bytes whatever its line's length. The unused tail stays zero, and `length`
  // records how many bytes are the line.
  static constexpr std::size_t Width = 8;
  std::array<char, 65536 * Width> text{};
  std::array<std::uint8_t, 65536> length{};

  SampleLines() {
    for (std::size_t stored = 0; stored < 65536; ++stored) {
      char* line = &text[stored * Width];
      // The line shows the stored word minus SampleOffset. For example, a stored word equal to
      // SampleOffset gives "0\r\n" with length 3.
      char* end = std::to_chars(line, line + Width, static_cast<int>(stored) - SampleOffset).ptr;
      *end++ = '\r';
      *end++ = '\n';
      length[stored] = static_cast<std::uint8_t>(end - line);
    }
  }
};

// The function-local static builds the table (512 KiB of text plus 64 KiB of lengths) on the first
// call only, and C++ makes that initialization thread-safe.
const SampleLines& Samples() {
  static const SampleLines lines;
  return lines;
}

void AppendNumber(BufferedOut& out, unsigned value) {
  char text[16];
  out.Append(
      std::string_view(text, static_cast<std::size_t>(std::to_chars(text, text + 16, value).ptr - text)));
}

void AppendFlight(BufferedOut& out, const Flight& flight) {
  const SampleLines& samples = Samples();
  out.Append(FlightText);
  AppendNumber(out, flight.number);
  out.Append(LineEnd);
  out.Append(PressureText);
  out.Append(FormatPressure(flight.SeaLevelPressure()));
  out.Append(LineEnd);
  out.Append(HillText);
  AppendNumber(out, flight.HillHeight());
  out.Append(LineEnd);
  out.Append(IntervalText);
  out.Append(FormatInterval(flight.RecordInterval()));
  out.Append(IntervalUnit);
  out.Append(LineEnd);
  for (std::size_t i = 0; i < flight.sampleCount; ++i) {
    const std::uint16_t word = flight.Stored(i);
    // Room for a full 8-byte slot is reserved because the memcpy copies the whole slot. Advance
    // then keeps only the line's real length, so the next write overwrites the padding.
    out.Reserve(SampleLines::Width);
    std::memcpy(out.Tail(), &samples.text[std::size_t{word} * SampleLines::Width], SampleLines::Width);
    out.Advance(samples.length[word]);
  }
}

}  // namespace

void WriteFlightReport(std::span<const std::uint8_t> image, ByteSink& sink) {
  // Large enough that the system calls cost little, small beside the
  // image; a small image needs no more than a few times its size.
  BufferedOut out(sink, std::clamp<std::size_t>(image.size() * 4, 4096, std::size_t{1} << 20));
  WalkFlights(image, [&](const Flight& flight) { AppendFlight(out, flight); });
  out.Flush();
}

void WriteArchiveReport(const std::vector<KeptFlight>& flights, ByteSink& sink) {
  BufferedOut out(sink, std::size_t{1} << 20);
  for (const KeptFlight& kept : flights) {
    out.Append(DownloadText);
    // The download's name is converted to Windows-1250 so that it matches the report's fixed
    // texts.
    out.Append(ShownTextWindows1250(*kept.download));
    if (kept.cut) out.Append(CutShortText);
    out.Append(LineEnd);
    AppendFlight(out, kept.flight);
  }
  out.Flush();
}

void WriteFlightReport(std::span<const std::uint8_t> image, const std::string& path,
                       const Platform::FileOptions& options) {
  Platform::WriteFile(path, options, [image](ByteSink& sink) { WriteFlightReport(image, sink); });
}

void WriteMemoryDump(std::span<const std::uint8_t> image, ByteSink& sink) {
  // The image's bytes go out exactly as they are, viewed as char for the sink.
  sink.Write(reinterpret_cast<const char*>(image.data()), image.size());
}

void WriteMemoryDump(std::span<const std::uint8_t> image, const std::string& path,
                     const Platform::FileOptions& options) {
  Platform::WriteFile(path, options, [image](ByteSink& sink) { WriteMemoryDump(image, sink); });
}

}  // namespace FlightLog
