// The configuration record's archive form, the remote-listener setting text and its status text.
//
// Element order of the archive form (u32 little-endian, framework texts and objects):
//   client flags (0 when stored), AdminOnly, registry-unusable flag, Bandwidth, BillingID,
//   PacketSize, printer record count N, extern module count M (0), Port, StartDelay, 0,
//   TrashInterval, DefaultState, UseWDefault, 99, SelectedPrinter, spare word, N printer records,
//   M extern modules, printer class count and names, remote listener, component versions,
//   SendProperties (schema 4), CertName (5), spare text (6), CertStore (7), state text (8).
#include <atomic>
#include <memory>
#include <set>

#include "config/Config.h"
#include "config/ConfigArchiveHost.h"
#include "config/ConfigHost.h"
#include "config/ExternModul.h"
#include "config/ResourceText.h"
#include "foundation/DebugLog.h"
#include "platform/format.h"

// The versionable flag lets the framework accept objects stored with another schema number;
// Serialize then asks for that number and decides which fields to read.
KV_IMPLEMENT_SERIAL(CExternModul, 1 | VERSIONABLE_SCHEMA)
KV_IMPLEMENT_SERIAL(CConfiguration, 8 | VERSIONABLE_SCHEMA)

namespace kv::config {
namespace {
// Plain pointers to objects owned elsewhere, null until registered. The setters do not free or
// wait for the previous object, so whoever registers one must keep it alive while it can still be
// in use.
std::atomic<IPrinterListArchive*> g_printerListArchive{nullptr};
std::atomic<IConnectionIndicator*> g_connectionIndicator{nullptr};
}  // namespace
void SetPrinterListArchive(IPrinterListArchive* list) { g_printerListArchive.store(list); }
IPrinterListArchive* GetPrinterListArchive() { return g_printerListArchive.load(); }
void SetConnectionIndicator(IConnectionIndicator* indicator) { g_connectionIndicator.store(indicator); }
IConnectionIndicator* GetConnectionIndicator() { return g_connectionIndicator.load(); }
}  // namespace kv::config

void CExternModul::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The second member goes before the first, and loading follows the same order; changing
        // one side alone would swap the two.
        ar << m_second << m_first;
    } else {
        ar.GetObjectSchema();
        ar >> m_second >> m_first;
    }
}

namespace {

// Has to match the schema number given to the serial macro of CConfiguration, because it stands in
// for it when the archive supplies none.
constexpr UINT kCurrentSchema = 8;
constexpr DWORD kStoredMarker = 99;
// Longest printer-class list accepted from an archive; a larger count is a malformed archive.
constexpr DWORD kMaxArchivedPrinterClasses = 65536;
constexpr UINT IDS_CONNECTED = 57671;
constexpr UINT IDS_NOT_CONNECTED = 57672;
constexpr DWORD kDefaultListenerPort = 4001;
constexpr std::size_t kMaxListenerHostChars = 255;

// Objects an archive read hands out but the record does not keep. The archive may hand the same
// object out again through a back reference, so they are freed once, after the whole load.
class DiscardedObjects {
public:
    DiscardedObjects() = default;
    DiscardedObjects(const DiscardedObjects&) = delete;
    DiscardedObjects& operator=(const DiscardedObjects&) = delete;
    // Runs on an archive exception too, so objects read before the failure are freed as well.
    ~DiscardedObjects() {
        for (CSerialObject* object : m_objects) delete object;
    }
    void Add(CSerialObject* object) {
        // The set drops repeats: an object handed out twice through a back reference is still
        // deleted once.
        if (object != nullptr) m_objects.insert(object);
    }

private:
    std::set<CSerialObject*> m_objects;
};

// Holds the printer list's lock for its own lifetime, also when storing throws. A null list is
// allowed and makes it do nothing.
class PrinterListLock {
public:
    explicit PrinterListLock(kv::config::IPrinterListArchive* list) : m_list(list) {
        if (m_list) m_list->LockList();
    }
    ~PrinterListLock() {
        if (m_list) m_list->UnlockList();
    }
    PrinterListLock(const PrinterListLock&) = delete;
    PrinterListLock& operator=(const PrinterListLock&) = delete;

private:
    kv::config::IPrinterListArchive* m_list;
};

// sscanf's %lu: blanks, an optional sign, at least one digit; wraps like strtoul on a minus sign,
// saturates past 32 bits.
bool ScanUnsigned(const std::u16string_view text, std::size_t& pos, DWORD& value) {
    while (pos < text.size() && (text[pos] == u' ' || (text[pos] >= u'\t' && text[pos] <= u'\r'))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) negative = text[pos++] == u'-';
    const std::size_t start = pos;
    unsigned long long number = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        number = number * 10 + static_cast<unsigned>(text[pos] - u'0');
        // Staying at 0x100000000 marks the overflow and keeps the next multiplication by ten far
        // inside 64 bits, however many digits follow.
        if (number > 0xFFFFFFFFull) number = 0x100000000ull;  // saturated, keeps scanning digits
        ++pos;
    }
    // Without a digit the value stays untouched, though the position has already moved past blanks
    // and a sign.
    if (pos == start) return false;
    DWORD result = number > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(number);
    // "-1" becomes 0xFFFFFFFF and "-2" becomes 0xFFFFFFFE; a number that saturated keeps
    // 0xFFFFFFFF despite its minus sign.
    if (negative && number <= 0xFFFFFFFFull) result = static_cast<DWORD>(0u - result);
    value = result;
    return true;
}

