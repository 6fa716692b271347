// The real Qt window, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "FlightImages.h"
#include "TestSupport.h"
#include "app/Commands.h"
#include "app/Desktop.h"
#include "flightlog/FlightOverview.h"
#include "flightlog/FlightReport.h"
#include "platform/Process.h"
#include "qt/MainUnit.h"
#include "sim/FlightMemory.h"
// The window system's way in: a close request as the window manager sends it.
#include <qpa/qwindowsysteminterface.h>

namespace fs = std::filesystem;

namespace {

// Answers the modal dialogs that the window opens, one step each.
class ModalAnswerer {
 public:
  // One queued answer for a file dialog: the name to type and the filter to pick. A type of n
  // selects combo index n − 1, so 2 picks the binary filter. A type of 0 leaves whatever filter
  // the dialog already offers, which is how a test keeps the type remembered from the last save.
  struct Save {
    QString path;
    int type;  // 1 text, 2 binary, 3 the page; 0 the type the dialog offers
  };
  // Polls every 5 ms. The timer is a member, so answering stops when the answerer is destroyed.
  // Tests therefore scope one answerer per block or loop pass to start with empty records.
  ModalAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  // Used front first, one entry per file dialog. When empty, the next dialog is rejected, which
  // tests count as a cancel.
  std::deque<Save> saves;
  // With Enter, the box's own default button decides the answer, so a test can check what a user's
  // key would do.
  bool enterOnBoxes = false;                         // answer a box with Enter, not a click
  // Compared with the button's full text, mnemonic ampersand included, for example "&Ne". If it
  // matches no button, the Yes-or-first choice stands.
  QString press;                                     // the button to click; empty: yes or the first
  // Recorded before the box is answered, in the order shown. Tests can count them even when one
  // box leads to another.
  std::vector<std::pair<QString, QString>> boxes;    // title, text
  // Recorded every time a file dialog opens, including openings that are then rejected. A second
  // entry therefore shows that the dialog came back.
  std::vector<std::pair<QString, QString>> offered;  // type selected, name proposed
  // Runs inside the poll while the box is still the active modal widget, so it sees the program's
  // state at the moment the box is up.
  std::function<void()> onBox;                       // a look while a box is up

 private:
  // Acts after returning: an answer may open another modal loop, and the
  // timer does not fire again while its own slot runs.
  void Poll() {
    // Only the topmost modal widget is handled. The "answered" property keeps the same widget from
    // being handled again on later ticks while its deferred answer is still pending.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->property("answered").toBool()) return;
    modal->setProperty("answered", true);
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.emplace_back(box->windowTitle(), box->text());
      if (onBox) onBox();
      if (enterOnBoxes) {
        // Where the box put its focus, as a user's key goes.
        QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
        // Deferred with the widget as context, so the keys arrive after the poll returns. Qt drops
        // the call if the widget is gone by then.
        QTimer::singleShot(0, focus, [focus] {
          QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
          QApplication::sendEvent(focus, &press);
          QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
          QApplication::sendEvent(focus, &release);
        });
        return;
      }
      // Yes when the box has it, otherwise the first button. A non-empty `press` then overrides
      // this with the last button whose text matches exactly.
      QAbstractButton* yes = box->button(QMessageBox::Yes);
      QAbstractButton* button = yes != nullptr ? yes : box->buttons().front();
      for (QAbstractButton* b : box->buttons())
        if (!press.isEmpty() && b->text() == press) button = b;
      // Deferred so that the click, and any modal loop it opens, runs outside this slot.
      QTimer::singleShot(0, button, [button] { button->click(); });
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      // The window keeps one dialog: answer it afresh each time it opens.
      QObject::connect(
          dialog, &QDialog::finished, dialog, [dialog] { dialog->setProperty("answered", false); },
          Qt::SingleShotConnection);
      // Taken before anything is changed, so it records what the program proposed: the selected
      // filter and the name field's text.
      offered.emplace_back(dialog->selectedNameFilter(),
                           dialog->findChild<QLineEdit*>("fileNameEdit")->text());
      // No save queued: the dialog is cancelled, and the program sees a user who pressed Cancel.
      if (saves.empty()) {
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        return;
      }
      const Save s = saves.front();
      saves.pop_front();
      // The type picked in its box, as a user picks it.
      auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
      // setCurrentIndex alone emits no activated signals, because Qt emits those only for user
      // choices. Both are emitted by hand so that listeners react as they would to a real pick.
      if (s.type > 0) {
        types->setCurrentIndex(s.type - 1);
        emit types->activated(s.type - 1);
        emit types->textActivated(types->currentText());
      }
      // What a user types into the name field.
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText(s.path);
      // Runs the dialog's own accept checks, as the Save button does; the missing-folder test
      // relies on this. A refusal there leaves the dialog open.
      QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
    }
  }

  // Owned by value, so destroying the answerer stops polling and no callback outlives `this`.
  QTimer timer_;
};

