// Loading and saving the configuration record.
//
// Keys are opened per call and closed before the call returns; only the two registry objects stay
// open for the record's life. Within a key list the key opened first answers every value it holds
// (CRegKeyExPolicy), so the policy keys are opened first.
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/RegKeyEx.h"
#include "config/ResourceText.h"
#include "foundation/DebugLog.h"
#include "foundation/MessageBoxService.h"
#include "foundation/MyReg.h"
#include "platform/msgbox.h"
#include "platform/registry.h"

namespace {

constexpr const WCHAR* kClientKey = u"SOFTWARE\\Kelvane\\Client";
constexpr const WCHAR* kPolicyKey = u"SOFTWARE\\Policies\\Kelvane\\Client";
constexpr const WCHAR* kDefaultPrinterClasses = u"PCL5,PS,TXT";
constexpr UINT IDS_ERROR = 6;
constexpr UINT IDS_ERROR_OPENING_REGISTRY = 48;

// Any status but success gives the default, so a caller cannot tell a missing value from one that
// could not be read. Code that must keep the field's current value in that case queries the key
// list itself, as ReadSwitch does.
DWORD ReadDWORD(CRegKeyExPolicy& keys, LPCWSTR name, DWORD defaultValue) {
    DWORD value = 0;
    return keys.QueryDWORDValue(name, value) == ERROR_SUCCESS ? value : defaultValue;
}

// A value that is kept only inside its bounds; anything else is reset to the default, never clamped.
DWORD ReadBoundedDWORD(CRegKeyExPolicy& keys, LPCWSTR name, DWORD defaultValue, DWORD low, DWORD high) {
    // With the bounds 1 to 100 and the default 10, as used for MaxCacheWorkerThreads, a stored 0
    // or 101 gives 10, while 1 and 100 are kept.
    const DWORD value = ReadDWORD(keys, name, defaultValue);
    return (value >= low && value <= high) ? value : defaultValue;
}

std::u16string ReadString(CRegKeyExPolicy& keys, LPCWSTR name, const std::u16string& defaultText) {
    std::u16string text;
    return keys.QueryStringValue(name, text) == ERROR_SUCCESS ? text : defaultText;
}

bool IsBlank(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string Trimmed(const std::u16string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    // For a text of blanks only, begin has reached end, so the result is empty.
    return text.substr(begin, end - begin);
}

// Pieces between commas; empty pieces between adjacent commas are skipped.
std::vector<std::u16string> CommaPieces(const std::u16string& text) {
    std::vector<std::u16string> pieces;
    std::size_t start = 0;
    // The test is <= because a last piece moves start to size + 1, which ends the loop. "PCL5,,PS"
    // has 8 characters: the first piece is 0 to 4, the comma at 5 gives nothing, "PS" is 6 to 8,
    // and start becomes 9.
    while (start <= text.size()) {
        auto comma = text.find(u',', start);
        if (comma == std::u16string::npos) comma = text.size();
        if (comma > start) pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

std::vector<std::u16string> SplitPrinterClasses(const std::u16string& text) {
    std::vector<std::u16string> pieces = CommaPieces(text);
    // The default list replaces only a text without any piece, such as "" or ",". A single blank
    // is a piece, so it yields one empty class and not the defaults.
    if (pieces.empty()) pieces = CommaPieces(kDefaultPrinterClasses);
    std::vector<std::u16string> classes;
    for (const auto& piece : pieces) classes.push_back(Trimmed(piece));  // kept also when it became empty
    return classes;
}

// Inverse of SplitPrinterClasses for classes that are neither empty nor contain commas. An empty
// class does not survive the round trip: "" and "PS" join to ",PS", which splits into "PS" alone.
std::u16string JoinPrinterClasses(const std::vector<std::u16string>& classes) {
    std::u16string text;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (i > 0) text += u',';
        text += classes[i];
    }
    return text;
}

// Opens the machine policy key, then the machine key; appends each opened key's label.
void OpenMachineKeys(CRegKeyExPolicy& keys, std::u16string& labels) {
    // No key of the current user is opened here, so settings read through this list cannot be
    // overridden per user. A key that fails to open is just left out; if both fail, the list stays
    // empty and the caller has to test for that.
    if (keys.Open(HKEY_LOCAL_MACHINE, kPolicyKey, KEY_READ) == ERROR_SUCCESS) labels += u" HKLM-GPO";
    if (keys.Open(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ) == ERROR_SUCCESS) labels += u" HKLM";
}

// A feature switch read once: 0 switches it off, anything else on; a failed query keeps the field.
void ReadSwitch(CRegKeyExPolicy& keys, LPCWSTR name, DWORD& field, LPCWSTR disabledText, LPCWSTR enabledText) {
    DWORD value = 0;
    if (keys.QueryDWORDValue(name, value) != ERROR_SUCCESS) return;
    field = value != 0 ? 1 : 0;
    KV_LOG(4, u"..\\Config:101 [CFullConfiguration::CFullConfigurationInitFromRegistry] ", u"%s",
           value != 0 ? enabledText : disabledText);
}

}  // namespace

// Sets up what Load and Save depend on, so it has to run before them: the two registry objects,
// and HKCUPreference, which decides the key order in Load and the target in Save. The settings
// read here are not read again by Load, so a registry change to them takes effect only when this
// method runs again.
void CFullConfiguration::InitFromRegistry() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_machineRegistry = std::make_unique<CMyRegistry>();
    m_machineRegistry->Initialize(CMyRegistry::kMachine);
    m_userRegistry = std::make_unique<CMyRegistry>();
    m_userRegistry->Initialize(CMyRegistry::kUser);

    // The upgrade needs both registry objects initialized and comes before the first query, so
    // that the reads below see its results.
    PerformRegistryUpgrade();

    CRegKeyExPolicy keys;
    std::u16string labels;
    OpenMachineKeys(keys, labels);
    KV_LOG(4, u"..\\Config:120 [CFullConfiguration::CFullConfigurationInitFromRegistry] ", u"%s",
           u"Loading of basic HKLM-only-values from: " + labels);

    // Without any machine key nobody has stated a preference, and the user's key is preferred, the
    // same result as for a missing HKCU value.
    if (keys.IsEmpty()) {
        m_full.HKCUPreference = 1;
        m_full.SetIDList = 1;
    } else {
        // Only exactly 1 switches these two on; a stored 2 gives 0. ReadSwitch below differs:
        // there 2 means on.
        m_full.HKCUPreference = ReadDWORD(keys, u"HKCU", 1) == 1 ? 1 : 0;
        m_full.SetIDList = ReadDWORD(keys, u"SetIDList", 1) == 1 ? 1 : 0;
    }

    if (!m_machineRegistry->IsOpen()) m_machineMarkedFailed = true;
    if (!m_userRegistry->IsOpen()) m_userMarkedFailed = true;

    // One readable side is enough to go on. Only when neither machine key opens and the user
    // registry has failed too is the registry given up; the flag then makes Load and Save return
    // FALSE without reading or writing values.
    if (keys.IsEmpty() && IsFailed(m_userRegistry.get())) {
        KVMessageBox(kv::config::LoadResourceText(IDS_ERROR_OPENING_REGISTRY).c_str(),
                     kv::config::LoadResourceText(IDS_ERROR).c_str(), MB_ICONERROR);
        m_values.RegistryUnusable = 1;
    }

    ReadSwitch(keys, u"WatchPrinters", m_full.WatchPrinters, u"Printer observation explicitly disabled via registry.",
               u"Printer observation explicitly enabled via registry.");
    ReadSwitch(keys, u"CachePrinterProperties", m_full.CachePrinterProperties,
               u"Printer property caching explicitly disabled via registry.",
               u"Printer property caching explicitly enabled via registry.");

    // The peers are kept as a double-null-terminated list. Stored terminators are stripped first
    // and exactly two added, so "a\0b" ends as "a\0b\0\0" whether it was stored with none, one or
    // two of them. A failed query keeps the peers the record already has.
    std::u16string peers;
    if (keys.QueryStringValue(u"RmtConf", peers) == ERROR_SUCCESS) {
        while (!peers.empty() && peers.back() == u'\0') peers.pop_back();
        peers.push_back(u'\0');
        peers.push_back(u'\0');
        m_full.RemoteConfigurationPeers = std::move(peers);
    }
}

BOOL CFullConfiguration::LoadFromHKLMOnly() {
    // The mutex has to be recursive: Save calls Load and Load calls this method, and each takes
    // m_lock again on the same thread.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CRegKeyExPolicy keys;
    std::u16string labels;
    OpenMachineKeys(keys, labels);
    KV_LOG(4, u"..\\Config:160 [CFullConfiguration::LoadFromHKLMOnly] ", u"%s",
           u"Loading of HKLM-only-values from: " + labels);

    m_values.AdminOnly = ReadDWORD(keys, u"AdminOnly", 0) == 1 ? 1 : 0;
    m_values.StartDelay = ReadDWORD(keys, u"StartDelay", 0);
    GetRegistryStringList(keys, u"BoundIPs", u"", &m_full.BoundIPs);
    m_values.ConnectionCleanupInterval = ReadDWORD(keys, u"ConnectionCleanupInterval", 10);
    m_values.TrashInterval = ReadDWORD(keys, u"TrashInterval", 1);
    m_values.RemoteListener.m_settings.keepAlive = ReadDWORD(keys, u"ConnKeepAlive", 60);
    m_values.PacketSize = ReadDWORD(keys, u"PacketSize", 0);
    m_full.DefPrintState = ReadDWORD(keys, u"DefPrintState", 1);
    m_full.MaxCacheWorkerThreads = ReadBoundedDWORD(keys, u"MaxCacheWorkerThreads", 10, 1, 100);
    m_full.PropertyRequestTimeout = ReadBoundedDWORD(keys, u"PropertyRequestTimeout", 120, 2, 86400);
    m_full.TryImpersonification = ReadDWORD(keys, u"TryImpersonification", 0) != 0 ? 1 : 0;
    DWORD restrict = 0;
    // Only the lowest bit counts: 1 and 3 set the restriction, 2 leaves the field as it is.
    if (keys.QueryDWORDValue(u"RestrictGUI", restrict) == ERROR_SUCCESS && (restrict & 1) != 0) {
        m_full.RestrictGUI = 1;  // loading sets it, never clears it
    }
    GetRegistryStringList(keys, u"BlockProperties", u"", &m_full.BlockProperties);
    m_full.CachePrinterIDs = ReadDWORD(keys, u"CachePrinterIDs", 0) != 0 ? 1 : 0;
    m_full.PacketMemoryLimit = ReadBoundedDWORD(keys, u"PacketMemoryLimit", 256, 1, 65536);
    return TRUE;
}

// Rereads the record from the registry and overwrites unsaved changes to the fields it reads. The
// machine-only settings are refreshed first, so they may have changed even when the method then
// returns FALSE because no key could be opened.
BOOL CFullConfiguration::Load() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int userFailed = GetRegistryFailed(m_userRegistry.get());
    // In the log line, -1 for Writable means that the registry object does not exist, as opposed
    // to 0 for a read-only one.
    const int userWritable = m_userRegistry ? (m_userRegistry->IsWritable() ? 1 : 0) : -1;
    const int machineFailed = GetRegistryFailed(m_machineRegistry.get());
    const int machineWritable = m_machineRegistry ? (m_machineRegistry->IsWritable() ? 1 : 0) : -1;
    KV_LOG(4, u"..\\Config:192 [CFullConfiguration::Load] ",
           u"Configuration when loading: HKCU pref %i SaveList %i\r\n HKCU Err %i Writable %i\r\n HKLM Err %i Writable %i",
           m_full.HKCUPreference, m_full.SetIDList, userFailed, userWritable, machineFailed, machineWritable);