// Skips no blanks and leaves the position alone on a mismatch, so "12 :34" fails at the colon
// although blanks before a number are accepted.
bool ScanLiteral(const std::u16string_view text, std::size_t& pos, char16_t c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

void CConfiguration::Serialize(CArchive& ar) {
    kv::config::IPrinterListArchive* list = kv::config::GetPrinterListArchive();
    if (ar.IsStoring()) {
        // Held until storing ends, so the record count written in the header still matches the
        // records that follow.
        PrinterListLock listLock(list);
        const DWORD records = list != nullptr ? list->GetRecordCount() : 0;
        const ConfigurationValues v = GetValues();
        ar << DWORD{0} << v.AdminOnly << v.RegistryUnusable << v.Bandwidth << v.BillingID << v.PacketSize << records
           << DWORD{0} << v.Port << v.StartDelay << DWORD{0} << v.TrashInterval << v.DefaultState << v.UseWDefault
           << kStoredMarker << v.SelectedPrinter << v.SpareWord;
        if (list != nullptr) list->StoreRecords(ar);
        ar << static_cast<DWORD>(v.PrinterClasses.size());
        for (const auto& name : v.PrinterClasses) ar << name;
        ar.WriteObject(&v.RemoteListener);
        ar.WriteObject(m_modVer.get());
        ar << v.SendProperties << v.CertName << v.SpareText << v.CertStore;
        kv::config::IConnectionIndicator* indicator = kv::config::GetConnectionIndicator();
        const std::u16string state = GetConnectionStateText(indicator != nullptr ? indicator->IsConnected() : FALSE);
        // The record keeps the same state text that goes into the archive. The text is built
        // before the update, so no resource is loaded under the record lock.
        UpdateValues([&](ConfigurationValues& values) { values.ConnectionStateText = state; });
        ar << state;
        return;
    }

    UINT schema = ar.GetObjectSchema();
    if (schema == static_cast<UINT>(-1)) schema = kCurrentSchema;  // read outside an object frame
    DiscardedObjects discarded;
    // Loading edits a private copy, so slow archive reads happen without the record lock and other
    // threads keep seeing whole records.
    ConfigurationValues v = GetValues();
    DWORD records = 0, externModules = 0, ignored = 0;
    v.FormatVersion = schema;
    ar >> v.ClientFlags >> v.AdminOnly >> v.RegistryUnusable >> v.Bandwidth >> v.BillingID >> v.PacketSize >>
        records >> externModules >> v.Port >> v.StartDelay >> ignored >> v.TrashInterval >> v.DefaultState >>
        v.UseWDefault >> ignored >> v.SelectedPrinter >> v.SpareWord;
    // The first group is published before the printer records are restored, and it stays in force
    // when that restore fails.
    UpdateValues([&](ConfigurationValues& values) { values = v; });

    // Without a registered list nothing here can step over printer records, so loading goes on
    // only if the archive holds none.
    const BOOL restored = list != nullptr ? list->RestoreFromArchiveStream(ar, records) : (records == 0 ? TRUE : FALSE);
    if (!restored) return;  // the remaining fields keep their values

    // The modules are not kept, but they must be read to bring the archive to the class count
    // behind them.
    for (DWORD i = 0; i < externModules; ++i) discarded.Add(ar.ReadObject(RUNTIME_CLASS(CExternModul)));
    DWORD classCount = 0;
    ar >> classCount;
    // Checked before the loop, so a damaged count cannot make the record grow without limit.
    if (classCount > kMaxArchivedPrinterClasses) AfxThrowArchiveException(CArchiveException::badIndex);
    for (DWORD i = 0; i < classCount; ++i) v.PrinterClasses.push_back(ar.ReadString());

    CFullConfiguration* application = kv::config::GetAppConfiguration();
    // Fields that an older schema lacks are taken from the application's record. If this is that
    // record, or none is registered, its own values in the working copy serve instead.
    const bool fromApplication = application != nullptr && static_cast<CConfiguration*>(application) != this;
    ConfigurationValues applicationValues;
    if (fromApplication) applicationValues = application->GetValues();
    else applicationValues = v;

    if (schema >= 2) {
        CSerialObject* object = ar.ReadObject(RUNTIME_CLASS(CKVConnInfo));
        // Registered for deletion before the copy is made, so the object is freed even if the copy
        // throws. The record keeps its own copy of the listener, not the archive's object.
        discarded.Add(object);
        if (object != nullptr) v.RemoteListener = *static_cast<CKVConnInfo*>(object);
    } else {
        KV_LOG(4, u"..\\ConfigArchive:170 [CConfiguration::Serialize] ", u"%s",
               u"Remote listener does not support connection mode.");
        v.RemoteListener = applicationValues.RemoteListener;
    }
    // Read to move past it; the component versions of this record stay as they are.
    if (schema >= 3) discarded.Add(ar.ReadObject(RUNTIME_CLASS(CKVModVer)));
    // An archive older than schema 4 carries no such value and therefore switches the sending of
    // printer properties off.
    DWORD sendProperties = 0;
    if (schema >= 4) ar >> sendProperties;
    // Defaults come first and are then overwritten as far as the schema reaches: with schema 6 the
    // certificate name and spare text come from the archive, the certificate store from the
    // fallback.
    v.CertName = applicationValues.CertName;
    v.SpareText = applicationValues.SpareText;
    v.CertStore = applicationValues.CertStore;
    if (schema >= 5) ar >> v.CertName;
    if (schema >= 6) ar >> v.SpareText;
    if (schema >= 7) ar >> v.CertStore;
    v.ConnectionStateText.clear();
    if (schema >= 8) ar >> v.ConnectionStateText;

    UpdateValues([&](ConfigurationValues& values) {
        // Read inside the update, so a change another thread made during the load is kept until
        // the call below replaces it, outside the record lock.
        const DWORD keptSend = values.SendProperties;
        values = v;
        values.SendProperties = keptSend;  // changed through UpdateSendPrinterProps below
    });
    UpdateSendPrinterProps(sendProperties != 0 ? TRUE : FALSE);
}

// Counts the fields it could read, in the manner of sscanf, and changes the record only with three
// or four. "7:1234@host:4010" gives client 7, key 1234, server "host" and port 4010; without
// ":4010" the port is 4001.
void CConfiguration::SetRemoteListener(LPCWSTR setting) {
    if (setting == nullptr) return;
    const std::u16string_view text(setting);
    std::size_t pos = 0;
    DWORD clientId = 0, authenticationKey = 0, port = kDefaultListenerPort;
    std::u16string host;
    int fields = 0;
    if (ScanUnsigned(text, pos, clientId)) {
        ++fields;
        if (ScanLiteral(text, pos, u':') && ScanUnsigned(text, pos, authenticationKey)) {
            ++fields;
            if (ScanLiteral(text, pos, u'@')) {
                const std::size_t start = pos;
                while (pos < text.size() && text[pos] != u':' && pos - start < kMaxListenerHostChars) ++pos;
                // An empty host stops the count at two, so "7:1234@:4010" is refused.
                if (pos > start) {
                    host.assign(text.substr(start, pos - start));
                    ++fields;
                    // A port that cannot be read leaves the count at three: "7:1234@host:abc" is
                    // accepted with the default port.
                    if (ScanLiteral(text, pos, u':') && ScanUnsigned(text, pos, port)) ++fields;
                }
            }
        }
    }
    if (fields == 3) port = kDefaultListenerPort;
    if (fields != 3 && fields != 4) return;
    // All settings change in one update, so a reader cannot pair the new server with the old port
    // or key.
    UpdateValues([&](ConfigurationValues& values) {
        values.RemoteListener.m_settings.server = host;
        values.RemoteListener.m_settings.clientId = clientId;
        values.RemoteListener.m_settings.authenticationKey = authenticationKey;
        values.RemoteListener.m_settings.port = port;
        values.RemoteListener.m_dwFlags = 1;
    });
}

std::u16string CConfiguration::GetConnectionStateText(BOOL connected) const {
    // Works on a copy of the listener, so server, port and client ID belong together and the
    // resource text is loaded without the record lock. For "host", port 4010 and client 7 the part
    // added is " host:4010 7 ", with its trailing blank.
    const CKVConnInfo listener = Get(&ConfigurationValues::RemoteListener);
    if (!listener.IsEnabled()) return {};
    if (!connected) return kv::config::LoadResourceText(IDS_NOT_CONNECTED);
    return kv::config::LoadResourceText(IDS_CONNECTED) +
           kv::fmt::FormatW(u" %s:%lu %lu ", listener.m_settings.server, listener.m_settings.port,
                            listener.m_settings.clientId);
}