// The whole file as bytes. A missing file yields an empty vector, which the page checks rely on to
// mean "not written".
std::vector<std::uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Text turned into bytes so it can be compared with ReadFile results.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Gives each test a fresh, shown main form on top of LinkTest, which supplies the simulated
// `driver` used throughout.
class Window : public TestSupport::LinkTest {
 protected:
  // The Qt-drawn dialog is forced because the answerer finds its parts by object name
  // ("fileNameEdit", "fileTypeCombo"). This must happen before the dialog is first shown.
  void SetUp() override {
    LinkTest::SetUp();
    form = std::make_unique<MainUnit::TMainForm>();
    static_cast<MainUnit::TSaveDialog&>(form->SaveDialog1())
        .Dialog()
        ->setOption(QFileDialog::DontUseNativeDialog);
    D2XXUnit::SetMessageBoxes(form.get());
    form->show();
  }
  // The form goes first, so anything it does on destruction still runs against the link that
  // LinkTest set up.
  void TearDown() override {
    form.reset();
    LinkTest::TearDown();
  }
  // `act` once, as soon as the first bytes of a download came.
  void WhenUnderWay(QTimer& timer, std::function<void()> act) {
    // Interval 0 fires on each pass, reacting as soon as the first bytes are shown.
    timer.setInterval(0);
    // The timer is captured by reference, so the caller's QTimer must outlive the download; the
    // tests keep it on the stack around the click.
    QObject::connect(&timer, &QTimer::timeout, [this, &timer, act] {
      if (form->ProgressBar1->value() <= 0) return;
      // Stopped before `act` runs, so `act` runs only once even if it spins its own event loop.
      timer.stop();
      act();
    });
    timer.start();
  }
  std::unique_ptr<MainUnit::TMainForm> form;
};

}  // namespace

TEST_F(Window, ControlsStandWhereTheLayoutPutsThem) {
  EXPECT_EQ(form->windowTitle(), "Climbotrix reader");
  struct Control {
    QWidget* widget;
    QString caption;
    QRect geometry;
  };
  // Fixed pixel rectangles with x, y, width and height. The four buttons stand 104 pixels apart:
  // 8, 112, 216, 320.
  const Control controls[] = {
      {form->BitBtn1, "Číst", {8, 24, 97, 25}},        {form->BitBtn2, "Uložit", {112, 24, 97, 25}},
      {form->BitBtn4, "Prohledat", {216, 24, 97, 25}}, {form->BitBtn3, "Konec", {320, 24, 97, 25}},
      {form->ProgressBar1, "", {8, 64, 409, 19}},
  };
  for (const auto& c : controls) {
    if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
      EXPECT_EQ(button->text(), c.caption);
      EXPECT_FALSE(button->icon().isNull()) << c.caption.toStdString();
    }
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.widget->objectName().toStdString();
  }
  EXPECT_EQ(form->ProgressBar1->minimum(), 0);
  EXPECT_EQ(form->ProgressBar1->maximum(), 100);
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_EQ(form->ProgressBar1->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form->font().pointSize(), 8);

  // Tab order: Číst, Uložit, Konec, Prohledat.
  EXPECT_EQ(form->BitBtn1->nextInFocusChain(), form->BitBtn2);
  // "Konec" (BitBtn3) stands right of "Prohledat" (BitBtn4) yet comes before it in the chain.
  EXPECT_EQ(form->BitBtn2->nextInFocusChain(), form->BitBtn3);
  EXPECT_EQ(form->BitBtn3->nextInFocusChain(), form->BitBtn4);

  // No layout stretches the controls: after a resize the rightmost button keeps its place.
  form->resize(800, 400);
  EXPECT_EQ(form->BitBtn3->geometry(), QRect(320, 24, 97, 25));
}

// With no device, "Konec" closes the window without a single driver call, not even a close.
TEST_F(Window, ClosingWithNoDeviceNeverCallsTheDriver) {
  form->BitBtn3->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(driver.TotalCalls(), 0u);
}

// The search opens the device and sets LinkHandle. Closing must close that handle exactly once and
// clear it.
TEST_F(Window, ClosingAfterASearchClosesTheDeviceOnce) {
  driver.Attach(Sim::RecorderDevice(Sim::Recorder{}, 0x20));
  form->BitBtn4->click();
  ASSERT_NE(D2XXUnit::LinkHandle, nullptr);
  form->close();
  EXPECT_EQ(driver.Count(Sim::Call::Close), 1u);
  EXPECT_EQ(driver.OpenHandles(), 0u);
  EXPECT_EQ(D2XXUnit::LinkHandle, nullptr);
}

// No device is attached, so the search shows a single error box, which the answerer clicks away.
TEST_F(Window, NotFoundBoxCarriesItsTitleAndBothLines) {
  ModalAnswerer answerer;
  form->BitBtn4->click();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].first, "Error");
  EXPECT_EQ(answerer.boxes[0].second,
            "Chyba - Climbotrix reader nenalezen\nZkuste opojit a připojit zařízení");
}

// The recorder stops after 1000 of the bytes. The image is one byte short of the 4096-byte memory
// (4095), and bytes 1000 to 4094 stay 0xFF.
TEST_F(Window, AStreamThatStopsPartWayIsSaidAndWhatCameCanBeSaved) {
  const auto memory = TestSupport::CountingMemory(4096);
  auto recorder = TestSupport::RecorderWith(0, memory);
  recorder.stopAfter = 1000;
  driver.Attach(Sim::RecorderDevice(recorder, 0x20));
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-stopped-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ModalAnswerer answerer;
  // Binary type with no extension typed: the binary save adds ".bin", giving part.bin.
  answerer.saves.push_back({QString::fromStdString((dir / "part").string()), 2});
  form->BitBtn1->click();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].first, "Warning");
  EXPECT_EQ(answerer.boxes[0].second,
            "Climbotrix přestal vysílat: přišlo 1000 z 4095 bajtů. Zbytek paměti je 0xFF.");
  form->BitBtn2->click();
  // The expected image is the first 1000 recorder bytes followed by the 0xFF fill.
  std::vector<std::uint8_t> expected(4095, 0xFF);
  std::copy_n(memory.begin(), 1000, expected.begin());
  EXPECT_EQ(ReadFile(dir / "part.bin"), expected);
  fs::remove_all(dir);
}

