// The default printer observer.
#include "printers/DefaultPrinter.h"

#include "foundation/DebugLog.h"
#include "foundation/RegValue.h"

CDefaultPrinter::CDefaultPrinter() : m_key(HKEY_CURRENT_USER, kWindowsKeyPath) {}

CDefaultPrinter::~CDefaultPrinter() { StopObserve(); }

bool CDefaultPrinter::GetDefaultPrinter(std::u16string& name) {
    CKvRegKey key(HKEY_CURRENT_USER, kWindowsKeyPath);
    if (!key.Open(FALSE, KEY_READ)) return false;
    CKvRegValue device(key.GetHandle(), u"Device");
    if (!device.Load()) return false;
    const WCHAR* text = (device.GetType() == REG_SZ || device.GetType() == REG_MULTI_SZ) ? device.GetString() : nullptr;
    name = text != nullptr ? text : u"";
    // "Office,winspool,Ne01:" has its first comma at index 6, so the name becomes "Office"; a text
    // without a comma is kept whole.
    const size_t comma = name.find(u',');
    if (comma != std::u16string::npos) name.resize(comma);
    return true;
}

bool CDefaultPrinter::StartObserve(CDefaultPrinterListener* listener) {
    if (listener == nullptr) return false;
    // A thread from an earlier start has to end before m_current and m_listener are rewritten,
    // since OnEvent uses both without a lock.
    StopObserve();
    if (!CreateEvents(1)) return false;
    if (!m_key.Open(TRUE, KEY_NOTIFY)) return false;
    if (!m_key.NotifyChanges(TRUE, REG_NOTIFY_CHANGE_LAST_SET, GetEvent(0))) return false;
    // Read only once the watch is armed, so that a change after this read still signals the event.
    m_current.clear();
    GetDefaultPrinter(m_current);
    m_listener = listener;
    return StartThread();
}

void CDefaultPrinter::StopObserve() {
    KV_LOG(8, u"..\\DefaultPrinter:36 [CDefaultPrinter::StopObserve] ", u"Stopping DefaultPrinter observer...");
    StopThread();
    m_key = CKvRegKey(HKEY_CURRENT_USER, kWindowsKeyPath);
}

bool CDefaultPrinter::OnEvent(DWORD /*index*/, HANDLE event) {
    std::u16string now;
    // Other values of the key wake the thread too, so only a different name counts. m_current is
    // replaced after the call because the listener is handed a pointer into it.
    if (GetDefaultPrinter(now) && now != m_current) {
        m_listener->DefaultPrinterChanged(m_current.c_str(), now.c_str());
        m_current = now;
    }
    return m_key.NotifyChanges(TRUE, REG_NOTIFY_CHANGE_LAST_SET, event) != FALSE;
}
