// The mapping services of the selected printer definition: feature-name replacement in the mapper
// templates and delta tickets, option-value tables, and the namespaces of a new ticket's header.
#include <algorithm>

#include "capabilities/PTDatabase.h"
#include "capabilities/PTLog.h"
#include "platform/text.h"

namespace {

// The size test comes first, so a text shorter than the prefix gives false and substr compares
// exactly as many characters as the prefix has.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && kv::text::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Folds a missing attribute into an empty string, so callers can compare and search the result
// without a null test; a missing and an empty attribute look alike to them.
std::u16string AttrOrEmpty(const XNode& node, std::u16string_view name) {
    const WCHAR* value = node.GetAttrValue(name);
    return value != nullptr ? std::u16string(value) : std::u16string();
}

// The placeholders of a capability and the value table they read.
struct OptionRow {
    // Compared without regard to case with the name attribute of a kv:cap node.
    std::u16string_view capability;
    // Either of the two leads to the same table.
    std::u16string_view placeholders[2];
    // The name a kv:enumreplacer below the capability must carry to be read.
    std::u16string_view table;
};
// A capability listed here also counts as known in AdjustOption; one without a row, apart from
// Security, is logged there as unexpected.
constexpr OptionRow kOptionRows[] = {
    {u"NUp", {u"TNUpDirection", u"TNUpDirDefault"}, u"Options:PresentationDirection"},
    {u"Staple", {u"TStapleCapabilities", u"TStapleDefault"}, u"Options:JobStapleAllDocuments"},
    {u"Bind", {u"TBindCapabilities", u"TBindDefault"}, u"Options:JobBindAllDocuments"},
    {u"Punch", {u"TPunchCapabilities", u"TPunchDefault"}, u"Options:JobHolePunch"},
};

}  // namespace

// ---- feature-name replacement ----

int CPTDatabase::ReplaceNoCase(std::u16string& text, std::u16string_view search, std::u16string_view replacement) {
    // An empty search text would match at every position, so it counts as no replacement.
    if (search.empty()) return 0;
    // The search runs on a lowered copy while the edits go to the original, so both strings must
    // keep the same length and offsets. That is why each replacement below is made in both.
    std::u16string lowered = kv::text::ToLower(text);
    const std::u16string wanted = kv::text::ToLower(search);
    int count = 0;
    std::size_t at = 0;
    while ((at = lowered.find(wanted, at)) != std::u16string::npos) {
        text.replace(at, search.size(), replacement);
        lowered.replace(at, search.size(), replacement);
        // Continues behind the inserted text, so a replacement that itself contains the search
        // text is not matched again and the loop ends.
        at += replacement.size();
        ++count;
    }
    return count;
}

// Walks the definition depth first: kv:cap nodes are only containers and are descended into,
// kv:replacer nodes are applied to the text, and other nodes are skipped. Replacers work one after
// the other on the same text, so a later one sees the results of the earlier ones.
void CPTDatabase::AdjustMapperRecursively(const XNode& node, std::u16string& text) const {
    for (const XNode* child : node.GetChildren()) {
        if (kv::text::EqualsNoCase(child->name, u"kv:cap")) {
            AdjustMapperRecursively(*child, text);
            continue;
        }
        if (!kv::text::EqualsNoCase(child->name, u"kv:replacer")) continue;
        const std::u16string name = AttrOrEmpty(*child, u"name");
        // The name has the form kind:keyword and is split at its first colon. Without a colon, or
        // with nothing in front of it, no element name can be built, so the entry is logged and
        // skipped while the rest still apply.
        const std::size_t colon = name.find(u':');
        if (colon == std::u16string::npos || colon == 0) {
            KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::AdjustMapperRecursively"),
                   u"syntax error in MapperDB, could not find ':' in replacer: %s", name);
            continue;
        }
        const std::u16string kind = name.substr(0, colon);
        const std::u16string keyword = name.substr(colon + 1);
        const std::u16string& value = child->value;
        // The closing quote belongs to the search text, so a keyword does not match a longer one
        // that begins with it. With the name Feature:Foo and the value ns1:Bar, <psf:Feature
        // name="psk:Foo" becomes <psf:Feature name="ns1:Bar".
        std::u16string search = u"<psf:" + kind + u" name=\"psk:" + keyword + u"\"";
        const std::u16string replacement = u"<psf:" + kind + u" name=\"" + value + u"\"";
        KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::AdjustMapperRecursively"), u"replacing in mapper: %s -> %s", search,
               replacement);
        int count = ReplaceNoCase(text, search, replacement);
        if (kv::text::EqualsNoCase(kind, u"ParameterDef")) {
            // A parameter is defined in the capabilities and initialised in a ticket: both get renamed.
            search = u"<psf:ParameterInit name=\"psk:" + keyword + u"\"";
            const std::u16string initReplacement = u"<psf:ParameterInit name=\"" + value + u"\"";
            KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::AdjustMapperRecursively"), u"replacing in mapper: %s -> %s",
                   search, initReplacement);
            // The larger count is kept, so the warning below appears only if neither the
            // definition nor the initialiser was found.
            count = std::max(count, ReplaceNoCase(text, search, initReplacement));
        }
        if (count < 1) {
            KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::AdjustMapperRecursively"),
                   u"Warning! Replacement from MapperDB not found in original mapper: %s", search);
        }
    }
}

