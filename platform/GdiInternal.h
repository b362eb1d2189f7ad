#pragma once
// Inside the GDI stand-in: its device contexts and the driver hooks a test installs, under one lock.
// Not for use outside platform/GdiDeviceCaps.cpp and the GDI test controls (tests/interface/).
#include <map>
#include <mutex>
#include <string>

#include "platform/gdi.h"
#include "platform/spooler.h"

namespace kv::platform::gdi::detail {

struct DeviceContext {
    std::u16string device;  // the printer's name
    LONG dpiX = 300;
    LONG dpiY = 300;
    spooler::PaperSpec paper;
    bool color = false;
    bool postScript = false;
};

struct GdiState {
    std::mutex lock;  // guards every member below
    CapabilityHook capabilityHook;
    EscapeHook escapeHook;
    CreateDCFailure createDCFailure;
    std::map<UINT_PTR, DeviceContext> contexts;
    UINT_PTR nextContext = 0x7000;
};

GdiState& Gdi();

}  // namespace kv::platform::gdi::detail
