/*
 * Gathers the mapping text, cuts one driver's definition out of it by text search and parses just
 * that piece. CSearchData gets the driver name from the spooler; SelectPrinterDef looks that name
 * up in m_database, so the text must be loaded before a printer is selected. The parsed result
 * stays in m_printerDef. LoadDB and SelectPrinterDef both begin by clearing it, so a definition
 * selected earlier does not outlive either call. The mapper templates are fixed text that the
 * constructor copies into each object.
 */
#include "capabilities/PTDatabase.h"

#include <vector>

#include "capabilities/PTLog.h"
#include "capabilities/PTStorage.h"
#include "foundation/PrinterHandle.h"
#include "platform/framework/DiskFile.h"
#include "platform/text.h"

// The two mapper templates, one item a line. An element with attrname="name" stands for a printer
// element whose value is its name attribute.
constexpr std::u16string_view kCapabilitiesTemplateText =
    u"<?xmlCapabilities version=\"1.0\" encoding=\"UTF-8\"?>"
    u" <psf:PrintCapabilities>"
    u"\t<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\">"
    u"\t\t<psf:Option>"
    u"\t\t\t<psf:ScoredProperty name=\"psk:PagesPerSheet\">"
    u"\t\t\t\t<psf:Value>"
    u"TNUpPossibilities"
    u"</psf:Value>"
    u"\t\t\t</psf:ScoredProperty>"
    u" \t\t</psf:Option>"
    u" \t\t<psf:Feature name=\"psk:PresentationDirection\">"
    u" \t\t\t<psf:Option attrname=\"name\">"
    u"TNUpDirection"
    u"</psf:Option>"
    u" <!-- read value from attribut of a tag -->"
    u"\t\t</psf:Feature>"
    u" \t</psf:Feature>"
    u" \t<psf:Feature name=\"psk:JobBindAllDocuments\">"
    u"\t\t<psf:Option attrname=\"name\">"
    u"TBindCapabilities"
    u"</psf:Option>"
    u"\t</psf:Feature>"
    u" \t<psf:ParameterDef name=\"psk:JobBindAllDocumentsGutter\">"
    u"\t\t<psf:Property name=\"psf:MinValue\">"
    u"\t\t\t<psf:Value>"
    u"TBindMinGutter"
    u"</psf:Value>"
    u"\t\t</psf:Property>"
    u"\t\t<psf:Property name=\"psf:MaxValue\">"
    u"\t\t\t<psf:Value>"
    u"TBindMaxGutter"
    u"</psf:Value>"
    u"\t\t</psf:Property>"
    u"\t\t<psf:Property name=\"psf:DefaultValue\">"
    u"\t\t\t<psf:Value>"
    u"TBindGutter"
    u"</psf:Value>"
    u"\t\t</psf:Property>"
    u"\t</psf:ParameterDef>"
    u"\t<psf:Feature name=\"psk:JobStapleAllDocuments\">"
    u"\t\t<psf:Option attrname=\"name\">"
    u"TStapleCapabilities"
    u"\t\t\t<psf:ScoredProperty name=\"psk:SheetCapacity\" >"
    u"\t\t\t\t<psf:Value>"
    u"TStapleSheetCapacity"
    u"</psf:Value>"
    u"\t\t\t</psf:ScoredProperty>"
    u"\t\t</psf:Option>"
    u"\t</psf:Feature>"
    u" \t<psf:Feature name=\"psk:JobHolePunch\">"
    u"\t\t<psf:Option attrname=\"name\">"
    u"TPunchCapabilities"
    u"</psf:Option>"
    u"\t</psf:Feature>"
    u" \t<psf:ParameterDef name=\"ns0000:JobSimpleSecurePrint\">"
    u"TSecurePrint"
    u"\t</psf:ParameterDef>"
    u"\t<psf:ParameterDef name=\"psk:JobKVSecurePrint\">"
    u"TSecurePrint"
    u"\t</psf:ParameterDef>"
    u"</psf:PrintCapabilities>";