// "Číst" keeps what came before a box is shown; where it cannot, a warning
// after the download names the folder and why, and the image stays to save.
TEST_F(Window, ReadKeepsTheDownloadAndSaysWhenItCannot) {
  const auto memory = TestSupport::CountingMemory(4096);
  auto recorder = TestSupport::RecorderWith(0, memory);
  recorder.stopAfter = 1000;
  driver.Attach(Sim::RecorderDevice(recorder, 0x20));
  const fs::path data = TestSupport::TestDataHome.path / "window";
  fs::remove_all(data);
  fs::create_directories(data);
  std::vector<std::uint8_t> expected(4095, 0xFF);
  std::copy_n(memory.begin(), 1000, expected.begin());
  std::vector<fs::path> seenKept;
  {
    ModalAnswerer answerer;
    answerer.onBox = [&] {
      std::error_code ec;
      // The error_code form yields an empty loop if the folder is missing, instead of throwing.
      for (const auto& entry : fs::directory_iterator(data / "climbotrix-reader", ec))
        if (entry.path().extension() == ".bin") seenKept.push_back(entry.path());
    };
    TestSupport::SetVariable("XDG_DATA_HOME", data.string());
    form->BitBtn1->click();
    // Exactly one box: the stop warning. A successful keep adds none.
    ASSERT_EQ(answerer.boxes.size(), 1u);  // the stop, and nothing of the archive
    ASSERT_EQ(seenKept.size(), 1u);
    EXPECT_EQ(ReadFile(seenKept[0]), expected);
  }
  {
    // XDG_DATA_HOME now names a plain file, so the archive folder cannot be made under it.
    ModalAnswerer answerer;
    std::ofstream(data / "file") << "a file";
    TestSupport::SetVariable("XDG_DATA_HOME", (data / "file").string());
    form->BitBtn1->click();
    // Restored before the asserts below, which could otherwise return early and leave later tests
    // writing into the broken location.
    TestSupport::SetVariable("XDG_DATA_HOME", TestSupport::TestDataHome.path.string());
    // Two boxes: the stop warning first, then the archive warning.
    ASSERT_EQ(answerer.boxes.size(), 2u);
    EXPECT_EQ(answerer.boxes[1].first, "Warning");
    EXPECT_TRUE(answerer.boxes[1].second.startsWith(QString::fromStdString(
        "Stažení se nepodařilo uschovat v archivu " + (data / "file").string() + "/climbotrix-reader:\n")))
        << answerer.boxes[1].second.toStdString();
    // Even so, the image remains in memory for the user to save.
    EXPECT_EQ(RecorderUnit::MemoryImage, expected);
  }
  fs::remove_all(data);
}

TEST_F(Window, CloseArrivingDuringADownloadEndsItAndClosesTheDeviceOnce) {
  // Exponent 3 and 32768 bytes give a 32767-byte image, the same size the read-and-save test sees
  // as the progress maximum.
  auto recorder = TestSupport::RecorderWith(3, TestSupport::CountingMemory(32768));
  recorder.burst = 1000;
  driver.Attach(Sim::RecorderDevice(recorder, 0x20));
  const fs::path data = TestSupport::TestDataHome.path / "close";
  fs::remove_all(data);
  TestSupport::SetVariable("XDG_DATA_HOME", data.string());
  QTimer underWay;
  // The close arrives from inside the download's own event loop once progress shows bytes.
  WhenUnderWay(underWay, [&] { form->close(); });
  form->BitBtn1->click();
  TestSupport::SetVariable("XDG_DATA_HOME", TestSupport::TestDataHome.path.string());
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(RecorderUnit::DownloadRunning());
  EXPECT_EQ(driver.Count(Sim::Call::Close), 1u);
  // Fewer than 5 reads shows the download stopped soon after the close rather than running on.
  EXPECT_LT(driver.Count(Sim::Call::Read), 5u);
  EXPECT_EQ(RecorderUnit::MemoryImage.back(), 0xFF);
  // What came before the close is kept.
  std::vector<fs::path> kept;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "climbotrix-reader", ec))
    if (entry.path().extension() == ".bin") kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  // The kept file holds exactly the partial image, fill included.
  EXPECT_EQ(ReadFile(kept[0]), RecorderUnit::MemoryImage);
  fs::remove_all(data);
}

// "Konec" during a download whose keep fails: the warning names the folder
// and why, and once it is answered the program ends, as after a keep.
TEST_F(Window, KonecDuringADownloadThatCannotBeKeptEndsTheProgramAfterTheWarning) {
  auto recorder = TestSupport::RecorderWith(3, TestSupport::CountingMemory(32768));
  recorder.burst = 1000;
  driver.Attach(Sim::RecorderDevice(recorder, 0x20));
  const fs::path data = TestSupport::TestDataHome.path / "konec";
  fs::remove_all(data);
  fs::create_directories(data);
  // A plain file takes the archive folder's name, so the keep fails.
  std::ofstream(data / "climbotrix-reader") << "a file where the archive's folder should be";
  TestSupport::SetVariable("XDG_DATA_HOME", data.string());
  ModalAnswerer answerer;
  QTimer underWay;
  // "Konec" pressed mid-download, as a user would.
  WhenUnderWay(underWay, [&] { form->BitBtn3->click(); });
  // Queued so the download starts inside the real application loop below. Ending the program quits
  // that loop.
  QTimer::singleShot(0, form->BitBtn1, [this] { form->BitBtn1->click(); });
  // A program left running is ended here, long after.
  QTimer never;
  never.setSingleShot(true);
  // Guard exit code 99 if the program never ends. A normal end returns 0.
  QObject::connect(&never, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  never.start(30000);
  const int status = QApplication::exec();
  never.stop();
  TestSupport::SetVariable("XDG_DATA_HOME", TestSupport::TestDataHome.path.string());
  // 0 means the program itself quit the loop, after the warning was answered.
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].first, "Warning");
  const std::string folder = (data / "climbotrix-reader").string();
  EXPECT_EQ(answerer.boxes[0].second.toStdString(),
            "Stažení se nepodařilo uschovat v archivu " + folder + ":\n" + folder +
                ": je to soubor, ne složka\nUložte je tlačítkem Uložit.");
  fs::remove_all(data);
}

