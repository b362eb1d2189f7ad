/*
 * Asks the Windows spooler and GDI what a printer can do and hands the answers back through
 * optional output pointers. GetPrinterProps lists the capabilities and GetPrinterDefaultProps the
 * current defaults; the ById forms first turn a number into a printer name. Both read the
 * PRINTER_INFO_2 record first, because its port name is needed for the capability queries. Each
 * list is asked for twice, once for the count and once for the data, and is dropped if the two
 * counts differ. Driver answers are bounded before they size a buffer, and the buffers carry spare
 * room behind the announced size.
 */
#include "capabilities/KVPrinterProps.h"

#include <cstring>
#include <new>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "foundation/DebugLog.h"
#include "foundation/Util.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/framework/Exceptions.h"
#include "platform/gdi.h"
#include "platform/msgbox.h"
#include "platform/spooler.h"

namespace {

constexpr int kMaxDriverCount = 1000000;
constexpr DWORD kMaxPrinterInfoSize = 1000000;
constexpr LONG kMaxDevModeSize = 999999;
// The list buffers below reserve the same 131072 bytes in their own units, for example 1024 paper
// names of 64 two-byte characters, 65536 WORD numbers or 16384 POINT sizes of 8 bytes.
constexpr DWORD kSpareBytes = 131072;  // drivers that write more than they announce

// DeviceCapabilities answers -1 on failure, and 0 leaves nothing to list, so both are refused. The
// upper bound keeps the buffer arithmetic small: 1000000 papers need (1000000 + 1024) * 64 =
// 64065536 characters, which does not overflow even a 32-bit size_t.
bool UsableCount(int count) { return count >= 1 && count <= kMaxDriverCount; }

// Closes a printer handle when the scope ends.
struct ScopedPrinter {
    // Pass this object by reference only: a copy would close the same handle a second time.
    HANDLE handle = nullptr;
    ~ScopedPrinter() { Close(); }
    void Close() {
        if (handle != nullptr) ClosePrinter(handle);
        // Clearing the handle makes a second Close, such as the one in the destructor, do nothing.
        handle = nullptr;
    }
};

// Deletes a device context when the scope ends.
struct ScopedDC {
    HDC dc = nullptr;
    ~ScopedDC() {
        if (dc != nullptr) DeleteDC(dc);
    }
};

// Opens a printer with no defaults; logs the failure at `location`.
bool OpenNamedPrinter(LPCWSTR name, ScopedPrinter& printer, LPCWSTR location) {
    // OpenPrinterW takes a writable string, so it gets a copy instead of the caller's constant
    // text.
    std::u16string copy(name);
    if (!OpenPrinterW(copy.data(), &printer.handle, nullptr)) {
        // Whatever a failed call left in the handle must not reach ClosePrinter in the destructor.
        printer.handle = nullptr;
        KV_LOG(1, location, u"OpenPrinter for printer '%s' failed with error %u.", name, GetLastError());
        return false;
    }
    return true;
}

// PRINTER_INFO_2 of an open printer into an oversized buffer; empty on failure (logged).
std::vector<BYTE> ReadPrinterInfo2(HANDLE printer, LPCWSTR name, LPCWSTR location) {
    DWORD needed = 0;
    // The size query is expected to fail with ERROR_INSUFFICIENT_BUFFER, but error 0 is accepted
    // too. Clearing the code first keeps an error left by an earlier call from rejecting a usable
    // size.
    SetLastError(0);
    const BOOL sized = GetPrinterW(printer, 2, nullptr, 0, &needed);
    const DWORD error = GetLastError();
    if ((sized == FALSE && error != ERROR_INSUFFICIENT_BUFFER && error != 0) || needed < 1 ||
        needed > kMaxPrinterInfoSize) {
        KV_LOG(1, location, u"GetPrinter(2) for printer '%s' failed with error %u (%u).", name, error, needed);
        return {};
    }
    // An announced size of 2000 bytes gives a buffer of 133072, filled with zeros, so the caller
    // sees zeros wherever the driver writes nothing.
    std::vector<BYTE> buffer(static_cast<size_t>(needed) + kSpareBytes, 0);
    DWORD got = 0;
    // The whole buffer is offered: the record may have grown since its size was asked.
    if (!GetPrinterW(printer, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        KV_LOG(1, location, u"GetPrinter(2) for printer '%s' failed with error %u.", name, GetLastError());
        return {};
    }
    return buffer;
}

// The record lies at the start of the buffer, and its strings and DEVMODE lie further back in the
// same block. Its pointers hold only while that block lives: moving the vector keeps them valid,
// but a copied vector would still point into the old block. The buffer must not be empty, so
// callers test that first.
const PRINTER_INFO_2W* AsInfo2(const std::vector<BYTE>& buffer) {
    return reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
}

// A fixed-width name taken whole with a terminator added behind it.
std::u16string FixedName(const WCHAR* slot, size_t width) {
    // A name that fills its slot has no terminating zero, so the width has to stop the scan;
    // without it the text would run on into the next slot. A slot that starts with zero gives an
    // empty name.
    size_t n = 0;
    while (n < width && slot[n] != 0) ++n;
    return std::u16string(slot, n);
}

// The search is case-sensitive; callers that need otherwise pass the text through UpperAscii
// first.
bool ContainsText(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

// Changes a to z only, so the result does not depend on the locale and other letters stay as they
// are.
std::u16string UpperAscii(std::u16string text) {
    for (auto& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

}  // namespace

// A null name is stored as an empty one, since a string cannot be built from a null pointer. The
// queries below work on the name passed to them as an argument.
CKVPrinterProps::CKVPrinterProps(LPCWSTR printerName) : m_printerName(printerName ? printerName : u"") {}

// The leading :: selects the GDI function; without it the method would call itself.
int CKVPrinterProps::GetDeviceCaps(HDC dc, int index) { return ::GetDeviceCaps(dc, index); }

// With a null output the call returns the number of entries, otherwise it fills the buffer and
// returns the number again. The API takes no buffer size, so the caller must have made room from
// the earlier count. Bad results are logged but returned unchanged, and it is the caller that
// refuses them, through UsableCount or by comparing the two counts.
int CKVPrinterProps::MyDeviceCapabilities(LPCWSTR printerName, LPCWSTR portName, WORD capability, LPWSTR output,
                                          const DEVMODEW* devMode) {
    const int result = DeviceCapabilitiesW(printerName, portName, capability, output, devMode);
    if (result <= 0) {
        KV_LOG(2, u"..\\KVPrinterProps:92 [CKVPrinterProps::MyDeviceCapabilities] ",
               u"DeviceCapabilities(%s, %s, %d) failed with error %u", printerName, portName,
               static_cast<int>(capability), GetLastError());
    } else if (result > kMaxDriverCount) {
        KV_LOG(1, u"..\\KVPrinterProps:96 [CKVPrinterProps::MyDeviceCapabilities] ",
               u"DeviceCapabilities(%s, %s, %d) returned unrealistic value %u.", printerName, portName,
               static_cast<int>(capability), static_cast<DWORD>(result));
    }
    return result;
}

// The printer handle must be open. The result is a DEVMODE owned by the caller, or null on
// failure. Its length varies, because drivers append private data behind the public fields, so it
// has to be handled as this whole buffer and not copied by sizeof(DEVMODEW).
std::unique_ptr<BYTE[]> CKVPrinterProps::GetDevModeByDocProp(HANDLE printer, LPCWSTR printerName) {
    std::u16string name(printerName ? printerName : u"");
    // Mode 0 with no output buffer asks only for the size in bytes, including the driver's private
    // part; a negative answer is a failure.
    const LONG size = PDocumentProperties(nullptr, printer, name.data(), nullptr, nullptr, 0);
    if (size < 1 || size > kMaxDevModeSize) {
        KV_LOG(1, u"..\\KVPrinterProps:108 [CKVPrinterProps::GetDevModeByDocProp] ",
               u"DocumentProperties for printer '%s' failed with error %u.", name, GetLastError());
        return nullptr;
    }
    // The trailing parentheses zero the memory, so fields the driver leaves alone read as 0.
    std::unique_ptr<BYTE[]> buffer(new BYTE[static_cast<size_t>(size) + kSpareBytes]());
    const LONG result = PDocumentProperties(nullptr, printer, name.data(), reinterpret_cast<PDEVMODEW>(buffer.get()),
                                            nullptr, DM_OUT_BUFFER);
    if (result != IDOK) {
        KV_LOG(1, u"..\\KVPrinterProps:117 [CKVPrinterProps::GetDevModeByDocProp] ",
               u"DocumentProperties for printer '%s' failed with error %u (%u).", name, static_cast<DWORD>(result),
               GetLastError());
        return nullptr;
    }
    return buffer;
}

// Fills the list from three parallel driver arrays, names, numbers and sizes, where entry i of
// each describes the same paper, and then measures the printable areas. A result of FALSE does not
// mean an empty list: if the measuring step cannot start, the papers already added stay in it,
// with the area 0, 0, 0, 0.
BOOL CKVPrinterProps::GetPapers(CKVPaperInfoList& papers, LPCWSTR printerName, LPCWSTR portName) {
    if (printerName == nullptr || portName == nullptr) return FALSE;
    try {
        const int names = MyDeviceCapabilities(printerName, portName, DC_PAPERNAMES, nullptr, nullptr);
        const int numbers = MyDeviceCapabilities(printerName, portName, DC_PAPERS, nullptr, nullptr);
        const int sizes = MyDeviceCapabilities(printerName, portName, DC_PAPERSIZE, nullptr, nullptr);
        if (!UsableCount(names) || !UsableCount(numbers) || !UsableCount(sizes)) return FALSE;
        // The arrays are joined by index, so unequal lengths would pair names with the wrong
        // numbers or sizes. Once they agree, the one count in names stands for all three.
        if (names != numbers || names != sizes) {
            KV_LOG(1, u"..\\KVPrinterProps:133 [CKVPrinterProps::GetPapers] ",
                   u"Printer '%s' at port '%s' returned invalid capabilities (PaperNames=%i, PaperIndexes=%i, PaperSizes=%i)",
                   printerName, portName, names, numbers, sizes);
            return FALSE;
        }
        KV_LOG(4, u"..\\KVPrinterProps:138 [CKVPrinterProps::GetPapers] ", u"Printer '%s' at port '%s' supports %i papers.",
               printerName, portName, names);
        const size_t count = static_cast<size_t>(names);
        std::vector<WCHAR> nameBuffer((count + 1024) * 64, 0);
        std::vector<WORD> numberBuffer(count + 65536, 0);
        std::vector<POINT> sizeBuffer(count + 16384, POINT{0, 0});
        // The driver may answer differently the second time, for instance after a settings change,
        // and then the buffers may not match the count they were sized for. The casts are there
        // because the API declares one output type for every capability; the elements are really
        // WORD and POINT.
        if (MyDeviceCapabilities(printerName, portName, DC_PAPERNAMES, nameBuffer.data(), nullptr) != names ||
            MyDeviceCapabilities(printerName, portName, DC_PAPERS, reinterpret_cast<LPWSTR>(numberBuffer.data()),
                                 nullptr) != names ||
            MyDeviceCapabilities(printerName, portName, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizeBuffer.data()),
                                 nullptr) != names) {
            KV_LOG(1, u"..\\KVPrinterProps:149 [CKVPrinterProps::GetPapers] ",
                   u"Printer '%s' at port '%s' returned invalid capabilities.", printerName, portName);
            return FALSE;
        }
        // The name of paper i starts at character i * 64, so paper 2 is read from characters 128
        // to 191.
        for (size_t i = 0; i < count; ++i)
            papers.Add(numberBuffer[i], static_cast<DWORD>(sizeBuffer[i].x), static_cast<DWORD>(sizeBuffer[i].y),
                       FixedName(&nameBuffer[i * 64], 64));
        if (!AddPapersMargins(papers, printerName)) return FALSE;
        KV_LOG(4, u"..\\KVPrinterProps:157 [CKVPrinterProps::GetPapers] ", u"Number of found paper entries: %u.",
               static_cast<DWORD>(papers.GetCount()));
        return papers.GetCount() > 0;
    } catch (CMemoryException* e) {
        // Framework exceptions are thrown as pointers and have to be released with Delete. Both
        // kinds of memory failure then fall through to the log line below.
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    KV_LOG(1, u"..\\KVPrinterProps:164 [CKVPrinterProps::GetPapers] ",
           u"OutOfMemory exception occurred while requesting papers.");
    // Papers added before memory ran out are kept, and the call succeeds if there is at least one.
    // Some of them may not have been measured yet and still have the area 0, 0, 0, 0.
    return papers.GetCount() > 0;
}

// Measures every paper in the list by opening a device context set to that paper. FALSE means that
// nothing was measured, because the printer did not open or gave no DEVMODE. A failure on a single
// paper only marks that paper, and the loop goes on.
BOOL CKVPrinterProps::AddPapersMargins(CKVPaperInfoList& papers, LPCWSTR printerName) {
    ScopedPrinter printer;
    if (!OpenNamedPrinter(printerName, printer, u"..\\KVPrinterProps:171 [CKVPrinterProps::AddPapersMargins] "))
        return FALSE;
    std::unique_ptr<BYTE[]> buffer = GetDevModeByDocProp(printer.handle, printerName);
    if (!buffer) return FALSE;
    // One DEVMODE serves all papers, and between rounds only the paper number changes.
    auto* devMode = reinterpret_cast<DEVMODEW*>(buffer.get());
    for (size_t i = 0; i < papers.GetCount(); ++i) {
        CKVPaperInfo& paper = papers.GetAt(i);
        // The field mask stays as the driver gave it; drivers read these members regardless.
        devMode->dmOrientation = 1;
        // The field is a signed 16-bit number, so numbers above 32767 turn negative but keep their
        // bits: 40000 is stored as -25536.
        devMode->dmPaperSize = static_cast<SHORT>(paper.m_paperId);
        devMode->dmPaperLength = 1;
        devMode->dmPaperWidth = 1;
        // The context belongs to the loop body, so it is deleted at the end of each round, also
        // when continue leaves it early. A long paper list therefore does not pile up open
        // contexts.
        ScopedDC dc{CreateDCW(nullptr, printerName, nullptr, devMode)};
        if (dc.dc == nullptr) {
            KV_LOG(1, u"..\\KVPrinterProps:185 [CKVPrinterProps::AddPapersMargins] ",
                   u"CreateDC for printer '%s' failed with error %u.", printerName, GetLastError());
            paper.MarkAreaNotMeasured();
            continue;
        }
        const int dpiX = GetDeviceCaps(dc.dc, LOGPIXELSX);
        const int dpiY = GetDeviceCaps(dc.dc, LOGPIXELSY);
        const int width = GetDeviceCaps(dc.dc, HORZRES);
        const int height = GetDeviceCaps(dc.dc, VERTRES);
        // The resolutions are divisors below, so zero must not get through, and an area without
        // width or height is no use. The offsets are not tested, as 0 is a normal value for a
        // printer that prints to the edge.
        if (dpiX < 1 || dpiY < 1 || width < 1 || height < 1) {
            KV_LOG(2, u"..\\KVPrinterProps:195 [CKVPrinterProps::AddPapersMargins] ",
                   u"Retrieved illegal device context data from printer '%s'.", printerName);
            paper.MarkAreaNotMeasured();
            continue;
        }
        const int offsetX = GetDeviceCaps(dc.dc, PHYSICALOFFSETX);
        const int offsetY = GetDeviceCaps(dc.dc, PHYSICALOFFSETY);
        // Single precision and half-up rounding, as the remote side's figures were computed so far.
        auto tenths = [](int pixels, int dpi) {
            // An inch is 254 tenths of a millimetre. A width of 4960 pixels at 600 dpi gives 4960
            // * 254 / 600 = 2099.73, plus 0.5 is 2100.23, cut to 2100, which is 210 mm.
            return static_cast<LONG>(static_cast<float>(pixels) * 254.0f / static_cast<float>(dpi) + 0.5f);
        };
        paper.SetArea(tenths(offsetX, dpiX), tenths(offsetY, dpiY), tenths(width, dpiX), tenths(height, dpiY));
    }
    return TRUE;
}

// Works like GetPapers with two arrays instead of three, and appends to the vector without
// clearing it. Trays that were already in it count towards the result.
BOOL CKVPrinterProps::GetTrays(std::vector<Tray>& trays, LPCWSTR printerName, LPCWSTR portName) {
    if (printerName == nullptr || portName == nullptr) return FALSE;
    try {
        const int names = MyDeviceCapabilities(printerName, portName, DC_BINNAMES, nullptr, nullptr);
        const int numbers = MyDeviceCapabilities(printerName, portName, DC_BINS, nullptr, nullptr);
        if (!UsableCount(names) || !UsableCount(numbers)) return FALSE;
        if (names != numbers) {
            KV_LOG(1, u"..\\KVPrinterProps:219 [CKVPrinterProps::GetTrays] ",
                   u"Printer '%s' at port '%s' returned invalid capabilities (TrayNames=%i, TrayIndexes=%i)",
                   printerName, portName, names, numbers);
            return FALSE;
        }
        KV_LOG(4, u"..\\KVPrinterProps:224 [CKVPrinterProps::GetTrays] ", u"Printer '%s' at port '%s' supports %i trays.",
               printerName, portName, names);
        const size_t count = static_cast<size_t>(names);
        std::vector<WCHAR> nameBuffer(count * 24 + 65536, 0);
        std::vector<WORD> numberBuffer(count + 65536, 0);
        // The name slots are 24 characters wide, so tray i starts at character i * 24. The order
        // of the two arrays is the only link between a name and its number.
        if (MyDeviceCapabilities(printerName, portName, DC_BINNAMES, nameBuffer.data(), nullptr) != names ||
            MyDeviceCapabilities(printerName, portName, DC_BINS, reinterpret_cast<LPWSTR>(numberBuffer.data()),
                                 nullptr) != names) {
            KV_LOG(1, u"..\\KVPrinterProps:232 [CKVPrinterProps::GetTrays] ",
                   u"Printer '%s' at port '%s' returned invalid capabilities.", printerName, portName);
            return FALSE;
        }
        for (size_t i = 0; i < count; ++i) trays.push_back(Tray{numberBuffer[i], FixedName(&nameBuffer[i * 24], 24)});
        return !trays.empty();
    } catch (CMemoryException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    KV_LOG(1, u"..\\KVPrinterProps:242 [CKVPrinterProps::GetTrays] ",
           u"OutOfMemory exception occurred while requesting trays.");
    // As with the papers, trays stored before memory ran out are kept and reported as a success.
    return !trays.empty();
}

// Each resolution is a pair of LONG values, horizontal then vertical, which is why the buffer
// holds two values per entry. The pairs 600, 600 and 1200, 1200 give the texts "600" and "1200".
// Equal horizontal values are not merged, so 600 x 600 and 600 x 1200 give "600" twice.
BOOL CKVPrinterProps::GetResolutions(std::vector<std::u16string>& resolutions, LPCWSTR printerName, LPCWSTR portName) {
    if (printerName == nullptr || portName == nullptr) return FALSE;
    try {
        const int count = MyDeviceCapabilities(printerName, portName, DC_ENUMRESOLUTIONS, nullptr, nullptr);
        if (!UsableCount(count)) return FALSE;
        std::vector<LONG> pairs((static_cast<size_t>(count) + 16384) * 2, 0);
        if (MyDeviceCapabilities(printerName, portName, DC_ENUMRESOLUTIONS, reinterpret_cast<LPWSTR>(pairs.data()),
                                 nullptr) != count) {
            KV_LOG(1, u"..\\KVPrinterProps:255 [CKVPrinterProps::GetResolutions] ",
                   u"Printer '%s' at port '%s' returned invalid resolutions.", printerName, portName);
            return FALSE;
        }
        // Only the horizontal value travels; the remote side knows square resolutions only.
        for (int i = 0; i < count; ++i)
            resolutions.push_back(kv::fmt::FormatW(u"%lu", static_cast<DWORD>(pairs[static_cast<size_t>(i) * 2])));
        return !resolutions.empty();
    } catch (CMemoryException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    KV_LOG(1, u"..\\KVPrinterProps:267 [CKVPrinterProps::GetResolutions] ",
           u"OutOfMemory exception occurred while requesting resolutions.");
    return !resolutions.empty();
}

// Sets 1 if the driver reports duplex and 0 for any other answer, a failed query included, and
// returns TRUE in both cases. FALSE means a null argument or a port that could not be found, and
// then the output is untouched. The driver is asked directly because MyDeviceCapabilities would
// log an ordinary 0 as a failure.
BOOL CKVPrinterProps::GetDuplexCapability(DWORD* duplex, LPCWSTR printerName, LPCWSTR portName) {
    if (printerName == nullptr || duplex == nullptr) return FALSE;
    std::u16string port;
    if (portName == nullptr) {
        ScopedPrinter printer;
        if (!OpenNamedPrinter(printerName, printer, u"..\\KVPrinterProps:277 [CKVPrinterProps::GetDuplexCapability] "))
            return FALSE;
        const std::vector<BYTE> info =
            ReadPrinterInfo2(printer.handle, printerName, u"..\\KVPrinterProps:280 [CKVPrinterProps::GetDuplexCapability] ");
        if (info.empty()) return FALSE;
        if (AsInfo2(info)->pPortName == nullptr) return FALSE;
        // The port is copied into the outer string because the record it comes from is freed at
        // the end of this block, while portName is still needed below.
        port = AsInfo2(info)->pPortName;
        portName = port.c_str();
    }
    *duplex = DeviceCapabilitiesW(printerName, portName, DC_DUPLEX, nullptr, nullptr) == 1 ? 1 : 0;
    return TRUE;
}

// Tries the cheapest evidence first: support for the PostScript passthrough escape is enough.
// Otherwise the driver is asked for the name of its technology, which is searched for "POSTSCRIPT"
// in any letter case. A driver that supports neither escape counts as not PostScript.
bool CKVPrinterProps::IsPostScriptPrinter(HDC dc) {
    DWORD escape = POSTSCRIPT_PASSTHROUGH;
    // QUERYESCSUPPORT takes the number of another escape as its input and answers above 0 if the
    // driver supports it.
    if (ExtEscape(dc, QUERYESCSUPPORT, sizeof escape, reinterpret_cast<LPCSTR>(&escape), 0, nullptr) > 0) return true;
    escape = GETTECHNOLOGY;
    if (ExtEscape(dc, QUERYESCSUPPORT, sizeof escape, reinterpret_cast<LPCSTR>(&escape), 0, nullptr) <= 0) return false;
    // Drivers answer in narrow or in wide characters: the name is read both ways. A narrow name
    // read as wide text would match nothing, a wide one read as narrow ends after its first letter.
    constexpr int kTechnologyBytes = 260;
    BYTE technology[kTechnologyBytes + 2] = {};  // the answer stays terminated either way
    if (ExtEscape(dc, GETTECHNOLOGY, 0, nullptr, kTechnologyBytes, reinterpret_cast<LPSTR>(technology)) <= 0)
        return false;
    std::u16string narrow;
    for (int i = 0; i < kTechnologyBytes && technology[i] != 0; ++i) narrow.push_back(static_cast<char16_t>(technology[i]));
    std::u16string wide;
    for (int i = 0; i + 1 < kTechnologyBytes; i += 2) {
        // The low byte comes first: 50 00 is the letter P. A narrow "Po" read this way is 50 6F,
        // the single unit 0x6F50, which cannot match.
        const char16_t unit = static_cast<char16_t>(technology[i] | technology[i + 1] << 8);
        if (unit == 0) break;
        wide.push_back(unit);
    }
    return ContainsText(UpperAscii(narrow), u"POSTSCRIPT") || ContainsText(UpperAscii(wide), u"POSTSCRIPT");
}

// Builds a bit mask: 1 for PostScript, 2 for PCL and 4 for HPGL. The evidence comes from the
// device context, then from the driver's list of languages, then from the driver's file name. The
// later steps are reached only if the earlier ones neither settled the answer nor failed. The
// handle is used for the file name alone.
BOOL CKVPrinterProps::GetPrinterLanguages(DWORD* mask, LPCWSTR printerName, LPCWSTR portName, HANDLE printer) {
    if (printerName == nullptr || portName == nullptr || mask == nullptr) return FALSE;
    *mask = 0;
    try {
        {
            // A printer whose context cannot be created is not an error here; the search goes on
            // with the language list. PostScript found through the context ends the search, so the
            // mask is then exactly 1 even if the driver also knows PCL.
            ScopedDC dc{CreateDCW(nullptr, printerName, nullptr, nullptr)};
            if (dc.dc != nullptr && IsPostScriptPrinter(dc.dc)) {
                *mask |= 1;
                KV_LOG(4, u"..\\KVPrinterProps:309 [CKVPrinterProps::GetPrinterLanguages] ",
                       u"Printer '%s' at port '%s' is a postscript printer.", printerName, portName);
                return TRUE;
            }
        }
        const int count = MyDeviceCapabilities(printerName, portName, DC_PERSONALITY, nullptr, nullptr);
        // A driver that returns no language list ends the call with FALSE and the mask 0, before
        // the driver file is looked at.
        if (!UsableCount(count)) return FALSE;
        std::vector<WCHAR> names((static_cast<size_t>(count) + 2048) * 32, 0);
        if (MyDeviceCapabilities(printerName, portName, DC_PERSONALITY, names.data(), nullptr) != count) {
            KV_LOG(1, u"..\\KVPrinterProps:318 [CKVPrinterProps::GetPrinterLanguages] ",
                   u"Printer '%s' at port '%s' returned invalid capabilities.", printerName, portName);
            return FALSE;
        }
        // Each name sets at most one bit, and the order of the tests decides which: a name with
        // both HP-GL and PCL in it counts as HPGL. Bits of different names add up, so "PCL" and
        // "HP-GL/2" together give 2 + 4 = 6.
        for (int i = 0; i < count; ++i) {
            const std::u16string name = FixedName(&names[static_cast<size_t>(i) * 32], 32);
            if (ContainsText(name, u"PostScript")) {
                *mask |= 1;
                KV_LOG(4, u"..\\KVPrinterProps:326 [CKVPrinterProps::GetPrinterLanguages] ",
                       u"Printer '%s' at port '%s' supports postscript.", printerName, portName);
            } else if (ContainsText(name, u"HPGL") || ContainsText(name, u"HP-GL")) {
                *mask |= 4;
                KV_LOG(4, u"..\\KVPrinterProps:330 [CKVPrinterProps::GetPrinterLanguages] ",
                       u"Printer '%s' at port '%s' supports HPGL.", printerName, portName);
            } else if (ContainsText(name, u"PCL")) {
                *mask |= 2;
                KV_LOG(4, u"..\\KVPrinterProps:334 [CKVPrinterProps::GetPrinterLanguages] ",
                       u"Printer '%s' at port '%s' supports PCL.", printerName, portName);
            }
        }
        std::u16string environment = u"Windows NT x86";
        DWORD needed = 0;
        // The first call is meant to fail and report the size. Any other outcome, such as an error
        // about the handle, just skips this step and leaves the mask as the names set it.
        if (!GetPrinterDriverW(printer, environment.data(), 2, nullptr, 0, &needed) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed >= 1 && needed <= 999999) {
            std::vector<BYTE> buffer(static_cast<size_t>(needed) + kSpareBytes, 0);
            if (GetPrinterDriverW(printer, environment.data(), 2, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  &needed)) {
                const auto* driver = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
                if (driver->pDriverPath != nullptr) {
                    std::u16string path(driver->pDriverPath);
                    const size_t cut = path.find_last_of(u"\\/");
                    const std::u16string file = UpperAscii(cut == std::u16string::npos ? path : path.substr(cut + 1));
                    if (file == u"RASDD.DLL" || file == u"UNIDRV.DLL") {
                        *mask |= 2;
                        KV_LOG(4, u"..\\KVPrinterProps:351 [CKVPrinterProps::GetPrinterLanguages] ",
                               u"Printer '%s' at port '%s' supports PCL.", printerName, portName);
                    }
                }
            }
        }
        return TRUE;
    } catch (CMemoryException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    KV_LOG(1, u"..\\KVPrinterProps:362 [CKVPrinterProps::GetPrinterLanguages] ",
           u"OutOfMemory exception occurred while requesting printer languages.");
    // The languages found before memory ran out stay in the mask, so this too returns TRUE.
    return TRUE;
}

// A null output pointer means that the value is not wanted, and its query is skipped. Missing
// trays, papers or resolutions are logged and the call goes on, but a failure of the duplex or
// language query makes the whole call FALSE. The outputs filled before that keep their contents.
BOOL CKVPrinterProps::GetPrinterProps(LPCWSTR printerName, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                      std::vector<std::u16string>* resolutions, DWORD* duplexCapability, DWORD* color,
                                      DWORD* languages) {
    if (printerName == nullptr || *printerName == 0) return FALSE;
    KV_LOG(4, u"..\\KVPrinterProps:371 [CKVPrinterProps::GetPrinterProps] ", u"Requesting properties from printer '%s'.",
           printerName);
    try {
        // Declared outside the block so that the record outlives the printer handle: the port name
        // and DEVMODE used below point into this buffer.
        std::vector<BYTE> info;
        {
            ScopedPrinter printer;
            if (!OpenNamedPrinter(printerName, printer, u"..\\KVPrinterProps:377 [CKVPrinterProps::GetPrinterProps] "))
                return FALSE;
            info = ReadPrinterInfo2(printer.handle, printerName, u"..\\KVPrinterProps:379 [CKVPrinterProps::GetPrinterProps] ");
            if (info.empty()) return FALSE;
        }
        const PRINTER_INFO_2W* pi = AsInfo2(info);
        // May be null. The list queries then return FALSE, the duplex query looks up the port
        // itself, and a request for languages fails the call.
        const LPCWSTR port = pi->pPortName;
        // The DEVMODE is optional, and dmColor has a meaning only if the driver set DM_COLOR in
        // the field mask; otherwise the answer is 0.
        if (color != nullptr)
            *color = pi->pDevMode != nullptr && (pi->pDevMode->dmFields & DM_COLOR) ? static_cast<DWORD>(pi->pDevMode->dmColor) : 0;
        if (trays != nullptr && !GetTrays(*trays, printerName, port))
            KV_LOG(2, u"..\\KVPrinterProps:387 [CKVPrinterProps::GetPrinterProps] ", u"Could not get printers trays.");
        if (papers != nullptr && !GetPapers(*papers, printerName, port))
            KV_LOG(2, u"..\\KVPrinterProps:389 [CKVPrinterProps::GetPrinterProps] ", u"Could not get printers papers");
        if (resolutions != nullptr && !GetResolutions(*resolutions, printerName, port))
            KV_LOG(2, u"..\\KVPrinterProps:391 [CKVPrinterProps::GetPrinterProps] ", u"Could not get printers resolutions");
        if (duplexCapability != nullptr && !GetDuplexCapability(duplexCapability, printerName, port)) {
            KV_LOG(1, u"..\\KVPrinterProps:393 [CKVPrinterProps::GetPrinterProps] ", u"Could not get Printers Duplex Capability");
            return FALSE;
        }
        if (languages != nullptr && !GetPrinterLanguages(languages, printerName, port, nullptr)) {
            KV_LOG(2, u"..\\KVPrinterProps:397 [CKVPrinterProps::GetPrinterProps] ", u"Could not get Printers Language");
            return FALSE;
        }
        return TRUE;
    } catch (CMemoryException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    KV_LOG(1, u"..\\KVPrinterProps:405 [CKVPrinterProps::GetPrinterProps] ",
           u"OutOfMemory exception occurred while requesting printer properties.");
    return FALSE;
}

// Reports the current settings in the same containers as GetPrinterProps, with one entry each for
// paper, tray and resolution. The paper and the tray have an empty name, and no printable area is
// measured. The printer stays open throughout, because the DEVMODE fallback and the driver lookup
// in GetPrinterLanguages both need its handle.
BOOL CKVPrinterProps::GetPrinterDefaultProps(LPCWSTR printerName, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                             std::vector<std::u16string>* resolutions, DWORD* defaultDuplex,
                                             DWORD* color, DWORD* languages) {
    if (printerName == nullptr || *printerName == 0) return FALSE;
    KV_LOG(4, u"..\\KVPrinterProps:414 [CKVPrinterProps::GetPrinterDefaultProps] ",
           u"Requesting default properties from printer '%s'.", printerName);
    try {
        ScopedPrinter printer;
        if (!OpenNamedPrinter(printerName, printer, u"..\\KVPrinterProps:418 [CKVPrinterProps::GetPrinterDefaultProps] "))
            return FALSE;
        const std::vector<BYTE> info =
            ReadPrinterInfo2(printer.handle, printerName, u"..\\KVPrinterProps:421 [CKVPrinterProps::GetPrinterDefaultProps] ");
        if (info.empty()) return FALSE;
        const PRINTER_INFO_2W* pi = AsInfo2(info);
        // Declared before devMode is used and kept to the end of the block, since devMode may
        // point into it.
        std::unique_ptr<BYTE[]> own;
        const DEVMODEW* devMode = pi->pDevMode;
        if (devMode == nullptr) {
            own = GetDevModeByDocProp(printer.handle, printerName);
            // With no DEVMODE from either place the outputs stay as the caller passed them and the
            // result is still TRUE, so a caller should set them to known values first.
            if (!own) return TRUE;
            devMode = reinterpret_cast<const DEVMODEW*>(own.get());
        }
        if (papers != nullptr)
            papers->Add(static_cast<DWORD>(devMode->dmPaperSize), static_cast<DWORD>(devMode->dmPaperWidth),
                        static_cast<DWORD>(devMode->dmPaperLength), u"");
        if (trays != nullptr) trays->push_back(Tray{static_cast<WORD>(devMode->dmDefaultSource), u""});
        if (defaultDuplex != nullptr) {
            DWORD mode = 1;
            // The driver's value 2 becomes 8 and 3 becomes 4. Anything else, or a DEVMODE without
            // DM_DUPLEX in its field mask, gives 1.
            if (devMode->dmFields & DM_DUPLEX) mode = devMode->dmDuplex == 2 ? 8 : devMode->dmDuplex == 3 ? 4 : 1;
            *defaultDuplex = mode;
        }
        if (resolutions != nullptr)
            resolutions->push_back(kv::fmt::FormatW(u"%lu", static_cast<DWORD>(static_cast<LONG>(devMode->dmYResolution))));
        if (color != nullptr) *color = (devMode->dmFields & DM_COLOR) ? static_cast<DWORD>(devMode->dmColor) : 0;
        // The result is ignored, so missing language information does not spoil the other
        // defaults. If the port name is null, the mask is not even set to 0.
        if (languages != nullptr) GetPrinterLanguages(languages, printerName, pi->pPortName, printer.handle);
        return TRUE;
    } catch (CMemoryException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    // Left open by the original design; failing is the only answer that cannot pass half-filled
    // defaults off as complete.
    KV_LOG(1, u"..\\KVPrinterProps:451 [CKVPrinterProps::GetPrinterDefaultProps] ",
           u"OutOfMemory exception occurred while requesting printer properties.");
    return FALSE;
}

// Looks the number up in the printer list. If it is not there, the configured current printer
// stands in, but only if the list has it. An empty string means that no printer was found.
std::u16string CKVPrinterProps::GetPrinterNameById(LONG printerId) {
    // The lock object is declared first and so released last: the list and configuration pointers
    // are used only while it is held, and the name leaves as a string of its own.
    kv::config::CAppConfigLock hold;
    kv::config::IPrinterListLink* list = kv::config::GetPrinterListLink();
    if (list == nullptr) return {};
    std::u16string name;
    if (list->GetPrinterName(printerId, name)) return name;
    CFullConfiguration* config = kv::config::GetAppConfiguration();
    if (config == nullptr) return {};
    const std::u16string current = config->GetCurrentPrinter();
    if (!current.empty() && list->HasPrinter(current)) return current;
    return {};
}

BOOL CKVPrinterProps::GetPrinterPropsById(LONG printerId, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                          std::vector<std::u16string>* resolutions, DWORD* duplexCapability,
                                          DWORD* color, DWORD* languages) {
    const std::u16string name = GetPrinterNameById(printerId);
    // A number that led to no printer arrives here as an empty name, which GetPrinterProps refuses
    // with FALSE before it touches any output.
    return GetPrinterProps(name.c_str(), trays, papers, resolutions, duplexCapability, color, languages);
}

BOOL CKVPrinterProps::GetPrinterDefaultPropsById(LONG printerId, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                                 std::vector<std::u16string>* resolutions, DWORD* defaultDuplex,
                                                 DWORD* color, DWORD* languages) {
    const std::u16string name = GetPrinterNameById(printerId);
    // An empty name is refused in the same way, and the local string keeps the pointer valid for
    // the whole call.
    return GetPrinterDefaultProps(name.c_str(), trays, papers, resolutions, defaultDuplex, color, languages);
}
