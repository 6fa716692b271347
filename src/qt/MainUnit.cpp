#include "qt/MainUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QThread>
#include <QTranslator>
#include <QUrl>

#include "app/Commands.h"
#include "app/Desktop.h"
#include "device/D2XXUnit.h"
#include "platform/Process.h"
#include "recorder/RecorderUnit.h"

namespace MainUnit {

namespace {

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).replace("\r\n", "\n");
}

// The platform's standard box: icon, title, text and one button.
void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const std::string& text,
             const char* button) {
  QMessageBox box(icon, title, FromUtf8(text), QMessageBox::NoButton, owner);
  box.addButton(button, QMessageBox::AcceptRole);
  box.exec();
}

// Qt's filter form of "Name|*.ext|Name|*.ext"; a name that shows its
// pattern already is taken as it is.
QStringList NameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString shown = " (" + parts[i + 1] + ")";
    filters << (parts[i].endsWith(shown) ? parts[i] : parts[i] + shown);
  }
  return filters;
}

// Button pictures, drawn here; QIcon greys them for the disabled state.
enum class Picture { Read, Save, Search };

QIcon DrawPicture(Picture picture) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (picture) {
    case Picture::Read: {  // an arrow down into a tray
      p.setPen(QPen(QColor(0, 90, 0), 1.5));
      p.drawLine(QPointF(2, 13.5), QPointF(14, 13.5));
      QPainterPath arrow;
      arrow.moveTo(5, 2);
      arrow.lineTo(11, 2);
      arrow.lineTo(11, 7);
      arrow.lineTo(14, 7);
      arrow.lineTo(8, 12);
      arrow.lineTo(2, 7);
      arrow.lineTo(5, 7);
      arrow.closeSubpath();
      p.setPen(QPen(QColor(0, 90, 0), 1));
      p.setBrush(QColor(40, 170, 40));
      p.drawPath(arrow);
      break;
    }
    case Picture::Save: {  // a diskette
      p.setPen(QPen(QColor(20, 20, 90), 1));
      p.setBrush(QColor(50, 70, 170));
      p.drawRect(QRectF(1.5, 1.5, 13, 13));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 1.5, 7, 5));
      p.setBrush(QColor(200, 200, 200));
      p.drawRect(QRectF(3.5, 9.5, 9, 5));
      break;
    }
    case Picture::Search: {  // a magnifying glass
      p.setPen(QPen(QColor(60, 60, 60), 2));
      p.setBrush(QColor(190, 220, 255));
      p.drawEllipse(QRectF(2, 2, 8.5, 8.5));
      p.setPen(QPen(QColor(120, 70, 20), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(10, 10), QPointF(14, 14));
      break;
    }
  }
  return QIcon(pixmap);
}

QPushButton* MakeButton(QWidget* owner, int left, const char* caption, const QIcon& icon) {
  auto* button = new TBitBtn(icon, QString::fromUtf8(caption), owner);
  button->setGeometry(left, 24, 97, 25);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

constexpr int OuterWidth = 432;
constexpr int OuterHeight = 136;
// Client size that a classic frame of 4 px and a 26 px caption leaves.
constexpr int ClientWidth = 424;
constexpr int ClientHeight = 102;

}  // namespace

QString ProgramTitle() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

