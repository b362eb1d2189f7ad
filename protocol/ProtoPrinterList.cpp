// The printer commands: the printer-ID list (8-bit and UTF-16 entries), a printer's status, the
// printer list's revision and the remote re-read of the printers.
#include <algorithm>
#include <string>

#include "config/Config.h"
#include "foundation/ByteReader.h"
#include "foundation/DebugLog.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/window.h"
#include "printers/PrinterList.h"
#include "protocol/AppServices.h"
#include "protocol/Proto.h"

namespace {

// The range checks use a strict "less than", so 32766 is the largest ID that passes.
constexpr LONG kHighestWirePrinterId = 32767;  // the list head and UTF-16 entries carry 16 bits
// Twelve bytes hold the longest decimal LONG, "-2147483648" with its 11 characters, and the NUL.
constexpr size_t kPrinterIdTextField = 12;
constexpr size_t kClassField8 = 8;      // 7 bytes and the NUL
constexpr size_t kClassFieldChars = 8;  // 7 UTF-16 characters and the NUL
constexpr size_t kMaxVariablePart = 65535;
constexpr UINT kRebuildConfigurationSheet = 0x414;

// Gives null when the services or their list are absent, so callers test the result before they
// lock or read the list.
CPrinterList* PrinterList() {
    auto* services = kv::proto::GetProtoAppServices();
    return services != nullptr ? services->GetPrinterList() : nullptr;
}

// The class part of a record's class text ("class,extra").
std::u16string ClassPart(const std::u16string& text) { return text.substr(0, text.find(u',')); }

}  // namespace

// Builds the reply in memory behind an 8-byte head and fills the head in last, because the length,
// the entry count and the default ID are known only after the walk. Without a list the peer still
// gets a head: length 4, no entries, default 0xFFFF.
void CProto::CMD_GetPrinterIDList(bool wide) {
    // Taken before the list lock and held until the method returns; the list lock ends with the
    // walk, before anything is sent.
    kv::proto::CProtoConfigLock configLock;
    kv::ByteWriter file;
    file.Zeros(8);  // the head, written when the entries are known
    std::u16string defaultName;
    auto* services = kv::proto::GetProtoAppServices();
    if (CFullConfiguration* config = services != nullptr ? services->GetConfiguration() : nullptr) {
        // With this setting at zero the name stays empty, no record is compared with it, and the
        // default ID goes out as -1.
        if (config->Get(&ConfigurationValues::DefaultState) != 0)
            defaultName = config->GetCurrentPrinter();
    }
    std::int16_t defaultId = -1;
    WORD entries = 0;
    if (CPrinterList* list = PrinterList()) {
        CPrinterListLock::CScoped hold(list->GetLock());
        POSITION pos = list->GetPrinters().GetStartPosition();
        while (pos != nullptr) {
            LONG id = 0;
            Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
            list->GetPrinters().GetNextAssoc(pos, id, record);
            if (record.Get() == nullptr)
                continue;
            const CPrinterInfo& info = *record;
            if (!defaultName.empty() && kv::text::EqualsNoCase(info.m_name, defaultName)) {
                // An ID outside -1 to 32766 is not cast, because 16 bits would turn 65541 into 5,
                // which may be another printer's ID.
                if (info.m_printerId < kHighestWirePrinterId && info.m_printerId >= -1)
                    defaultId = static_cast<std::int16_t>(info.m_printerId);
                else
                    KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrinterList:62 [CProto::CMD_GetPrinterIDList] ",
                           u"Printer has a too high ID, cannot be set as default for KVAC: <%s> ID: <0x%x>",
                           info.m_name.c_str(), static_cast<DWORD>(info.m_printerId));
            }
            // A disabled printer is still listed when it is the default. This works because
            // defaultId was set just above for this same record.
            if (info.m_enabled != 0 || info.m_printerId == defaultId)
                WritePrintIDListEntry(file.Bytes(), info, entries, wide);
        }
    }
    // The length does not count its own four bytes: a reply of 108 bytes carries 104.
    file.PatchU32(0, static_cast<std::uint32_t>(file.Size() - 4));
    file.PatchU16(4, entries);
    file.PatchU16(6, static_cast<std::uint16_t>(defaultId));
    if (SendToPeer(file.Bytes().data(), static_cast<DWORD>(file.Size())) != 0)
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrinterList:74 [CProto::CMD_GetPrinterIDList] ",
               u"printer list could not be sent (Proto 0x%x)", m_engineId);
}