TEST_F(Window, SaveDialogHasItsFixedSettings) {
  QFileDialog* dialog = static_cast<MainUnit::TSaveDialog&>(form->SaveDialog1()).Dialog();
  EXPECT_EQ(dialog->windowTitle(), "Uložit soubor");
  // Filter order fixes the indexes that Save.type picks: 1 text, 2 binary, 3 page.
  EXPECT_EQ(dialog->nameFilters(),
            (QStringList{"Textové soubory (*.txt)", "Binární soubory (*.bin)", "Přehled letů (*.html)"}));
  EXPECT_EQ(dialog->defaultSuffix(), "txt");
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  // Its own question would ask about the name typed: the save asks instead.
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_TRUE(dialog->isSizeGripEnabled());
  EXPECT_FALSE(dialog->isVisible());
}

// An inert device is attached before the recorder, so the read has to find the recorder among more
// than one device.
TEST_F(Window, ReadThenSaveEachTypeWritesWhatTheRecorderHolds) {
  Sim::Recorder recorder;
  recorder.exponent = 3;
  recorder.memory = Sim::DemoMemory(3);
  recorder.burst = 4096;
  driver.Attach(Sim::InertDevice("FT232R USB UART", 0x10));
  driver.Attach(Sim::RecorderDevice(recorder, 0x20));
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-window-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  ModalAnswerer answerer;
  answerer.saves.push_back({QString::fromStdString((dir / "lety").string()), 1});
  // Binary chosen with ".txt" typed: the file written is dump.bin.
  answerer.saves.push_back({QString::fromStdString((dir / "dump.txt").string()), 2});
  // Page chosen with ".txt" typed: prehled.html is written and prehled.txt never exists.
  answerer.saves.push_back({QString::fromStdString((dir / "prehled.txt").string()), 3});
  form->BitBtn1->click();
  // After a finished read the bar is reset to 0. Its maximum, 32767, is the image size for
  // exponent 3: 4096 × 2³ − 1.
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_EQ(form->ProgressBar1->maximum(), 32767);
  // Four saves, with three answers queued; the fourth dialog is rejected.
  form->BitBtn2->click();
  form->BitBtn2->click();
  form->BitBtn2->click();
  form->BitBtn2->click();  // cancelled
  EXPECT_TRUE(answerer.boxes.empty());
  // Text first; afterwards the type last confirmed; always today's name.
  const QString today = QString::fromStdString(MainUnit::ProposedFileName(std::time(nullptr)));
  // First text, then each dialog offers the previous save's type: text after text, binary after
  // binary, page after page.
  const std::vector<std::pair<QString, QString>> offered = {{"Textové soubory (*.txt)", today},
                                                            {"Textové soubory (*.txt)", today},
                                                            {"Binární soubory (*.bin)", today},
                                                            {"Přehled letů (*.html)", today}};
  EXPECT_EQ(answerer.offered, offered);

  // The recorder's memory without its last byte is what the read keeps.
  const std::vector<std::uint8_t> memory(recorder.memory.begin(), recorder.memory.end() - 1);
  EXPECT_EQ(ReadFile(dir / "dump.bin"), memory);
  const fs::path expected = dir / "expected.txt";
  FlightLog::WriteFlightReport(memory, expected.string());
  EXPECT_EQ(ReadFile(dir / "lety.txt"), ReadFile(expected));
  EXPECT_GT(fs::file_size(expected), 1000u);
  // The converter's page of the same memory, headed by the file's name.
  FlightImages::MemorySink page;
  // The page is made from the same image in memory, titled with the written file's name.
  FlightLog::WriteFlightHtml(memory, "prehled.html", page);
  EXPECT_EQ(ReadFile(dir / "prehled.html"), std::vector<std::uint8_t>(page.text.begin(), page.text.end()));
  EXPECT_FALSE(fs::exists(dir / "prehled.txt"));
  fs::remove_all(dir);
}

TEST_F(Window, FailureBoxShowsTheFailureUnderTheProgramsTitle) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-full-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // /dev/full exists, so the name is asked about first; writing to it then fails with no space
  // left on the device.
  fs::create_symlink("/dev/full", dir / "full.bin");
  ModalAnswerer answerer;
  RecorderUnit::MemoryImage.assign(4095, 0xFF);
  answerer.saves.push_back({QString::fromStdString((dir / "full.bin").string()), 2});
  form->BitBtn2->click();
  // The question about the existing name, then the failure.
  ASSERT_EQ(answerer.boxes.size(), 2u);
  // The second box is the failure, shown under the program's title.
  EXPECT_EQ(answerer.boxes[1].first, MainUnit::ProgramTitle());
  EXPECT_EQ(answerer.boxes[1].second, "Disk full");
  // A failed write leaves the image and the window as they were.
  EXPECT_EQ(RecorderUnit::MemoryImage.size(), 4095u);
  EXPECT_TRUE(form->isVisible());
  fs::remove_all(dir);
}