bool LoadCzechTranslation(QCoreApplication& application) {
  auto* translator = new QTranslator(&application);
  if (!translator->load("qtbase_cs", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

void TBitBtn::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

SaveFileDialog::SaveFileDialog(QWidget* owner) : QFileDialog(owner) {
  // As the type changes: the name field's completion adds the suffix too,
  // and with the old one would turn "lety" into an existing lety.txt.
  connect(this, &QFileDialog::filterSelected, this, [this](const QString& filter) { FollowType(filter); });
}

void SaveFileDialog::FollowType(const QString& nameFilter) {
  // "Binární soubory (*.bin)": the text after the last "*.".
  const qsizetype star = nameFilter.lastIndexOf("*.");
  if (star < 0) return;
  QString suffix = nameFilter.mid(star + 2);
  suffix.chop(suffix.endsWith(')') ? 1 : 0);
  setDefaultSuffix(suffix);
}

void SaveFileDialog::accept() {
  // Before the name is completed.
  FollowType(selectedNameFilter());
  const QStringList files = selectedFiles();
  if (!files.isEmpty()) {
    const QFileInfo chosen(files.front());
    if (!chosen.absoluteDir().exists()) {
      // Qt's own words for it, in the translation loaded.
      QMessageBox::warning(this, windowTitle(),
                           QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                           "correct directory name was given.")
                               .arg(chosen.absolutePath()));
      return;
    }
  }
  QFileDialog::accept();
}

TSaveDialog::TSaveDialog(QWidget* owner) : dialog_(new SaveFileDialog(owner)) {
  dialog_->setWindowTitle(QString::fromUtf8(SaveDialogSettings::Title));
  dialog_->setAcceptMode(QFileDialog::AcceptSave);
  dialog_->setFileMode(QFileDialog::AnyFile);
  dialog_->setNameFilters(NameFilters(QString::fromUtf8(SaveDialogSettings::Filter)));
  dialog_->setDefaultSuffix(SaveDialogSettings::DefaultExt);
  // Qt's own overwrite question would ask about the name typed; the save
  // asks about the name with the chosen type's extension. The folder must
  // exist, which SaveFileDialog sees to.
  dialog_->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog_->setSizeGripEnabled(true);
  dialog_->setModal(true);
}

void TSaveDialog::SetFileName(const std::string& name) { fileName_ = name; }

std::string TSaveDialog::FileName() const { return fileName_; }

bool TSaveDialog::Execute() {
  const QStringList filters = dialog_->nameFilters();
  dialog_->selectNameFilter(filters.value(filterIndex_ - 1));
  dialog_->FollowType(filters.value(filterIndex_ - 1));

  dialog_->selectFile(QString::fromStdString(fileName_));
  if (dialog_->exec() != QDialog::Accepted || dialog_->selectedFiles().isEmpty()) return false;
  fileName_ = dialog_->selectedFiles().front().toStdString();
  const auto index = filters.indexOf(dialog_->selectedNameFilter());
  if (index >= 0) filterIndex_ = static_cast<int>(index) + 1;
  return true;
}

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), saveDialog_(this) {
  setWindowTitle("Climbotrix reader");
  setObjectName("MainForm");
  QFont font = QFontDatabase::families().contains("MS Sans Serif")
                   ? QFont("MS Sans Serif")
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(8);
  setFont(font);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(8, 64, 409, 19);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);

  BitBtn1 = MakeButton(this, 8, "Číst", DrawPicture(Picture::Read));
  BitBtn2 = MakeButton(this, 112, "Uložit", DrawPicture(Picture::Save));
  BitBtn4 = MakeButton(this, 216, "Prohledat", DrawPicture(Picture::Search));
  BitBtn3 = MakeButton(this, 320, "Konec", style()->standardIcon(QStyle::SP_DialogCloseButton));
  BitBtn1->setObjectName("BitBtn1");
  BitBtn2->setObjectName("BitBtn2");
  BitBtn3->setObjectName("BitBtn3");
  BitBtn4->setObjectName("BitBtn4");
  ProgressBar1->setObjectName("ProgressBar1");
  setTabOrder(BitBtn1, BitBtn2);
  setTabOrder(BitBtn2, BitBtn3);
  setTabOrder(BitBtn3, BitBtn4);

  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { close(); });

  setGeometry(192, 133, ClientWidth, ClientHeight);
  setAcceptDrops(true);
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Where the window manager draws a frame, the outer size is what counts.
  if (framed_) return;
  const QSize frame = frameGeometry().size() - size();
  if (frame.width() > 0 || frame.height() > 0) {
    framed_ = true;
    resize(OuterWidth - frame.width(), OuterHeight - frame.height());
    // The frame, not the client area, stands at the layout's place.
    move(192, 133);
  }
}

void TMainForm::BitBtn1Click() {
  ReadClick(*this);
  EndIfClosed();
}

void TMainForm::BitBtn2Click() {
  SaveClick(*this);
  EndIfClosed();
}

void TMainForm::BitBtn4Click() {
  SearchClick(*this);
  EndIfClosed();
}

