#include "console/Download.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/Commands.h"
#include "console/ConsoleWindow.h"
#include "device/CombinedDriver.h"
#include "device/D2XXUnit.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"
#include "platform/Paths.h"
#include "recorder/RecorderUnit.h"

namespace Console {

namespace {

constexpr const char* Usage =
    "usage: climbotrix-download [-o DUMP] [-r REPORT] [--html PAGE] [--force] [--demo]\n"
    "       climbotrix-download --list\n";

constexpr const char* Help =
    "Reads the whole memory of a Climbotrix recorder and writes it:\n"
    "  -o DUMP       the raw dump\n"
    "  -r REPORT     the text report of the flights (Windows-1250, CR LF)\n"
    "  --html PAGE   the flights as one page with a barogram each\n"
    "  (none given: yyyy-mm-dd.bin and yyyy-mm-dd.txt of today, in the current folder)\n"
    "  --force       overwrite files that exist\n"
    "  --demo        a simulated recorder instead of the real one\n"
    "  --list        every FTDI device seen, and what keeps one from being opened\n"
    "Exit status: 0 done, 1 recorder not found, not answering or a file failure,\n"
    "2 wrong usage, 130 ended by Ctrl+C.\n";

void OnInterrupt(int) { Interrupted = true; }

struct Output {
  enum Kind { Dump, Report, Page } kind;
  std::string path;
};

}  // namespace

int Run(const std::vector<std::string>& args, const Environment& env) {
  std::vector<Output> outputs;
  bool force = false, demo = false, list = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&](Output::Kind kind) {
      if (i + 1 >= args.size()) return false;
      outputs.push_back({kind, args[++i]});
      return true;
    };
    if (arg == "--help") {
      std::fputs(Usage, env.out);
      std::fputs(Help, env.out);
      return 0;
    }
    if (arg == "--version") {
      std::fprintf(env.out, "climbotrix-download %s\n", CLIMBOTRIX_VERSION);
      return 0;
    }
    bool known = true;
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
    else if (arg == "--list")
      list = true;
    else
      known = false;
    if (!known) {
      std::fprintf(env.err, "climbotrix-download: %s %s\n%s",
                   arg[0] == '-' ? "wrong or incomplete option" : "unexpected argument", arg.c_str(), Usage);
      return 2;
    }
  }
  if (list) {
    ListDevices(env.backends, env.out);
    return 0;
  }
  if (outputs.empty()) {
    const std::string today =
        (std::filesystem::path(env.folder) / MainUnit::ProposedFileName(env.now)).string();
    outputs = {{Output::Dump, MainUnit::ReplaceExtension(today, ".bin")}, {Output::Report, today}};
  }
  // Refused before the recorder is read, not after.
  for (const Output& o : outputs)
    if (!force && Platform::Exists(o.path)) {
      std::fprintf(env.err, "Error: %s exists; --force overwrites it\n", o.path.c_str());
      return 1;
    }

  std::vector<D2XX::Driver*> drivers;
  for (const Backend& b : env.backends) drivers.push_back(b.driver);
  Drivers::CombinedDriver combined(drivers);
  ConsoleWindow window(env.err, env.errIsTerminal);
  D2XXUnit::SetDriver(demo ? env.demo : &combined);
  D2XXUnit::SetMessageBoxes(&window);
  Interrupted = false;
  const auto previous = std::signal(SIGINT, OnInterrupt);
  RecorderUnit::ReadCommand(window);
  std::signal(SIGINT, previous);
  if (D2XXUnit::LinkHandle != nullptr) D2XXUnit::LinkClose();
  D2XXUnit::SetMessageBoxes(nullptr);
  D2XXUnit::SetDriver(nullptr);

  if (window.Stopped() || Interrupted) {
    std::fputs("Stopped by Ctrl+C: nothing written.\n", env.err);
    return 130;
  }
  const auto& image = RecorderUnit::MemoryImage;
  // Not found, or not answering: the box has said so.
  if (image.empty()) return 1;
  if (window.Received() < window.Expected())
    std::fprintf(env.err, "The recorder stopped sending: %d of %d bytes came; the rest reads as 0xFF.\n",
                 window.Received(), window.Expected());
  int status = 0;
  for (const Output& o : outputs) {
    try {
      if (o.kind == Output::Dump) {
        FlightLog::WriteMemoryDump(image, o.path);
      } else if (o.kind == Output::Report) {
        FlightLog::WriteFlightReport(image, o.path);
      } else {
        FlightLog::FileSink page(o.path);
        // Headed by the dump's name: the one written now, or the page's own.
        const auto dump = std::find_if(outputs.begin(), outputs.end(),
                                       [](const Output& x) { return x.kind == Output::Dump; });
        const std::string& named = dump != outputs.end() ? dump->path : o.path;
        const std::string base = named.substr(named.find_last_of("/\\") + 1);
        FlightLog::WriteFlightHtml(image, MainUnit::ReplaceExtension(base, ".bin"), page);
        page.Close();
      }
      std::fprintf(env.err, "Wrote %s\n", o.path.c_str());
    } catch (const std::exception& failure) {
      std::fprintf(env.err, "Error: %s: %s\n", o.path.c_str(), failure.what());
      status = 1;
    }
  }
  return status;
}

}  // namespace Console
