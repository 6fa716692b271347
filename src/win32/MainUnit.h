#pragma once

// windows.h first: the other headers of the system need it.
#include <windows.h>
//
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

#include "app/Window.h"
#include "app/WindowServices.h"

namespace MainUnit {

// Control identifiers; the focus follows their creation order 1, 2, 3, 4.
enum ControlId : int {
  IdBitBtn1 = 101,
  IdBitBtn2 = 102,
  IdBitBtn3 = 103,
  IdBitBtn4 = 104,
  IdProgressBar1 = 110,
  // In the message boxes.
  IdBoxText = 1001,
  IdBoxIcon = 1002,
};

// SaveDialog1: the system's save dialog with the fixed settings; it keeps
// the file type last confirmed for the window's lifetime.
class TSaveDialog final : public Ui::SaveDialog {
 public:
  explicit TSaveDialog(HWND& owner) : owner_(owner) {}
  void SetFileName(const std::string& name) override { fileName_ = name; }
  std::string FileName() const override { return fileName_; }
  int FilterIndex() const override { return filterIndex_; }
  bool Execute() override;

 private:
  HWND& owner_;
  std::string fileName_;
  int filterIndex_ = 1;
};

class TMainForm final : public Ui::WindowServices {
 public:
  TMainForm();
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  HWND Handle = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND BitBtn1 = nullptr;
  HWND BitBtn2 = nullptr;
  HWND BitBtn3 = nullptr;
  HWND BitBtn4 = nullptr;

  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn4Click();
  void FormClose();

  // Ui::WindowServices
  void ShowMessage(Ui::BoxKind kind, const std::string& text, Ui::BoxButton button) override;
  void SetProgressMax(int maximum) override;
  void SetProgressPosition(int position) override;
  void ProcessMessages() override;
  Ui::SaveDialog& SaveDialog1() override { return saveDialog_; }
  bool AskYesNo(const std::string& text) override;
  bool Closing() const override { return closing_; }
  void ShowFailure(const std::string& text) override;
  void ShowDumpName(const std::string& name) override;

  // Keyboard handling of the window (Tab, Enter, Space on the buttons);
  // true when the message was taken.
  bool PreTranslate(MSG& msg);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle_(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  // The layout, font and pictures for that DPI.
  void LayOut(int dpi);
  // Files dropped from Explorer (WM_DROPFILES): opened as dumps.
  void DropFiles(HDROP drop);

  // A button's command; a close that comes while it runs ends the program after it.
  void Run(void (*click)(Ui::WindowServices& form));

  TSaveDialog saveDialog_;
  bool closing_ = false;
  int running_ = 0;
  bool quitAfter_ = false;
  bool sessionEnded_ = false;  // no box can be seen any more: nothing waits for one
  HFONT font_ = nullptr;
  HIMAGELIST pictures_[4] = {};
};

// The DPI of the monitor that a window is on, the system's for none: the one
// place that asks the system, for the window's layout and its boxes. The
// tests put a monitor of another DPI in its place.
extern int (*DpiOf)(HWND window);

// The program file's name without its extension: the failure box's title.
std::wstring ProgramTitle();

// Runs the thread's message loop until the window is gone.
int RunMessageLoop(TMainForm& form);

}  // namespace MainUnit