void TMainForm::EndIfClosed() {
  // Qt's own end on the last window's close gives way to a box still up
  // then (a keep that failed), and comes no more once it is answered. Only
  // a running loop is ended: an exit with none would end the next at once.
  if (closed_ && !signalled_ && QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

void TMainForm::FormClose() { FormCloseCommand(); }

void TMainForm::closeEvent(QCloseEvent* event) {
  // Qt holds back a close request from outside while a box is open; a close
  // that comes all the same leaves a command still running nothing to write.
  closing_ = closed_ = true;
  FormClose();
  event->accept();
}

void TMainForm::WatchStopSignals(const std::function<void(int signal)>& afterwards) {
  // Looked at often enough to stop a download between two of its reads.
  stopWatch_.setInterval(50);
  connect(&stopWatch_, &QTimer::timeout, this, [this, afterwards] {
    const int signal = Platform::StopSignal();
    if (signal == 0) return;
    stopWatch_.stop();
    closing_ = signalled_ = true;
    // Taken: the download is kept as any is, and a second signal stops that.
    Platform::ClearStopSignal();
    SessionEndCommand();
    afterwards(signal);
  });
  stopWatch_.start();
}

void TMainForm::ShowMessage(Ui::BoxKind kind, const std::string& text, Ui::BoxButton button) {
  const bool error = kind == Ui::BoxKind::Error;
  ShowBox(this, error ? QMessageBox::Critical : QMessageBox::Warning, error ? "Error" : "Warning", text,
          button == Ui::BoxButton::Ok ? "OK" : "&Abort");
}

void TMainForm::SetProgressMax(int maximum) { ProgressBar1->setMaximum(maximum); }

void TMainForm::SetProgressPosition(int position) { ProgressBar1->setValue(position); }

void TMainForm::ProcessMessages() { QCoreApplication::processEvents(); }

bool TMainForm::AskYesNo(const std::string& text) {
  QMessageBox box(QMessageBox::Question, "Potvrzení", FromUtf8(text), QMessageBox::NoButton, this);
  QPushButton* yes = box.addButton("&Ano", QMessageBox::YesRole);
  // Enter keeps the file: overwriting it takes a choice of its own.
  box.setDefaultButton(box.addButton("&Ne", QMessageBox::NoRole));
  box.exec();
  return box.clickedButton() == yes;
}

void TMainForm::ShowFailure(const std::string& text) {
  ShowBox(this, QMessageBox::Critical, ProgramTitle(), text, "OK");
}

void TMainForm::ShowDumpName(const std::string& name) { setWindowTitle(FromUtf8(WindowTitle(name))); }

namespace {

// The local files among the dropped, in the bytes the system names them by.
std::vector<std::string> LocalFiles(const QMimeData* data) {
  std::vector<std::string> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  return files;
}

}  // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (!LocalFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const std::vector<std::string> files = LocalFiles(event->mimeData());
  if (files.empty()) return;
  event->acceptProposedAction();
  // The drag's source waits for the drop to end: a box comes after it.
  QTimer::singleShot(0, this, [this, files] { OpenDumpClick(*this, files); });
}

void ShowFailureAlone(const std::string& text) {
  if (QApplication::instance() != nullptr) {
    ShowBox(nullptr, QMessageBox::Critical, ProgramTitle(), text, "OK");
    return;
  }
  static int argc = 1;
  static char name[] = "climbotrix-reader";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  LoadCzechTranslation(application);
  ShowBox(nullptr, QMessageBox::Critical, ProgramTitle(), text, "OK");
}

int RunWindow(int argc, char** argv, D2XX::Driver& driver, const std::string& dump) {
  QApplication application(argc, argv);
  LoadCzechTranslation(application);
  const Platform::StopSignals stopSignals;
  TMainForm mainForm;
  // Every loop ends, a box's or the save dialog's among them.
  mainForm.WatchStopSignals([](int signal) { QCoreApplication::exit(128 + signal); });
  D2XXUnit::SetDriver(&driver);
  D2XXUnit::SetMessageBoxes(&mainForm);
  mainForm.show();
  if (!dump.empty())
    QTimer::singleShot(0, &mainForm, [&mainForm, &dump] { OpenDumpClick(mainForm, {dump}); });
  const int result = QApplication::exec();
  D2XXUnit::SetMessageBoxes(nullptr);
  return result;
}

}  // namespace MainUnit