// Appends one record to bytes and counts it in entries, or leaves both untouched when the ID, an
// empty name or the size rules it out. The entry grows in its own buffer, so even a late rejection
// leaves no partial bytes in the list.
void CProto::WritePrintIDListEntry(std::vector<BYTE>& bytes, const CPrinterInfo& record, WORD& entries, bool wide) {
    // A wide entry holds the ID in 16 bits, so negative IDs are refused too. The 8-bit entry
    // writes it as decimal text and needs no such limit.
    if (wide && (record.m_printerId >= kHighestWirePrinterId || record.m_printerId < 0)) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrinterList:80 [CProto::WritePrintIDListEntry] ",
               u"Printer has a too high ID to be sent to KVAC: <%s> ID: <0x%x>", record.m_name.c_str(),
               static_cast<DWORD>(record.m_printerId));
        return;
    }
    if (record.m_name.empty())
        return;
    kv::ByteWriter entry;
    size_t fixedPart = 0;
    auto appendText = [&](const std::u16string& text) {
        if (wide)
            entry.WString(text);
        else
            entry.CString(kv::text::ToUtf8(text));
    };
    if (wide) {
        entry.U16(static_cast<std::uint16_t>(record.m_printerId));
        // Cutting to 7 units leaves at least one zero unit of padding as the NUL. A class of 5
        // units gives 10 bytes of text and 6 of zeros, 16 in all.
        const std::u16string cls = ClassPart(record.m_class).substr(0, kClassFieldChars - 1);
        for (char16_t c : cls) entry.U16(c);
        entry.Zeros((kClassFieldChars - cls.size()) * 2);
    } else {
        entry.FixedCString(std::to_string(record.m_printerId), kPrinterIdTextField);
        entry.FixedCString(kv::text::ToUtf8(ClassPart(record.m_class)), kClassField8);
    }
    // Keeps the position of the length field, which stays zero until the names are written.
    // Counting starts behind it, so the length covers neither itself nor the ID and class.
    const size_t lengthAt = entry.Size();
    entry.U16(0);
    fixedPart = entry.Size();
    appendText(record.m_name);
    appendText(record.m_driver);
    // The empty text holds the third place, so the vendor stays the fourth string.
    appendText(std::u16string());
    size_t variable = entry.Size() - fixedPart;
    const size_t nulSize = wide ? 2 : 1;
    // Measured in bytes with the terminator, in the encoding that is sent: four ASCII letters take
    // 10 bytes wide and 5 in UTF-8.
    const size_t vendorSize = wide ? (record.m_vendorName.size() + 1) * 2 : kv::text::ToUtf8(record.m_vendorName).size() + 1;
    // The min keeps the unsigned subtraction from wrapping: names already past 65535 leave room 0.
    // The vendor is the one text that may be dropped while the printer stays in the list.
    if (kMaxVariablePart - std::min(variable, kMaxVariablePart) > vendorSize) {
        appendText(record.m_vendorName);
    } else {
        KV_LOG(KV_LOG_WARNING, u"..\\ProtoPrinterList:116 [CProto::WritePrintIDListEntry] ",
               u"vendor name did not fit into PRINTID anymore for printer <%s>, driver <%s> and vendor <%s> -> vendor not sent!",
               record.m_name.c_str(), record.m_driver.c_str(), record.m_vendorName.c_str());
    }
    // One more terminator closes the run of strings, with or without a vendor, and counts towards
    // the length.
    entry.Zeros(nulSize);
    variable = entry.Size() - fixedPart;
    // The 16-bit length field cannot describe more; such an entry would corrupt the list.
    if (variable > kMaxVariablePart) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrinterList:124 [CProto::WritePrintIDListEntry] ",
               u"printer <%s> not sent: its names take %u bytes (Proto 0x%x)", record.m_name.c_str(),
               static_cast<DWORD>(variable), m_engineId);
        return;
    }
    entry.PatchU16(lengthAt, static_cast<std::uint16_t>(variable));
    bytes.insert(bytes.end(), entry.Bytes().begin(), entry.Bytes().end());
    ++entries;
}

// Reads both status halves before it answers, so the peer gets either a refusal or an acceptance
// followed by the record. A missing list counts as a failed read.
void CProto::CMD_SendPrinterStatus(LONG printerId) {
    KV_LOG(KV_LOG_INFO, u"..\\ProtoPrinterList:135 [CProto::CMD_SendPrinterStatus] ", u"CMD_SendPrinterStatus(%i) (Proto 0x%x)",
           printerId, m_engineId);
    DWORD low = 0;
    DWORD high = 0;
    CPrinterList* list = PrinterList();
    if (list != nullptr && list->GetPrinterStatusLow(static_cast<DWORD>(printerId), &low) &&
        list->GetPrinterStatusHigh(printerId, &high, FALSE)) {
        _SendAck(ACK_ACCEPTED);
        kv::ByteWriter reply;
        // The length of the whole record with this field included: 2 + 2 + 4 + 4 + 2 bytes. The
        // head of the printer-ID list, in contrast, leaves its length field out.
        reply.U16(14);
        reply.U16(0);
        reply.U32(low);
        reply.U32(high);
        reply.U16(0xFFFF);
        if (SendToPeer(reply.Bytes().data(), static_cast<DWORD>(reply.Size())) != 0)
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrinterList:150 [CProto::CMD_SendPrinterStatus] ",
                   u"status could not be sent (Proto 0x%x)", m_engineId);
        return;
    }
    KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrinterList:154 [CProto::CMD_SendPrinterStatus] ", u"Failed to read printer status. (Proto 0x%x)",
           m_engineId);
    _SendAck(ACK_REFUSED);
}

