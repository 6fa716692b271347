#include "app/Commands.h"

#include <exception>

#include "device/D2XXUnit.h"
#include "flightlog/FlightReport.h"
#include "platform/Paths.h"
#include "platform/Time.h"
#include "recorder/RecorderUnit.h"

namespace MainUnit {

std::string ProposedFileName(std::time_t now) {
  const std::tm local = Platform::LocalTime(now);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.txt", &local);
  return name;
}

std::string ReplaceExtension(const std::string& path, const std::string& extension, PathStyle style) {
  // A drive prefix ("C:lety") is no place for an extension either.
  const char* const separators = style == PathStyle::Windows ? "\\/:" : "/";
  const auto separator = path.find_last_of(separators);
  const auto componentStart = separator == std::string::npos ? 0 : separator + 1;
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < componentStart) return path + extension;
  return path.substr(0, dot) + extension;
}

void SaveCommand(Ui::WindowServices& form, std::time_t now) {
  const auto& image = RecorderUnit::MemoryImage;
  if (image.empty()) return;
  Ui::SaveDialog& dialog = form.SaveDialog1();
  dialog.SetFileName(ProposedFileName(now));
  if (!dialog.Execute()) return;

  const int type = dialog.FilterIndex();
  if (type != 1 && type != 2) return;
  const std::string chosen = dialog.FileName();
  const std::string target = ReplaceExtension(chosen, type == 1 ? ".txt" : ".bin");
  dialog.SetFileName(target);
  // The dialog asked about the name it was given, not about this one.
  if (target != chosen && Platform::Exists(target) &&
      !form.AskYesNo("Soubor " + target + " již existuje.\r\nChcete jej přepsat?"))
    return;
  if (type == 1)
    FlightLog::WriteFlightReport(image, target);
  else
    FlightLog::WriteMemoryDump(image, target);
}

void RunCommand(Ui::WindowServices& form, const std::function<void()>& command) {
  if (RecorderUnit::DownloadRunning()) return;
  try {
    command();
  } catch (const std::exception& failure) {
    form.ShowFailure(failure.what());
  }
}

void ReadClick(Ui::WindowServices& form) {
  RunCommand(form, [&form] { RecorderUnit::ReadCommand(form); });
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

}  // namespace MainUnit
