#include "app/Commands.h"

#include <exception>
#include <iterator>
#include <span>

#include "archive/Archive.h"
#include "device/D2XXUnit.h"
#include "flightlog/Calibration.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Time.h"
#include "recorder/RecorderUnit.h"

namespace MainUnit {

std::string ProposedFileName(std::time_t now) {
  return FlightLog::IsoDate(Platform::LocalDate(now)) + ".txt";
}

namespace {

std::size_t ComponentStart(const std::string& path, PathStyle style) {
  // A drive prefix ("C:lety") is no place for an extension either.
  const auto separator = path.find_last_of(style == PathStyle::Windows ? "\\/:" : "/");
  return separator == std::string::npos ? 0 : separator + 1;
}

// What each file type writes, and its extension.
using Image = std::span<const std::uint8_t>;
using Options = Platform::FileOptions;
struct SaveType {
  const char* extension;
  void (*write)(Image image, const std::string& path, const Options& options);
};
const SaveType SaveTypes[] = {
    {".txt", [](Image image, const std::string& path,
                const Options& options) { FlightLog::WriteFlightReport(image, path, options); }},
    {".bin", [](Image image, const std::string& path,
                const Options& options) { FlightLog::WriteMemoryDump(image, path, options); }},
    {".html",
     [](Image image, const std::string& path, const Options& options) {
       Platform::WriteFile(path, options, [&](FlightLog::ByteSink& sink) {
         FlightLog::WriteFlightHtml(image, LastComponent(path), sink);
       });
     }},
};

}  // namespace

std::string ReplaceExtension(const std::string& path, const std::string& extension, PathStyle style) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < ComponentStart(path, style)) return path + extension;
  return path.substr(0, dot) + extension;
}

std::string LastComponent(const std::string& path, PathStyle style) {
  return path.substr(ComponentStart(path, style));
}

FlightLog::Calibration LoadCalibration(const std::string& path, std::chrono::year_month_day today) {
  // A chart is a few lines; anything longer is no chart.
  const Platform::FileBytes bytes = Platform::ReadRegularFile(path, std::size_t{1} << 20);
  return FlightLog::Calibration::Parse({reinterpret_cast<const char*>(bytes.data), bytes.size}, today);
}

void SaveCommand(Ui::WindowServices& form, std::time_t now) {
  const auto& image = RecorderUnit::MemoryImage;
  if (image.empty()) return;
  Ui::SaveDialog& dialog = form.SaveDialog1();
  dialog.SetFileName(ProposedFileName(now));
  const std::string archive = Archive::Folder();
  for (;;) {
    if (!dialog.Execute()) return;
    const int type = dialog.FilterIndex();
    if (type < 1 || type > static_cast<int>(std::size(SaveTypes))) return;
    const SaveType& save = SaveTypes[type - 1];
    const std::string typed = dialog.FileName();
    const std::string target = ReplaceExtension(typed, save.extension);
    dialog.SetFileName(target);
    // A kept download may be the only copy of its flights: no yes writes over it.
    if (Archive::Holds(archive, target)) throw Platform::FileFailure(Archive::InArchiveText(target, archive));
    // The dialogs ask nothing themselves: they would ask about the name typed,
    // and the one question is about the file that will be written, named so
    // that no character in it can make it read as another. "Ne" is another
    // name to choose, as the systems' own prompts have it.
    if (Platform::Exists(target) &&
        !form.AskYesNo("Soubor " + Text::ShownText(target) + " již existuje.\r\nChcete jej přepsat?")) {
      if (form.Closing()) return;
      dialog.SetFileName(typed);
      continue;
    }
    if (form.Closing()) return;
    try {
      save.write(image, target, {.notInto = archive});
    } catch (const Platform::InFolder&) {
      throw Platform::FileFailure(Archive::InArchiveText(target, archive));
    }
    return;
  }
}

namespace {
// A command under way: a second button's click, handled while a box of the
// first waits, runs nothing.
bool CommandRunning = false;
}  // namespace

void RunCommand(Ui::WindowServices& form, const std::function<void()>& command) {
  if (RecorderUnit::DownloadRunning() || CommandRunning) return;
  struct Running {
    Running() { CommandRunning = true; }
    ~Running() { CommandRunning = false; }
  } scope;
  try {
    command();
  } catch (const std::exception& failure) {
    form.ShowFailure(failure.what());
  }
}

bool SimulatedRecorder = false;

std::string KeepDownload(const std::string& folder, std::uint32_t received, std::uint32_t size,
                         std::time_t now) {
  try {
    Archive::Keep(
        folder, RecorderUnit::MemoryImage,
        {.time = now, .received = received, .whole = received >= size, .simulated = SimulatedRecorder});
    return {};
  } catch (const std::exception& failure) {
    return Archive::NotKeptText(folder, failure.what());
  }
}

void ReadClick(Ui::WindowServices& form) {
  std::string notKept;
  RunCommand(form, [&form, &notKept] {
    RecorderUnit::ReadCommand(form, [&form, &notKept](std::uint32_t received, std::uint32_t size) {
      form.ShowDumpName({});
      notKept = KeepDownload(Archive::Folder(), received, size);
    });
  });
  if (!notKept.empty()) form.ShowMessage(Ui::BoxKind::Warning, notKept, Ui::BoxButton::Ok);
}

void SaveClick(Ui::WindowServices& form) {
  RunCommand(form, [&form] { SaveCommand(form); });
}

void SearchClick(Ui::WindowServices& form) {
  RunCommand(form, [&form] { RecorderUnit::SearchCommand(form); });
}

void FormCloseCommand() {
  if (RecorderUnit::DownloadRunning()) RecorderUnit::RequestStop();
  if (D2XXUnit::LinkHandle != nullptr) D2XXUnit::LinkClose();
}

void SessionEndCommand() {
  if (RecorderUnit::DownloadRunning()) RecorderUnit::StopNow();
  FormCloseCommand();
}

}  // namespace MainUnit
