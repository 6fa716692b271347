/*
 * Reads the window programs' command line, writes the page of every kept download into the cache
 * folder and opens it in the browser, and loads a dump file into the recorder's memory image.
 * WindowCommandLine either ends the program with a status (version, help, the archive page, a
 * wrong argument) or hands back the dump to open. ShowArchivePage goes through ArchivePagePath and
 * WriteArchivePage and turns any failure they raise into a message. A given or dropped dump
 * reaches OpenDumpCommand only through RunCommand, so it keeps the buttons' one-command-at-a-time
 * rule.
 */
#include "app/Desktop.h"

#include <cstdio>
#include <ctime>

#include "app/Commands.h"
#include "archive/Archive.h"
#include "flightlog/FlightLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "recorder/RecorderUnit.h"
#include "text/ShownText.h"

namespace MainUnit {

namespace {

// The positional "%1$s" lets the program name, passed once, fill all three lines.
constexpr const char* Usage =
    "usage: %1$s [FILE]      the window; with FILE, that memory dump in it as if just read\n"
    "       %1$s --archive   the page of every download kept, in the browser\n"
    "       %1$s --help | --version\n";

constexpr const char* Help =
    "The window reads the memory of a Climbotrix flight recorder (\"Číst\") and saves it (\"Uložit\")\n"
    "as a text report, a raw dump or a page of the flights. A dump given as FILE, or dropped on the\n"
    "window, is shown as if just read, to be saved the same ways: a download kept in the archive, or a\n"
    "dump saved before. A file that is no recorder's memory (4096 * 2^k - 1 bytes) is refused.\n"
    "The desktop's entry opens the window; its action \"Archiv stažení\" (on Windows the Start menu's\n"
    "\"Climbotrix reader (Archiv stažení)\") runs --archive: the page that climbotrix-report --archive\n"
    "--format=html writes, with every download kept and every flight once, written to\n"
    "$XDG_CACHE_HOME/climbotrix-reader/archiv.html (~/.cache/climbotrix-reader/archiv.html) on Linux,\n"
    "%LOCALAPPDATA%\\Climbotrix reader\\Cache\\archiv.html on Windows, and opened in the browser.\n";

}  // namespace

std::optional<int> WindowCommandLine(int argc, char** argv, const char* program, std::string& dump,
                                     void (*showFailure)(const std::string& text)) {
  const std::vector<std::string> args = Platform::Utf8Arguments(argc, argv);
  // With no argument the window opens empty, and `dump` is left as the caller passed it.
  if (args.size() < 2) return std::nullopt;
  const std::string& arg = args[1];
  if (args.size() == 2 && arg == "--version") {
    std::printf("%s %s\n", program, CLIMBOTRIX_VERSION);
    return 0;
  }
  if (args.size() == 2 && arg == "--help") {
    std::printf(Usage, program);
    std::fputs(Help, stdout);
    return 0;
  }
  if (args.size() == 2 && arg == "--archive") {
    const std::string failure = ShowArchivePage();
    if (failure.empty()) return 0;
    std::fprintf(stderr, "%s: %s\n", program, Text::ShownText(failure).c_str());
    // The failure goes both to standard error, with hidden characters made visible, and to the
    // front end's box, because no window is open to show it.
    showFailure(failure);
    return 1;
  }
  // "--" ends the options: a dump whose name starts with "-" comes after it.
  const bool ended = args.size() == 3 && arg == "--";
  // Examples: "prog a.bin" gives dump "a.bin"; "prog -- -a.bin" gives "-a.bin"; "prog -x" or "prog
  // a b" prints the usage and returns 2. An empty argument is taken as a name, and the empty check
  // keeps arg[0] from being read.
  if ((args.size() == 2 && (arg.empty() || arg[0] != '-')) || ended) {
    dump = args.back();
    return std::nullopt;
  }
  std::fprintf(stderr, Usage, program);
  return 2;
}

std::string ArchivePagePath() {
  const std::string folder = Platform::ProgramCacheFolder();
  // With no cache folder the path is empty. WriteArchivePage then refuses it, and ShowArchivePage
  // names no file in its message.
  if (folder.empty()) return {};
  return folder + (Platform::NativePathStyle == Platform::PathStyle::Windows ? "\\" : "/") + "archiv.html";
}

void WriteArchivePage(const std::string& page) {
  const std::string cache = Platform::ProgramCacheFolder();
  if (page.empty() || cache.empty()) throw Platform::FileFailure("no folder named for it");
  // The archive is listed before the cache folder is made, so an unreadable archive raises before
  // anything is created.
  const std::vector<Archive::Kept> kept = Archive::List(Archive::Folder());
  Platform::MakePrivateFolder(cache);
  // Made again from the archive at will: no waiting for the disk.
  Platform::WriteFile(page, {.durable = false}, [&](Platform::ByteSink& sink) {
    // No chart is passed, so altitudes stay uncalibrated; today's local date is the day the page
    // gives ages on.
    Archive::WriteFlights(kept, Archive::Format::Html, sink, nullptr,
                          Platform::LocalDate(std::time(nullptr)));
  });
}

std::string ShowArchivePage() {
  const std::string page = ArchivePagePath();
  try {
    WriteArchivePage(page);
  } catch (const std::exception& failure) {
    return "Přehled archivu stažení se nepodařilo zapsat" +
           (page.empty() ? std::string() : " do " + Text::ShownText(page)) + ":\r\n" + failure.what();
  }
  // The browser is asked only after the page was written whole; the message still names the file
  // so the user can open it by hand.
  if (const std::string failure = Platform::OpenInUsersProgram(page); !failure.empty())
    return "Prohlížeč se nepodařilo spustit: " + failure + "\r\nPřehled archivu stažení je v souboru " +
           Text::ShownText(page) + ".";
  return {};
}

std::string WindowTitle(const std::string& dumpName) {
  return dumpName.empty() ? "Climbotrix reader" : "Climbotrix reader – " + Text::ShownText(dumpName);
}

void OpenDumpCommand(Ui::WindowServices& form, const std::string& path) {
  const std::string refused = "Soubor " + Text::ShownText(path) + " nelze otevřít jako výpis paměti:\r\n";
  const std::string kept = "\r\nV paměti zůstává, co v ní bylo.";
  Platform::FileBytes bytes;
  try {
    bytes = Platform::ReadRegularFile(path, FlightLog::LargestImageSize);
  } catch (const Platform::TooLong&) {
    throw Platform::FileFailure(refused + "je delší než paměť kteréhokoli přístroje." + kept);
  } catch (const Platform::FileFailure& failure) {
    throw Platform::FileFailure(refused + failure.what() + kept);
  }
  if (!FlightLog::IsImageSize(bytes.size))
    throw Platform::FileFailure(refused + std::to_string(bytes.size) +
                                " bajtů není velikost paměti žádného přístroje (4096 · 2^k − 1 bajtů)." +
                                kept);
  // The bytes are copied before Intact is checked; MemoryImage is replaced only after every check
  // passes, so any refusal leaves the previous image.
  std::vector<std::uint8_t> image(bytes.data, bytes.data + bytes.size);
  if (!bytes.Intact()) throw Platform::FileFailure(refused + "byl zkrácen, když se četl." + kept);
  RecorderUnit::MemoryImage = std::move(image);
  form.ShowDumpName(LastComponent(path));
}

void OpenDumpClick(Ui::WindowServices& form, const std::vector<std::string>& paths) {
  RunCommand(form, [&] {
    // Zero paths are refused the same way as two or more.
    if (paths.size() != 1) throw Platform::FileFailure("Do okna lze otevřít jen jeden soubor najednou.");
    OpenDumpCommand(form, paths.front());
  });
}

}  // namespace MainUnit