// Works on its own copy of the text and hands that back; without a selected definition it comes
// back unchanged.
std::u16string CPTDatabase::AdjustMapper(std::u16string text) const {
    if (HasSelectedDefinition()) AdjustMapperRecursively(m_printerDef, text);
    return text;
}

// ---- option values ----

std::u16string CPTDatabase::AdjustOption(std::u16string_view placeholder, const std::u16string& value,
                                         bool toStandard) const {
    // Each path that finds no replacement returns the value as it came in, so a caller cannot tell
    // a missing mapping from one that keeps the value.
    if (!HasSelectedDefinition()) return value;
    for (const XNode* cap : m_printerDef.GetChildrenByName(u"kv:cap")) {
        const std::u16string name = AttrOrEmpty(*cap, u"name");
        bool known = false;
        for (const OptionRow& row : kOptionRows) {
            if (!kv::text::EqualsNoCase(name, row.capability)) continue;
            known = true;
            // The first capability that fits both name and placeholder decides. With the
            // capability Staple and the placeholder TStapleDefault, the table
            // Options:JobStapleAllDocuments is read, and its answer is final even if it holds no
            // entry for the value.
            if (kv::text::EqualsNoCase(placeholder, row.placeholders[0]) ||
                kv::text::EqualsNoCase(placeholder, row.placeholders[1]))
                return AdjustOptionFromEnum(cap, row.table, value, toStandard);
        }
        // A known capability with another placeholder is the normal case and stays silent;
        // Security has no value table here and is exempt from the message too.
        if (!known && !kv::text::EqualsNoCase(name, u"Security")) {
            KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::AdjustOption"),
                   u"unexpected capability name in <kv:printerdef> of DB: %s", name);
        }
    }
    return value;
}

// Translates in both directions with one table: the name attribute of a kv:enumvalue holds the
// standard value, its text the printer's. The first entry that matches wins, and a table of the
// right name without a match does not stop the search in a later one of the same name.
std::u16string CPTDatabase::AdjustOptionFromEnum(const XNode* capability, std::u16string_view tableName,
                                                 const std::u16string& value, bool toStandard) const {
    if (capability == nullptr) return value;
    for (const XNode* table : capability->GetChildrenByName(u"kv:enumreplacer")) {
        const std::u16string name = AttrOrEmpty(*table, u"name");
        if (!kv::text::EqualsNoCase(name, tableName)) {
            KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::AdjustOptionFromEnum"),
                   u"Warning. We found a <kv:enumreplacer name='%s'> that does not match the desired '%s'", name,
                   std::u16string(tableName));
            continue;
        }
        for (const XNode* entry : table->GetChildrenByName(u"kv:enumvalue")) {
            const std::u16string standard = AttrOrEmpty(*entry, u"name");
            // For the entry name="A" with the text B, toStandard turns B into A, and without it A
            // becomes B.
            const std::u16string& from = toStandard ? entry->value : standard;
            const std::u16string& to = toStandard ? standard : entry->value;
            if (kv::text::EqualsNoCase(from, value)) {
                KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::AdjustOptionFromEnum"), u"Got option-replacement: %s -> %s",
                       value, to);
                // The result has the spelling of the table, even where the incoming value differed
                // from it in case.
                return to;
            }
        }
    }
    return value;
}