// Has no slots for gutter limits, unlike the capabilities text. TBindGutter and TSecurePrint each
// stand in two places here, so filling a placeholder has to reach both.
constexpr std::u16string_view kTicketTemplateText =
    u"<?xmlCapabilities version=\"1.0\" encoding=\"UTF-8\"?>"
    u" <psf:PrintTicket>"
    u"\t<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\">"
    u"\t\t<psf:Option>"
    u"\t\t\t<psf:ScoredProperty name=\"psk:PagesPerSheet\">"
    u"\t\t\t\t<psf:Value>"
    u"TNUpDefault"
    u"</psf:Value>"
    u"\t\t\t</psf:ScoredProperty>"
    u" \t\t</psf:Option>"
    u" \t\t<psf:Feature name=\"psk:PresentationDirection\">"
    u" \t\t\t<psf:Option attrname=\"name\">"
    u"TNUpDirDefault"
    u"</psf:Option>"
    u" <!-- read value from attribut of a tag -->"
    u"\t\t</psf:Feature>"
    u" \t</psf:Feature>"
    u" \t<psf:Feature name=\"psk:JobBindAllDocuments\">"
    u"\t\t<psf:Option attrname=\"name\">"
    u"TBindDefault"
    u"\t\t\t<psf:ScoredProperty name=\"psk:BindingGutter\">"
    u"\t\t\t\t<psf:Value>"
    u"TBindGutter"
    u"</psf:Value>"
    u"\t\t\t</psf:ScoredProperty>"
    u"\t\t</psf:Option>"
    u"\t</psf:Feature>"
    u" \t<psf:ParameterInit name=\"psk:JobBindAllDocumentsGutter\">"
    u" \t\t<psf:Value>"
    u"TBindGutter"
    u"</psf:Value>"
    u"\t</psf:ParameterInit>"
    u"\t<psf:Feature name=\"psk:JobStapleAllDocuments\">"
    u"\t\t<psf:Option attrname=\"name\">"
    u"TStapleDefault"
    u"\t\t\t<psf:ScoredProperty name=\"psk:SheetCapacity\" >"
    u"\t\t\t\t<psf:Value>"
    u"TStapleSheets"
    u"</psf:Value>"
    u"\t\t\t</psf:ScoredProperty>"
    u"\t\t</psf:Option>"
    u"\t</psf:Feature>"
    u" \t<psf:Feature name=\"psk:JobHolePunch\">"
    u"\t\t<psf:Option attrname=\"name\">"
    u"TPunchDefault"
    u"</psf:Option>"
    u"\t</psf:Feature>"
    u" \t<psf:ParameterInit name=\"ns0000:JobSimpleSecurePrint\">"
    u"\t\t<psf:Value xsi:type=\"xsd:string\">"
    u"TSecurePrint"
    u"</psf:Value>"
    u"\t</psf:ParameterInit>"
    u"\t<psf:ParameterInit name=\"psk:JobKVSecurePrint\">"
    u"\t\t<psf:Value xsi:type=\"xsd:string\">"
    u"TSecurePrint"
    u"</psf:Value>"
    u"\t</psf:ParameterInit>"
    u"</psf:PrintTicket>";
// The lengths count every tab and blank, so an edit that changes a template's length stops the
// build until the number is changed with it.
static_assert(kCapabilitiesTemplateText.size() == 1487);
static_assert(kTicketTemplateText.size() == 1417);

const std::u16string_view CPTDatabase::kCapabilitiesTemplate = kCapabilitiesTemplateText;
const std::u16string_view CPTDatabase::kTicketTemplate = kTicketTemplateText;

namespace {

// Kept in lower case because it is searched for in the lowered database text, where a capital
// letter would never match.
constexpr std::u16string_view kClosingTag = u"</kv:printerdef>";

}  // namespace

