// climbotrix-report [--format=text|html|csv|flights] [--calibration CHART] DUMP [OUT]: the text
// report of a saved memory dump, byte for byte what the window's text save
// writes for the same image; or the flights as a page with barograms, as
// CSV of their samples, or as CSV of their figures, calibrated by a chart.
// With --archive: the kept downloads listed, or with a format the flights
// of all of them, each once.
#include <cstdio>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "archive/Archive.h"
#include "flightlog/Calibration.h"
#include "flightlog/FlightLog.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Time.h"

namespace {

constexpr const char* Usage =
    "usage: climbotrix-report [--format=text|html|csv|flights] [--calibration CHART] DUMP [OUT]   (OUT - or "
    "omitted: standard output)\n"
    "       climbotrix-report --archive [--format=text|html|csv|flights] [--calibration CHART] [OUT]\n";

enum class Format { Text, Html, Csv, Flights };

// The chart given with --calibration, and the day on which the page gives its age.
std::optional<FlightLog::Calibration> Chart;
std::chrono::year_month_day Today;
const FlightLog::Calibration* ChartGiven() { return Chart ? &*Chart : nullptr; }

void Write(Format format, const Platform::FileBytes& image, const std::string& dump,
           FlightLog::ByteSink& out) {
  switch (format) {
    case Format::Text:
      FlightLog::WriteFlightReport(image.Span(), out);
      break;
    case Format::Html:
      FlightLog::WriteFlightHtml(image.Span(), MainUnit::LastComponent(dump), out, ChartGiven(), Today);
      break;
    case Format::Csv:
      FlightLog::WriteFlightCsv(image.Span(), out);
      break;
    case Format::Flights:
      FlightLog::WriteFlightTable(image.Span(), out, ChartGiven());
      break;
  }
}

// A stop signal ended the conversion: said, and 128 + its number, as a
// shell reports a program that the signal ended.
int Stop(int signal, const char* outcome) {
  std::fprintf(stderr, "climbotrix-report: stopped by %s; %s\n", Platform::StopSignalName(signal).c_str(),
               outcome);
  return 128 + signal;
}

// Written, but without a kept download that could not be read or changed
// since it was kept.
constexpr int LeftOutStatus = 4;

// Refused before anything is written: the output would take a kept download's place.
int InTheArchive(const std::string& output, const std::string& folder) {
  std::fprintf(stderr,
               "climbotrix-report: %s is in the archive of downloads %s; write the output elsewhere\n",
               output == "-" ? "standard output" : FlightLog::ShownText(output).c_str(),
               FlightLog::ShownText(folder).c_str());
  return 1;
}

// The archive's list, or its flights in a format, to standard output or a file.
int WriteArchive(std::optional<Format> format, const std::string& output) {
  const std::string folder = Archive::Folder();
  const bool toStdout = output == "-";
  const std::string shown = toStdout ? "standard output" : FlightLog::ShownText(output);
  const Platform::StopSignals stop;
  Platform::StandardOutputSink standardOutput;
  std::optional<Platform::FileSink> file;
  const auto reached = [&] { return toStdout ? standardOutput.Reached() : file && file->Reached(); };
  std::vector<Archive::Kept> kept;
  std::vector<std::string> leftOut;
  try {
    kept = Archive::List(folder);
  } catch (const Platform::FileFailure& failure) {
    std::fprintf(stderr, "climbotrix-report: the archive %s: %s\n", FlightLog::ShownText(folder).c_str(),
                 failure.what());
    return 1;
  }
  if (Archive::Holds(folder, output)) return InTheArchive(output, folder);
  if (kept.empty())
    std::fprintf(stderr, "climbotrix-report: no download kept in %s\n", FlightLog::ShownText(folder).c_str());
  try {
    if (!toStdout) file.emplace(output, Platform::FileOptions{.durable = false, .notInto = folder});
    Platform::ByteSink& sink = toStdout ? static_cast<Platform::ByteSink&>(standardOutput) : *file;
    if (!format) {
      Archive::WriteList(kept, sink);
    } else {
      static constexpr Archive::Format Formats[] = {Archive::Format::Text, Archive::Format::Html,
                                                    Archive::Format::Csv, Archive::Format::Flights};
      leftOut = Archive::WriteFlights(kept, Formats[static_cast<int>(*format)], sink, ChartGiven(), Today);
    }
    if (const int signal = Platform::StopSignal(); signal != 0) throw Platform::Stopped(signal);
    if (file) file->Commit();
  } catch (const Platform::InFolder&) {
    return InTheArchive(output, folder);
  } catch (const Archive::KeptFileFailure& failure) {
    std::fprintf(stderr, "climbotrix-report: the archive: %s; %s\n", failure.what(),
                 reached() ? "the output is not whole" : "nothing written");
    return 1;
  } catch (const Platform::Stopped& stopped) {
    return Stop(stopped.signal, reached() ? "the output is not whole" : "nothing written");
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "climbotrix-report: the archive: not enough memory\n");
    return 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "climbotrix-report: %s: %s%s\n", shown.c_str(), failure.what(),
                 reached() ? "; the output is not whole" : "");
    return 1;
  }
  for (const std::string& why : leftOut)
    std::fprintf(stderr, "climbotrix-report: warning: the archive: %s; its flights are left out\n",
                 why.c_str());
  return leftOut.empty() ? 0 : LeftOutStatus;
}

}  // namespace

