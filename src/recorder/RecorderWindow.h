#pragma once

#include "device/MessageBoxes.h"

namespace Ui {

// What the recorder commands need of the window besides its message boxes.
class RecorderWindow : public MessageBoxes {
 public:
  virtual void SetProgressMax(int maximum) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // Lets the window handle its pending messages (repaint, clicks, close).
  virtual void ProcessMessages() = 0;
};

}  // namespace Ui
