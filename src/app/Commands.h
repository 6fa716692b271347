#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "app/WindowServices.h"
#include "flightlog/Calibration.h"
#include "platform/Paths.h"

namespace MainUnit {

// Fixed settings of SaveDialog1.
namespace SaveDialogSettings {
inline constexpr const char* Title = "Uložit soubor";
inline constexpr const char* Filter =
    "Textové soubory|*.txt|Binární soubory|*.bin|Přehled letů (*.html)|*.html";
inline constexpr const char* DefaultExt = "txt";
}  // namespace SaveDialogSettings

// "yyyy-mm-dd.txt" for the local date at the moment given.
std::string ProposedFileName(std::time_t now);
using Platform::PathStyle;

// Replaces everything from the last "." of the last path component, or
// appends when it has none.
std::string ReplaceExtension(const std::string& path, const std::string& extension,
                             PathStyle style = Platform::NativePathStyle);

// The last path component.
std::string LastComponent(const std::string& path, PathStyle style = Platform::NativePathStyle);

// A calibration chart from its file: a file that cannot be read raises
// FileFailure, a chart that is wrong CalibrationError. today: the day the
// page will give its age on, so that no chart dated after it is taken.
FlightLog::Calibration LoadCalibration(const std::string& path, std::chrono::year_month_day today);

// Writes MemoryImage as the report, the dump or the page of the flights
// (headed by the file's own name); a file failure is raised. A file already
// at the name written is replaced only on the user's yes about that name,
// and nothing is written once the window is closing.
void SaveCommand(Ui::WindowServices& form, std::time_t now = std::time(nullptr));

// What a button runs goes through here: nothing starts while a download or
// another command runs (a click that arrives while a box or dialog is up),
// and a failure that ends a command is shown in the failure box.
void RunCommand(Ui::WindowServices& form, const std::function<void()>& command);

// Whether the recorder is the demo's simulated one: its downloads are kept
// marked so. Set by the program entry.
extern bool SimulatedRecorder;

// Keeps the download that just ended in the archive's folder; empty when it
// was kept (or nothing came), else what to tell the user: the folder and
// the reason.
std::string KeepDownload(const std::string& folder, std::uint32_t received, std::uint32_t size,
                         std::time_t now = std::time(nullptr));

// What "Číst", "Uložit" and "Prohledat" run, the same in every front end.
// "Číst" keeps every download as soon as it ends, and says after it when
// one could not be kept.
void ReadClick(Ui::WindowServices& form);
void SaveClick(Ui::WindowServices& form);
void SearchClick(Ui::WindowServices& form);

// The window is closing: a running download stops before its next driver
// call, and an open device is closed once.
void FormCloseCommand();

// The session ends (logoff, shutdown): the program may be ended as soon as
// the window answers, so what a running download read is kept first; then
// as the window's close.
void SessionEndCommand();

}  // namespace MainUnit
