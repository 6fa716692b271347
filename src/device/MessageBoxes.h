#pragma once

#include <string>

namespace Ui {

enum class BoxKind { Error, Warning };
enum class BoxButton { Ok, Abort };

// The platform's standard message dialog. Texts are UTF-8; lines are
// separated by CR LF. The pressed button is never looked at.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void ShowMessage(BoxKind kind, const std::string& text, BoxButton button) = 0;
};

}  // namespace Ui
