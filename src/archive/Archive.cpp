#include "archive/Archive.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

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

// What tells flights apart, from their ends: the same bytes are compared
// whole only where these are the same.
std::size_t HashOf(std::string_view bytes) {
  constexpr std::size_t Ends = 256;
  const std::hash<std::string_view> hash;
  if (bytes.size() <= 2 * Ends) return hash(bytes);
  return hash(bytes.substr(0, Ends)) ^ (hash(bytes.substr(bytes.size() - Ends)) * 31) ^ bytes.size();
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
         "\nmodified=" + std::to_string(k.modified) + "\nsha256=" + k.sha256 + "\n";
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
    else if (key == "modified")
      ParseNumber(value, k.modified);
  }
  if (!time || !size || !IsDigest(k.sha256)) return false;
  if (!IsLocalTime(k.localTime)) k.localTime = TimeText(k.time, "%Y-%m-%d %H:%M:%S");
  kept = std::move(k);
  return true;
}

// Whether the kept file still holds exactly these bytes: read through once.
bool HoldsExactly(const std::string& path, std::span<const std::uint8_t> bytes) {
  try {
    const Platform::FileBytes held = Platform::ReadRegularFile(path, FlightLog::LargestImageSize);
    return held.size == bytes.size() && std::equal(bytes.begin(), bytes.end(), held.data) && held.Intact();
  } catch (const Platform::FileFailure&) {
    return false;
  }
}

// Whether a described kept file is no longer what was kept: a link in its
// place, another size, or, once written since, other bytes. Its time as
// kept, or that time cut to a coarser clock (FAT's two seconds), is no
// write since; any later time (a write, a copy of the folder) is read.
bool Changed(const Kept& k, std::filesystem::file_status status, bool readWhenWritten) {
  if (std::filesystem::is_symlink(status)) return true;
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(Platform::Utf8Path(k.path), ec);
  if (ec || size != k.size) return true;
  if (!readWhenWritten) return false;
  const long long now = Platform::LastWriteTime(k.path);
  // Two seconds in either system's unit, at the least.
  constexpr long long Slack = 2'000'000'000;
  if (k.modified != 0 && now != 0 && now <= k.modified && k.modified - now < Slack) return false;
  try {
    const Platform::FileBytes bytes = Platform::ReadRegularFile(k.path, FlightLog::LargestImageSize);
    return bytes.size != k.size || Platform::Sha256Hex(bytes.Span()) != k.sha256 || !bytes.Intact();
  } catch (const Platform::FileFailure&) {
    return true;
  }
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

// The list; `verify`: a file written since it was kept is read to tell
// whether it still holds its bytes (a keep reads only the one it would take).
std::vector<Kept> ListKept(const std::string& folder, bool verify) {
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
    // Only a file holds a download: a pipe of that name would be waited
    // on. A link where a described one was is no longer it.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(Platform::Utf8Path(k.path), ec);
    if (ec || !(std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))) continue;
    const std::string description = name.substr(0, name.size() - DumpExtension.size()) + ".info";
    if (all.count(description) != 0 && ReadDescription(Join(folder, description), k)) {
      k.changed = Changed(k, status, verify);
      kept.push_back(std::move(k));
    } else if (!std::filesystem::is_symlink(status)) {
      try {
        kept.push_back(FromBytes(std::move(k)));
      } catch (const Platform::FileFailure&) {
        // Not a file that can be read: nothing of a download to show.
      }
    }
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    // In one second the later keep has the higher number: "-10" after "-9", "-2" after none.
    if (a.time != b.time) return a.time > b.time;
    return a.name.size() != b.name.size() ? a.name.size() > b.name.size() : a.name > b.name;
  });
  return kept;
}

// A description written again: replaced whole, never half.
void Redescribe(const std::string& path, const Kept& k) {
  const std::string text = Describe(k);
  Platform::WriteFile(path, {.durable = true, .replace = true},
                      [&text](Platform::ByteSink& sink) { sink.Write(text.data(), text.size()); });
}

}  // namespace

