/*
 * Presents several backends as one driver by keeping a flat list of (backend, backend-local index)
 * pairs and a map from its own handle keys to backend handles. The count call rebuilds that list,
 * so by-index calls and opens rely on it having run first. A location read by index is remembered
 * so that the following open can be routed without asking again. lastOpened_ keeps the backend the
 * last open went to, so refusals can be explained after a failure.
 */
#include "device/CombinedDriver.h"

namespace Drivers {

using namespace D2XX;

// Backends that fail the count are skipped. An error is returned only when none succeed. For
// example, A counting 2 and B counting 1 gives listed_ {A0, A1, B0} and a count of 3. With no
// backends the count is 0 and the status is FT_OK.
FT_STATUS CombinedDriver::FT_ListDevices(void* pArg1, void* pArg2, DWORD flags) {
  if (flags == FT_LIST_NUMBER_ONLY) {
    listed_.clear();
    FT_STATUS firstFailure = FT_OK;
    bool anyListed = false;
    for (Driver* backend : backends_) {
      DWORD count = 0;
      // A backend that cannot list does not hide the others' devices.
      if (FT_STATUS s = backend->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY)) {
        if (firstFailure == FT_OK) firstFailure = s;
        continue;
      }
      anyListed = true;
      for (DWORD i = 0; i < count; ++i) listed_.push_back({backend, i});
    }
    if (!anyListed && firstFailure != FT_OK) return firstFailure;
    *static_cast<DWORD*>(pArg1) = static_cast<DWORD>(listed_.size());
    return FT_OK;
  }
  // By-index calls carry the combined index as a value. It is translated to the owning backend's
  // own index before forwarding.
  const auto index = reinterpret_cast<std::uintptr_t>(pArg1);
  if (index >= listed_.size()) return FT_DEVICE_NOT_FOUND;
  const Listed& entry = listed_[index];
  const FT_STATUS s = entry.backend->FT_ListDevices(reinterpret_cast<void*>(entry.index), pArg2, flags);
  // Cached because a caller reading a location usually opens that device next.
  if (s == FT_OK && flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION))
    lastLocation_ = {entry.backend, *static_cast<DWORD*>(pArg2)};
  return s;
}

// A device cached by FT_ListDevices returns at once. Otherwise every listed entry is asked for its
// location again. When two backends report the same location, the first in list order wins. The
// result is nullptr if nothing matches or the list was never built.
Driver* CombinedDriver::BackendWithLocation(std::uint32_t location) {
  if (lastLocation_ && lastLocation_->second == location) return lastLocation_->first;
  for (const Listed& entry : listed_) {
    DWORD l = 0;
    if (entry.backend->FT_ListDevices(reinterpret_cast<void*>(entry.index), &l,
                                      FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION) == FT_OK &&
        l == location)
      return entry.backend;
  }
  return nullptr;
}

FT_STATUS CombinedDriver::FT_OpenEx(void* pArg1, DWORD flags, FT_HANDLE* handle) {
  // Cleared first so that a rejected call never leaves RefusedFor pointing at an earlier open's
  // backend.
  lastOpened_ = nullptr;
  if (flags != FT_OPEN_BY_LOCATION) return FT_INVALID_PARAMETER;
  Driver* backend = BackendWithLocation(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pArg1)));
  // Kept even when the backend's open fails next, since that backend is the one that can say who
  // refused it.
  lastOpened_ = backend;
  if (backend == nullptr) return FT_DEVICE_NOT_FOUND;
  FT_HANDLE inner = nullptr;
  if (FT_STATUS s = backend->FT_OpenEx(pArg1, flags, &inner)) return s;
  // Keys start at 0x10 and only grow, so a handed-out handle is never null and is never reused
  // within one driver.
  const std::uintptr_t key = nextHandle_++;
  open_[key] = {backend, inner};
  *handle = reinterpret_cast<FT_HANDLE>(key);
  return FT_OK;
}

CombinedDriver::Open* CombinedDriver::Find(FT_HANDLE handle) {
  auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == open_.end() ? nullptr : &it->second;
}

FT_STATUS CombinedDriver::FT_Close(FT_HANDLE handle) {
  Open* o = Find(handle);
  if (o == nullptr) return FT_INVALID_HANDLE;
  // The entry is erased whatever the backend answers, so a failed close still makes the handle
  // invalid.
  const FT_STATUS s = o->backend->FT_Close(o->handle);
  open_.erase(reinterpret_cast<std::uintptr_t>(handle));
  return s;
}

// Each handle call below forwards to the owning backend with its inner handle. An unknown handle
// answers FT_INVALID_HANDLE without reaching any backend.
FT_STATUS CombinedDriver::FT_Read(FT_HANDLE handle, void* buffer, DWORD toRead, DWORD* received) {
  Open* o = Find(handle);
  return o == nullptr ? FT_INVALID_HANDLE : o->backend->FT_Read(o->handle, buffer, toRead, received);
}

FT_STATUS CombinedDriver::FT_Write(FT_HANDLE handle, void* buffer, DWORD toWrite, DWORD* sent) {
  Open* o = Find(handle);
  return o == nullptr ? FT_INVALID_HANDLE : o->backend->FT_Write(o->handle, buffer, toWrite, sent);
}

FT_STATUS CombinedDriver::FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
  Open* o = Find(handle);
  return o == nullptr ? FT_INVALID_HANDLE : o->backend->FT_SetBaudRate(o->handle, baud);
}

FT_STATUS CombinedDriver::FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                                    UCHAR parity) {
  Open* o = Find(handle);
  return o == nullptr ? FT_INVALID_HANDLE
                      : o->backend->FT_SetDataCharacteristics(o->handle, wordLength, stopBits, parity);
}

FT_STATUS CombinedDriver::FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff) {
  Open* o = Find(handle);
  return o == nullptr ? FT_INVALID_HANDLE : o->backend->FT_SetFlowControl(o->handle, flow, xon, xoff);
}

FT_STATUS CombinedDriver::FT_Purge(FT_HANDLE handle, ULONG mask) {
  Open* o = Find(handle);
  return o == nullptr ? FT_INVALID_HANDLE : o->backend->FT_Purge(o->handle, mask);
}

FT_STATUS CombinedDriver::FT_SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) {
  Open* o = Find(handle);
  return o == nullptr ? FT_INVALID_HANDLE : o->backend->FT_SetTimeouts(o->handle, readMs, writeMs);
}

std::vector<Holder> CombinedDriver::RefusedFor() const {
  // Backends that do not implement HolderView simply report no holders.
  const auto* view = dynamic_cast<const HolderView*>(lastOpened_);
  return view != nullptr ? view->RefusedFor() : std::vector<Holder>{};
}

std::vector<Holder> CombinedDriver::OtherHolders(FT_HANDLE handle) const {
  const auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == open_.end()) return {};
  const auto* view = dynamic_cast<const HolderView*>(it->second.backend);
  return view != nullptr ? view->OtherHolders(it->second.handle) : std::vector<Holder>{};
}

}  // namespace Drivers
