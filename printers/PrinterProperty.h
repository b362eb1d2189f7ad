#pragma once
// The properties of one local printer as the remote side receives them: the property block, a
// container of six UTF-16LE multi-string parts behind a 12-byte header (length of what follows,
// part count 6, duplex word), or instead the zipped PPD block (length, 0, 0, "KVPPD", one zlib
// stream). The parts: 1 trays, 2 papers, 3 resolutions, 4 comment and location, 5 colour
// information, 6 advanced capabilities. Every string of a part ends with U+0000 and a part ends
// with one more U+0000, so an empty part is four zero bytes.
//
// One object serves one Request on one thread; it shares nothing but the spooler and the log.
// The capability reader comes from above this folder (PrinterCapabilityReader.h).
//
// Part 6 is the text form of the printer's advanced-capabilities set (PrinterPropertyAdvancedCaps.cpp):
// one item "<header>,<value>" per parameter, both in upper-case hexadecimal, each ended by U+0000.
#include <memory>
#include <string>

#include "capabilities/ParamSet.h"
#include "foundation/AdvancedMemFile.h"
#include "platform/types.h"
#include "printers/PrinterPropEntry.h"
#include "printers/PropertyRequestOptions.h"

class CPrinterProperty {
public:
    using CParamSet = Kelvane::KVAutoconnect::Protocol::CParamSet;

    // An empty block and an advanced-capabilities set holding "AvailableCapabilities" 0.
    CPrinterProperty();
    ~CPrinterProperty();
    CPrinterProperty(const CPrinterProperty&) = delete;
    CPrinterProperty& operator=(const CPrinterProperty&) = delete;

    // Computes the block for one printer into this object: the zipped PPD block when asZippedPpd
    // is 1, else the property block. options null: nothing is left out. On failure the file is
    // empty. A null name fails at once.
    bool Request(LPCWSTR printerName, BYTE asZippedPpd, const PropertyRequestOptions* options);

    // Cuts this object's finished block down to what options select, into out (emptied first).
    bool ExtractPropertyParts(CAdvMemFile* out, const PropertyRequestOptions& options) const;
    // The same on any memory file holding a finished property block (the cache's copies). Reads
    // the block's buffer in place and never moves its position, so several threads may extract
    // from one shared block at once. Reads nothing past the block's length; a block shorter than
    // its 12-byte header gives false and leaves out untouched.
    static bool ExtractPropertyParts(const CAdvMemFile& block, CAdvMemFile* out, const PropertyRequestOptions& options);

    bool flushPrinterPropEntryAsMultiSZString(PrinterPropEntry& entry);
    bool flushPrinterPropEntryAsZippedPPD();
    // zlib compress of source into a new buffer (freed by the caller with delete[]). A length of 0
    // fails.
    static bool CompressData(const BYTE* source, DWORD length, BYTE** out, DWORD* outLength);
    // The buffer CompressData reserves for `length` bytes.
    static DWORD CompressCapacity(DWORD length);

    // Part writers; each appends to the file.
    bool WriteTrays(const PrinterPropEntry& entry);
    bool WritePapers(const PrinterPropEntry& entry);
    bool WriteResolutions(const PrinterPropEntry& entry);
    bool WriteCommentAndLocation(HANDLE printer);
    bool WriteColorInfo(LPCWSTR printerName, HANDLE printer);
    // The printer's current DEVMODE into buffer (DocumentProperties size + 128 KiB spare).
    static bool GetUserDevMode(LPCWSTR printerName, HANDLE printer, std::vector<BYTE>& buffer);

    // Part 6. GetAdvancedCapabilities fills the object's set from the printer's PrintTicket
    // capabilities (and the viewer library's extended interface, bit 0x800); WriteAdvancedCaps
    // appends the set's text form as part 6; GetClearCapabilitiesString renders a stored part 6 for
    // a request, without the groups its flags leave out (false: the caller sends part 6 empty).
    bool GetAdvancedCapabilities(LPCWSTR printerName);
    bool WriteAdvancedCaps(LPCWSTR printerName);
    static bool GetClearCapabilitiesString(const std::u16string& part6, const PropertyRequestOptions& options,
                                           std::u16string& out);
    // Gives a set the names of the eighteen advanced-capability kinds.
    static void SetupAdvancedCapsTagMap(CParamSet& set);
    const CParamSet& GetAdvancedCapsSet() const { return *m_advancedCaps; }

    // The duplex word of the block header: the default duplex, raised from 1 to 2 when the printer
    // can print two-sided (the entry keeps the raised value).
    static DWORD DuplexWord(PrinterPropEntry& entry);

    // The zipped PPD source: "logs/KVPS.ppd" in the state folder.
    static std::u16string PpdFilePath();

    CAdvMemFile& GetFile() { return m_file; }
    const CAdvMemFile& GetFile() const { return m_file; }

private:
    void WriteText(std::u16string_view text);  // code units and one U+0000
    void EndPart();                            // the closing U+0000
    // Closes a part: one U+0000 after its strings, two for a part without any (an empty part is
    // four zero bytes, not two).
    void ClosePart(bool anyStrings);
    void WriteDword(DWORD value);

    CAdvMemFile m_file;  // the block
    std::unique_ptr<CParamSet> m_advancedCaps;  // owned; part 6
};
