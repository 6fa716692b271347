#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/WindowServices.h"

// What the desktop opens besides the window: the archive's page in the
// browser, and a kept or saved dump in the window.
namespace MainUnit {

// The window programs' command line: --help, --version, --archive, or one
// dump to open. The program's status where it ends here (the archive's page
// shown or not, help, a wrong argument); else nothing, and `dump` is the file
// to open in the window, empty for none. `showFailure`: the front end's box
// for what the user must be told without a window.
std::optional<int> WindowCommandLine(int argc, char** argv, const char* program, std::string& dump,
                                     void (*showFailure)(const std::string& text));

// Where the archive's page is written: the program's cache folder.
std::string ArchivePagePath();
// The page of every kept download, as climbotrix-report --archive
// --format=html writes it, written whole to `page` (its folder made where it
// is missing); a failure is raised.
void WriteArchivePage(const std::string& page);
// The page written and opened in the user's browser: empty, or what to tell
// the user, naming the page.
std::string ShowArchivePage();

// The window's title: the program's name, and the dump shown where one was opened.
std::string WindowTitle(const std::string& dumpName);

// The file taken into MemoryImage as a download would have left it, and
// named in the window's title. A file that is no recorder's memory (of
// another size, unreadable, a folder) raises a failure that says why, and
// the image stays as it was.
void OpenDumpCommand(Ui::WindowServices& form, const std::string& path);
// A file given on the command line or dropped on the window: opened as a
// button's command runs, one at a time and not during a download.
void OpenDumpClick(Ui::WindowServices& form, const std::vector<std::string>& paths);

}  // namespace MainUnit