    // Nothing in Load clears this flag, so once it is set, further calls stop here and leave the
    // values untouched.
    if (m_values.RegistryUnusable != 0) return FALSE;

    // Uses a key list of its own without the user's keys. Reading these settings through the list
    // below would let HKEY_CURRENT_USER answer them.
    LoadFromHKLMOnly();

    CRegKeyExPolicy keys;
    std::u16string order = u"order of loading from registry:";
    // Both policy keys come before both ordinary keys whatever the preference; HKCUPreference only
    // swaps the ordinary two. With Port 4000 in the user's client key and 5000 in the machine's,
    // preference 1 gives 4000 and 0 gives 5000, but a Port in either policy key beats both.
    if (keys.Open(HKEY_CURRENT_USER, kPolicyKey, KEY_READ) == ERROR_SUCCESS) order += u" HKCU-GPO";
    if (keys.Open(HKEY_LOCAL_MACHINE, kPolicyKey, KEY_READ) == ERROR_SUCCESS) order += u" HKLM-GPO";
    if (m_full.HKCUPreference != 0) {
        if (keys.Open(HKEY_CURRENT_USER, kClientKey, KEY_READ) == ERROR_SUCCESS) order += u" HKCU";
        if (keys.Open(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ) == ERROR_SUCCESS) order += u" HKLM";
    } else {
        if (keys.Open(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ) == ERROR_SUCCESS) order += u" HKLM";
        if (keys.Open(HKEY_CURRENT_USER, kClientKey, KEY_READ) == ERROR_SUCCESS) order += u" HKCU";
    }
    if (keys.IsEmpty()) {
        KV_LOG(1, u"..\\Config:212 [CFullConfiguration::Load] ", u"None of the Client registry keys could be opened!");
        m_values.RegistryUnusable = 1;
        return FALSE;
    }
    KV_LOG(4, u"..\\Config:216 [CFullConfiguration::Load] ", u"%s", order);
    ReadUserValues(keys);
    return TRUE;
}