TEST_F(Window, SaveDialogSpeaksCzech) {
  QFileDialog* dialog = static_cast<MainUnit::TSaveDialog&>(form->SaveDialog1()).Dialog();
  // Asserting that the translation differs from the English source proves Czech is loaded. Without
  // it, the equal checks below would pass on English too.
  const QString fileName = QFileDialog::tr("File &name:");
  ASSERT_NE(fileName, "File &name:");
  EXPECT_EQ(dialog->findChild<QLabel*>("fileNameLabel")->text(), fileName);
  EXPECT_EQ(dialog->findChild<QLabel*>("fileTypeLabel")->text(), QFileDialog::tr("Files of type:"));
  EXPECT_NE(dialog->findChild<QLabel*>("lookInLabel")->text(), "Look in:");
  const auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
  EXPECT_NE(buttons->button(QDialogButtonBox::Cancel)->text(), "Cancel");
  EXPECT_NE(buttons->buttons().front()->text(), "&Save");
}

// The type chosen decides the extension before the dialog asks about
// overwriting, so it asks about the file that will be written.
TEST_F(Window, NameWithoutExtensionTakesTheChosenTypesOne) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-type-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "lety.txt") << "older report";
  RecorderUnit::MemoryImage.assign(4095, 0x42);
  // The binary and page types each turn the typed "lety" into their own extension, leaving
  // lety.txt alone.
  for (const auto& [type, name] : {std::pair{2, "lety.bin"}, std::pair{3, "lety.html"}}) {
    SCOPED_TRACE(name);
    ModalAnswerer answerer;
    answerer.saves.push_back({QString::fromStdString((dir / "lety").string()), type});
    form->BitBtn2->click();
    // No question the first time: lety.txt exists but is not the file written.
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_TRUE(fs::exists(dir / name));
    // Still 12 bytes, the length of "older report".
    EXPECT_EQ(fs::file_size(dir / "lety.txt"), 12u);

    // Now it exists: the question names it, and in Czech.
    answerer.saves.push_back({QString::fromStdString((dir / "lety").string()), type});
    // The answerer's default here is Yes, so the second save overwrites.
    form->BitBtn2->click();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(answerer.boxes[0].second.contains(name)) << answerer.boxes[0].second.toStdString();
    EXPECT_FALSE(answerer.boxes[0].second.contains("already exists"));
  }
  // The binary file ends up holding the image.
  EXPECT_EQ(ReadFile(dir / "lety.bin"), RecorderUnit::MemoryImage);
  fs::remove_all(dir);
}

// The question about the other file that the type's extension names: in
// Czech, and Enter keeps the file.
TEST_F(Window, EnterOnTheOverwriteQuestionKeepsTheFile) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-enter-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "lety.bin") << "older dump";
  RecorderUnit::MemoryImage.assign(4095, 0x42);
  ModalAnswerer answerer;
  answerer.enterOnBoxes = true;
  // ".txt" typed with the binary type: lety.bin is the file written, and it already exists.
  answerer.saves.push_back({QString::fromStdString((dir / "lety.txt").string()), 2});
  form->BitBtn2->click();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].first, "Potvrzení");
  EXPECT_TRUE(answerer.boxes[0].second.contains("lety.bin"));
  // 10 bytes, the length of "older dump": Enter chose to keep it.
  EXPECT_EQ(fs::file_size(dir / "lety.bin"), 10u);
  fs::remove_all(dir);
}

// A dangling link at the name: Qt alone would take it for a free name.
TEST_F(Window, ADanglingLinkAtTheNameIsAskedAbout) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-dangling-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The link points to a name that does not exist, so fs::exists reports false for it.
  fs::create_symlink("elsewhere.txt", dir / "lety.txt");
  RecorderUnit::MemoryImage.assign(4095, 0xFF);
  ModalAnswerer answerer;  // says yes
  answerer.saves.push_back({QString::fromStdString((dir / "lety.txt").string()), 1});
  form->BitBtn2->click();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].second, QString::fromStdString("Soubor " + (dir / "lety.txt").string() +
                                                             " již existuje.\nChcete jej přepsat?"));
  // After Yes, the link stays a link and the write lands at its target.
  EXPECT_TRUE(fs::is_symlink(dir / "lety.txt"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere.txt"));
  fs::remove_all(dir);
}

// The page's type left from the last save and an existing x5.txt typed: a
// question only where x5.html exists, and about it; x5.txt as it was.
TEST_F(Window, TheQuestionIsAboutTheFileWritten) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-written-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "x5.txt") << "older report";
  RecorderUnit::MemoryImage.assign(4095, 0x42);
  {
    ModalAnswerer first;
    // A page save first, so that type 0 below keeps the page type.
    first.saves.push_back({QString::fromStdString((dir / "first").string()), 3});
    form->BitBtn2->click();
    ASSERT_TRUE(fs::exists(dir / "first.html"));
  }
  const QString question =
      QString::fromStdString("Soubor " + (dir / "x5.html").string() + " již existuje.\nChcete jej přepsat?");
  const struct {
    bool pageExists;
    const char* press;
    bool pageWritten;
  } cases[] = {{false, "", true}, {true, "&Ne", false}, {true, "&Ano", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pageExists << c.press);
    // Each case starts from no x5.html, or an old one when required.
    fs::remove(dir / "x5.html");
    if (c.pageExists) std::ofstream(dir / "x5.html") << "older page";
    ModalAnswerer answerer;
    answerer.press = c.press;
    // Type 0 keeps the page type, so the typed x5.txt becomes x5.html.
    answerer.saves.push_back({QString::fromStdString((dir / "x5.txt").string()), 0});
    form->BitBtn2->click();
    // "Ne" is the dialog again, with the name as typed (cancelled here).
    const bool no = std::string(c.press) == "&Ne";
    // Ne brings the dialog back; no second save is queued, so that second opening is rejected.
    ASSERT_EQ(answerer.offered.size(), no ? 2u : 1u);
    EXPECT_EQ(answerer.offered[0].first, "Přehled letů (*.html)");
    if (no) {
      EXPECT_EQ(answerer.offered[1].first, "Přehled letů (*.html)");
      EXPECT_EQ(answerer.offered[1].second, "x5.txt");
    }
    EXPECT_EQ(answerer.boxes.size(), c.pageExists ? 1u : 0u);
    if (c.pageExists && !answerer.boxes.empty()) {
      EXPECT_EQ(answerer.boxes[0].second, question);
    }
    // The typed x5.txt is never touched.
    EXPECT_EQ(ReadFile(dir / "x5.txt"), Bytes("older report"));
    const auto page = ReadFile(dir / "x5.html");
    // Written means present and different from the old content. A missing file reads as empty.
    EXPECT_EQ(!page.empty() && page != Bytes("older page"), c.pageWritten);
  }
  fs::remove_all(dir);
}

