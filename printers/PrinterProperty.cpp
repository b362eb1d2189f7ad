/*
 * Collects a printer's properties into one memory block and later cuts from such a block the parts
 * a caller asks for. Request queries the printer into a PrinterPropEntry and then fills m_file,
 * either with a header and six parts of UTF-16 strings or with a compressed PPD file.
 * ExtractPropertyParts reads a finished text block and builds a second one with the same layout,
 * where unwanted parts are left empty but keep their place. The member overload therefore needs a
 * successful text Request before it. Writer and reader share the rule that a pair of U+0000 closes
 * a part, so both sides must change together.
 */
#include "printers/PrinterProperty.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/DebugLog.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/framework/Exceptions.h"
#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "printers/PrinterCapabilityReader.h"

namespace {

// A part is known by its position alone: 1 to 3 are trays, papers and resolutions, 4 is comment
// and location, 5 is colour, 6 is the advanced capabilities.
constexpr DWORD kPartCount = 6;
// Three DWORDs: the length of what follows the first word, the part count and the duplex word. The
// strings begin at byte 12.
constexpr DWORD kHeaderSize = 12;

// Closes a printer handle when the scope ends.
struct ScopedPrinter {
    HANDLE handle = nullptr;
    ~ScopedPrinter() {
        if (handle != nullptr) ClosePrinter(handle);
    }
};

// CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so that value marks "nothing to
// close" here, unlike in ScopedPrinter.
struct ScopedFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~ScopedFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// Used on both sides: Request decides with it whether to query the advanced capabilities,
// ExtractPropertyParts whether to deliver part 6. Only the value 1 counts as wanted.
bool AdvancedCapsWanted(const PropertyRequestOptions& o) {
    return o.Capability2 == 1 || o.SecurePrint == 1 || o.Punch == 1 || o.Staple == 1 || o.Bind == 1 || o.NUp == 1;
}

// Drops the content of an earlier request, so that the next header is written at offset 0.
void Empty(CAdvMemFile& file) {
    if (file.GetLength() != 0) file.Close();
}

// Writes the length of what follows the first word into the first word.
void FixUpLength(CAdvMemFile& file) {
    // The first word does not count itself. A header with six empty parts of 4 bytes is 36 bytes
    // long and gets 32.
    const DWORD length = static_cast<DWORD>(file.GetLength() - 4);
    file.Seek(0, CFile::begin);
    file.Write(&length, sizeof length);
    // Back to the end, so that a later write appends and does not overwrite the part count.
    file.Seek(0, CFile::end);
}

void PutDword(CAdvMemFile& file, DWORD value) { file.Write(&value, sizeof value); }

}  // namespace

// Writes the string and its closing U+0000. An empty text adds just the U+0000, which directly
// after another string forms the pair that closes a part.
void CPrinterProperty::WriteText(std::u16string_view text) {
    if (!text.empty()) m_file.Write(text.data(), static_cast<UINT>(text.size() * sizeof(char16_t)));
    EndPart();
}

void CPrinterProperty::EndPart() {
    const char16_t zero = 0;
    m_file.Write(&zero, sizeof zero);
}

// Each string already ends with U+0000, so one more makes the closing pair: "A4" is stored as A,
// 4, 0, 0. A part without strings needs both zeros written here.
void CPrinterProperty::ClosePart(bool anyStrings) {
    EndPart();
    if (!anyStrings) EndPart();
}

void CPrinterProperty::WriteDword(DWORD value) { PutDword(m_file, value); }

// Tells a one-sided default on a printer that can print two-sided (2) from a printer that cannot
// (1); 4 and 8 pass unchanged. The result is stored in the entry, and a second call returns the
// same value.
DWORD CPrinterProperty::DuplexWord(PrinterPropEntry& entry) {
    if (entry.defaultDuplex == 1 && entry.duplexCapability != 0) entry.defaultDuplex = 2;
    return entry.defaultDuplex;
}

