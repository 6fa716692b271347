#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "flightlog/Calibration.h"
#include "platform/ByteSink.h"

// Every download kept as it came, in the program's data folder: one file
// of the memory image's bytes per download, named by its local time, and
// beside it what is known of it, so that the list reads no image.
namespace Archive {

// What is known of a download besides its bytes.
struct Download {
  std::time_t time = 0;        // when it ended
  std::uint32_t received = 0;  // the bytes that came
  bool whole = false;
  bool simulated = false;  // the demo's recorder
};

// A kept download, as the list shows it.
struct Kept {
  std::string path;  // the kept bytes
  std::string name;  // its file name, which the flights' lists give
  std::time_t time = 0;
  std::string localTime;  // "2026-07-14 12:00:00"
  std::uint64_t size = 0;
  std::uint32_t received = 0;
  bool whole = false, simulated = false;
  // Nothing was kept beside it (a keep cut short): the rest is read from its bytes.
  bool described = true;
  // No longer the bytes kept beside it: cut short, written over or replaced
  // by a link since.
  bool changed = false;
  unsigned flights = 0;
  std::string sha256, version;
  // When the kept file was last written as it was kept
  // (Platform::LastWriteTime); 0 where not known. A file written since is
  // read to tell whether it still holds what was kept.
  long long modified = 0;
};

// Where the downloads are kept; empty where the system names no folder.
std::string Folder();

struct KeepResult {
  std::string path;      // empty: nothing to keep, as no byte came
  bool earlier = false;  // the same bytes were kept before, there
};
// Keeps the image in the folder (made where it is missing), durably and
// never over another kept file, under a name that two keeps at once never
// both take, with its description beside it: both, or on any failure
// neither. Bytes that a kept file still holds exactly are not kept again
// (a whole read of them makes a stopped download's record whole). What
// keeps it from being kept raises Platform::FileFailure with the reason;
// no stop signal does.
KeepResult Keep(const std::string& folder, std::span<const std::uint8_t> image, const Download& download);

// The kept downloads, newest first; a folder not made yet holds none. A
// keep cut short (its description empty) is one whose wholeness is not
// known, read from its bytes.
std::vector<Kept> List(const std::string& folder);
// A line each: local time, bytes, whole or stopped part-way (or changed
// since, or not known whether whole), flights, SHA-256, the kept file's
// path. UTF-8, LF.
void WriteList(const std::vector<Kept>& kept, Platform::ByteSink& sink);

// The flights of every kept download, each once (the same header and
// samples are one flight, whichever download held them), the newest
// download first, each naming the download it is kept in. A flight that a
// stopped download cut is left out where another kept download holds more
// of it, else marked as cut short. Each kept file is read once; one that
// cannot be, or changed since it was kept, is left out, and its path and
// why are returned; one cut short while it is read raises KeptFileFailure.
// The page of an archive with none names Folder().
enum class Format { Text, Html, Csv, Flights };
// A kept file cut short while it was read; its text names it.
class KeptFileFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
std::vector<std::string> WriteFlights(const std::vector<Kept>& kept, Format format, Platform::ByteSink& sink,
                                      const FlightLog::Calibration* calibration = nullptr,
                                      std::chrono::year_month_day today = {});

// Whether writing to the name would write a file of the archive: one in its
// folder, or one kept there reached by another name (a link, a hard link,
// standard output, "-" too). The file system says which names are one file;
// a file sink given the folder as FileOptions::notInto says it again of
// what it opens.
bool Holds(const std::string& folder, const std::string& path);
// The window's refusal of such a name.
std::string InArchiveText(const std::string& path, const std::string& folder);

// The window's warning when a download could not be kept.
std::string NotKeptText(const std::string& folder, const std::string& reason);

}  // namespace Archive
