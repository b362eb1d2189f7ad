// Parts 1 to 5 of the property block: trays, papers, resolutions, comment and location, colour.
// No string written here is empty, because an empty string would close its part early; where a
// value can be missing a placeholder is written instead.
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/Util.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/gdi.h"
#include "platform/msgbox.h"
#include "platform/spooler.h"
#include "printers/PrinterProperty.h"
#include "printers/SpoolerBufferSize.h"

namespace {
constexpr DWORD kSpareBytes = 131072;  // drivers that write more than they announce

// Owns one device context at a time. The destructor releases it on each early return of
// WriteColorInfo.
struct ScopedDC {
    HDC dc = nullptr;
    ~ScopedDC() { Reset(nullptr); }
    void Reset(HDC next) {
        if (dc != nullptr) DeleteDC(dc);
        dc = next;
    }
};
}  // namespace

// Writes one string per tray as "id,name", with a star in front of the default: tray 15 named
// "Auto" becomes "*15,Auto" if it is the default. The default is the first entry of defaultTrays.
bool CPrinterProperty::WriteTrays(const PrinterPropEntry& entry) {
    const DWORD defaultId = entry.defaultTrays.empty() ? 0xFFFF : entry.defaultTrays.front().id;
    for (const Tray& tray : entry.trays)
        WriteText(kv::fmt::FormatW(u"%s%d,%s", tray.id == defaultId ? u"*" : u"", static_cast<int>(tray.id), tray.name));
    ClosePart(!entry.trays.empty());
    return true;
}

// Writes "id,width,length,name" per paper, starred for the default, for example "*9,2100,2970,A4".
// A paper with an area goes on after the name with U+00B6 and "left,top,width,height".
bool CPrinterProperty::WritePapers(const PrinterPropEntry& entry) {
    DWORD defaultId = entry.defaultPapers.GetCount() == 0 ? 0xFFFFFFFFu : entry.defaultPapers.GetAt(0).m_paperId;
    for (size_t i = 0; i < entry.papers.GetCount(); ++i) {
        const CKVPaperInfo& paper = entry.papers.GetAt(i);
        const bool isDefault = paper.m_paperId == defaultId;
        if (isDefault) defaultId = 0xFFFFFFFFu;  // only the first of equal papers carries the star
        std::u16string text = kv::fmt::FormatW(u"%s%d,%lu,%lu,%s", isDefault ? u"*" : u"",
                                               static_cast<LONG>(paper.m_paperId), paper.m_width, paper.m_length,
                                               paper.m_name);
        // The area follows the free-text name, so it is set off by a character of its own instead
        // of one more comma. A paper without an area simply ends at its name.
        if (paper.HasArea()) {
            text.push_back(u'\u00B6');
            text += kv::fmt::FormatW(u"%lu,%lu,%lu,%lu", static_cast<DWORD>(paper.m_areaLeft),
                                     static_cast<DWORD>(paper.m_areaTop), static_cast<DWORD>(paper.m_areaWidth),
                                     static_cast<DWORD>(paper.m_areaHeight));
        }
        WriteText(text);
    }
    ClosePart(entry.papers.GetCount() != 0);
    return true;
}

// The default is matched by its whole text, so it must be spelled exactly as in the list to get
// its star.
bool CPrinterProperty::WriteResolutions(const PrinterPropEntry& entry) {
    const std::u16string defaultResolution = entry.defaultResolutions.empty() ? u"" : entry.defaultResolutions.front();
    for (const std::u16string& resolution : entry.resolutions)
        WriteText(resolution == defaultResolution ? u"*" + resolution : resolution);
    ClosePart(!entry.resolutions.empty());
    return true;
}

// Asks the spooler for the size, then for the data. Both strings are written only after each check
// has passed, so a false result leaves the file as it was.
bool CPrinterProperty::WriteCommentAndLocation(HANDLE printer) {
    if (printer == nullptr) return false;
    DWORD needed = 0;
    // The result of the sizing call is ignored and the last error decides instead, so a code left
    // by an earlier call has to be wiped first.
    SetLastError(0);
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    const DWORD error = GetLastError();
    // A sizing call with no buffer is expected to fail for lack of room; these two codes are
    // therefore the normal outcome, not errors.
    if (error != 0 && error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:70 [CPrinterProperty::WriteCommentAndLocation] ",
               u"GetPrinter failed with error %u.", error);
        return false;
    }
    // The size is the spooler's word: checked before it decides an allocation.
    if (!IsAcceptableSpoolerBufferSize(needed)) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:76 [CPrinterProperty::WriteCommentAndLocation] ",
               u"GetPrinter returned invalid printer info size %u.", needed);
        return false;
    }
    std::vector<BYTE> buffer;
    try {
        // The spare room is allocated but not announced: for 1000 needed bytes the buffer has
        // 132072, while the call below still names 1000.
        buffer.assign(static_cast<size_t>(needed) + kSpareBytes, 0);
    } catch (const std::bad_alloc&) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:78 [CPrinterProperty::WriteCommentAndLocation] ",
               u"Allocation of %u bytes failed.", needed);
        return false;
    }
    // If the printer's data grew since the sizing call, this one fails and the method gives up
    // without another try.
    if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:83 [CPrinterProperty::WriteCommentAndLocation] ",
               u"GetPrinter failed with error %u.", GetLastError());
        return false;
    }
    // The text pointers in this structure lead into the same buffer, so it must stay alive and
    // unresized until both strings are written.
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    auto orSpace = [](LPCWSTR text) { return text != nullptr && *text != 0 ? std::u16string(text) : std::u16string(u" "); };
    WriteText(orSpace(info->pComment));
    WriteText(orSpace(info->pLocation));
    // Two strings have been written in any case, so the part is never empty and a single closing
    // zero is enough.
    EndPart();
    return true;
}