int main(int argc, char** argv) {
  Platform::PrepareProcess();
  const std::vector<std::string> args = Platform::Utf8Arguments(argc, argv);
  std::vector<std::string> paths;
  Format format = Format::Text;
  bool formatGiven = false, archive = false;
  std::optional<std::string> chart;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help") {
      std::fputs(Usage, stdout);
      std::fputs(
          "Writes the flights of a raw memory dump:\n"
          "  --format=text  the flight report (Windows-1250, CR LF), as the window saves it (the default)\n"
          "  --format=html  one page with a table and a barogram per flight (UTF-8)\n"
          "  --format=csv   flight,time_s,value, one row per sample (UTF-8)\n"
          "  --format=flights  one row per flight: its header, duration, lowest and highest, the largest\n"
          "                 gain and loss with their times, the best climb and worst sink over 30 s "
          "(UTF-8)\n"
          "  --calibration CHART  with html or flights: each flight's altitudes in metres from a\n"
          "                 calibration chart, CSV of date,YYYY-MM-DD (optional, first) and then\n"
          "                 reading,altitude_m rows (or ; or tabs, with decimal commas), readings "
          "increasing;\n"
          "                 UTF-8, UTF-16 or Windows-1250, at most 1 MiB\n"
          "  --archive      the downloads kept by the reader and climbotrix-download, newest first, a line\n"
          "                 each (local time, bytes, whole or stopped part-way, flights, SHA-256, file);\n"
          "                 with a format, every flight of every kept download, each once, newest first,\n"
          "                 each naming its download. They are kept in $XDG_DATA_HOME/climbotrix-reader/\n"
          "                 (~/.local/share/climbotrix-reader/) on Linux, %LOCALAPPDATA%\\Climbotrix "
          "reader\\\n"
          "                 on Windows. A kept download that cannot be read, or changed since it was\n"
          "                 kept, is named in a warning and its flights left out.\n"
          "Exit status: 0 done; 1 a file that cannot be read or written; 2 wrong usage or a chart that\n"
          "cannot be read; 4 written with the archive's every download but those named in a warning;\n"
          "128 + the signal that stopped it (130 Ctrl+C).\n",
          stdout);
      return 0;
    }
    if (arg.rfind("--format=", 0) == 0) {
      const std::string name = arg.substr(9);
      if (name == "text") {
        format = Format::Text;
      } else if (name == "html") {
        format = Format::Html;
      } else if (name == "csv") {
        format = Format::Csv;
      } else if (name == "flights") {
        format = Format::Flights;
      } else {
        std::fprintf(stderr, "climbotrix-report: unknown format %s\n%s", name.c_str(), Usage);
        return 2;
      }
      formatGiven = true;
      continue;
    }
    if (arg == "--archive") {
      archive = true;
      continue;
    }
    if (arg == "--version") {
      std::printf("climbotrix-report %s\n", CLIMBOTRIX_VERSION);
      return 0;
    }
    if (arg == "--calibration") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "climbotrix-report: --calibration wants a chart file\n%s", Usage);
        return 2;
      }
      chart = args[++i];
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "climbotrix-report: unknown option %s\n%s", arg.c_str(), Usage);
      return 2;
    }
    paths.push_back(arg);
  }
  if (archive ? paths.size() > 1 : paths.empty() || paths.size() > 2) {
    std::fputs(Usage, stderr);
    return 2;
  }
  if (chart) {
    if (format != Format::Html && format != Format::Flights) {
      std::fprintf(stderr, "climbotrix-report: --calibration goes with --format=html or --format=flights\n%s",
                   Usage);
      return 2;
    }
    Today = Platform::LocalDate(std::time(nullptr));
    try {
      Chart = MainUnit::LoadCalibration(*chart, Today);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "climbotrix-report: %s: %s\n", FlightLog::ShownText(*chart).c_str(),
                   failure.what());
      return 2;
    }
  }

  if (archive)
    return WriteArchive(formatGiven ? std::optional<Format>(format) : std::nullopt,
                        paths.empty() ? "-" : paths[0]);

  const std::string& dump = paths[0];
  const bool toStdout = paths.size() == 1 || paths[1] == "-";
  const std::string report = toStdout ? "standard output" : paths[1];
  // Named in messages with what could make them read as other names made visible.
  const std::string shownDump = FlightLog::ShownText(dump), shownReport = FlightLog::ShownText(report);
  // Refused before anything is written: the output would take the dump's place.
  if (Platform::SameOutput(dump, toStdout ? "-" : report)) {
    std::fprintf(stderr, "climbotrix-report: %s is the dump %s itself; write the output elsewhere\n",
                 shownReport.c_str(), shownDump.c_str());
    return 1;
  }
  const std::string folder = Archive::Folder();
  if (Archive::Holds(folder, toStdout ? "-" : report)) return InTheArchive(toStdout ? "-" : report, folder);

  // Ctrl+C, termination and a hang-up end the conversion where it is: the
  // output is dropped and whatever had its name stays.
  const Platform::StopSignals stop;
  try {
    Platform::FileBytes image;
    try {
      image = Platform::ReadWholeFile(dump, FlightLog::LargestImageSize);
    } catch (const Platform::TooLong& failure) {
      std::fprintf(stderr, "climbotrix-report: %s: %s, more than any recorder's memory holds\n",
                   shownDump.c_str(), failure.what());
      return 1;
    } catch (const Platform::Stopped& stopped) {
      return Stop(stopped.signal, "nothing written");
    } catch (const Platform::FileFailure& failure) {
      std::fprintf(stderr, "climbotrix-report: %s: %s\n", shownDump.c_str(), failure.what());
      return 1;
    }
    if (!FlightLog::IsImageSize(image.size))
      std::fprintf(
          stderr,
          "climbotrix-report: warning: %s: %zu bytes is no recorder's memory (4096 * 2^k - 1 bytes); "
          "converted as it is\n",
          shownDump.c_str(), image.size);

    // Cut short by another program while it was read: what was written
    // from it is not the dump.
    struct DumpCut {};
    // What a stop leaves: standard output, a pipe or a device has what
    // reached it; a file is whole or as it was.
    Platform::StandardOutputSink standardOutput;
    std::optional<Platform::FileSink> file;
    const auto reached = [&] { return toStdout ? standardOutput.Reached() : file && file->Reached(); };
    try {
      if (toStdout) {
        Write(format, image, dump, standardOutput);
        if (!image.Intact()) throw DumpCut{};
      } else {
        // Made again from the dump at will: no waiting for the disk.
        file.emplace(report, Platform::FileOptions{.durable = false, .notInto = folder});
        Write(format, image, dump, *file);
        if (!image.Intact()) throw DumpCut{};
        // A stop that came during the last write: nothing takes the name.
        if (const int signal = Platform::StopSignal(); signal != 0) throw Platform::Stopped(signal);
        file->Commit();
      }
    } catch (const DumpCut&) {
      std::fprintf(stderr, "climbotrix-report: %s: cut short while it was read; %s\n", shownDump.c_str(),
                   reached() ? "the output is not whole" : "nothing written");
      return 1;
    } catch (const Platform::Stopped& stopped) {
      return Stop(stopped.signal, reached() ? "the output is not whole" : "nothing written");
    } catch (const Platform::InFolder&) {
      return InTheArchive(report, folder);
    } catch (const Platform::FileFailure& failure) {
      std::fprintf(stderr, "climbotrix-report: %s: %s\n", shownReport.c_str(), failure.what());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "climbotrix-report: %s: not enough memory\n", shownDump.c_str());
    return 1;
  } catch (const std::exception& failure) {  // the system's hash library failing
    std::fprintf(stderr, "climbotrix-report: %s: %s\n", shownDump.c_str(), failure.what());
    return 1;
  }
  return 0;
}