// A close request from the window system while the overwrite question is
// open: Qt holds it back, the window stays and the question is answered as
// ever; the old file stays byte for byte on "Ne".
TEST_F(Window, ACloseWhileTheQuestionIsOpenWaitsForTheAnswer) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-close-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  RecorderUnit::MemoryImage.assign(4095, 0x42);
  for (const char* press : {"&Ne", "&Ano"}) {
    SCOPED_TRACE(press);
    // Rewritten each pass, so Ne has an old file to keep.
    std::ofstream(dir / "lety.bin", std::ios::binary | std::ios::trunc) << "older dump";
    ModalAnswerer answerer;
    answerer.press = press;
    bool boxStayed = false;
    answerer.onBox = [&] {
      // Synchronous delivery processes the close before the call returns, so the check on the next
      // line sees its outcome.
      QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
          form->windowHandle());
      boxStayed = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
    };
    answerer.saves.push_back({QString::fromStdString((dir / "lety.bin").string()), 2});
    form->BitBtn2->click();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(boxStayed);
    EXPECT_TRUE(form->isVisible());
    // Ano writes the image; Ne leaves the old dump byte for byte.
    EXPECT_EQ(ReadFile(dir / "lety.bin"),
              std::string(press) == "&Ano" ? RecorderUnit::MemoryImage : Bytes("older dump"));
  }
  fs::remove_all(dir);
}

TEST_F(Window, NameInAMissingFolderIsRefusedAndTheDialogStaysOpen) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-missing-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto* dialog = static_cast<MainUnit::TSaveDialog&>(form->SaveDialog1()).Dialog();
  ModalAnswerer answerer;                 // answers the refusal
  // The answerer skips the dialog but still answers the refusal box that the dialog's accept
  // raises.
  dialog->setProperty("answered", true);  // the dialog itself is driven here
  dialog->show();
  dialog->findChild<QLineEdit*>("fileNameEdit")
      ->setText(QString::fromStdString((dir / "no" / "x.txt").string()));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_TRUE(answerer.boxes[0].second.contains(QString::fromStdString((dir / "no").string())));
  // Built from Qt's own translated message with %1 as the folder, so it matches whichever language
  // is loaded.
  EXPECT_EQ(answerer.boxes[0].second, QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                                      "correct directory name was given.")
                                          .arg(QString::fromStdString((dir / "no").string())));
  EXPECT_TRUE(dialog->isVisible());
  // The accept was refused: the result stays unaccepted.
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  dialog->reject();
  // Nothing was created, neither the folder nor a file.
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

TEST_F(Window, EnterAndKeypadEnterClickTheFocusedButton) {
  ModalAnswerer answerer;
  // Return, keypad Enter and Space, each sent to the focused search button.
  for (auto [key, modifiers] :
       {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier},
        std::pair{Qt::Key_Space, Qt::NoModifier}}) {
    form->BitBtn4->setFocus();
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(form->BitBtn4, &press);
    QCoreApplication::sendEvent(form->BitBtn4, &release);
  }
  // One not-found box per key shows that every key clicked the button.
  ASSERT_EQ(answerer.boxes.size(), 3u);
  for (const auto& box : answerer.boxes)
    EXPECT_TRUE(box.second.startsWith("Chyba - Climbotrix reader nenalezen"));
}

