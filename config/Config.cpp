// The configuration record: values, copies and the small operations other subsystems call.
// Loading and saving are in ConfigLoad.cpp.
#include "config/Config.h"

#include "config/ConfigHost.h"
#include "config/KVCluster.h"
#include "foundation/DebugLog.h"
#include "foundation/MyReg.h"
#include "platform/profile.h"

namespace {
// The profile's "device" entry is read into this many characters, as the system always did.
constexpr DWORD kProfileDeviceChars = 256;

// Blank means a space or U+0009 to U+000D; a no-break space does not count.
bool IsBlank(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
}  // namespace

// ---- CConfiguration ----

CConfiguration::CConfiguration() : m_modVer(std::make_unique<CKVModVer>()) {}

CConfiguration::~CConfiguration() = default;

// Takes the snapshot of the other record before locking this one. The two record locks are
// therefore not held together here, and two threads assigning a pair of records to each other
// cannot deadlock.
CConfiguration& CConfiguration::operator=(const CConfiguration& other) {
    if (this == &other) return *this;
    const ConfigurationValues source = other.GetValues();
    std::unique_ptr<CKVModVer> versions;
    if (other.m_modVer) versions = std::make_unique<CKVModVer>(*other.m_modVer);
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const DWORD sendProperties = m_values.SendProperties;
        m_values = source;
        m_values.SendProperties = sendProperties;  // set below, through UpdateSendPrinterProps
        // A source without component versions leaves the versions of this record as they were.
        if (versions) {
            if (!m_modVer) m_modVer = std::make_unique<CKVModVer>();
            *m_modVer = *versions;
        }
    }
    UpdateSendPrinterProps(source.SendProperties);
    if (kv::config::GetAppConfiguration() == this) {
        if (kv::config::IPrinterListLink* printerList = kv::config::GetPrinterListLink()) {
            // An empty name is handed over when the record follows the system default, so a stale
            // SelectedPrinter is not passed on.
            printerList->SetDefaultPrinterW(source.UseWDefault == 0 ? source.SelectedPrinter : std::u16string());
        }
    }
    return *this;
}

ConfigurationValues CConfiguration::GetValues() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_values;
}

// The callback works directly on the stored values: if it throws, the changes it had made up to
// then stay. The lock is recursive, so the callback may still read this record through its
// getters.
void CConfiguration::UpdateValues(const std::function<void(ConfigurationValues&)>& update) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    update(m_values);
}

void CConfiguration::SetSpareText(const std::u16string& text) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_values.SpareText = text;
}

std::u16string CConfiguration::GetCurrentPrinter() const {
    DWORD useDefault = 0;
    std::u16string selected;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Both fields are read under one lock so that they belong together. The lock is released
        // before the system default is looked up, because that lookup calls out of the record.
        useDefault = m_values.UseWDefault;
        selected = m_values.SelectedPrinter;
    }
    return useDefault != 0 ? GetSystemDefaultPrinter() : selected;
}

std::u16string CConfiguration::GetSystemDefaultPrinter() {
    // A registered source that answers false is treated like a missing one, and the profile is
    // asked instead.
    if (kv::config::IDefaultPrinterSource* source = kv::config::GetDefaultPrinterSource()) {
        std::u16string name;
        if (source->GetDefaultPrinter(name)) return name;
    }
    WCHAR device[kProfileDeviceChars] = {};
    GetProfileStringW(u"windows", u"device", u"", device, kProfileDeviceChars);
    std::u16string text(device);
    std::size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    // An entry of "  Office,winspool,Ne00:" loses its blanks, then everything from the first
    // comma, which leaves "Office". Without an entry the result is empty.
    text.erase(0, start);
    const auto comma = text.find(u',');
    if (comma != std::u16string::npos) text.erase(comma);
    return text;
}

BOOL CConfiguration::IsMobileClient() const {
    bool enabled = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        enabled = m_values.RemoteListener.IsEnabled() != FALSE;
    }
    // The record lock is already released here; the virtual option getter of the full
    // configuration takes it again by itself.
    return enabled && MobileClientOption() != 0 ? TRUE : FALSE;
}

DWORD CConfiguration::UpdateClientFlags() {
    // The mode is worked out before the lock is taken for the write, since the check does its own
    // locking.
    const DWORD flags = IsMobileClient() ? 128 : 0;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_values.ClientFlags = flags;
    return flags;
}

BOOL CConfiguration::UpdateSendPrinterProps(BOOL send) {
    KV_LOG(4, u"..\\Config:112 [CConfiguration::UpdateSendPrinterProps] ",
           u"Changing configuration for sending printer properties to %c.", send ? u'T' : u'F');
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_values.SendProperties = send ? 1 : 0;
    }
    // The printer list takes its own lock: never call it while holding the record lock.
    if (kv::config::GetAppConfiguration() == this) {
        if (kv::config::IPrinterListLink* printerList = kv::config::GetPrinterListLink()) {
            return printerList->UpdatePropertyCacheState();
        }
    }
    // Reached by a record that is not the application's, or when no printer list is registered;
    // there is no cache state to update, so this counts as success.
    return TRUE;
}