// Asks for the driver information twice, first without a buffer to learn the size, then into a
// block of that size. The name is cleared at the start, so every failure leaves it empty.
BOOL CSearchData::GetSearchDataFromPrinter(LPCWSTR printerName) {
    Reset();
    CPrinterHandle printer;
    if (!printer.Open(nullptr, printerName, 0)) return FALSE;
    DWORD needed = 0;
    // The sizing call normally fails for want of a buffer, so failure alone is no error; only a
    // failure that also reports no size ends the query.
    if (!GetPrinterDriverW(printer, nullptr, 6, nullptr, 0, &needed) && needed == 0) return FALSE;
    std::vector<BYTE> block;
    try {
        block.assign(needed, 0);
    } catch (const std::bad_alloc&) {
        KV_LOG(1, KV_PT_LOC("PTDatabase", "CSearchData::GetSearchDataFromPrinter"),
               u"Out of memory in CSearchData::GetSearchDataFromPrinter");
        return FALSE;
    }
    // The size test comes first, so a block too short for the fixed structure, including an empty
    // one, is never read as a DRIVER_INFO_6W.
    if (needed < sizeof(DRIVER_INFO_6W) || !GetPrinterDriverW(printer, nullptr, 6, block.data(), needed, &needed))
        return FALSE;
    const auto* info = reinterpret_cast<const DRIVER_INFO_6W*>(block.data());
    // pName points into the block, so the text has to be copied before the vector is destroyed on
    // return.
    m_driverName = info->pName != nullptr ? info->pName : u"";
    return TRUE;
}

// The members are separate strings, and AdjustMapper works on a copy by value, so replacements
// made for one printer leave these texts as they were.
CPTDatabase::CPTDatabase() : m_capabilitiesMapper(kCapabilitiesTemplateText), m_ticketMapper(kTicketTemplateText) {
    Clear();
}

// Resets only the parsed definition. The database text stays, so another printer can be selected
// without loading it again.
void CPTDatabase::Clear() {
    m_printerDef.Clear();
    m_printerDef.name.clear();
    m_printerDef.value.clear();
    m_printerDef.Load(u"", &XDefaultParseContext);
}

// Assigns the library text instead of appending it, so a second call starts afresh and drops
// custom text added earlier.
BOOL CPTDatabase::LoadDB() {
    Clear();
    CPTStorage storage;
    m_database = storage.GetXMLFromDLL();
    const std::u16string path = storage.GetLibraryPath();
    if (path.size() >= 5) {
        if (!kv::text::EqualsNoCase(std::u16string_view(path).substr(path.size() - 4), u".DLL")) {
            KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::LoadDB"), u"Unexpected file name of the XML DB: '%s'", path);
        } else {
            // Cuts off the three letters of the extension but keeps the dot, so maps.dll becomes
            // maps.XML. The result is ignored: when that file can't be read, the library text
            // simply stands alone.
            AddCustomDB(path.substr(0, path.size() - 3) + u"XML", true);
        }
    }
    return TRUE;
}

BOOL CPTDatabase::AddCustomDB(const std::u16string& fileName, bool insertInFront) {
    if (fileName.empty()) {
        KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::AddCustomDB"), u"No file name given to load custom DB from.");
        return TRUE;
    }
    std::u16string text;
    if (!LoadXMLStringFromFile(fileName, text)) return FALSE;
    // SelectPrinterDef takes the first match, so text put in front overrides definitions already
    // present, while appended text counts only for drivers that nothing before it defines.
    if (insertInFront) m_database.insert(0, text);
    else m_database += text;
    return TRUE;
}

