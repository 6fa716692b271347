#pragma once

#include <QCoreApplication>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "app/Window.h"
#include "app/WindowServices.h"

namespace MainUnit {

// Qt's own save dialog, which also refuses a name in a folder that does not
// exist and gives a name typed without extension the chosen type's one.
class SaveFileDialog final : public QFileDialog {
 public:
  explicit SaveFileDialog(QWidget* owner);
  void accept() override;
  // The suffix that a name without one gets for the type chosen.
  void FollowType(const QString& nameFilter);
};

// SaveDialog1: a Qt file dialog built once with the fixed settings; it keeps
// the file type last confirmed for the window's lifetime.
class TSaveDialog final : public Ui::SaveDialog {
 public:
  explicit TSaveDialog(QWidget* owner);
  void SetFileName(const std::string& name) override;
  std::string FileName() const override;
  int FilterIndex() const override { return filterIndex_; }
  bool Execute() override;
  QFileDialog* Dialog() const { return dialog_; }

 private:
  SaveFileDialog* dialog_;
  std::string fileName_;
  int filterIndex_ = 1;
};

// A button that Enter and keypad Enter click when it has the focus, as Space
// does: a window is no dialog, so Qt gives them no meaning there.
class TBitBtn final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class TMainForm final : public QWidget, public Ui::WindowServices {
 public:
  explicit TMainForm(QWidget* parent = nullptr);

  QProgressBar* ProgressBar1;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;
  QPushButton* BitBtn3;
  QPushButton* BitBtn4;

  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn4Click();
  void FormClose();
  // Termination, a hang-up (the session's end) and Ctrl+C, caught by
  // Platform::StopSignals: what a running download read is kept, nothing is
  // saved after it, and then `afterwards` ends the program.
  void WatchStopSignals(const std::function<void(int signal)>& afterwards);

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

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Files dropped from the file manager: opened as dumps once the drop is over.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TSaveDialog saveDialog_;
  bool framed_ = false;
  // After a command: a close that came while it ran ends the program now.
  void EndIfClosed();

  bool closing_ = false;
  bool closed_ = false;     // by the window's close
  bool signalled_ = false;  // by a stop signal, which ends it itself
  QTimer stopWatch_;
};

// The program file's name without its extension: the failure box's title.
QString ProgramTitle();

// Qt's own texts (dialogs, questions) in Czech, whatever the system's
// language, as the rest of the window speaks; false when not installed.
bool LoadCzechTranslation(QCoreApplication& application);

}  // namespace MainUnit
