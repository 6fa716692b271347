// The report walker and writer on any image: no crash, no read outside the
// image, and the output is whole lines ended by CR LF, flights numbered on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flightlog/FlightReport.h"

namespace {

class MemorySink final : public FlightLog::ByteSink {
 public:
  void Write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySink sink;
  FlightLog::WriteFlightReport({data, size}, sink);
  const std::string& text = sink.text;
  Require(text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0));
  unsigned expectedFlight = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    Require(end != std::string::npos);
    const std::string line = text.substr(start, end - start);
    Require(line.find_first_of("\r\n") == std::string::npos && !line.empty());
    if (line.rfind("Let ", 0) == 0) Require(line == "Let " + std::to_string(expectedFlight++));
    start = end + 2;
  }
  return 0;
}