BOOL CPTDatabase::LoadXMLStringFromFile(const std::u16string& path, std::u16string& text) {
    CDiskFile file;
    // Denying writers keeps the file from changing between taking its length and reading it.
    if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary)) {
        KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::LoadXMLStringFromFile"), u"could not open '%s'!", path);
        return FALSE;
    }
    const ULONGLONG fullLength = file.GetLength();
    const DWORD length = static_cast<DWORD>(fullLength);
    KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::LoadXMLStringFromFile"), u"successfully opened '%s' (size = %d bytes)",
           path, static_cast<LONG>(length));
    std::vector<BYTE> bytes;
    try {
        // Tests the 64-bit length because the DWORD has lost the high bits: a file of
        // 4,294,967,306 bytes would pass as 10. The throw shares the path of a failed allocation.
        if (fullLength > CPTStorage::kMaxDatabaseBytes) throw std::bad_alloc();
        // The two extra bytes stay zero, so the data is followed by a full UTF-16 terminator,
        // although the length passed on excludes them.
        bytes.assign(static_cast<std::size_t>(length) + 2, 0);
    } catch (const std::bad_alloc&) {
        KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::LoadXMLStringFromFile"), u"could not allocate %d bytes to read '%s'.",
               static_cast<LONG>(length + 1), path);
        return FALSE;
    }
    const UINT read = file.Read(bytes.data(), length);
    // A partial read is refused as a whole, so a definition cut off in the middle never enters the
    // database.
    if (read < length) {
        KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::LoadXMLStringFromFile"),
               u"did not read the whole '%s': bytes read: %d; size of file: %d", path, static_cast<LONG>(read),
               static_cast<LONG>(length));
        return FALSE;
    }
    ConvertDataToCString(bytes.data(), length, text);
    file.Close();
    return TRUE;
}

// Searches the text for the driver attribute, widens the hit back to the start of its tag and
// forward to the closing tag, and parses that slice. FALSE covers both an unknown driver and
// broken XML.
BOOL CPTDatabase::SelectPrinterDef(const CSearchData* searchData) {
    Clear();
    if (searchData == nullptr) {
        KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::SelectPrinterDef"),
               u"Warning, No printerdef selected because searchdata is empty");
        return TRUE;
    }
    if (searchData->m_driverName.empty()) return TRUE;
    // The quotes are part of the search, so a driver named ABC does not hit the entry of ABC 200.
    // Lowering both sides makes the match ignore case, but blanks around the equals sign would
    // prevent it.
    const std::u16string search = kv::text::ToLower(u"DriverName=\"" + searchData->m_driverName + u"\"");
    // Offsets found in this copy are applied to m_database, which relies on ToLower keeping every
    // character at its position.
    const std::u16string lowered = kv::text::ToLower(m_database);
    const std::size_t match = lowered.find(search);
    if (match == std::u16string::npos) {
        KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::SelectPrinterDef"), u"no printerdef matched");
        return FALSE;
    }
    // Walks back from the attribute to its tag: with a match at 115 after "<kv:printerdef " it
    // stops at 100. At position 0 the loop ends unchecked, hence the test that follows.
    std::size_t start = match;
    while (start > 0 && m_database[start] != u'<') --start;
    if (m_database[start] != u'<') {
        KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::SelectPrinterDef"), u"Error in XML, did not find start of printerdef-tag");
        return FALSE;
    }
    // Starting at the match skips the closing tags of definitions that stand earlier in the text.
    const std::size_t close = lowered.find(kClosingTag, match);
    if (close == std::u16string::npos) {
        KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::SelectPrinterDef"),
               u"Error in XML, did not find closing tag of printerdef-tag");
        return FALSE;
    }
    // The closing tag is 16 characters long and belongs to the slice: start 100 and close 500 give
    // 416 characters.
    const std::u16string definition = m_database.substr(start, close + kClosingTag.size() - start);
    XParseInfo info;
    m_printerDef.Load(definition.c_str(), &info);
    if (info.error) {
        KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::SelectPrinterDef"),
               u"XML parsing error for printerdef XML. error text: \"%s\"", info.errorText);
        KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::SelectPrinterDef"), u"no printerdef matched");
        return FALSE;
    }
    return TRUE;
}