// ---- CFullConfiguration: values and small operations ----

CFullConfiguration::CFullConfiguration(BOOL initFromRegistry) {
    if (initFromRegistry) InitFromRegistry();
}

// The user registry object is released before the machine one, the reverse of their declaration
// order.
CFullConfiguration::~CFullConfiguration() {
    m_userRegistry.reset();
    m_machineRegistry.reset();
}

// The values live in two separate members, so both are copied under a single lock; a reader cannot
// get one half from before a reload and the other from after it.
FullConfigurationValues CFullConfiguration::GetFullValues() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FullConfigurationValues values;
    static_cast<ConfigurationValues&>(values) = m_values;
    static_cast<FullConfigurationOnlyValues&>(values) = m_full;
    return values;
}

// Unlike UpdateValues, this hands the callback a merged copy and writes both halves back
// afterwards. A callback that throws changes nothing. The write-back replaces every value, so a
// nested UpdateValues call made from inside the callback would be overwritten.
void CFullConfiguration::UpdateFullValues(const std::function<void(FullConfigurationValues&)>& update) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FullConfigurationValues values;
    static_cast<ConfigurationValues&>(values) = m_values;
    static_cast<FullConfigurationOnlyValues&>(values) = m_full;
    update(values);
    m_values = static_cast<const ConfigurationValues&>(values);
    m_full = static_cast<const FullConfigurationOnlyValues&>(values);
}

// Replaces the base class's constant 0, which is how IsMobileClient gets to see the option of a
// full configuration.
DWORD CFullConfiguration::MobileClientOption() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_full.MobileClientOption;
}

BOOL CFullConfiguration::IsDefPrintStateEnabled() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Just the value 1 counts as enabled; a stored 2 gives FALSE.
    return m_full.DefPrintState == 1 ? TRUE : FALSE;
}

BOOL CFullConfiguration::IsRegistryUnusable() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_values.RegistryUnusable != 0 ? TRUE : FALSE;
}

// Takes no lock itself, so callers hold the record lock while the marks are read. A pointer that
// is not the machine object is judged by the user mark, and a null pointer counts as failed.
bool CFullConfiguration::IsFailed(const CMyRegistry* registry) const {
    if (registry == nullptr) return true;
    const bool marked = registry == m_machineRegistry.get() ? m_machineMarkedFailed : m_userMarkedFailed;
    return marked || registry->HasFailed();
}

int CFullConfiguration::GetRegistryFailed(const CMyRegistry* registry) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (registry == nullptr) return -1;
    return IsFailed(registry) ? 1 : 0;
}

void CFullConfiguration::GetConfigServer(std::u16string& server) {
    // Cleared first, so that a machine outside a cluster and a failed name query both leave the
    // caller with an empty text.
    server.clear();
    if (!CKVCluster::IsClusterNode()) return;
    CKVCluster cluster;
    std::u16string name;
    const DWORD error = cluster.GetClusterName(name);
    if (error == 0) {
        KV_LOG(4, u"..\\Config:196 [CFullConfiguration::GetConfigServer] ", u"Client runs on Cluster...");
        server = name;
    } else {
        KV_LOG(1, u"..\\Config:199 [CFullConfiguration::GetConfigServer] ", u"Could not get cluster's name (Error = %d)",
               error);
    }
}

BOOL CFullConfiguration::SetDefPrinterStateInRegistry(DWORD state, BOOL notify) {
    BOOL written = FALSE;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        CMyRegistry* machine = m_machineRegistry.get();
        // A missing, failed or read-only machine registry ends the call here, before any printer
        // is touched.
        if (machine == nullptr || IsFailed(machine) || !machine->IsWritable()) {
            KV_LOG(1, u"..\\Config:210 [CFullConfiguration::SetDefPrinterStateInRegistry] ",
                   u"Could not write option to registry in HKLM. registry not accessible");
            return FALSE;
        }
        written = machine->WriteProfileInt(u"DefPrintState", state);
    }
    // The record lock is released by now, because the printer list takes its own lock and must not
    // be called under this one. Here every state other than 0 enables the printers.
    if (notify) {
        if (kv::config::IPrinterListLink* printerList = kv::config::GetPrinterListLink()) {
            printerList->EnableAllPrinters(state != 0 ? TRUE : FALSE);
        }
    }
    return written;
}

BOOL CFullConfiguration::PrepareSave(CMyRegistry* /*machineRegistry*/) { return TRUE; }