void CProto::CMD_GetConfChangesNotification() {
    KV_LOG(KV_LOG_INFO, u"..\\ProtoPrinterList:160 [CProto::CMD_GetConfChangesNotification] ",
           u"CMD_GetConfChangesNotification -> Reading printer revision... (Proto 0x%x)", m_engineId);
    CPrinterList* list = PrinterList();
    // Without a list the peer is still answered, with revision 0.
    const DWORD revision = list != nullptr ? list->GetRevision() : 0;
    KV_LOG(KV_LOG_INFO, u"..\\ProtoPrinterList:164 [CProto::CMD_GetConfChangesNotification] ",
           u"CMD_GetConfChangesNotification -> Sending printer revision '%d' ... (Proto 0x%x)", static_cast<int>(revision),
           m_engineId);
    SendConfiguredValue(revision);
}

// Answers with UTF-16 lines for removed, kept and new printers, then posts a message to the main
// window. Bit 0 of flags cuts this down to a lone newline; bit 1 reports the list without reading
// the printers again. If both are set, bit 0 wins.
void CProto::CMD_ReReadPrinterConf(DWORD flags) {
    KV_LOG(KV_LOG_INFO, u"..\\ProtoPrinterList:171 [CProto::CMD_ReReadPrinterConf] ", u"Reloading printer list... (Proto 0x%x)",
           m_engineId);
    auto sendText = [this](const std::u16string& text) {
        kv::ByteWriter bytes;
        for (char16_t c : text) bytes.U16(c);
        if (SendToPeer(bytes.Bytes().data(), static_cast<DWORD>(bytes.Size())) != 0)
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrinterList:177 [CProto::CMD_ReReadPrinterConf] ",
                   u"reload text could not be sent (Proto 0x%x)", m_engineId);
    };
    if (flags & 1) {
        sendText(u"\n");
        KV_LOG(KV_LOG_INFO, u"..\\ProtoPrinterList:182 [CProto::CMD_ReReadPrinterConf] ",
               u"Reloading printer list finished. (Proto 0x%x)", m_engineId);
        return;
    }
    CPrinterList* list = PrinterList();
    CPrinterList::CPrinterInfoList added;
    CPrinterList::CPrinterInfoList removed;
    // When this call is skipped, added and removed stay empty and the printers in the list are
    // reported as "old".
    if ((flags & 2) == 0 && list != nullptr)
        list->ReReadPrinterConf(added, removed);

    auto line = [](const char16_t* kind, LONG id, const std::u16string& name) {
        // Printer 5 named Office, once removed, gives "del,5,Office" and a newline.
        return std::u16string(kind) + u"," + kv::text::FromUtf8(std::to_string(id)) + u"," + name + u"\n";
    };
    std::u16string text = u"FORMATVERSION=1\n";
    for (const CPrinterInfo& info : removed)
        text += line(u"del", info.m_printerId, info.m_name);
    if (list != nullptr) {
        // The lock ends with this block, before the text is sent, so a slow peer does not hold up
        // other users of the list.
        CPrinterListLock::CScoped hold(list->GetLock());
        POSITION pos = list->GetPrinters().GetStartPosition();
        while (pos != nullptr) {
            LONG id = 0;
            Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
            list->GetPrinters().GetNextAssoc(pos, id, record);
            if (record.Get() == nullptr)
                continue;
            // Records whose ID is in added are left to the loop below; without this test they
            // would be listed twice, as "old" and as "new".
            const bool isNew = std::any_of(added.begin(), added.end(),
                                           [&](const CPrinterInfo& a) { return a.m_printerId == record->m_printerId; });
            if (!isNew)
                text += line(u"old", record->m_printerId, record->m_name);
        }
    }
    for (const CPrinterInfo& info : added)
        text += line(u"new", info.m_printerId, info.m_name);
    text += u"\n";
    sendText(text);

    auto* services = kv::proto::GetProtoAppServices();
    if (HWND window = services != nullptr ? services->GetMainWindow() : nullptr) {
        if (IsWindowVisible(window))
            BringWindowToTop(window);
        // Posting returns at once, so the window handles the message later. It is posted even when
        // bit 1 skipped the re-read.
        PostMessageW(window, kRebuildConfigurationSheet, 0, 0);
    }
    KV_LOG(KV_LOG_INFO, u"..\\ProtoPrinterList:222 [CProto::CMD_ReReadPrinterConf] ", u"Reload of printer list finished. (Proto 0x%x)",
           m_engineId);
}
