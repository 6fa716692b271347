#include "archive/Archive.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "flightlog/FlightLog.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Sha256.h"
#include "platform/Time.h"

namespace Archive {

namespace {

constexpr std::string_view DumpExtension = ".bin";
constexpr std::string_view DescriptionExtension = ".info";
constexpr std::string_view DescriptionFirstLine = "climbotrix-reader kept download";
// A description is a few lines; anything longer is none.
constexpr std::size_t LongestDescription = 4096;

std::string Join(const std::string& folder, const std::string& name) {
  const char separator = Platform::NativePathStyle == Platform::PathStyle::Windows ? '\\' : '/';
  return !folder.empty() && (folder.back() == separator || folder.back() == '/') ? folder + name
                                                                                 : folder + separator + name;
}

std::string TimeText(std::time_t moment, const char* format) {
  const std::tm local = Platform::LocalTime(moment);
  char text[64];
  return {text, std::strftime(text, sizeof text, format, &local)};
}

unsigned CountFlights(std::span<const std::uint8_t> image) {
  unsigned n = 0;
  FlightLog::WalkFlights(image, [&n](const FlightLog::Flight&) { ++n; });
  return n;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

std::string Describe(const Kept& k) {
  return std::string(DescriptionFirstLine) + "\ntime=" + std::to_string(k.time) + "\nlocal=" + k.localTime +
         "\nwhole=" + (k.whole ? "yes" : "no") + "\nreceived=" + std::to_string(k.received) +
         "\nsize=" + std::to_string(k.size) + "\nflights=" + std::to_string(k.flights) +
         "\nrecorder=" + (k.simulated ? "simulated" : "real") + "\nversion=" + k.version +
         "\nsha256=" + k.sha256 + "\n";
}

bool IsLocalTime(std::string_view text) {
  constexpr std::string_view form = "0000-00-00 00:00:00";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i)
    if (form[i] == '0' ? text[i] < '0' || text[i] > '9' : text[i] != form[i]) return false;
  return true;
}

bool IsDigest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What was kept beside a download, or false for a description that is not
// one: then nothing of it is taken, and what the list shows of its fields
// is only what it can show of them.
bool ReadDescription(const std::string& path, Kept& kept) {
  Kept k = kept;
  Platform::FileBytes bytes;
  try {
    bytes = Platform::ReadRegularFile(path, LongestDescription);
  } catch (const Platform::FileFailure&) {
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data), bytes.size);
  if (text.substr(0, DescriptionFirstLine.size()) != DescriptionFirstLine) return false;
  bool time = false, size = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    // One saved again by a Windows editor ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "time")
      time = ParseNumber(value, k.time);
    else if (key == "local")
      k.localTime = value;
    else if (key == "whole")
      k.whole = value == "yes";
    else if (key == "received")
      ParseNumber(value, k.received);
    else if (key == "size")
      size = ParseNumber(value, k.size);
    else if (key == "flights")
      ParseNumber(value, k.flights);
    else if (key == "recorder")
      k.simulated = value == "simulated";
    else if (key == "version")
      k.version = value;
    else if (key == "sha256")
      k.sha256 = value;
  }
  if (!time || !size || !IsDigest(k.sha256)) return false;
  if (!IsLocalTime(k.localTime)) k.localTime = TimeText(k.time, "%Y-%m-%d %H:%M:%S");
  kept = std::move(k);
  return true;
}

// A kept download with no description: what its bytes and its name say.
Kept FromBytes(Kept k) {
  k.described = false;
  const Platform::FileBytes bytes = Platform::ReadRegularFile(k.path, FlightLog::LargestImageSize);
  k.size = bytes.size;
  k.received = static_cast<std::uint32_t>(bytes.size);
  k.sha256 = Platform::Sha256Hex(bytes.Span());
  k.flights = CountFlights(bytes.Span());
  // "2026-07-14_12-00-00", perhaps with "-2" after it.
  std::tm local{};
  local.tm_isdst = -1;
  if (std::sscanf(k.name.c_str(), "%4d-%2d-%2d_%2d-%2d-%2d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                  &local.tm_hour, &local.tm_min, &local.tm_sec) == 6) {
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    k.time = std::mktime(&local);
    k.localTime = TimeText(k.time, "%Y-%m-%d %H:%M:%S");
  }
  return k;
}

}  // namespace