// Expects the caller to hold m_lock and to have opened the keys in order of precedence. Each value
// is looked up by itself, so one may come from a policy and the next from the user's key. Every
// field is assigned, so a value removed from the registry falls back to its default instead of
// keeping what was loaded before.
void CFullConfiguration::ReadUserValues(CRegKeyExPolicy& keys) {
    ConfigurationValues& v = m_values;
    KVConnSettings& listener = v.RemoteListener.m_settings;
    v.BillingID = ReadDWORD(keys, u"BillingID", 0);
    v.Port = ReadDWORD(keys, u"Port", 4000);
    m_full.WebSocketPort = ReadDWORD(keys, u"WebSocketPort", 4004);
    v.RemoteListener.m_dwFlags = ReadDWORD(keys, u"ConnMode", 0);
    listener.waitTime = ReadDWORD(keys, u"ConnWait", 300);
    listener.minConnectionCount = ReadDWORD(keys, u"MinConnectionCount", 0);
    // A MinConnectionCount that is missing or 0 hands over to InitialConnectionCount, whose
    // default is 2. An InitialConnectionCount of 0 is taken as it is.
    if (listener.minConnectionCount == 0) listener.minConnectionCount = ReadDWORD(keys, u"InitialConnectionCount", 2);
    listener.maxConnectionCount = ReadDWORD(keys, u"MaxConnectionCount", 100);
    listener.proxyServer = ReadString(keys, u"ProxyServer", u"");
    listener.server = ReadString(keys, u"ConnServer", u"127.0.0.1");
    listener.clientId = ReadDWORD(keys, u"ConnUID", 0);
    listener.authenticationKey = ReadDWORD(keys, u"ConnAuthKey", 0);  // a secret: never logged
    listener.port = ReadDWORD(keys, u"ConnPort", 4001);
    v.DefaultState = ReadDWORD(keys, u"DefaultState", 1);
    v.UseWDefault = ReadDWORD(keys, u"UseWDefault", 1);
    v.Bandwidth = ReadDWORD(keys, u"Bandwidth", 0);
    v.PrinterClasses = SplitPrinterClasses(ReadString(keys, u"PrinterClasses", kDefaultPrinterClasses));
    v.SelectedPrinter = ReadString(keys, u"SelectedPrinter", u"");
    v.CertName = ReadString(keys, u"CertName", u"");
    m_full.PreviewPrinter = ReadDWORD(keys, u"PreviewPrinter", 0);
    if (m_full.PreviewPrinter != 0) KV_LOG(4, u"..\\Config:243 [CFullConfiguration::Load] ", u"preview set");
    m_full.newID = ReadDWORD(keys, u"newID", 0);
    v.SendProperties = ReadDWORD(keys, u"SendProperties", 1) != 0 ? 1 : 0;
    v.CertStore = ReadDWORD(keys, u"CertStore", 0);
    m_full.CustomMapperFile = ReadString(keys, u"CustomMapperFile", u"");
}