// ---- namespaces ----

BOOL CPTDatabase::ReplaceInNodeValues(XNode* node, const std::u16string& oldText, const std::u16string& newText) {
    if (node == nullptr) return FALSE;
    if (!oldText.empty()) {
        std::size_t at = 0;
        while ((at = node->value.find(oldText, at)) != std::u16string::npos) {
            node->value.replace(at, oldText.size(), newText);
            // Steps over the inserted text, so a new text containing the old one cannot loop.
            at += newText.size();
        }
    }
    BOOL result = TRUE;
    // A failing child does not stop the walk; its siblings are still processed.
    for (XNode* child : node->GetChildren())
        if (!ReplaceInNodeValues(child, oldText, newText)) result = FALSE;
    return result;
}

std::u16string CPTDatabase::GetNamespaces() const {
    std::u16string out;
    if (!HasSelectedDefinition()) return out;
    for (std::size_t i = 0; i < m_printerDef.GetAttrCount(); ++i) {
        const XAttr* attr = m_printerDef.GetAttrAt(i);
        // Each declaration brings its own leading space, so the result can be put directly behind
        // an element name. A default xmlns attribute has no colon and is left out.
        if (StartsWithNoCase(attr->name, u"xmlns:")) out += u" " + attr->GetXML(XDefaultWriteOptions);
    }
    return out;
}