// One without its description is read from its bytes.
std::vector<Kept> List(const std::string& folder) {
  std::vector<Kept> kept;
  if (!Platform::Exists(folder)) return kept;
  const std::vector<std::string> names = Platform::FolderNames(folder);
  const std::unordered_set<std::string> all(names.begin(), names.end());
  for (const std::string& name : names) {
    // Temporaries being written start with a dot.
    if (name.empty() || name[0] == '.' || !name.ends_with(DumpExtension)) continue;
    Kept k;
    k.name = name;
    k.path = Join(folder, name);
    // Only a file holds a download: a pipe of that name would be waited on.
    std::error_code ec;
    const auto status = std::filesystem::status(Platform::Utf8Path(k.path), ec);
    if (ec || !std::filesystem::is_regular_file(status)) continue;
    const std::uint64_t size = std::filesystem::file_size(Platform::Utf8Path(k.path), ec);
    const std::string description = name.substr(0, name.size() - DumpExtension.size()) + ".info";
    if (all.count(description) != 0 && ReadDescription(Join(folder, description), k)) {
      k.changed = !ec && size != k.size;
      kept.push_back(std::move(k));
    } else {
      try {
        kept.push_back(FromBytes(std::move(k)));
      } catch (const Platform::FileFailure&) {
        // Not a file that can be read: nothing of a download to show.
      }
    }
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return a.time != b.time ? a.time > b.time : a.name > b.name;
  });
  return kept;
}

std::string Folder() { return Platform::ProgramDataFolder(); }

KeepResult Keep(const std::string& folder, std::span<const std::uint8_t> image, const Download& download) {
  if (download.received == 0 || image.empty()) return {};
  Platform::MakePrivateFolder(folder);
  Kept k;
  k.time = download.time;
  k.localTime = TimeText(download.time, "%Y-%m-%d %H:%M:%S");
  k.size = image.size();
  k.received = download.received;
  k.whole = download.whole;
  k.simulated = download.simulated;
  k.flights = CountFlights(image);
  k.sha256 = Platform::Sha256Hex(image);
  k.version = CLIMBOTRIX_VERSION;
  // One kept without its description (no room for it then, or since
  // deleted) is known by its bytes.
  for (const Kept& earlier : List(folder))
    if (earlier.sha256 == k.sha256 && earlier.size == k.size) return {earlier.path, true};

  // Named by its local time, without the colons Windows refuses; a second
  // download within the same second takes the next free number.
  const std::string stem = TimeText(download.time, "%Y-%m-%d_%H-%M-%S");
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
    const std::string path = Join(folder, name + std::string(DumpExtension));
    const std::string description = Join(folder, name + std::string(DescriptionExtension));
    if (Platform::Exists(path) || Platform::Exists(description)) continue;
    try {
      FlightLog::WriteMemoryDump(image, path, {.durable = true, .replace = false});
    } catch (const Platform::FileExists&) {
      continue;
    }
    k.path = path;
    // The bytes are kept by now: a description that cannot be written
    // leaves the list to read them.
    try {
      Platform::WriteFile(description, {.durable = true, .replace = false}, [&k](Platform::ByteSink& sink) {
        const std::string text = Describe(k);
        sink.Write(text.data(), text.size());
      });
    } catch (const Platform::FileFailure&) {
    }
    return {path, false};
  }
  throw Platform::FileFailure("no free name for it");
}

namespace {

// Whole or stopped part-way, in the words of the list or of the page.
struct StateWords {
  const char *unknown, *changed, *whole, *stopped, *came, *simulated;
};
constexpr StateWords ListWords{
    "whole or not unknown", "changed since it was kept", "whole", "stopped part-way, ",
    " bytes came",          ", simulated recorder"};
constexpr StateWords PageWords{
    "neznámo, zda celé",    "změněné od uschování", "celé", "přerušené, přišlo ", " bajtů",
    ", simulovaný přístroj"};

std::string StateOf(const Kept& k, const StateWords& words) {
  std::string state = !k.described ? words.unknown
                      : k.changed  ? words.changed
                      : k.whole    ? words.whole
                                   : words.stopped + std::to_string(k.received) + words.came;
  if (k.simulated) state += words.simulated;
  return state;
}

}  // namespace

void WriteList(const std::vector<Kept>& kept, Platform::ByteSink& sink) {
  std::string text;
  for (const Kept& k : kept) {
    const std::string state = StateOf(k, ListWords);
    text += k.localTime + "  " + std::to_string(k.size) + " bytes  " + state + "  " +
            std::to_string(k.flights) + (k.flights == 1 ? " flight  " : " flights  ") + k.sha256 + "  " +
            FlightLog::ShownText(k.path) + "\n";
  }
  sink.Write(text.data(), text.size());
}

namespace {

std::vector<FlightLog::KeptDownload> PageDownloads(const std::vector<Kept>& kept) {
  std::vector<FlightLog::KeptDownload> downloads;
  for (const Kept& k : kept)
    downloads.push_back({k.name, k.localTime, StateOf(k, PageWords), k.sha256, k.path});
  return downloads;
}

}  // namespace