std::vector<Kept> List(const std::string& folder) { return ListKept(folder, true); }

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
  // deleted) is known by its bytes. One taken as kept before must hold them
  // still: read through, it is the only file read.
  for (Kept& earlier : ListKept(folder, false)) {
    if (earlier.changed || earlier.sha256 != k.sha256 || earlier.size != k.size) continue;
    if (!HoldsExactly(earlier.path, image)) continue;
    // The same bytes from a stopped download (stopped after its last
    // flight's): now known to be the whole memory.
    if (k.whole && earlier.described && !earlier.whole) {
      earlier.whole = true;
      earlier.received = k.received;
      const std::string stem = earlier.path.substr(0, earlier.path.size() - DumpExtension.size());
      try {
        Redescribe(stem + std::string(DescriptionExtension), earlier);
      } catch (const Platform::FileFailure&) {
        // The bytes are kept all the same; the record stays as it was.
      }
    }
    return {earlier.path, true};
  }

  // Named by its local time, without the colons Windows refuses; a second
  // download within the same second takes the next free number. Both names
  // are made new, each by a step that fails where the name is there
  // already; the description is written once the bytes are on the disk.
  // A keep cut short (the process killed) leaves its bytes with an empty
  // description: listed as not known to be whole, its name never taken.
  const std::string stem = TimeText(download.time, "%Y-%m-%d_%H-%M-%S");
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
    const std::string path = Join(folder, name + std::string(DumpExtension));
    const std::string description = Join(folder, name + std::string(DescriptionExtension));
    // A description alone keeps its name: its download may come back.
    if (Platform::Exists(description)) continue;
    std::optional<Platform::NewFile> bytes, described;
    try {
      bytes.emplace(path);
      described.emplace(description);
    } catch (const Platform::FileExists&) {
      continue;
    }
    // A name taken away while it was written (removed by another program)
    // holds nothing: the next one is taken.
    FlightLog::WriteMemoryDump(image, *bytes);
    try {
      bytes->Commit();
    } catch (const Platform::FileExists&) {
      continue;
    }
    try {
      k.path = path;
      k.modified = Platform::LastWriteTime(path);
      const std::string text = Describe(k);
      described->Write(text.data(), text.size());
      described->Commit();
    } catch (const Platform::FileExists&) {
      std::error_code ec;
      std::filesystem::remove(Platform::Utf8Path(path), ec);
      continue;
    } catch (...) {
      // Whole or not there: no kept download without its description.
      std::error_code ec;
      std::filesystem::remove(Platform::Utf8Path(path), ec);
      throw;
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
constexpr StateWords ListWords{"not known whether the download was whole",
                               "changed since it was kept",
                               "whole",
                               "stopped part-way, ",
                               " bytes came",
                               ", simulated recorder"};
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

// Every download as the page lists it, one left out said to be so.
std::vector<FlightLog::KeptDownload> PageDownloads(const std::vector<Kept>& kept,
                                                   const std::vector<std::string>& why) {
  std::vector<FlightLog::KeptDownload> downloads;
  for (std::size_t i = 0; i < kept.size(); ++i)
    downloads.push_back(
        {kept[i].name, kept[i].localTime,
         why[i].empty() ? StateOf(kept[i], PageWords) : "vynecháno: změněné od uschování nebo nečitelné",
         kept[i].sha256, kept[i].path});
  return downloads;
}

}  // namespace