// Builds the start tag of a new ticket from the root of the printer's ticket, completed with the
// namespaces of the definition and the well-known ones. It may rename a prefix inside m_printerDef
// for good, so AdjustMapper, AdjustOption and GetNamespaces give the new prefix afterwards; text
// adjusted before this call still has the old one.
std::u16string CPTDatabase::GetHeaderWithAdjustedNamespaces(const std::u16string& printerTicket,
                                                            const std::u16string& wellKnown) {
    // The printer's ticket may carry a secure-print value: the error lines give its size and the
    // place of the error, never its text.
    XParseInfo headerInfo;
    XNode header;
    header.Load(printerTicket.c_str(), &headerInfo);
    if (headerInfo.error) {
        // The parser reports a pointer into the text, which becomes a character offset for the
        // log, or -1 if it names no place.
        const auto at = headerInfo.errorPosition != nullptr ? static_cast<LONG>(headerInfo.errorPosition - printerTicket.c_str()) : -1;
        KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::GetHeaderWithAdjustedNamespaces"),
               u"XML parsing error for header of printer XML. error text: \"%s\"; header: %d characters, error at %d",
               headerInfo.errorText, static_cast<LONG>(printerTicket.size()), at);
        return std::u16string();
    }
    // The children are dropped only after this check; from then on the root serves merely as a
    // carrier of its attributes.
    if (!kv::text::EqualsNoCase(header.name, u"psf:PrintTicket")) {
        KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::GetHeaderWithAdjustedNamespaces"),
               u"header of printer XML does not contain PrintTicket node. header: %d characters, root element '%s'",
               static_cast<LONG>(printerTicket.size()), header.name);
        return std::u16string();
    }
    while (header.GetChildCount() != 0) header.RemoveChild(header.GetChildAt(0));

    XParseInfo wellKnownInfo;
    XNode known;
    known.Load(wellKnown.c_str(), &wellKnownInfo);
    if (wellKnownInfo.error) {
        const auto at =
            wellKnownInfo.errorPosition != nullptr ? static_cast<LONG>(wellKnownInfo.errorPosition - wellKnown.c_str()) : -1;
        KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::GetHeaderWithAdjustedNamespaces"),
               u"XML parsing error for XML of well known name spaces. error text: \"%s\"; header: %d characters, error at %d",
               wellKnownInfo.errorText, static_cast<LONG>(wellKnown.size()), at);
        return std::u16string();
    }

    if (HasSelectedDefinition()) {
        for (std::size_t i = 0; i < m_printerDef.GetAttrCount(); ++i) {
            XAttr* mapping = m_printerDef.GetAttrAt(i);
            // Only prefixes of the definition that the printer's root lacks need work; those it
            // declares already are taken as they are.
            if (!StartsWithNoCase(mapping->name, u"xmlns:") || header.GetAttr(mapping->name) != nullptr) continue;
            KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::GetHeaderWithAdjustedNamespaces"),
                   u"Name space in Mapping does not exist in printer XML: %s=%s", mapping->name, mapping->value);
            bool used = false;
            for (std::size_t p = 0; p < header.GetAttrCount(); ++p) {
                const XAttr* printer = header.GetAttrAt(p);
                // A candidate is a prefix the printer declares that is not among the well-known
                // ones, which makes it the printer's own namespace.
                if (!StartsWithNoCase(printer->name, u"xmlns:") || known.GetAttr(printer->name) != nullptr) continue;
                // Only the first candidate is adopted; further ones are logged and have no effect
                // on the definition.
                if (used) {
                    KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::GetHeaderWithAdjustedNamespaces"),
                           u"Multiple unknown name spaces found in printer XML! ignoring: %s=%s", printer->name,
                           printer->value);
                    continue;
                }
                used = true;
                KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::GetHeaderWithAdjustedNamespaces"),
                       u"Using name space '%s' from printer instead '%s' from mapping. new: %s='%s'  old: %s='%s'",
                       printer->name, mapping->name, printer->name, printer->value, mapping->name, mapping->value);
                // Both prefixes are taken before the mapping is renamed, since the old one is gone
                // after that. Cutting the six characters of xmlns: and adding a colon turns
                // xmlns:ns1 into ns1:, which does not match the start of ns12:Foo.
                const std::u16string oldPrefix = mapping->name.substr(6) + u":";
                const std::u16string newPrefix = printer->name.substr(6) + u":";
                mapping->name = printer->name;
                // Values such as ns1:Foo follow the renamed declaration; otherwise they would use
                // a prefix the new header does not declare.
                ReplaceInNodeValues(&m_printerDef, oldPrefix, newPrefix);
                KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::GetHeaderWithAdjustedNamespaces"),
                       u"using changed printerdef: %s", m_printerDef.GetXML(XDefaultWriteOptions));
            }
            if (!used) {
                KV_LOG(1, KV_PT_LOC("PTDatabase", "CPTDatabase::GetHeaderWithAdjustedNamespaces"),
                       u"no user name space found in printer xml, adding name space from mapper as it is: %s=%s",
                       mapping->name, mapping->value);
                // Without this declaration the names the definition puts into the ticket would
                // have an undeclared prefix.
                header.AppendAttr(mapping->name.c_str(), mapping->value.c_str());
            }
        }
    }

    for (std::size_t i = 0; i < known.GetAttrCount(); ++i) {
        const XAttr* attr = known.GetAttrAt(i);
        // The well-known namespaces come last and fill gaps only, so a prefix the header has by
        // now keeps its value.
        if (!StartsWithNoCase(attr->name, u"xmlns:") || header.GetAttr(attr->name) != nullptr) continue;
        KV_LOG(4, KV_PT_LOC("PTDatabase", "CPTDatabase::GetHeaderWithAdjustedNamespaces"),
               u"adding to header of new print ticket well known name space: %s=%s", attr->name, attr->value);
        header.AppendAttr(attr->name.c_str(), attr->value.c_str());
    }

    std::u16string text = header.GetXML(XDefaultWriteOptions);
    // An element without children may be written as <psf:PrintTicket .../>; dropping the slash
    // leaves an open start tag, so the closing tag has to come from whoever adds the content.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, u"/>") == 0) text.erase(text.size() - 2, 1);
    if (text.size() > 14) {
        // The root's own name begins at index 1, so a search from 15 can only find a second
        // occurrence, the one in a written closing tag.
        const std::size_t again = text.find(u"psf:PrintTicket", 15);
        if (again != std::u16string::npos) {
            bool slash = false;
            std::size_t at = again;
            // Goes back from the name to its opening bracket and notes a slash on the way, which
            // tells </psf:PrintTicket> from other places where the name may occur.
            while (at > 0 && text[at] != u'<') {
                if (text[at] == u'/') slash = true;
                --at;
            }
            // Cuts from the bracket of the closing tag to the end, which gives the same open form
            // as dropping the slash above.
            if (slash && at > 0 && text[at] == u'<') text.erase(at);
        }
    }
    return text;
}
