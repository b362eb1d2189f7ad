#pragma once
// The PrintTicket mapping database: per printer driver, the names and option values that driver uses
// in place of the standard Print Schema ones for N-up, stapling, binding, hole punching and secure
// printing. The database text is gathered from the resource library (CPTStorage), the XML file
// beside it and the configured custom mapping file, in front of each other in that order, so the
// first printer definition for a driver in the text wins. Only the definition of the printer in hand
// is ever parsed.
//
// Schema, as far as it is read (the kv: prefix is part of the element names):
//   <kv:printerdef DriverName="..." xmlns:ns0000="...">   one definition; DriverName written exactly so
//     <kv:cap name="Staple">                               NUp, Staple, Bind, Punch or Security
//       <kv:replacer name="Feature:JobStapleAllDocuments">ns0000:Staple</kv:replacer>
//       <kv:enumreplacer name="Options:JobStapleAllDocuments">
//         <kv:enumvalue name="psk:StapleTopLeft">ns0000:TopLeft</kv:enumvalue>
//
// One object belongs to one PrintTicket handler and the thread that uses it.
#include <string>
#include <string_view>

#include "foundation/Xml.h"
#include "platform/types.h"

// What selects a printer definition: the printer's driver name.
class CSearchData {
public:
    virtual ~CSearchData() = default;
    void Reset() { m_driverName.clear(); }
    // The driver of the printer (level-6 driver information); FALSE when the printer cannot be opened
    // or its driver read.
    BOOL GetSearchDataFromPrinter(LPCWSTR printerName);

    std::u16string m_driverName;
};

class CPTDatabase {
public:
    CPTDatabase();
    virtual ~CPTDatabase() = default;
    CPTDatabase(const CPTDatabase&) = delete;
    CPTDatabase& operator=(const CPTDatabase&) = delete;

    // --- The database text and the selected definition ---------------------------------------------
    // The library's database with the file beside the library in front of it. Always TRUE.
    BOOL LoadDB();
    // An empty name is logged and TRUE; an unreadable file FALSE with the text unchanged.
    BOOL AddCustomDB(const std::u16string& fileName, bool insertInFront);
    // A whole file as text (UTF-16 after a byte-order mark, else UTF-8). Files larger than the
    // database limit (CPTStorage::kMaxDatabaseBytes) are refused like a failed allocation.
    BOOL LoadXMLStringFromFile(const std::u16string& path, std::u16string& text);
    // Selects and parses the definition of the search data's driver. No search data or an empty
    // driver name select nothing and give TRUE.
    BOOL SelectPrinterDef(const CSearchData* searchData);
    // Empties the selected definition.
    void Clear();

    // --- Mapper templates and feature-name replacement ----------------------------------------------
    std::u16string GetCapabilitiesMapper() const { return AdjustMapper(m_capabilitiesMapper); }
    std::u16string GetTicketMapper() const { return AdjustMapper(m_ticketMapper); }
    // The text with every replacer of the selected definition applied.
    std::u16string AdjustMapper(std::u16string text) const;
    void AdjustMapperRecursively(const XNode& node, std::u16string& text) const;
    // Replaces every occurrence of `search` (ignoring case) by `replacement`, never searching inside
    // what was inserted; the number of replacements.
    static int ReplaceNoCase(std::u16string& text, std::u16string_view search, std::u16string_view replacement);

    // --- Option values and the namespaces of a new ticket -------------------------------------------
    // The value mapped through the definition's value table of the placeholder's capability: standard
    // to driver (toStandard false) or back; the value itself when nothing maps it.
    std::u16string AdjustOption(std::u16string_view placeholder, const std::u16string& value, bool toStandard) const;
    std::u16string AdjustOptionFromEnum(const XNode* capability, std::u16string_view tableName,
                                        const std::u16string& value, bool toStandard) const;
    // The opening psf:PrintTicket tag of a new ticket, built from the printer's ticket, the
    // definition's namespaces and the well-known ones; empty on failure. Renames the definition's
    // namespace prefix to the printer's where they differ (until the next selection).
    std::u16string GetHeaderWithAdjustedNamespaces(const std::u16string& printerTicket, const std::u16string& wellKnown);
    // The definition's namespace declarations, each after one blank.
    std::u16string GetNamespaces() const;
    static BOOL ReplaceInNodeValues(XNode* node, const std::u16string& oldText, const std::u16string& newText);

    const std::u16string& GetDatabaseText() const { return m_database; }
    const XNode& GetSelectedDefinition() const { return m_printerDef; }
    bool HasSelectedDefinition() const { return m_printerDef.GetChildCount() != 0; }

    // The two templates as the constructor stores them.
    static const std::u16string_view kCapabilitiesTemplate;
    static const std::u16string_view kTicketTemplate;

private:
    std::u16string m_database;
    XNode m_printerDef;
    std::u16string m_capabilitiesMapper;
    std::u16string m_ticketMapper;
};
