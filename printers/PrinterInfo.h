#pragma once
// The printer model's record of one printer: its stable printer ID, name, class and driver and the
// flags that the list, the properties cache and the remote side need. Copies are handed out by the
// list's queries; the archive form written by Serialize is the one stored form of a whole record
// (the configuration's archive embeds it).
#include <string>

#include "platform/framework/Archive.h"
#include "platform/types.h"

class CPrinterInfo : public CSerialObject {
    KV_DECLARE_SERIAL(CPrinterInfo)

public:
    CPrinterInfo() = default;
    CPrinterInfo(const CPrinterInfo& other);
    // Copies every field but the last-use time, which belongs to the target's saved settings.
    CPrinterInfo& operator=(const CPrinterInfo& other);
    ~CPrinterInfo() override = default;

    // Writes or reads the fields in the archive form: enabled, printer ID, class[,driver], name, three
    // carried texts with a carried word between them, and the port. Reading a later schema keeps the
    // fields read and logs once. A short or malformed archive throws CArchiveException.
    void Serialize(CArchive& ar) override;

    // Fills vendor name and hardware ID from the driver's level-8 information; both empty on failure.
    // A reported size of 0 or of 1,000,000 bytes or more is refused before allocating.
    BOOL UpdatePrinterDriverInfo();

    std::u16string m_vendorName;
    std::u16string m_hardwareId;
    std::u16string m_name;        // local name, or "\\\\server\\printer" for a connection
    std::u16string m_class;       // printer class from the configuration; empty when first seen
    std::u16string m_driver;
    LONG m_printerId = 0;         // 1 to 0x7ffffffe for a valid record
    DWORD m_enabled = 0;          // offered to the remote side
    DWORD m_virtual = 0;          // the preview printer: never observed, no driver properties
    std::u16string m_parameter;   // free text set by the configuration user interface
    DWORD m_statusHigh = 0;       // bit 0 cleared by a resetting read
    DWORD m_propertiesBlocked = 0;
    DWORD m_propertiesCached = 0;
    std::u16string m_extraText1;  // carried through the archive, not interpreted
    std::u16string m_extraText2;
    DWORD m_extraWord = 0;
    std::u16string m_extraText3;
    std::u16string m_port;
    DWORD m_lastUse = 0;          // high 32 bits of the UTC file time of the last save with ID caching
};
