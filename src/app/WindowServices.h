#pragma once

#include <string>

#include "recorder/RecorderWindow.h"

namespace Ui {

// The window's save-file dialog as the save command sees it.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  virtual void SetFileName(const std::string& name) = 0;
  virtual std::string FileName() const = 0;
  // 1-based index of the file type selected when the dialog was confirmed.
  virtual int FilterIndex() const = 0;
  // Shows the dialog; false when the user cancels.
  virtual bool Execute() = 0;
};

// Everything the window's commands ask of the window, so that they run
// without a display in the tests.
class WindowServices : public RecorderWindow {
 public:
  virtual SaveDialog& SaveDialog1() = 0;
  // A question with the answers Yes and No; true for the user's Yes alone.
  virtual bool AskYesNo(const std::string& text) = 0;
  // The window has been asked to close: a command still running writes
  // nothing more.
  virtual bool Closing() const { return false; }
  // The platform's box for a failure that ended a command.
  virtual void ShowFailure(const std::string& text) = 0;
  // The image now shown came from this dump (its file name), or from the
  // recorder (empty): said in the window's title.
  virtual void ShowDumpName(const std::string& /*name*/) {}
};

}  // namespace Ui
