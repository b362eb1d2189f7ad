/*
 * Copies, archives and completes the record of one printer. Serialize packs class and driver into
 * one text and splits them again on reading, while vendor name and hardware ID stay out of the
 * archive. Those two come from UpdatePrinterDriverInfo, which asks the spooler by m_name, so the
 * name must be set before it is called.
 */
#include "printers/PrinterInfo.h"

#include <memory>
#include <new>

#include "foundation/DebugLog.h"
#include "foundation/WinHandle.h"
#include "platform/spooler.h"
#include "printers/SpoolerBufferSize.h"

// Serialize compares the archive's schema with this number on reading, so both have to change
// together when the stored fields change.
KV_IMPLEMENT_SERIAL(CPrinterInfo, VERSIONABLE_SCHEMA | 1)

CPrinterInfo::CPrinterInfo(const CPrinterInfo& other) : CSerialObject() { *this = other; }

// The copy constructor runs through here as well, so a copied record starts with m_lastUse 0 from
// its initializer. A new field has to be added to this list by hand, or copies silently lose it.
CPrinterInfo& CPrinterInfo::operator=(const CPrinterInfo& other) {
    if (this == &other) return *this;
    m_vendorName = other.m_vendorName;
    m_hardwareId = other.m_hardwareId;
    m_name = other.m_name;
    m_class = other.m_class;
    m_driver = other.m_driver;
    m_printerId = other.m_printerId;
    m_enabled = other.m_enabled;
    m_virtual = other.m_virtual;
    m_parameter = other.m_parameter;
    m_statusHigh = other.m_statusHigh;
    m_propertiesBlocked = other.m_propertiesBlocked;
    m_propertiesCached = other.m_propertiesCached;
    m_extraText1 = other.m_extraText1;
    m_extraText2 = other.m_extraText2;
    m_extraWord = other.m_extraWord;
    m_extraText3 = other.m_extraText3;
    m_port = other.m_port;
    return *this;
}

void CPrinterInfo::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_enabled << m_printerId;
        // Class "A" with driver "B" is stored as "A,B"; without a driver no comma is written, and
        // reading then leaves the driver empty.
        ar << (m_driver.empty() ? m_class : m_class + u"," + m_driver);
        ar << m_name << m_extraText1 << m_extraText2 << m_extraWord << m_extraText3 << m_port;
        return;
    }
    const UINT schema = ar.GetObjectSchema();
    // Reading may fill a record that was used before: the text may carry no driver, and the
    // archive has no vendor name to replace the old one.
    m_driver.clear();
    m_vendorName.clear();
    ar >> m_enabled >> m_printerId >> m_class >> m_name >> m_extraText1 >> m_extraText2 >> m_extraWord >>
        m_extraText3 >> m_port;
    if (schema > 1) {
        KV_LOG(1, u"..\\PrinterInfo:50 [CPrinterInfo::Serialize] ",
               u"printer infos from remote client are stored in an unknown version! Stop reading from archive");
    }
    // The split is at the first comma: "A,B,C" gives class "A" and driver "B,C". A driver name may
    // therefore contain commas, a class must not. The driver is copied out before the resize cuts
    // it off.
    const size_t comma = m_class.find(u',');
    if (comma != std::u16string::npos) {
        m_driver = m_class.substr(comma + 1);
        m_class.resize(comma);
    }
}

BOOL CPrinterInfo::UpdatePrinterDriverInfo() {
    m_vendorName.clear();
    m_hardwareId.clear();
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_READ};
    HANDLE raw = nullptr;
    if (!OpenPrinterW(m_name.data(), &raw, &defaults)) {
        KV_LOG(1, u"..\\PrinterInfo:66 [CPrinterInfo::UpdatePrinterDriverInfo] ",
               u"Could not open printer to retrieve manufacturer name: '%s'", m_name);
        return FALSE;
    }
    // Owns the handle from here on, so each return below closes the printer.
    const CWinHandle<HANDLE, &ClosePrinter> printer(raw);
    DWORD needed = 0;
    // The call without a buffer only asks for the size and is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER; another error ends the attempt. Should it succeed with a size of
    // 0, the size check below refuses it.
    if (!GetPrinterDriverW(raw, nullptr, 8, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        KV_LOG(1, u"..\\PrinterInfo:73 [CPrinterInfo::UpdatePrinterDriverInfo] ",
               u"GetPrinterDriver for Vendor failed with error %d.", GetLastError());
        return FALSE;
    }
    if (!IsAcceptableSpoolerBufferSize(needed)) {
        KV_LOG(1, u"..\\PrinterInfo:78 [CPrinterInfo::UpdatePrinterDriverInfo] ",
               u"GetPrinterDriver for Vendor returned invalid printer info size %d.", needed);
        return FALSE;
    }
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]());
    if (!buffer) {
        KV_LOG(1, u"..\\PrinterInfo:84 [CPrinterInfo::UpdatePrinterDriverInfo] ",
               u"Allocating %u bytes for Vendor failed with error.", needed);
        return FALSE;
    }
    // The driver information can grow between the two calls; the buffer is then too small and the
    // method fails with both texts still empty.
    if (!GetPrinterDriverW(raw, nullptr, 8, buffer.get(), needed, &needed)) {
        KV_LOG(1, u"..\\PrinterInfo:89 [CPrinterInfo::UpdatePrinterDriverInfo] ",
               u"GetPrinterDriver for Vendor failed with error %d.", GetLastError());
        return FALSE;
    }
    const auto* info = reinterpret_cast<const DRIVER_INFO_8W*>(buffer.get());
    // The structure's pointers lead into the buffer, so the texts are copied into the record
    // before the buffer is freed on return. A driver may leave either one null.
    m_vendorName = info->pszMfgName != nullptr ? info->pszMfgName : u"";
    m_hardwareId = info->pszHardwareID != nullptr ? info->pszHardwareID : u"";
    KV_LOG(8, u"..\\PrinterInfo:96 [CPrinterInfo::UpdatePrinterDriverInfo] ", u"Found vendor name '%s' for '%s'.",
           m_vendorName, m_name);
    KV_LOG(8, u"..\\PrinterInfo:98 [CPrinterInfo::UpdatePrinterDriverInfo] ", u"Found hardware ID '%s' for '%s'.",
           m_hardwareId, m_name);
    return TRUE;
}
