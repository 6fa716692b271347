// climbotrix-report DUMP [REPORT]: the text report of a saved memory dump,
// byte for byte what the window's text save writes for the same image.
#include <cstdio>
#include <string>
#include <vector>

#include "flightlog/FlightReport.h"
#include "platform/Paths.h"

namespace {

constexpr const char* Usage =
    "usage: climbotrix-report DUMP [REPORT]   (REPORT - or omitted: standard output)\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = Platform::Utf8Arguments(argc, argv);
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help") {
      std::fputs(Usage, stdout);
      std::fputs("Writes the flight report (Windows-1250, CR LF) of a raw memory dump.\n", stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("climbotrix-report %s\n", CLIMBOTRIX_VERSION);
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "climbotrix-report: unknown option %s\n%s", arg.c_str(), Usage);
      return 2;
    }
    paths.push_back(arg);
  }
  if (paths.empty() || paths.size() > 2) {
    std::fputs(Usage, stderr);
    return 2;
  }

  FlightLog::FileBytes image;
  try {
    image = FlightLog::ReadWholeFile(paths[0]);
  } catch (const FlightLog::FileFailure& failure) {
    std::fprintf(stderr, "climbotrix-report: %s: %s\n", paths[0].c_str(), failure.what());
    return 1;
  }

  const bool toStdout = paths.size() == 1 || paths[1] == "-";
  const std::string report = toStdout ? "standard output" : paths[1];
  try {
    if (toStdout) {
      FlightLog::StandardOutputSink out;
      FlightLog::WriteFlightReport(image.Span(), out);
    } else {
      FlightLog::WriteFlightReport(image.Span(), report);
    }
  } catch (const FlightLog::FileFailure& failure) {
    std::fprintf(stderr, "climbotrix-report: %s: %s\n", report.c_str(), failure.what());
    return 1;
  }
  return 0;
}