std::vector<std::string> WriteFlights(const std::vector<Kept>& kept, Format format, Platform::ByteSink& sink,
                                      const FlightLog::Calibration* calibration,
                                      std::chrono::year_month_day today) {
  // Why each download is left out; empty for one that is in.
  std::vector<std::string> why(kept.size());
  // Each download read into the same few pages, checked against the digest
  // kept with it and its flights found while its bytes are in the cache, a
  // share of the downloads on each core; only the flights' bytes are kept,
  // as fresh pages cost their first touch. Then taken in order, each flight
  // the first time its bytes come.
  struct Found {
    FlightLog::Flight flight;
    std::size_t hash;
    std::string_view bytes;  // its header and samples
    bool cut = false;        // its end did not come: the download stopped first
    bool shadowed = false;   // another kept flight holds more of it
  };
  std::vector<std::vector<Found>> found(kept.size());
  std::vector<char> changed(kept.size(), 0), cutShort(kept.size(), 0);
  const std::size_t shares = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  // Where the flights' bytes are kept: each share's room, and one's own for
  // a download past it.
  std::vector<std::shared_ptr<std::uint8_t>> rooms(shares);
  std::vector<std::vector<std::uint8_t>> apart(kept.size());
  std::vector<std::future<void>> work;
  for (std::size_t share = 0; share < shares; ++share)
    work.push_back(std::async(std::launch::async, [&, share] {
      std::uint64_t room = 0, largest = 0;
      for (std::size_t i = share; i < kept.size(); i += shares)
        if (!kept[i].changed) {
          const std::uint64_t size = std::min<std::uint64_t>(kept[i].size, FlightLog::LargestImageSize);
          room += size + 64;
          largest = std::max(largest, size);
        }
      Platform::FileRoom read(static_cast<std::size_t>(largest)),
          inRoom(static_cast<std::size_t>(std::min<std::uint64_t>(room, SIZE_MAX)));
      rooms[share] = inRoom.Block();
      for (std::size_t i = share; i < kept.size(); i += shares) {
        if (kept[i].changed) {
          why[i] = "changed since it was kept";
          continue;
        }
        Platform::FileBytes image;
        try {
          image = Platform::ReadWholeFile(kept[i].path, FlightLog::LargestImageSize, &read);
        } catch (const Platform::Stopped&) {
          throw;
        } catch (const Platform::FileFailure& failure) {
          why[i] = failure.what();
          continue;
        }
        changed[i] = image.size != kept[i].size || Platform::Sha256Hex(image.Span()) != kept[i].sha256;
        if (changed[i] != 0) continue;
        const bool stopped = kept[i].described && !kept[i].whole;
        const std::size_t received = kept[i].received;
        std::size_t flightBytes = 0;
        FlightLog::WalkFlights(image.Span(), [&](FlightLog::Flight flight) {
          // The word that ends it is the memory's only where it came; a
          // flight whose end did not come holds the samples that came.
          const bool cut = stopped && flight.firstSample + 2 * flight.sampleCount + 2 > received;
          if (cut)
            flight.sampleCount = received > flight.firstSample ? (received - flight.firstSample) / 2 : 0;
          const std::size_t end = flight.firstSample + 2 * flight.sampleCount;
          const std::string_view bytes(reinterpret_cast<const char*>(flight.image.data()) + flight.headerAt,
                                       end - flight.headerAt);
          flightBytes += bytes.size();
          found[i].push_back({flight, HashOf(bytes), bytes, cut});
        });
        std::uint8_t* to = inRoom.Take(flightBytes);
        if (to == nullptr) {
          apart[i].resize(flightBytes);
          to = apart[i].data();
        }
        for (Found& f : found[i]) {
          std::copy(f.bytes.begin(), f.bytes.end(), to);
          f.flight.image = {to, f.bytes.size()};
          f.flight.firstSample -= f.flight.headerAt;
          f.flight.headerAt = 0;
          f.bytes = {reinterpret_cast<const char*>(to), f.bytes.size()};
          to += f.bytes.size();
        }
        cutShort[i] = !image.Intact();
        image = {};
        read.Reuse();
      }
    }));
  for (auto& w : work) w.get();
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (changed[i] != 0) why[i] = "changed since it was kept";

  // A cut flight is the start of its whole self: where another kept flight
  // begins with all its bytes and holds more of them, or as many and whole,
  // that one is the flight. A stopped download cuts one flight at most.
  for (std::vector<Found>& cutIn : found)
    for (Found& c : cutIn) {
      if (!c.cut) continue;
      for (const std::vector<Found>& in : found) {
        for (const Found& f : in)
          if (&f != &c && f.bytes.size() >= c.bytes.size() && (f.bytes.size() > c.bytes.size() || !f.cut) &&
              f.bytes.starts_with(c.bytes)) {
            c.shadowed = true;
            break;
          }
        if (c.shadowed) break;
      }
    }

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
        if (!f.shadowed && seen.insert(&f).second)
          flights.push_back({f.flight, &kept[i].name, &kept[i].sha256, f.cut});
  }
  std::vector<std::string> leftOut, leftNames;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!why[i].empty()) {
      leftOut.push_back(FlightLog::ShownText(kept[i].path) + ": " + why[i]);
      leftNames.push_back(kept[i].name);
    }
  switch (format) {
    case Format::Text:
      FlightLog::WriteArchiveReport(flights, sink);
      break;
    case Format::Html:
      FlightLog::WriteArchiveHtml(flights, PageDownloads(kept, why), Folder(), sink, calibration, today,
                                  leftNames);
      break;
    case Format::Csv:
      FlightLog::WriteArchiveCsv(flights, sink);
      break;
    case Format::Flights:
      FlightLog::WriteArchiveTable(flights, sink, calibration);
      break;
  }
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (cutShort[i] != 0)
      throw KeptFileFailure(FlightLog::ShownText(kept[i].path) + ": cut short while it was read");
  return leftOut;
}

