/*
 * Runs the console download: it parses the arguments, then checks the chart and every output
 * before the recorder is touched, and reads the recorder through the recorder unit with a
 * ConsoleWindow as its boxes and progress. The read's end callback keeps the image in the archive
 * before anything is said of it. After the read, a stop signal, an empty image or a partial read
 * decide whether anything is written. Outputs are then written in the order given, each file
 * committed only when no signal came during its write, and the exit status combines file failures,
 * a partial read and the signal's number.
 */
#include "console/Download.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/Commands.h"
#include "archive/Archive.h"
#include "console/ConsoleWindow.h"
#include "device/CombinedDriver.h"
#include "device/D2XXUnit.h"
#include "flightlog/Calibration.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "recorder/RecorderUnit.h"

namespace Console {

namespace {

constexpr const char* Usage =
    "usage: climbotrix-download [-o DUMP] [-r REPORT] [--html PAGE] [--calibration CHART] [--force]\n"
    "                           [--quiet] [--demo] [--no-archive]\n"
    "       climbotrix-download --list\n";

constexpr const char* Help =
    "Reads the whole memory of a Climbotrix recorder and writes it:\n"
    "  -o DUMP       the raw dump\n"
    "  -r REPORT     the text report of the flights (Windows-1250, CR LF)\n"
    "  --html PAGE   the flights as one page with a barogram each\n"
    "  --calibration CHART  altitudes in metres on the page and in the lines per flight, from a\n"
    "                calibration chart: CSV of date,YYYY-MM-DD (optional, first) and then\n"
    "                reading,altitude_m rows (or ; or tabs, with decimal commas), readings increasing;\n"
    "                UTF-8, UTF-16 or Windows-1250, at most 1 MiB\n"
    "  (none given: yyyy-mm-dd.bin and yyyy-mm-dd.txt of today, in the current folder;\n"
    "  - for a file: standard output)\n"
    "  --force       overwrite files that exist\n"
    "  --quiet       no progress, and no line per flight read\n"
    "  --demo        a simulated recorder instead of the real one\n"
    "  --no-archive  keep nothing of this download in the archive\n"
    "  --list        every FTDI device seen, and what keeps one from being opened\n"
    "Every download is kept as it came, whole or stopped part-way (also by Ctrl+C, a hang-up\n"
    "  or termination, which then write no output), in the archive:\n"
    "  on Linux $XDG_DATA_HOME/climbotrix-reader/ (~/.local/share/climbotrix-reader/), on Windows\n"
    "  %LOCALAPPDATA%\\Climbotrix reader\\; one file per download, named by its local time\n"
    "  (climbotrix-report --archive lists it). A download that cannot be kept is said,\n"
    "  and the outputs are written all the same.\n"
    "Exit status: 0 done, 1 recorder not found, not answering or a file failure,\n"
    "2 wrong usage (also a chart that cannot be read),\n"
    "3 the recorder stopped sending part-way (what came is written),\n"
    "130 ended by Ctrl+C (129 by a hang-up, 143 by termination).\n";

// One requested output: what to write and where to put it, the path "-" meaning standard output.
struct Output {
  enum Kind { Dump, Report, Page } kind;
  std::string path;
  bool ToStandardOutput() const { return path == "-"; }
  // Its name with what could make it read as another name made visible.
  std::string Shown() const { return ToStandardOutput() ? "standard output" : FlightLog::ShownText(path); }
};

// A line per flight: its number, how long it lasted and its largest gain,
// with a chart also in metres.
void SayFlights(std::span<const std::uint8_t> image, const FlightLog::Calibration* chart, std::FILE* err) {
  // Called once for each flight in the image; the duration passed is the sample count times the
  // record interval, halved, so 600 samples at interval 4 give 1200.
  FlightLog::WalkFlights(image, [chart, err](const FlightLog::Flight& flight) {
    const std::uint8_t interval = flight.RecordInterval();
    const std::string duration = FlightLog::Duration(std::uint64_t{flight.sampleCount} * interval / 2);
    const FlightLog::FlightFigures f = FlightLog::FiguresOf(flight);
    // A flight without samples gets only its number and duration.
    if (!f.any) {
      Print(err, "Flight %u: %s, no samples\n", flight.number, duration.c_str());
      return;
    }
    std::string metres;
    if (chart != nullptr) {
      const FlightLog::CalibratedFigures c = FlightLog::CalibratedFiguresOf(flight, f, *chart);
      // Metres are given only when the gain's samples lie inside the chart; otherwise a dash and
      // the reason stand in their place.
      metres = c.inside ? ", calibrated gain " + FlightLog::Metres(c.gain.amount) + " m (" +
                              FlightLog::FlightTime(std::uint64_t{c.gain.from} * interval) + " to " +
                              FlightLog::FlightTime(std::uint64_t{c.gain.to} * interval) + ")"
                        : ", calibrated gain – (samples outside the calibration)";
    }
    // Gain offsets are sample indexes, turned into flight time by the interval; the 64-bit product
    // keeps large indexes from overflowing.
    Print(err, "Flight %u: %s, largest gain %d (%s to %s)%s\n", flight.number, duration.c_str(),
          f.gain.amount, FlightLog::FlightTime(std::uint64_t{f.gain.from} * interval).c_str(),
          FlightLog::FlightTime(std::uint64_t{f.gain.to} * interval).c_str(), metres.c_str());
  });
}

// Writes one output from the recorder's memory image into the sink; the whole list is looked at
// only for a page, to find the dump name that heads it.
void WriteOutput(const Output& o, const std::vector<Output>& outputs, const Environment& env,
                 const FlightLog::Calibration* chart, Platform::ByteSink& sink) {
  const auto& image = RecorderUnit::MemoryImage;
  switch (o.kind) {
    case Output::Dump:
      FlightLog::WriteMemoryDump(image, sink);
      break;
    case Output::Report:
      FlightLog::WriteFlightReport(image, sink);
      break;
    case Output::Page: {
      // Headed by the dump's name: the one written now, or the page's own,
      // or today's where both go to standard output.
      const auto dump = std::find_if(outputs.begin(), outputs.end(), [](const Output& x) {
        return x.kind == Output::Dump && !x.ToStandardOutput();
      });
      // With -o dir/x.bin the page is headed x.bin; with only --html page.html it is headed
      // page.bin; with everything on standard output, by today's proposed name.
      const std::string named = dump != outputs.end()   ? dump->path
                                : !o.ToStandardOutput() ? o.path
                                                        : MainUnit::ProposedFileName(env.now);
      FlightLog::WriteFlightHtml(image, MainUnit::ReplaceExtension(MainUnit::LastComponent(named), ".bin"),
                                 sink, chart, Platform::LocalDate(env.now));
      break;
    }
  }
}

}  // namespace

// Returns the exit status; --help or --version ends the run as soon as it is reached, but an
// earlier unknown option has already ended it with 2.
int Run(const std::vector<std::string>& args, const Environment& env) {
  std::vector<Output> outputs;
  bool force = false, demo = false, list = false, quiet = false, keep = true;
  std::optional<std::string> chartPath;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the output's path; false when the option comes last, which counts
    // as incomplete.
    const auto value = [&](Output::Kind kind) {
      if (i + 1 >= args.size()) return false;
      outputs.push_back({kind, args[++i]});
      return true;
    };
    if (arg == "--help") {
      Put(env.out, Usage);
      Put(env.out, Help);
      return 0;
    }
    if (arg == "--version") {
      Print(env.out, "climbotrix-download %s\n", CLIMBOTRIX_VERSION);
      return 0;
    }
    bool known = true;
    // A --calibration with no value after it falls through to the unknown branch below.
    if (arg == "-o")
      known = value(Output::Dump);
    else if (arg == "-r")
      known = value(Output::Report);
    else if (arg == "--html")
      known = value(Output::Page);
    else if (arg == "--force")
      force = true;
    else if (arg == "--demo")
      demo = true;
    else if (arg == "--quiet")
      quiet = true;
    else if (arg == "--no-archive")
      keep = false;
    else if (arg == "--list")
      list = true;
    else if (arg == "--calibration" && i + 1 < args.size())
      chartPath = args[++i];
    else
      known = false;
    // Anything starting with '-' is reported as an option, anything else as a stray argument; both
    // end with status 2.
    if (!known) {
      Print(env.err, "climbotrix-download: %s %s\n%s",
            arg[0] == '-' ? "wrong or incomplete option" : "unexpected argument", arg.c_str(), Usage);
      return 2;
    }
  }
  // --list outranks every other option and reads no recorder.
  if (list) {
    ListDevices(env.backends, env.out);
    return 0;
  }
  // Read before the recorder is, so that a wrong chart costs no download.
  std::optional<FlightLog::Calibration> chart;
  if (chartPath) {
    try {
      // Loaded with today's local date; any exception from it counts as wrong usage, status 2.
      chart = MainUnit::LoadCalibration(*chartPath, Platform::LocalDate(env.now));
    } catch (const std::exception& failure) {
      Print(env.err, "climbotrix-download: %s: %s\n", FlightLog::ShownText(*chartPath).c_str(),
            failure.what());
      return 2;
    }
  }
  const FlightLog::Calibration* const chartGiven = chart ? &*chart : nullptr;
  // With no output named, today's dump and report go into env.folder: the dump with .bin, the
  // report under the proposed name.
  if (outputs.empty()) {
    const std::string today =
        (std::filesystem::path(env.folder) / MainUnit::ProposedFileName(env.now)).string();
    outputs = {{Output::Dump, MainUnit::ReplaceExtension(today, ".bin")}, {Output::Report, today}};
  }
  // Refused before the recorder is read, not after.
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j)
      if (Platform::SameOutput(outputs[i].path, outputs[j].path)) {
        // Two outputs count as one file by the platform's test, not by equal strings, and that
        // ends the run with 2.
        Print(env.err, "climbotrix-download: %s and %s are one file; give each output its own\n%s",
              outputs[i].Shown().c_str(), outputs[j].Shown().c_str(), Usage);
        return 2;
      }
  // A kept download may be the only copy of its flights: no output takes its
  // place, not even with --force.
  const auto inArchive = [&env](const Output& o) {
    Print(env.err, "Error: %s is in the archive of downloads %s; write the output elsewhere\n",
          o.Shown().c_str(), FlightLog::ShownText(env.archive).c_str());
  };
  // Checked regardless of --force: an output that would land in the archive ends the run with 1.
  for (const Output& o : outputs)
    if (Archive::Holds(env.archive, o.path)) {
      inArchive(o);
      return 1;
    }
  // Standard output is never refused as an existing file.
  for (const Output& o : outputs)
    if (!force && !Platform::IsStandardOutput(o.path) && Platform::Exists(o.path)) {
      Print(env.err, "Error: %s exists; --force overwrites it\n", o.Shown().c_str());
      return 1;
    }

  // The drivers of every backend are joined into one, so the search sees the devices of all of
  // them.
  std::vector<D2XX::Driver*> drivers;
  for (const Backend& b : env.backends) drivers.push_back(b.driver);
  Drivers::CombinedDriver combined(drivers);
  ConsoleWindow window(env.err, env.errIsTerminal, quiet);
  // Held until Run returns; the stop flag is cleared after it is set up.
  const Platform::StopSignals caught;
  Platform::ClearStopSignal();
  D2XXUnit::SetDriver(demo ? env.demo : &combined);
  D2XXUnit::SetMessageBoxes(&window);
  // Kept as soon as it ends, however it ends, before a line is said of it;
  // a stop signal that comes meanwhile is seen once it is kept.
  std::string kept;
  // The callback gets the bytes that came and the size expected; received >= size marks the kept
  // image as whole.
  RecorderUnit::ReadCommand(window, [&](std::uint32_t received, std::uint32_t size) {
    if (!keep) return;
    const Platform::StopsHeld held;
    try {
      const Archive::KeepResult result = Archive::Keep(
          env.archive, RecorderUnit::MemoryImage,
          {.time = env.now, .received = received, .whole = received >= size, .simulated = demo});
      // An empty path leaves nothing to say; earlier adds that this image was kept before.
      if (!result.path.empty())
        kept = "Kept " + FlightLog::ShownText(result.path) + (result.earlier ? " (kept before)" : "") + "\n";
    } catch (const std::exception& failure) {
      kept = "Warning: this download was not kept in the archive" +
             (env.archive.empty() ? "" : " " + FlightLog::ShownText(env.archive)) + ": " + failure.what() +
             "\n";
    }
  });
  // The link is closed and the window unhooked from the device unit, however the read ended,
  // before anything is printed.
  if (D2XXUnit::LinkHandle != nullptr) D2XXUnit::LinkClose();
  D2XXUnit::SetMessageBoxes(nullptr);
  D2XXUnit::SetDriver(nullptr);

  // A stop the window saw while no signal is still pending counts as Ctrl+C; SIGINT (2) gives 130
  // and SIGTERM (15) gives 143.
  if (window.Stopped() || Platform::StopSignal() != 0) {
    const int signal = Platform::StopSignal() != 0 ? Platform::StopSignal() : SIGINT;
    Put(env.err, kept);
    Print(env.err, "Stopped by %s: nothing written.\n", Platform::StopSignalName(signal).c_str());
    return 128 + signal;
  }
  const auto& image = RecorderUnit::MemoryImage;
  // Not found, or not answering: the box has said so.
  if (image.empty()) return 1;
  if (window.Received() == 0) {
    // An image of nothing but 0xFF would take the place of a good dump.
    Print(env.err, "The recorder sent nothing: 0 of %d bytes came; nothing written.\n", window.Expected());
    return 3;
  }
  // Whole when at least the expected count came; a partial image is still written and, if nothing
  // else fails, ends with 3.
  const bool whole = window.Received() >= window.Expected();
  if (!whole)
    Print(env.err, "The recorder stopped sending: %d of %d bytes came; the rest reads as 0xFF.\n",
          window.Received(), window.Expected());
  // The line saying what was kept follows the flight lines, and is said even with --quiet.
  if (!quiet) SayFlights(image, chartGiven, env.err);
  Put(env.err, kept);
  int status = 0;
  std::string cut;                  // an output that went in part where it was to go
  std::vector<const Output*> done;  // written whole
  for (const Output& o : outputs) {
    // A signal between two outputs stops before the next one starts; the summary after the loop
    // says what was written.
    if (Platform::StopSignal() != 0) break;
    // Asked again now that the earlier ones are there: a name that had no
    // file before the read may reach one of them (FAT's short alias of a
    // long name, a link made meanwhile), which the file system can only
    // say of a file that exists.
    const auto same = std::find_if(done.begin(), done.end(),
                                   [&o](const Output* w) { return Platform::SameOutput(w->path, o.path); });
    // The earlier file stays as written, this output is skipped with status 1, and the rest go on.
    if (same != done.end()) {
      Print(env.err, "Error: %s and %s are one file; %s is kept as written, %s is not written\n",
            (*same)->Shown().c_str(), o.Shown().c_str(), (*same)->Shown().c_str(), o.Shown().c_str());
      status = 1;
      continue;
    }
    // Standard output, a pipe or a device named: what reached it stays there.
    Platform::StandardOutputSink out;
    std::optional<Platform::FileSink> file;
    try {
      // Standard output is written straight through, with no commit; whatever got there before a
      // failure stays there.
      if (o.ToStandardOutput()) {
        WriteOutput(o, outputs, env, chartGiven, out);
      } else {
        // The only copy of what was read: on the disk before it takes the name.
        file.emplace(o.path,
                     Platform::FileOptions{.durable = true, .replace = force, .notInto = env.archive});
        WriteOutput(o, outputs, env, chartGiven, *file);
        // A signal during the write becomes Stopped before Commit, so Commit is skipped for this
        // file.
        if (const int signal = Platform::StopSignal(); signal != 0) throw Platform::Stopped(signal);
        file->Commit();
      }
      done.push_back(&o);
      Print(env.err, "Wrote %s\n", o.Shown().c_str());
    } catch (const Platform::Stopped&) {
      // cut names the output only if part of it reached its target; either way the loop ends here.
      if (out.Reached() || (file && file->Reached())) cut = o.Shown();
      break;
    } catch (const Platform::FileExists&) {
      Print(env.err, "Error: %s exists; --force overwrites it\n", o.Shown().c_str());
      status = 1;
    } catch (const Platform::InFolder&) {
      inArchive(o);
      status = 1;
    } catch (const std::exception& failure) {
      Print(env.err, "Error: %s: %s\n", o.Shown().c_str(), failure.what());
      status = 1;
    }
  }
  if (const int signal = Platform::StopSignal(); signal != 0) {
    // With dump and report asked for and a signal during the report, this says what went to the
    // report is not whole and the dump named above is whole.
    const std::string outcome = !cut.empty() ? "what went to " + cut + " is not whole" +
                                                   (!done.empty() ? "; the files named above are whole" : "")
                                : done.empty() ? "nothing written"
                                               : "the files named above are whole, the others not written";
    Print(env.err, "Stopped by %s: %s.\n", Platform::StopSignalName(signal).c_str(), outcome.c_str());
    return 128 + signal;
  }
  // A file failure (1) outranks a partial read (3).
  if (status != 0) return status;
  return whole ? 0 : 3;
}

}  // namespace Console
