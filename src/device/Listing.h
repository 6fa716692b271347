#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "device/FtdiDriver.h"

namespace D2XX {

// One attached device as a backend lists it.
struct ListedDevice {
  std::vector<std::uint8_t> description;  // at most 64 bytes, no NUL needed
  std::uint32_t location = 0;
};

// FT_ListDevices answered from a backend's list: the count, or one device's
// description (NUL-padded to the 64-byte buffer) or location by index.
inline FT_STATUS AnswerListDevices(const std::vector<ListedDevice>& devices, void* pArg1, void* pArg2,
                                   DWORD flags) {
  if (flags == FT_LIST_NUMBER_ONLY) {
    *static_cast<DWORD*>(pArg1) = static_cast<DWORD>(devices.size());
    return FT_OK;
  }
  const auto index = reinterpret_cast<std::uintptr_t>(pArg1);
  if (index >= devices.size()) return FT_DEVICE_NOT_FOUND;
  const ListedDevice& device = devices[index];
  if (flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION)) {
    auto* out = static_cast<std::uint8_t*>(pArg2);
    std::memset(out, 0, DescriptionSize);
    const std::size_t n =
        device.description.size() < DescriptionSize ? device.description.size() : DescriptionSize;
    if (n > 0) std::memcpy(out, device.description.data(), n);
    return FT_OK;
  }
  if (flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION)) {
    *static_cast<DWORD*>(pArg2) = device.location;
    return FT_OK;
  }
  return FT_INVALID_PARAMETER;
}

}  // namespace D2XX
