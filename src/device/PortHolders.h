#pragma once

#include <string>
#include <vector>

#include "device/FtdiDriver.h"

namespace D2XX {

// A program that has a port open.
struct Holder {
  std::string program;  // its name as the system keeps it ("minicom")
  long pid = 0;
};

// Not one of the driver's calls: a backend that can see which other
// programs have its ports open offers this besides them, so that the
// device link can name who is in the way. Other backends do without.
class HolderView {
 public:
  virtual ~HolderView() = default;
  // The programs because of which the last FT_OpenEx was refused; none when
  // it succeeded or failed for another reason.
  virtual std::vector<Holder> RefusedFor() const = 0;
  // The programs besides this one that have the device behind the handle
  // open now, as far as this user may see.
  virtual std::vector<Holder> OtherHolders(FT_HANDLE handle) const = 0;
};

}  // namespace D2XX
