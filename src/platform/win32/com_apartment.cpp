#include "platform/win32/com_apartment.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <combaseapi.h>

namespace quorvane::platform::win32 {

// Single-threaded, as the shell's objects are; S_FALSE (already started in
// this mode) is balanced too, a thread in the other mode is left alone.
ComApartment::ComApartment()
    : started_(
          SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}

ComApartment::~ComApartment() {
  if (started_) CoUninitialize();
}

}  // namespace quorvane::platform::win32