// Termination or a hang-up (a logoff ends the session so) during a
// download: the download stops and what came is kept; during the overwrite
// question: nothing is written, whatever the box answers as it goes.
TEST_F(Window, ASignalToEndEndsTheDownloadKeepingItAndWritesNothingMore) {
  const Platform::StopSignals stopSignals;
  std::vector<int> ended;
  const auto end = [&ended](int signal) { ended.push_back(signal); };
  // Stop signals reach `end` with their number, so the test can see which arrived.
  form->WatchStopSignals(end);
  const fs::path data = TestSupport::TestDataHome.path / "signal";
  fs::remove_all(data);
  fs::create_directories(data);
  TestSupport::SetVariable("XDG_DATA_HOME", data.string());
  // At the line's pace: six seconds for the whole memory.
  driver.SetPacing(true);
  driver.Attach(Sim::RecorderDevice(TestSupport::RecorderWith(3, TestSupport::CountingMemory(32768)), 0x20));
  QTimer underWay;
  underWay.setInterval(1);
  QObject::connect(&underWay, &QTimer::timeout, [&] {
    if (form->ProgressBar1->value() <= 0) return;
    underWay.stop();
    // Raised once the first bytes are shown, while the download runs.
    std::raise(SIGTERM);
  });
  underWay.start();
  form->BitBtn1->click();
  // The form is left closing; the download ended with the kept file.
  EXPECT_TRUE(form->Closing());
  EXPECT_EQ(ended, std::vector<int>{SIGTERM});
  EXPECT_EQ(RecorderUnit::MemoryImage.back(), 0xFF);
  std::vector<fs::path> kept;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "climbotrix-reader", ec))
    if (entry.path().extension() == ".bin") kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u) << ec.message();
  EXPECT_EQ(ReadFile(kept[0]), RecorderUnit::MemoryImage);
  // Cleared so the next part starts with no stop signal pending.
  Platform::ClearStopSignal();
  TestSupport::SetVariable("XDG_DATA_HOME", TestSupport::TestDataHome.path.string());

  // A new form, as in SetUp, because the first one is closing.
  form = std::make_unique<MainUnit::TMainForm>();
  static_cast<MainUnit::TSaveDialog&>(form->SaveDialog1())
      .Dialog()
      ->setOption(QFileDialog::DontUseNativeDialog);
  form->WatchStopSignals(end);
  form->show();
  RecorderUnit::MemoryImage.assign(4095, 0x42);
  std::ofstream(data / "lety.bin", std::ios::binary) << "older dump";
  ModalAnswerer answerer;
  answerer.press = "&Ano";
  answerer.onBox = [&] {
    // The hang-up arrives while the overwrite question is up. The 200 ms local loop gives it time
    // to be handled before the box is answered.
    std::raise(SIGHUP);
    QEventLoop wait;
    QTimer::singleShot(200, &wait, &QEventLoop::quit);
    wait.exec();
  };
  answerer.saves.push_back({QString::fromStdString((data / "lety.bin").string()), 2});
  form->BitBtn2->click();
  EXPECT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(ended, (std::vector<int>{SIGTERM, SIGHUP}));
  // Even with Ano answered, the old dump stays: nothing is written after the signal.
  EXPECT_EQ(ReadFile(data / "lety.bin"), Bytes("older dump"));
  Platform::ClearStopSignal();
  fs::remove_all(data);
}

// Names a user may type through the dialog, some hostile: a question
// only where the name written is taken, naming that file so that it reads
// as no other; "Ne" keeps every file there was.
TEST_F(Window, HostileNamesAreAskedAboutAsTheFileWritten) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-hostile-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  RecorderUnit::MemoryImage.assign(4095, 0x42);
  // Existing files a hostile name might collide with or be mistaken for, including a right-to-left
  // override character.
  const char* const existing[] = {"x5.txt", "lety\u202Enib.txt", "lety .bin", "dots..txt"};
  for (const char* name : existing) std::ofstream(dir / name) << "older";
  const struct {
    const char* typed;
    const char* question;  // the name asked about; none
    const char* written;   // the name then made; none
  } cases[] = {
      {"x5.", "x5.txt", nullptr},
      {"lety\u202Enib", "lety‹U+202E›nib.txt", nullptr},
      {"lety ", nullptr, "lety .txt"},
      {"x5.txt.", nullptr, "x5.txt.txt"},
      {"dots.", nullptr, "dots.txt"},
      {"-", nullptr, "-.txt"},
      {"nový\nřádek", nullptr, "nový\nřádek.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ModalAnswerer answerer;
    answerer.press = "&Ne";
    answerer.saves.push_back({QString::fromStdString((dir / c.typed).string()), 1});
    form->BitBtn2->click();
    // After "Ne", the dialog again with the name as typed (cancelled here).
    ASSERT_EQ(answerer.offered.size(), c.question != nullptr ? 2u : 1u);
    if (c.question != nullptr) {
      // Qt's dialog may have added the type's extension to what was typed.
      EXPECT_EQ(answerer.offered[1].second.toStdString().rfind(c.typed, 0), 0u);
    }
    ASSERT_EQ(answerer.boxes.size(), c.question != nullptr ? 1u : 0u);
    if (c.question != nullptr) {
      EXPECT_EQ(answerer.boxes[0].second.toStdString(),
                "Soubor " + (dir / c.question).string() + " již existuje.\nChcete jej přepsat?");
    }
    if (c.written != nullptr) {
      EXPECT_TRUE(fs::exists(dir / c.written));
    }
    // Every existing file stays "older" whatever was typed, since Ne was pressed.
    for (const char* name : existing) EXPECT_EQ(ReadFile(dir / name), Bytes("older")) << name;
  }
  fs::remove_all(dir);
}