std::u16string CPrinterProperty::PpdFilePath() {
    return kv::text::FromUtf8(kv::platform::StateDir() + "/logs/KVPS.ppd");
}

bool CPrinterProperty::Request(LPCWSTR printerName, BYTE asZippedPpd, const PropertyRequestOptions* options) {
    if (printerName == nullptr) return false;
    KV_LOG(4, u"..\\PrinterProperty:84 [CPrinterProperty::Request] ", u"Requesting properties for '%s' ...", printerName);
    // With EmptyProps set, the two spooler queries below are skipped and the entry is marked,
    // which later makes the text flush write parts 4 to 6 empty.
    const bool empty = options != nullptr && options->EmptyProps == 1;
    try {
        PrinterPropEntry entry(printerName, empty ? 1 : 0);
        KV_LOG(4, u"..\\PrinterProperty:88 [CPrinterProperty::Request] ",
               u"Empty printer properties entry created for printer '%s' ...", printerName);
        bool ok = true;
        if (!empty) {
            std::unique_ptr<IPrinterCapabilityReader> reader = CreatePrinterCapabilityReader();
            if (!reader->GetPrinterProps(printerName, &entry.trays, &entry.papers, &entry.resolutions,
                                                &entry.duplexCapability, nullptr, nullptr)) {
                KV_LOG(1, u"..\\PrinterProperty:99 [CPrinterProperty::Request] ", u"GetPrinterProps failed!");
                ok = false;
            } else if (!reader->GetPrinterDefaultProps(printerName, &entry.defaultTrays, &entry.defaultPapers,
                                                       &entry.defaultResolutions, &entry.defaultDuplex, nullptr,
                                                       nullptr)) {
                KV_LOG(1, u"..\\PrinterProperty:104 [CPrinterProperty::Request] ", u"GetPrinterDefaultProps failed!");
                ok = false;
            } else {
                KV_LOG(4, u"..\\PrinterProperty:107 [CPrinterProperty::Request] ", u"GetPrinterDefaultProps completed.");
            }
        }
        // Null options ask for everything, so the advanced capabilities are queried then too.
        if (ok && (options == nullptr || AdvancedCapsWanted(*options)) && !GetAdvancedCapabilities(printerName)) {
            KV_LOG(1, u"..\\PrinterProperty:111 [CPrinterProperty::Request] ", u"GetAdvancedCapabilities failed!");
            ok = false;
        }
        // Clears what an earlier request left in m_file, so that it cannot be taken for this
        // printer's block.
        if (!ok) {
            Empty(m_file);
            return false;
        }
        // The PPD path does not use the entry, but it is reached only when the queries above
        // succeeded.
        return asZippedPpd == 1 ? flushPrinterPropEntryAsZippedPPD() : flushPrinterPropEntryAsMultiSZString(entry);
    } catch (CMemoryException* e) {
        // The framework throws this exception as a pointer, and the catcher has to release it.
        // Both handlers then fall through to the shared log and clean-up.
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    KV_LOG(1, u"..\\PrinterProperty:123 [CPrinterProperty::Request] ",
           u"Out of memory while requesting properties for '%s'.", printerName);
    m_file.Close();
    return false;
}

bool CPrinterProperty::flushPrinterPropEntryAsMultiSZString(PrinterPropEntry& entry) {
    try {
        Empty(m_file);
        // Placeholder for the length, which FixUpLength fills in once everything is written.
        WriteDword(0);
        WriteDword(kPartCount);
        WriteDword(DuplexWord(entry));
        // The order of these calls is the part order. The first failure skips all later writers,
        // and the unfinished block is discarded at the end.
        bool ok = WriteTrays(entry) && WritePapers(entry) && WriteResolutions(entry);
        if (ok && entry.empty != 0) {
            KV_LOG(4, u"..\\PrinterProperty:137 [CPrinterProperty::flushPrinterPropEntryAsMultiSZString] ",
                   u"No properties for virtual printer available.");
            // The parts must be present even when empty, because the reader finds a part by
            // counting closing pairs.
            for (int part = 4; part <= 6; ++part) {
                EndPart();
                EndPart();
            }
        } else if (ok) {
            ScopedPrinter printer;
            // OpenPrinterW takes a pointer to writable text, so it gets a copy of the name.
            std::u16string name = entry.name;
            if (!OpenPrinterW(name.data(), &printer.handle, nullptr)) {
                printer.handle = nullptr;
                KV_LOG(1, u"..\\PrinterProperty:148 [CPrinterProperty::flushPrinterPropEntryAsMultiSZString] ",
                       u"OpenPrinter '%s' failed with error %u.", entry.name, GetLastError());
                ok = false;
            } else {
                // Writes parts 4, 5 and 6 in this order. The printer handle stays open until the
                // scope ends.
                ok = WriteCommentAndLocation(printer.handle) && WriteColorInfo(entry.name.c_str(), printer.handle) &&
                     WriteAdvancedCaps(entry.name.c_str());
            }
        }
        if (ok) {
            FixUpLength(m_file);
            return true;
        }
    } catch (CMemoryException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    // Only whole blocks leave this object.
    m_file.Close();
    return false;
}

bool CPrinterProperty::ExtractPropertyParts(CAdvMemFile* out, const PropertyRequestOptions& options) const {
    return ExtractPropertyParts(m_file, out, options);
}

// Works on any text block, not just this object's. The output must be a different file from the
// block, because it is emptied before the block's bytes are read. If building the result runs out
// of memory, the output is left empty.
bool CPrinterProperty::ExtractPropertyParts(const CAdvMemFile& block, CAdvMemFile* out,
                                            const PropertyRequestOptions& options) {
    if (out == nullptr || block.GetLength() == 0 || block.GetBuffer() == nullptr) return false;
    *out = CAdvMemFile();  // emptied first
    const BYTE* bytes = block.GetBuffer();
    const size_t length = static_cast<size_t>(block.GetLength());
    if (length < kHeaderSize) {
        KV_LOG(1, u"..\\PrinterProperty:181 [CPrinterProperty::ExtractPropertyParts] ",
               u"Reading printer props from mem stream failed.");
        return false;
    }
    DWORD duplex = 0;
    // Byte 8 is the third header word. The stored length and part count are not consulted: the
    // real size of the block and kPartCount govern the reading.
    std::memcpy(&duplex, bytes + 8, sizeof duplex);
    // An odd last byte is ignored: a block of 17 bytes has 5 after the header and gives 2 units.
    const size_t units = (length - kHeaderSize) / 2;
    std::vector<char16_t> body;
    try {
        body.resize(units);
    } catch (const std::bad_alloc&) {
        KV_LOG(1, u"..\\PrinterProperty:192 [CPrinterProperty::ExtractPropertyParts] ",
               u"Initialization of temporary buffer failed.");
        return false;
    }
    if (units != 0) std::memcpy(body.data(), bytes + kHeaderSize, units * 2);

    try {
        CAdvMemFile wire(1024);
        PutDword(wire, 0);
        PutDword(wire, kPartCount);
        PutDword(wire, duplex);
        // Four zero bytes are two U+0000, the same form ClosePart gives a part without strings.
        const DWORD emptyPart = 0;
        size_t pos = 0;
        // Runs six times whatever the data holds, so the result has all its parts in place; those
        // beyond the end of the data come out empty.
        for (int part = 1; part <= static_cast<int>(kPartCount); ++part) {
            // The part as stored: up to and including its closing pair of U+0000. A part cut off by
            // the end of the data keeps what it has and gets its close here.
            std::u16string stored;
            const bool present = pos < units;
            if (present) {
                // For A, 4, 0, A, 3, 0, 0 the single zero at index 2 separates two strings and is
                // passed over. The search stops at index 5, the part takes 7 units, and the next
                // one starts at index 7.
                size_t end = pos;
                while (end + 1 < units && !(body[end] == 0 && body[end + 1] == 0)) ++end;
                if (end + 1 < units) {
                    stored.assign(body.data() + pos, end + 2 - pos);
                    pos = end + 2;
                } else {
                    stored.assign(body.data() + pos, units - pos);
                    pos = units;
                    // Close it with exactly one pair, so the next part does not start early.
                    if (stored.back() != 0) stored.push_back(0);
                    stored.push_back(0);
                }
            }
            bool asStored = false;
            // Parts 1 to 3 are copied unless EmptyProps is set; 4 and 5 need their own option.
            // Part 6 is never copied as stored: it is rendered for the options below or left
            // empty.
            switch (part) {
            case 1:
            case 2:
            case 3: asStored = options.EmptyProps == 0; break;
            case 4: asStored = options.Comments == 1; break;
            case 5: asStored = options.Color == 1; break;
            default: break;
            }
            if (part == 6 && present && AdvancedCapsWanted(options)) {
                // The stored text without its closing U+0000; the items end with U+0000 themselves.
                std::u16string text(stored, 0, stored.size() - 1);
                std::u16string rendered;
                if (GetClearCapabilitiesString(text, options, rendered)) {
                    KV_LOG(4, u"..\\PrinterProperty:236 [CPrinterProperty::ExtractPropertyParts] ",
                           u"Writing %d bytes of advanced caps starting with: %s",
                           static_cast<LONG>((rendered.size() + 1) * 2), rendered.c_str());
                    rendered.push_back(0);
                    wire.Write(rendered.data(), static_cast<UINT>(rendered.size() * 2));
                } else {
                    // A failed rendering costs only this part: an empty one takes its place and
                    // the extraction still succeeds.
                    KV_LOG(1, u"..\\PrinterProperty:242 [CPrinterProperty::ExtractPropertyParts] ",
                           u"GetClearCapabilitiesString failed");
                    wire.Write(&emptyPart, sizeof emptyPart);
                }
                continue;
            }
            if (asStored && present)
                wire.Write(stored.data(), static_cast<UINT>(stored.size() * 2));
            else
                wire.Write(&emptyPart, sizeof emptyPart);
        }
        FixUpLength(wire);
        *out = wire;
        return true;
    } catch (CMemoryException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    KV_LOG(1, u"..\\PrinterProperty:260 [CPrinterProperty::ExtractPropertyParts] ",
           u"Initialization of temporary buffer failed.");
    *out = CAdvMemFile();
    return false;
}

bool CPrinterProperty::flushPrinterPropEntryAsZippedPPD() {
    KV_LOG(4, u"..\\PrinterProperty:267 [CPrinterProperty::flushPrinterPropEntryAsZippedPPD] ",
           u"Flush printer properties entry as zipped PPD file.");
    const std::u16string path = PpdFilePath();
    KV_LOG(4, u"..\\PrinterProperty:270 [CPrinterProperty::flushPrinterPropEntryAsZippedPPD] ", u"Open PPD file '%s'.",
           path);
    std::vector<BYTE> content;
    {
        // The inner scope closes the file before the compression starts.
        ScopedFile file;
        file.handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.handle == INVALID_HANDLE_VALUE) {
            KV_LOG(1, u"..\\PrinterProperty:277 [CPrinterProperty::flushPrinterPropEntryAsZippedPPD] ",
                   u"could not open '%s'!", path);
            return false;
        }
        const DWORD size = GetFileSize(file.handle, nullptr);
        KV_LOG(4, u"..\\PrinterProperty:282 [CPrinterProperty::flushPrinterPropEntryAsZippedPPD] ",
               u"Successfully opened '%s' (size = %d bytes)", path, static_cast<LONG>(size));
        try {
            // The two extra zero bytes serve only during reading; the resize below removes them,
            // so just the file's own bytes are compressed.
            content.assign(static_cast<size_t>(size) + 2, 0);
        } catch (const std::bad_alloc&) {
            KV_LOG(1, u"..\\PrinterProperty:287 [CPrinterProperty::flushPrinterPropEntryAsZippedPPD] ",
                   u"could not allocate %d bytes to read '%s'.", static_cast<LONG>(size + 1), path);
            return false;
        }
        DWORD read = 0;
        // A short read counts as a failure. An empty file skips the read, but is then refused by
        // CompressData, which takes no empty input.
        if (size != 0 && (!ReadFile(file.handle, content.data(), size, &read, nullptr) || read < size)) {
            KV_LOG(1, u"..\\PrinterProperty:293 [CPrinterProperty::flushPrinterPropEntryAsZippedPPD] ",
                   u"did not read the whole '%s': bytes read: %d; size of file: %d", path, static_cast<LONG>(read),
                   static_cast<LONG>(size));
            return false;
        }
        content.resize(size);
    }
    BYTE* compressed = nullptr;
    DWORD compressedLength = 0;
    if (!CompressData(content.data(), static_cast<DWORD>(content.size()), &compressed, &compressedLength)) return false;
    std::unique_ptr<BYTE[]> owned(compressed);
    try {
        Empty(m_file);
        // The same twelve header bytes as a text block, with zero for part count and duplex.
        // "KVPPD" follows at byte 12 without a terminator and the zlib data at byte 17, so 1000
        // compressed bytes give a length word of 1013.
        WriteDword(0);
        WriteDword(0);
        WriteDword(0);
        m_file.Write("KVPPD", 5);
        m_file.Write(owned.get(), compressedLength);
        FixUpLength(m_file);
        return true;
    } catch (CMemoryException* e) {
        e->Delete();
    }
    m_file.Close();
    return false;
}

// For 1000 bytes the first formula gives 1112 and is the larger one; for a single byte it gives
// 13, while zlib's usual bound is 14.
DWORD CPrinterProperty::CompressCapacity(DWORD length) {
    const auto classic = static_cast<uLong>(static_cast<double>(length) * 1.1) + 12;
    // The classic reserve is too small for very short input (zlib's own bound is larger there),
    // which would make a tiny PPD fail with a buffer error; take whichever is larger.
    const uLong bound = compressBound(length);
    return static_cast<DWORD>(classic > bound ? classic : bound);
}

// On success the caller owns the buffer and must free it with delete[]. On failure neither output
// is written.
bool CPrinterProperty::CompressData(const BYTE* source, DWORD length, BYTE** out, DWORD* outLength) {
    if (length == 0 || source == nullptr || out == nullptr || outLength == nullptr) return false;
    // Passed to compress as the buffer size and overwritten by it with the length really used,
    // which becomes outLength.
    uLongf capacity = CompressCapacity(length);
    // The nothrow form turns a failed allocation into a plain false, so no exception leaves this
    // point.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[capacity]);
    if (!buffer) return false;
    const int result = compress(buffer.get(), &capacity, source, length);
    // The failing codes differ only in what is logged; all of them reach the return below, where
    // the buffer is freed.
    switch (result) {
    case Z_OK:
        KV_LOG(4, u"..\\PrinterProperty:337 [CPrinterProperty::CompressData] ", u"Data successfuly compressed.");
        *out = buffer.release();
        *outLength = static_cast<DWORD>(capacity);
        return true;
    case Z_BUF_ERROR:
        KV_LOG(1, u"..\\PrinterProperty:342 [CPrinterProperty::CompressData] ", u"Buffer error in compress. Error code: %d",
               result);
        break;
    case Z_MEM_ERROR:
        KV_LOG(1, u"..\\PrinterProperty:346 [CPrinterProperty::CompressData] ", u"Memory error in compress. Error code: %d",
               result);
        break;
    default:
        KV_LOG(1, u"..\\PrinterProperty:350 [CPrinterProperty::CompressData] ",
               u"Unexpected result code from compression. Error code: %d", result);
        break;
    }
    return false;
}
