/*
 * Carries the window's services onto standard error: each message box becomes one line with its
 * kind first, and progress becomes a redrawn bar on a terminal or one line per quarter elsewhere.
 * Line and the progress calls share barShown_, so any text printed while a bar is up first ends
 * the bar's line. SetProgressMax has to come before the positions, since it resets the count, the
 * quarter last printed and the start time the rate is measured from. ProcessMessages turns a
 * caught stop signal into the window's close command, once.
 */
#include "console/ConsoleWindow.h"

#include <cstdarg>

#include "app/Commands.h"
#include "platform/Process.h"

namespace Console {

void Put(std::FILE* stream, std::string_view utf8) {
  // When the platform's console write declines, as for a file or a pipe, the UTF-8 bytes go out
  // unchanged.
  if (!Platform::WriteToConsole(stream, utf8)) std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

void Print(std::FILE* stream, const char* format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  // vsnprintf returns the full length wanted even when it cuts, so n alone tells whether the
  // 512-byte buffer held everything.
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    Put(stream, std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  // One extra byte for the terminator vsnprintf writes, popped afterwards: for n = 600 the string
  // gets 601 bytes and ends with 600.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  // The argument list is started again because one already walked by vsnprintf cannot be walked a
  // second time.
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.pop_back();
  Put(stream, text);
}

void ConsoleWindow::Line(const char* kind, const std::string& text) {
  // A bar is left mid-line after its carriage return and would be overwritten, so its line is
  // ended first.
  if (barShown_) Put(err_, "\n");
  barShown_ = false;
  // The box's lines joined into one.
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each CR LF pair becomes one space; a lone CR or LF is kept as it is.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      line += ' ';
      ++i;
    } else {
      line += text[i];
    }
  }
  Print(err_, "%s %s\n", kind, line.c_str());
}

void ConsoleWindow::ShowMessage(Ui::BoxKind kind, const std::string& text, Ui::BoxButton) {
  // Every kind but Error is shown as a warning, and the button is dropped because the console asks
  // nothing.
  Line(kind == Ui::BoxKind::Error ? "Error:" : "Warning:", text);
}

void ConsoleWindow::ShowFailure(const std::string& text) { Line("Error:", text); }

void ConsoleWindow::SetProgressMax(int maximum) {
  maximum_ = maximum;
  received_ = 0;
  lastQuarter_ = -1;
  start_ = std::chrono::steady_clock::now();
}

void ConsoleWindow::SetProgressPosition(int position) {
  // The download ends by putting the bar back to 0: what came stays counted.
  if (position == 0 && received_ > 0) {
    if (barShown_) Put(err_, "\n");
    barShown_ = false;
    return;
  }
  received_ = position;
  // Nobody reads it any more (a closed pipe): the download goes on unseen.
  if (maximum_ <= 0 || quiet_ || std::ferror(err_)) return;
  const double part = static_cast<double>(position) / maximum_;
  if (!terminal_) {
    // Quarters run 0 to 4: 3000 of 10000 bytes gives part 0.3 and quarter 1, printed once as 25 %.
    const int quarter = static_cast<int>(part * 4);
    if (quarter == lastQuarter_) return;
    lastQuarter_ = quarter;
    Print(err_, "%3d %%  %d of %d bytes\n", quarter * 25, position, maximum_);
    return;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? position / seconds : 0;
  // Seconds left, rounded: 4000 of 10000 bytes after 2 s is 2000 B/s, so 3 s left.
  const int left = rate > 0 ? static_cast<int>((maximum_ - position) / rate + 0.5) : 0;
  constexpr int Width = 30;
  const int filled = static_cast<int>(part * Width);
  Print(err_, "\r[%s%s] %3d %%  %d/%d B  %.1f kB/s  %d:%02d left ", std::string(filled, '#').c_str(),
        std::string(Width - filled, '.').c_str(), static_cast<int>(part * 100), position, maximum_,
        rate / 1000, left / 60, left % 60);
  std::fflush(err_);
  barShown_ = true;
}

void ConsoleWindow::ProcessMessages() {
  // Only the first stop seen calls the close command; later calls return at once.
  if (Platform::StopSignal() == 0 || stopped_) return;
  stopped_ = true;
  // As the window's close does: the download stops, the device is closed.
  MainUnit::FormCloseCommand();
}

}  // namespace Console