namespace {

// A drop from the file manager: the files as URLs, then what the window
// runs after the drop is over, until `done`.
void DropFiles(QWidget& window, const std::vector<fs::path>& files, const std::function<bool()>& done) {
  // Owned here and outlives both events, which only point to it.
  QMimeData data;
  QList<QUrl> urls;
  for (const fs::path& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  // A real drag delivers the drop only when the enter is accepted.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  // Polls up to 500 times at 10 ms each, so about 5 s at most, because the window handles the drop
  // after returning.
  for (int i = 0; i < 500 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

// A kept dump given on the command line is shown as if just read and saved
// as a download's report; one dropped on the window takes its place; a file
// that is no recorder's memory is refused, saying why, the image and the
// title staying.
TEST_F(Window, ADumpGivenOrDroppedIsShownAsReadAndOneThatIsNoneIsRefused) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-open-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // A folder carrying a dump's name, to be refused.
  fs::create_directories(dir / "složka.bin");
  const std::vector<std::uint8_t> kept = [] {
    auto m = Sim::DemoMemory(3);
    m.pop_back();
    return m;
  }();
  const std::vector<std::uint8_t> dropped = FlightImages::MemoryWith({100, 200});
  std::ofstream(dir / "kept.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(kept.data()), kept.size());
  std::ofstream(dir / "dropped.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(dropped.data()), dropped.size());
  // 4094 bytes is no valid size: 4096 · 2^k − 1 gives 4095 at k = 0.
  std::ofstream(dir / "short.bin", std::ios::binary) << std::string(4094, '\xFF');

  ModalAnswerer answerer;
  // The same path as a file given on the command line.
  MainUnit::OpenDumpClick(*form, {(dir / "kept.bin").string()});
  EXPECT_TRUE(answerer.boxes.empty());
  // The title names the opened file, separated by an en dash.
  EXPECT_EQ(form->windowTitle(), "Climbotrix reader – kept.bin");
  EXPECT_EQ(RecorderUnit::MemoryImage, kept);
  answerer.saves.push_back({QString::fromStdString((dir / "lety").string()), 1});
  form->BitBtn2->click();
  FlightLog::WriteFlightReport(kept, (dir / "expected.txt").string());
  EXPECT_EQ(ReadFile(dir / "lety.txt"), ReadFile(dir / "expected.txt"));
  EXPECT_GT(fs::file_size(dir / "expected.txt"), 1000u);

  DropFiles(*form, {dir / "dropped.bin"}, [&] { return form->windowTitle().endsWith("dropped.bin"); });
  EXPECT_EQ(form->windowTitle(), "Climbotrix reader – dropped.bin");
  EXPECT_EQ(RecorderUnit::MemoryImage, dropped);
  EXPECT_TRUE(answerer.boxes.empty());

  const struct {
    const char* name;
    const char* why;
  } refused[] = {
      {"short.bin", "4094 bajtů není velikost paměti žádného přístroje (4096 · 2^k − 1 bajtů)."},
      {"složka.bin", "a folder, not a file"},
      {"chybí.bin", "File not found"},
  };
  // Each refused file leaves the dropped image and its title in place.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    answerer.boxes.clear();
    // Waits for the refusal box instead of a title change.
    DropFiles(*form, {dir / c.name}, [&] { return !answerer.boxes.empty(); });
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].first, MainUnit::ProgramTitle());
    EXPECT_EQ(answerer.boxes[0].second.toStdString(), "Soubor " + (dir / c.name).string() +
                                                          " nelze otevřít jako výpis paměti:\n" + c.why +
                                                          "\nV paměti zůstává, co v ní bylo.");
    EXPECT_EQ(RecorderUnit::MemoryImage, dropped);
    EXPECT_EQ(form->windowTitle(), "Climbotrix reader – dropped.bin");
  }
  // A download takes the dump's place, and the title says so.
  Sim::Recorder recorder = TestSupport::RecorderWith(0, Sim::DemoMemory(0));
  driver.Attach(Sim::RecorderDevice(recorder, 0x20));
  answerer.boxes.clear();
  form->BitBtn1->click();
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_EQ(RecorderUnit::MemoryImage,
            std::vector<std::uint8_t>(recorder.memory.begin(), recorder.memory.end() - 1));
  // The title loses the file name once a download takes the dump's place.
  EXPECT_EQ(form->windowTitle(), "Climbotrix reader");
  fs::remove_all(dir);
}

// No program opens the page: the box says so and names the page, which is
// there, whole.
TEST_F(Window, WithNoBrowserTheBoxNamesTheArchivesPage) {
  const fs::path dir = fs::temp_directory_path() / ("climbotrix-nobrowser-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // An empty bin folder as PATH, so no browser launcher can be found.
  fs::create_directories(dir / "bin");
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::string cacheBefore = cache != nullptr ? cache : "";
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  // Both variables must be set before this call: it writes the page and tries to open it.
  const std::string failure = MainUnit::ShowArchivePage();
  ::setenv("PATH", path.c_str(), 1);
  const std::string page = MainUnit::ArchivePagePath();
  EXPECT_EQ(page, (dir / "cache" / "climbotrix-reader" / "archiv.html").string());
  EXPECT_EQ(failure,
            "Prohlížeč se nepodařilo spustit: xdg-open: File not found\r\nPřehled archivu "
            "stažení je v souboru " +
                page + ".");
  const std::vector<std::uint8_t> written = ReadFile(page);
  // Ending in the closing tag shows the page was written whole.
  EXPECT_TRUE(std::string(written.begin(), written.end()).ends_with("</html>\n"));
  ModalAnswerer answerer;
  MainUnit::ShowFailureAlone(failure);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].first, MainUnit::ProgramTitle());
  // The failure uses \r\n line breaks; the box shows them as \n.
  EXPECT_EQ(answerer.boxes[0].second, QString::fromStdString(failure).replace("\r\n", "\n"));
  if (cache != nullptr)
    ::setenv("XDG_CACHE_HOME", cacheBefore.c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
  fs::remove_all(dir);
}

int main(int argc, char** argv) {
  // Set before QApplication exists, because the platform plugin is chosen when the application is
  // constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // A missing translation only warns; SaveDialogSpeaksCzech then fails at its first assert.
  if (!MainUnit::LoadCzechTranslation(application)) std::fprintf(stderr, "no Czech translation of Qt\n");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
