// The user's default printer. As on Windows it is one registry value, "Device" of HKCU
// "Software\Microsoft\Windows NT\CurrentVersion\Windows", holding "Name,winspool,Ne00:": the profile
// entry "windows"/"device", GetDefaultPrinterW, SetDefaultPrinterW and whoever watches that key all see
// the same fact. printers.json's defaultPrinter is written into it whenever the file is read.
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/ProfileDevice.h"
#include "platform/SpoolerState.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kv::platform::spooler::detail {
namespace {

constexpr const WCHAR* kWindowsKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
constexpr const WCHAR* kDeviceValue = u"Device";
constexpr std::u16string_view kDeviceSuffix = u",winspool,Ne00:";

std::u16string ReadRegistryDefault() {
    std::u16string device;
    if (!kv::platform::detail::ReadProfileDevice(device)) return {};
    // A printer name never holds a comma: the fields after it are the driver and the port.
    return device.substr(0, device.find(u','));
}

void WriteRegistryDefault(std::u16string_view name) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kWindowsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    if (name.empty()) {
        RegDeleteValueW(key, kDeviceValue);
    } else {
        std::u16string device(name);
        device += kDeviceSuffix;
        RegSetValueExW(key, kDeviceValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(device.c_str()),
                       static_cast<DWORD>((device.size() + 1) * sizeof(WCHAR)));
    }
    RegCloseKey(key);
}

// Writes the newest queued default without the spooler lock; one writer at a time, so that a later
// choice is never overwritten by an earlier one.
void PublishDefaultPrinter() {
    static std::mutex order;
    std::lock_guard<std::mutex> writing(order);
    std::optional<std::u16string> name;
    {
        State& s = GetState();
        std::lock_guard guard(s.lock);
        name.swap(s.defaultToWrite);
    }
    if (name) WriteRegistryDefault(*name);
}

}  // namespace

void SpoolerMutex::unlock() {
    const bool publish = std::exchange(m_publish, false);
    m_mutex.unlock();
    if (publish) PublishDefaultPrinter();
}

std::u16string ReadDefaultPrinterName() {
    const State& s = GetState();
    return s.defaultToWrite ? *s.defaultToWrite : ReadRegistryDefault();
}

void WriteDefaultPrinterName(std::u16string_view name) {
    State& s = GetState();
    s.defaultToWrite = std::u16string(name);
    s.lock.PublishOnUnlock();
}

}  // namespace kv::platform::spooler::detail

using kv::platform::spooler::Call;
using namespace kv::platform::spooler::detail;

BOOL GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    if (!BeginCall(s, Call::GetDefaultPrinter)) return FALSE;
    if (!pcchBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string name = ReadDefaultPrinterName();
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (!pszBuffer || *pcchBuffer < needed) {
        *pcchBuffer = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pszBuffer, name.c_str(), needed * sizeof(WCHAR));
    *pcchBuffer = needed;
    return TRUE;
}

BOOL SetDefaultPrinterW(LPCWSTR pszPrinter) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    if (!BeginCall(s, Call::SetDefaultPrinter)) return FALSE;
    const Printer* chosen = nullptr;
    if (pszPrinter == nullptr || *pszPrinter == 0) {
        // As on Windows: an existing default stays; without one the first printer becomes it.
        if (FindPrinterLocked(s, ReadDefaultPrinterName()) != nullptr) return TRUE;
        if (!s.model.printers.empty()) chosen = &s.model.printers.front();
    } else {
        chosen = FindPrinterLocked(s, pszPrinter);
    }
    if (chosen == nullptr) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    s.model.defaultPrinter = chosen->spec.name;
    WriteDefaultPrinterName(chosen->spec.name);
    ++s.changeSerial;
    return TRUE;
}
