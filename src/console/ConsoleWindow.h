#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/WindowServices.h"

namespace Console {

// Text to a stream: UTF-8 bytes into a file or a pipe; on a Windows console
// UTF-16 through WriteConsoleW, which shows every Czech letter whatever the
// console's code page.
void Put(std::FILE* stream, std::string_view utf8);
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Print(std::FILE* stream, const char* format, ...);

// The window's services on a terminal: each box one line on standard error
// with its kind first, progress as a bar on a terminal and as a few plain
// lines elsewhere. A Ctrl+C takes the window's close path.
class ConsoleWindow final : public Ui::WindowServices {
 public:
  // quiet: no progress, only the boxes.
  ConsoleWindow(std::FILE* err, bool terminal, bool quiet = false)
      : err_(err), terminal_(terminal), quiet_(quiet) {}

  void ShowMessage(Ui::BoxKind kind, const std::string& text, Ui::BoxButton button) override;
  void SetProgressMax(int maximum) override;
  void SetProgressPosition(int position) override;
  void ProcessMessages() override;
  Ui::SaveDialog& SaveDialog1() override { return noDialog_; }
  bool AskYesNo(const std::string&) override { return false; }
  void ShowFailure(const std::string& text) override;

  // What the last download brought: the bytes that came of those expected.
  int Received() const { return received_; }
  int Expected() const { return maximum_; }
  bool Stopped() const { return stopped_; }

 private:
  class NoDialog final : public Ui::SaveDialog {
   public:
    void SetFileName(const std::string&) override {}
    std::string FileName() const override { return {}; }
    int FilterIndex() const override { return 1; }
    bool Execute() override { return false; }
  };

  void Line(const char* kind, const std::string& text);

  std::FILE* err_;
  bool terminal_;
  bool quiet_;
  NoDialog noDialog_;
  int maximum_ = 0;
  int received_ = 0;
  int lastQuarter_ = -1;
  bool barShown_ = false;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace Console