void WriteFlights(const std::vector<Kept>& kept, Format format, Platform::ByteSink& sink,
                  const FlightLog::Calibration* calibration, std::chrono::year_month_day today) {
  std::vector<Platform::FileBytes> images;
  images.reserve(kept.size());
  for (const Kept& k : kept) {
    try {
      images.push_back(Platform::ReadWholeFile(k.path, FlightLog::LargestImageSize));
    } catch (const Platform::Stopped&) {
      throw;
    } catch (const Platform::FileFailure& failure) {
      throw KeptFileFailure(FlightLog::ShownText(k.path) + ": " + failure.what());
    }
  }
  // Each download's flights found, and each checked against the digest kept
  // with it, a share of the downloads on each core; then taken in order,
  // each flight the first time its bytes come.
  struct Found {
    FlightLog::Flight flight;
    std::size_t hash;
    std::string_view bytes;  // its header and samples
  };
  std::vector<std::vector<Found>> found(kept.size());
  std::vector<char> changed(kept.size(), 0);
  const std::size_t shares = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::future<void>> work;
  for (std::size_t share = 0; share < shares; ++share)
    work.push_back(std::async(std::launch::async, [&, share] {
      for (std::size_t i = share; i < kept.size(); i += shares) {
        changed[i] =
            images[i].size != kept[i].size || Platform::Sha256Hex(images[i].Span()) != kept[i].sha256;
        FlightLog::WalkFlights(images[i].Span(), [&](const FlightLog::Flight& flight) {
          const std::size_t end = flight.firstSample + 2 * flight.sampleCount;
          const std::string_view bytes(reinterpret_cast<const char*>(flight.image.data()) + flight.headerAt,
                                       end - flight.headerAt);
          found[i].push_back({flight, std::hash<std::string_view>{}(bytes), bytes});
        });
      }
    }));
  for (auto& w : work) w.get();
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (changed[i] != 0)
      throw KeptFileFailure(FlightLog::ShownText(kept[i].path) + ": changed since it was kept");

  struct ByHash {
    std::size_t operator()(const Found* f) const { return f->hash; }
  };
  struct SameBytes {
    bool operator()(const Found* a, const Found* b) const { return a->bytes == b->bytes; }
  };
  std::vector<FlightLog::KeptFlight> flights;
  {
    std::unordered_set<const Found*, ByHash, SameBytes> seen;
    for (std::size_t i = 0; i < kept.size(); ++i)
      for (const Found& f : found[i])
        if (seen.insert(&f).second) flights.push_back({f.flight, &kept[i].name, &kept[i].sha256});
  }
  switch (format) {
    case Format::Text:
      FlightLog::WriteArchiveReport(flights, sink);
      break;
    case Format::Html:
      FlightLog::WriteArchiveHtml(flights, PageDownloads(kept), Folder(), sink, calibration, today);
      break;
    case Format::Csv:
      FlightLog::WriteArchiveCsv(flights, sink);
      break;
    case Format::Flights:
      FlightLog::WriteArchiveTable(flights, sink, calibration);
      break;
  }
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!images[i].Intact())
      throw KeptFileFailure(FlightLog::ShownText(kept[i].path) + ": cut short while it was read");
}

bool Holds(const std::string& folder, const std::string& path) {
  if (folder.empty() || Platform::IsStandardOutput(path)) return false;
  const std::u8string base = Platform::Utf8Path(path).filename().u8string();
  if (!base.empty() && Platform::SameOutput(path, Join(folder, std::string(base.begin(), base.end()))))
    return true;
  // A file elsewhere that is one of the folder's by a link or a hard link:
  // known by what the file system says it is.
  std::error_code ec;
  if (!std::filesystem::exists(Platform::Utf8Path(path), ec) || !Platform::Exists(folder)) return false;
  std::vector<std::string> names;
  try {
    names = Platform::FolderNames(folder);
  } catch (const Platform::FileFailure&) {
    return false;  // a folder that cannot be read holds nothing that could be written
  }
  for (const std::string& name : names)
    if (std::filesystem::equivalent(Platform::Utf8Path(path), Platform::Utf8Path(Join(folder, name)), ec))
      return true;
  return false;
}

std::string NotKeptText(const std::string& folder, const std::string& reason) {
  return "Stažení se nepodařilo uschovat v archivu" +
         (folder.empty() ? "" : " " + FlightLog::ShownText(folder)) + ":\r\n" + reason +
         "\r\nUložte je tlačítkem Uložit.";
}

}  // namespace Archive