// Replaces the list's contents by the entries of a null-separated text. When the value cannot be
// read, the default text is split the same way, and a null default counts as empty. FALSE means
// only that no list was passed.
BOOL CFullConfiguration::GetRegistryStringList(CRegKeyExPolicy& keys, LPCWSTR valueName, LPCWSTR defaultText,
                                               std::vector<std::u16string>* list) {
    if (list == nullptr) return FALSE;
    list->clear();
    std::u16string text;
    if (keys.QueryStringValue(valueName, text) != ERROR_SUCCESS) text = defaultText != nullptr ? defaultText : u"";
    // "a\0bc\0\0" gives "a" from 0 to 1 and "bc" from 2 to 4; at 5 the next null follows at once
    // and ends the list. A last entry without a terminator runs to the end of the text and is
    // kept.
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(u'\0', start);
        if (end == std::u16string::npos) end = text.size();
        if (end == start) break;  // an empty entry ends the list
        list->push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!list->empty()) {
        KV_LOG(4, u"..\\Config:266 [CFullConfiguration::GetRegistryStringList] ", u"Read %d entries for value <%s>",
               static_cast<int>(list->size()), valueName);
    }
    return TRUE;
}

// Writes to one registry root only, the user's or the machine's, and then reloads. The record
// therefore ends up with what the ordered keys answer, which differs from the value just written
// where a policy key holds it too.
BOOL CFullConfiguration::Save() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_values.RegistryUnusable != 0) {
        Load();
        return FALSE;
    }
    PrepareSave(m_machineRegistry.get());

    CMyRegistry* user = m_userRegistry.get();
    CMyRegistry* machine = m_machineRegistry.get();
    auto usable = [this](CMyRegistry* registry) {
        return registry != nullptr && !IsFailed(registry) && registry->IsWritable();
    };
    // The preferred root is taken if usable, otherwise the other one, which has not been tested at
    // that point; the check after the choice covers it. With preference 1 and a read-only user key
    // the machine key becomes the target.
    CMyRegistry* target = nullptr;
    if (m_full.HKCUPreference != 0) {
        target = usable(user) ? user : machine;
    } else {
        target = usable(machine) ? machine : user;
    }
    if (!usable(target)) {
        KV_LOG(4, u"..\\Config:291 [CFullConfiguration::Save] ", u"%s", u"Save: using none");
        // Load has to come before the flag is set, since with the flag set it would return at once
        // and leave the unsaved edits in the record.
        Load();
        m_values.RegistryUnusable = 1;
        return FALSE;
    }
    KV_LOG(4, u"..\\Config:296 [CFullConfiguration::Save] ", u"%s",
           target == user ? u"Save: using HKCU" : u"Save: using HKLM");

    if (target == user) {
        // The user key is initialized again right before writing, so its state is checked anew;
        // the result of usable() described the earlier one.
        user->Initialize(CMyRegistry::kUser);
        if (!user->IsOpen() || !user->IsWritable() || IsFailed(user)) {
            KV_LOG(1, u"..\\Config:302 [CFullConfiguration::Save] ", u"Could not open HKCU for saving of registry!");
            // Drops the unsaved edits in favour of the stored values. Unlike the branch above,
            // this one does not mark the registry unusable itself.
            Load();
            return FALSE;
        }
    }

    const ConfigurationValues& v = m_values;
    target->WriteProfileInt(u"Port", v.Port);
    target->WriteProfileInt(u"DefaultState", v.DefaultState);
    target->WriteProfileInt(u"UseWDefault", v.UseWDefault);
    target->WriteProfileString(u"SelectedPrinter", v.SelectedPrinter.c_str());
    target->WriteProfileInt(u"SendProperties", v.SendProperties != 0 ? 1 : 0);
    // 0 is expressed by the value's absence, which ReadUserValues turns back into 0 when no other
    // key holds a Bandwidth.
    if (v.Bandwidth != 0) {
        target->WriteProfileInt(u"Bandwidth", v.Bandwidth);
    } else {
        target->DeleteValue(u"Bandwidth");
    }
    v.RemoteListener.SaveToRegistry(*target);
    target->WriteProfileString(u"PrinterClasses", JoinPrinterClasses(v.PrinterClasses).c_str());

    Load();
    return TRUE;
}
