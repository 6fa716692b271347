// Pictures of the window for the README, taken from the real window with
// the simulated recorder: at rest, during a download, and the save dialog.
// Run under an X server by scripts/screenshots; writes into the folder given.
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <cstdio>

#include "device/D2XXUnit.h"
#include "qt/MainUnit.h"
#include "sim/FlightMemory.h"
#include "sim/SimulatedDriver.h"

namespace {

bool Save(QWidget* widget, const QString& path) {
  const bool saved = widget->grab().save(path);
  std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("docs");
  MainUnit::LoadCzechTranslation(application);

  Sim::SimulatedDriver driver;
  driver.SetPacing(true);
  Sim::Recorder recorder;
  recorder.exponent = 3;
  recorder.memory = Sim::DemoMemory(recorder.exponent);
  driver.Attach(Sim::RecorderDevice(std::move(recorder), 0x1032));
  MainUnit::TMainForm form;
  D2XXUnit::SetDriver(&driver);
  D2XXUnit::SetMessageBoxes(&form);
  form.show();

  bool ok = true;
  QTimer::singleShot(500, &form, [&] {
    ok &= Save(&form, folder + "/window.png");
    // Halfway through the 5.7 s download, the bar at about half.
    QTimer::singleShot(2900, &form, [&] { ok &= Save(&form, folder + "/download.png"); });
    form.BitBtn1->click();
    QTimer::singleShot(500, &form, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) {
        ok = false;
        return;
      }
      ok &= Save(dialog, folder + "/save-dialog.png");
      dialog->reject();
    });
    form.BitBtn2->click();
    form.close();
  });
  QApplication::exec();
  D2XXUnit::SetMessageBoxes(nullptr);
  return ok ? 0 : 1;
}