// Same two steps as for the printer info: mode 0 returns the size, DM_OUT_BUFFER fills the
// structure. The buffer's content may be used only when the result is true.
bool CPrinterProperty::GetUserDevMode(LPCWSTR printerName, HANDLE printer, std::vector<BYTE>& buffer) {
    if (printerName == nullptr || *printerName == 0 || printer == nullptr) return false;
    // The API takes a pointer to non-const text, so it gets a private copy of the caller's name.
    std::u16string name(printerName);
    const LONG size = PDocumentProperties(nullptr, printer, name.data(), nullptr, nullptr, 0);
    // Failure is reported as a negative size; this test must come before the cast to DWORD, which
    // would turn -1 into 4294967295.
    if (size < 1) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:100 [CPrinterProperty::GetUserDevMode] ",
               u"DocumentProperties failed with error %u.", GetLastError());
        return false;
    }
    // A driver's answer: held to the same rule as the spooler's sizes before it decides an allocation.
    if (!IsAcceptableSpoolerBufferSize(static_cast<DWORD>(size))) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:106 [CPrinterProperty::GetUserDevMode] ",
               u"DocumentProperties returned invalid DEVMODE size %u.", static_cast<DWORD>(size));
        return false;
    }
    try {
        buffer.assign(static_cast<size_t>(size) + kSpareBytes, 0);
    } catch (const std::bad_alloc&) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:107 [CPrinterProperty::GetUserDevMode] ",
               u"Allocation of %u bytes failed.", static_cast<DWORD>(size));
        return false;
    }
    if (PDocumentProperties(nullptr, printer, name.data(), reinterpret_cast<PDEVMODEW>(buffer.data()), nullptr,
                            DM_OUT_BUFFER) != IDOK) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:113 [CPrinterProperty::GetUserDevMode] ",
               u"DocumentProperties failed with error %u.", GetLastError());
        return false;
    }
    return true;
}

// Writes two strings: the colour setting now in force, then six device figures read from a
// monochrome and a colour device context. The first string is already in the file when a context
// cannot be created, so false can mean an unfinished part.
bool CPrinterProperty::WriteColorInfo(LPCWSTR printerName, HANDLE printer) {
    if (printerName == nullptr || *printerName == 0 || printer == nullptr) return false;
    std::vector<BYTE> buffer;
    if (!GetUserDevMode(printerName, printer, buffer)) return false;
    auto* devMode = reinterpret_cast<DEVMODEW*>(buffer.data());
    if (devMode->dmFields & DM_COLOR) {
        // dmColor is a signed 16-bit field. Going through WORD first prints -1 as 65535 instead of
        // 4294967295.
        WriteText(kv::fmt::FormatW(u"%u", static_cast<DWORD>(static_cast<WORD>(devMode->dmColor))));
    } else {
        // dmFields says which members count. Without this flag a driver may ignore the dmColor
        // values set below, and both contexts could come out alike.
        devMode->dmFields |= DM_COLOR;
        WriteText(u"0");
    }
    ScopedDC dc;
    devMode->dmColor = DMCOLOR_MONOCHROME;
    dc.Reset(CreateDCW(nullptr, printerName, nullptr, devMode));
    if (dc.dc == nullptr) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:134 [CPrinterProperty::WriteColorInfo] ",
               u"CreateDC (mono) failed with error %u.", GetLastError());
        return false;
    }
    // The three figures must be read now, because the next Reset deletes this context.
    const int monoColors = GetDeviceCaps(dc.dc, NUMCOLORS);
    const int monoPlanes = GetDeviceCaps(dc.dc, PLANES);
    const int monoBits = GetDeviceCaps(dc.dc, BITSPIXEL);
    // Nothing but dmColor changes between the two contexts, so any difference in the figures comes
    // from the colour mode.
    devMode->dmColor = DMCOLOR_COLOR;
    dc.Reset(CreateDCW(nullptr, printerName, nullptr, devMode));
    if (dc.dc == nullptr) {
        KV_LOG(1, u"..\\PrinterPropertyEntries:144 [CPrinterProperty::WriteColorInfo] ",
               u"CreateDC (color) failed with error %u.", GetLastError());
        return false;
    }
    const int colorColors = GetDeviceCaps(dc.dc, NUMCOLORS);
    const int colorPlanes = GetDeviceCaps(dc.dc, PLANES);
    const int colorBits = GetDeviceCaps(dc.dc, BITSPIXEL);
    // The figures go in pairs, monochrome before colour: colours, bits per pixel, planes.
    // Monochrome 2, 1, 1 and colour -1, 24, 1 give "2,-1,1,24,1,1"; the signed format keeps the -1
    // that Windows reports for deep colour devices.
    const std::u16string numbers = kv::fmt::FormatW(u"%i,%i,%i,%i,%i,%i", monoColors, colorColors, monoBits, colorBits,
                                                    monoPlanes, colorPlanes);
    WriteText(numbers);
    EndPart();
    KV_LOG(4, u"..\\PrinterPropertyEntries:155 [CPrinterProperty::WriteColorInfo] ", u"Printer '%s' color info = %s.",
           printerName, numbers);
    return true;
}