bool Holds(const std::string& folder, const std::string& path) {
  if (folder.empty()) return false;
  // A spelling of one of its names that the folder's file system takes for
  // that name (FAT, exFAT, NTFS ignore letter case; through FUSE each
  // spelling has an inode of its own): asked of the folder, of the name and
  // of the name its links lead to (standard output's file by its name where
  // the system has one). Asked before the kernel is: a name made and
  // removed again through one spelling may still be seen through another
  // for a moment.
  const bool out = Platform::IsStandardOutput(path);
  // A device's name is the device in every folder, the archive's too: no file of it.
  if (!out && Platform::NamesADevice(path)) return false;
  if (out && Platform::NativePathStyle == Platform::PathStyle::Windows) return Platform::WritesInto(path, folder);
  std::filesystem::path reached = Platform::Utf8Path(out ? "/dev/stdout" : path);
  std::error_code ec;
  for (int hop = 0; hop < 40; ++hop) {
    const std::u8string base = reached.filename().u8string();
    if ((hop > 0 || !out) && !base.empty() &&
        Platform::SameOutput(reached.string(), Join(folder, std::string(base.begin(), base.end()))))
      return true;
    if (!std::filesystem::is_symlink(reached, ec)) break;
    const std::filesystem::path target = std::filesystem::read_symlink(reached, ec);
    if (ec) break;
    reached = target.is_absolute() ? target : reached.parent_path() / target;
  }
  return Platform::WritesInto(path, folder);
}

std::string InArchiveText(const std::string& path, const std::string& folder) {
  return "Soubor " + FlightLog::ShownText(path) + " je v archivu stažení " + FlightLog::ShownText(folder) +
         ".\r\nUschovaná stažení se nepřepisují; uložte soubor jinam.";
}

namespace {

// The file layer's reasons in the window's language; the console says them
// as they are.
std::string CzechReason(const std::string& reason) {
  static constexpr std::pair<std::string_view, std::string_view> Words[] = {
      {"File not found", "soubor nenalezen"},
      {"Invalid filename", "neplatný název souboru"},
      {"Too many open files", "příliš mnoho otevřených souborů"},
      {"File access denied", "přístup odepřen"},
      {"Disk full", "disk je plný"},
      {"Not enough memory", "nedostatek paměti"},
      {"a file, not a folder", "je to soubor, ne složka"},
      {"a link of another user", "je to odkaz jiného uživatele"},
      {"a folder of another user", "je to složka jiného uživatele"},
      {"others may write into it", "mohou do ní zapisovat i jiní uživatelé"},
      {"no folder named for it", "systém pro ně neurčuje žádnou složku"},
      {"no folder named for it: XDG_DATA_HOME and HOME name none",
       "systém pro ně neurčuje žádnou složku: XDG_DATA_HOME ani HOME žádnou neudávají"},
      {"no free name for it", "žádný volný název"},
      {"exists", "soubor již existuje"},
  };
  for (const auto& [english, czech] : Words)
    if (reason == english) return std::string(czech);
  constexpr std::string_view IoError = "I/O error ", Signal = "stopped by signal ";
  if (reason.starts_with(IoError)) return "chyba vstupu a výstupu " + reason.substr(IoError.size());
  if (reason.starts_with(Signal)) return "zastaveno signálem " + reason.substr(Signal.size());
  // "PATH: reason"
  if (const auto colon = reason.rfind(": "); colon != std::string::npos)
    return reason.substr(0, colon + 2) + CzechReason(reason.substr(colon + 2));
  return reason;
}

}  // namespace

std::string NotKeptText(const std::string& folder, const std::string& reason) {
  return "Stažení se nepodařilo uschovat v archivu" +
         (folder.empty() ? "" : " " + FlightLog::ShownText(folder)) + ":\r\n" + CzechReason(reason) +
         "\r\nUložte je tlačítkem Uložit.";
}

}  // namespace Archive
