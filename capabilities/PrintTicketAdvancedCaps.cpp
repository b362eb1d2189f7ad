// Advanced capabilities out of a printer's PrintCapabilities and PrintTicket: the documents are laid
// beside the mapper templates, and every value found at a placeholder is stored in the set.
#include <cerrno>
#include <climits>
#include <cwctype>

#include "capabilities/AdvancedCaps.h"
#include "capabilities/PTLog.h"
#include "capabilities/PrintTicket.h"
#include "capabilities/PrintTicketTables.h"
#include "capabilities/StdException.h"
#include "platform/text.h"

namespace advcaps = kv::capabilities::advcaps;
namespace tables = kv::capabilities::tables;
using Kelvane::KVAutoconnect::Protocol::CStdException;

namespace {

// A decimal number read as the C library's _wtol reads it into a signed 32-bit long: leading white
// space and a sign, digits up to the first other character, 0 without digits. Beyond the 32-bit
// range the result is the nearest limit and the error ERANGE, which callers refuse.
LONG ReadLong(const std::u16string& text, int& error) {
    error = 0;
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // The sum is kept in 64 bits so that a number just past the 32-bit range can still be held and
    // compared before it is cut down to a LONG.
    long long value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Once the limit is passed the sum stands still while the loop runs on over the remaining
        // digits; otherwise a long enough run of digits would overflow the 64-bit sum as well.
        if (!overflow) value = value * 10 + (text[i] - u'0');
        // One more than INT32_MAX is let through here because the sign is not applied yet:
        // "-2147483648" gives 2147483648 and then INT32_MIN, a valid number. Without the minus the
        // same digits are caught by the range test below and end as ERANGE with INT32_MAX.
        if (value > static_cast<long long>(INT32_MAX) + 1) overflow = true;
    }
    if (negative) value = -value;
    if (overflow || value > INT32_MAX || value < INT32_MIN) {
        error = ERANGE;
        return negative ? INT32_MIN : INT32_MAX;
    }
    return static_cast<LONG>(value);
}

// The element's opening tag as text, for the detailed trace.
std::u16string OpeningTag(const XNode& node) {
    std::u16string text = node.GetXML(XDefaultWriteOptions);
    const std::size_t start = text.find_first_not_of(u" \t\r\n");
    text.erase(0, start == std::u16string::npos ? text.size() : start);
    // The cut at the first '>' keeps child elements and their text out of the trace line.
    // HandleTag logs this for each printer element it visits, including those whose children hold
    // a value it must not show.
    const std::size_t end = text.find(u'>');
    if (end != std::u16string::npos) text.resize(end + 1);
    return text;
}

// Drops a namespace prefix: "psk:StapleTopLeft" gives "StapleTopLeft". Only the first colon
// splits, so "a:b:c" gives "b:c", and text without a colon comes back whole, which lets a prefixed
// value equal an unprefixed one in Matches.
std::u16string AfterColon(const std::u16string& value) {
    const std::size_t colon = value.find(u':');
    return colon == std::u16string::npos ? value : value.substr(colon + 1);
}

// A template element matches a printer element of the same name that has each of its attributes
// (but "attrname") with the same value, prefixes left aside.
bool Matches(const XNode& printer, const XNode& mapper) {
    if (printer.name != mapper.name) return false;
    // The test runs one way: attributes that only the printer's element has do not prevent a
    // match, and a template element without attributes matches on its name alone.
    for (std::size_t i = 0; i < mapper.GetAttrCount(); ++i) {
        const XAttr* wanted = mapper.GetAttrAt(i);
        // "attrname" is an instruction to HandleTag, naming the attribute to read the value from.
        // No printer element is expected to carry it, so comparing it would make such templates
        // match nothing.
        if (wanted->name == u"attrname") continue;
        const XAttr* found = printer.GetAttr(wanted->name);
        if (found == nullptr || AfterColon(found->value) != AfterColon(wanted->value)) return false;
    }
    return true;
}

// Both loops respect the same bounds, so a text of blanks alone gives an empty string. HandleTag
// takes that as a template element without a placeholder.
std::u16string Trimmed(const std::u16string& text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && std::iswspace(static_cast<wint_t>(text[start]))) ++start;
    while (end > start && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
    return text.substr(start, end - start);
}

// Four spaces per level, with 1 for the first level below the root. The depth must not be
// negative, since the cast would turn it into a huge length.
std::u16string Indent(int depth) { return std::u16string(static_cast<std::size_t>(depth) * 4, u' '); }

}  // namespace

// Works on a best-effort basis: a document that cannot be read or parsed adds nothing, and an
// exception leaves the set with what was stored up to then. The mask of available capabilities
// starts at 0 even for a null name, so a caller finds a defined value in each case.
bool CPrintTicket::GetAdvancedCaps(LPCWSTR printerName, CParamSet& set, const std::u16string& customMapperFile) {
    set.SetInt32(advcaps::kAvailableCapabilities, 0);
    if (printerName == nullptr) return false;
    try {
        CStdException::Translate([&] {
            // The definition must be selected first: both templates fetched below and the
            // AdjustOption calls in HandleTag come from m_database in the state this call leaves.
            InitMapper(printerName, customMapperFile.c_str());
            const std::u16string capabilitiesMapper = m_database.GetCapabilitiesMapper();
            std::u16string xml;
            if (GetPrintCapabilities(printerName, xml) && !xml.empty() && !ParseAndMapXML(xml, capabilitiesMapper, set))
                KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetAdvancedCaps"), u"XML parsing error for print capabilities of '%s'",
                       printerName);
            xml.clear();
            // The ticket is mapped into the same set after the capabilities. Where both supply one
            // default or number the ticket's value stays, while a mask keeps its earlier bits and
            // gains new ones.
            if (GetUserPrintTicket(printerName, xml) && !xml.empty()) {
                const std::u16string ticketMapper = m_database.GetTicketMapper();
                if (!ParseAndMapXML(xml, ticketMapper, set))
                    KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetAdvancedCaps"), u"XML parsing error for print ticket of '%s'",
                           printerName);
            }
            // This check has to wait for both documents, because each of the three gutter
            // placeholders sets kGutterBit on its own and the limits may arrive in either order.
            if ((advcaps::AvailableCapabilities(set) & advcaps::kGutterBit) != 0) {
                const bool hasMin = set.HasInt32(advcaps::kBindGutterMin);
                const bool hasMax = set.HasInt32(advcaps::kBindGutterMax);
                const DWORD minimum = hasMin ? set.GetUInt32(advcaps::kBindGutterMin) : 0;
                const DWORD maximum = hasMax ? set.GetUInt32(advcaps::kBindGutterMax) : 0;
                // A maximum is required, a missing minimum counts as 0. A range of 5 to 20 is
                // kept; 5 to 5, or a minimum of 5 without a maximum, disables the gutter.
                if (!hasMax || maximum <= minimum) {
                    KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetAdvancedCaps"),
                           u"Disabling gutter because of invalid definition in the printer capabilities (min allowed gutter: %d max allowed gutter: %d",
                           static_cast<LONG>(minimum), static_cast<LONG>(maximum));
                    // The limits and the default leave together with the bit, so that nobody
                    // reading the set finds a gutter default for a feature it reports as absent.
                    set.Remove(advcaps::kBindGutterMin, 2);
                    set.Remove(advcaps::kBindGutterMax, 2);
                    set.Remove(advcaps::kBindGutterDefault, 2);
                    // Subtraction clears exactly this bit only because the enclosing test has
                    // found it set; without that test it would borrow from higher bits.
                    set.SetUInt32(advcaps::kAvailableCapabilities, advcaps::AvailableCapabilities(set) - advcaps::kGutterBit);
                }
            }
        });
    } catch (CStdException* e) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetAdvancedCaps"), u"Error during generation of advanced caps: '%S'",
               e->GetErrorMessage());
        // Exceptions caught by pointer belong to the handler, which frees them after the message
        // has been read.
        e->Delete();
    } catch (CException* e) {
        e->Delete();
    }
    return true;
}

// Both texts must parse before anything is mapped, so a faulty document or template leaves the set
// untouched. The result tells only about parsing, not whether a placeholder was matched.
bool CPrintTicket::ParseAndMapXML(const std::u16string& printerXml, const std::u16string& mapperXml, CParamSet& set) {
    XParseInfo printerInfo;
    XParseInfo mapperInfo;
    // The value of an element is its last non-empty text run. In the templates a placeholder that
    // an element follows ("TStapleCapabilities\t\t\t<psf:ScoredProperty ...>...\t\t</psf:Option>")
    // would give way to the blanks after that element; trimmed, those blanks are an empty run that
    // keeps the placeholder. The printer's own document is read untrimmed.
    mapperInfo.trimValues = true;
    XNode printer;
    XNode mapper;
    printer.Load(printerXml.c_str(), &printerInfo);
    mapper.Load(mapperXml.c_str(), &mapperInfo);
    if (!printerInfo.error && !mapperInfo.error) {
        // The walk begins with the children of the two top nodes; the names of the top nodes
        // themselves are not compared.
        HandleTag(printer, mapper, set, 1);
        return true;
    }
    KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::ParseAndMapXML"), u"XML parsing error:\nerror text: \"%s\"\nmap-error: \"%s\"",
           printerInfo.errorText, mapperInfo.errorText);
    return false;
}

// Walks both trees in step: a printer element is followed downwards only under a template element
// that matches it, so branches the template does not describe are skipped whole. The return value
// carries no information; results are left in the set and, for a PIN, in m_pinReadBack.
bool CPrintTicket::HandleTag(const XNode& printer, const XNode& mapper, CParamSet& set, int depth) {
    for (const XNode* child : printer.GetChildren()) {
        if (IsTraceLevelEnabled(8))
            KV_LOG(8, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleTag"), u"%stag: '%s'", Indent(depth), OpeningTag(*child));
        // The search does not stop at the first match. Several template elements may fit one
        // printer element, for example to take its text to one target and an attribute to another,
        // and each is applied in template order.
        for (const XNode* candidate : mapper.GetChildren()) {
            if (!Matches(*child, *candidate)) continue;
            if (IsTraceLevelEnabled(8))
                KV_LOG(8, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleTag"), u"%s map-child: '%s'", Indent(depth),
                       OpeningTag(*candidate));
            const std::u16string target = Trimmed(candidate->value);
            if (!target.empty()) {
                std::u16string value = child->value;
                const WCHAR* attrName = candidate->GetAttrValue(u"attrname");
                if (attrName != nullptr && attrName[0] != 0) {
                    // A printer element without the named attribute gives an empty value rather
                    // than its text, and the mapping still runs with that.
                    const WCHAR* attr = child->GetAttrValue(attrName);
                    value = attr != nullptr ? attr : u"";
                }
                if (target == u"TSecurePrint") {
                    KV_LOG(8, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleTag"), u"%strying to map value: HIDDEN -> '%s'",
                           Indent(depth), target);
                } else {
                    KV_LOG(8, KV_PT_LOC("PrintTicket", "CPrintTicket::HandleTag"), u"%strying to map value: '%s' -> '%s'",
                           Indent(depth), value, target);
                }
                // The adjustment must come before the mapping, which looks names up in fixed
                // tables. The ticket builders call AdjustOption with false for the opposite
                // direction, from table name to ticket.
                value = m_database.AdjustOption(target, value, true);
                MapValueToCapabilities(target, value, set);
            }
            // The descent happens with or without a placeholder on this level, as templates
            // usually hold theirs further down.
            HandleTag(*child, *candidate, set, depth + 1);
        }
    }
    return true;
}

// Stores one value under the tag its placeholder stands for. HandleTag ignores the result, so a
// refused value costs only itself and the walk goes on.
bool CPrintTicket::MapValueToCapabilities(const std::u16string& target, const std::u16string& value, CParamSet& set) {
    using tables::Table;
    // A default: the option's code, or nothing for a value outside the table.
    auto storeDefault = [&](const Table& table, UINT tag, DWORD bit, const WCHAR* what) {
        const tables::Entry* entry = tables::ByName(table, value);
        // Unlike a mask, a default outside the table leaves both the tag and the feature bit as
        // they were.
        if (entry == nullptr) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::MapValueToCapabilities"), u"we found an unsupported value for %s: '%s'",
                   what, value);
            return false;
        }
        set.SetUInt8(tag, entry->code);
        advcaps::AddAvailableCapabilities(set, bit);
        return true;
    };
    // A mask: the option's bit ORed in; a value outside the table still marks the feature present.
    auto storeMask = [&](const Table& table, UINT tag, DWORD bit, bool noneUnsupported, DWORD level, const WCHAR* what) {
        // Each option of a feature arrives in a call of its own, so the mask is built up from what
        // is stored: with 4 there already and an option of bit 1 the result is 5.
        DWORD mask = set.HasInt32(tag) ? set.GetUInt32(tag) : 0;
        const tables::Entry* entry = tables::ByName(table, value);
        // With noneUnsupported the entry of code 0 is treated like an unknown name: its bit stays
        // out of the mask, though the feature is still marked present. Binding uses this.
        const bool supported = entry != nullptr && !(noneUnsupported && entry->code == 0);
        if (supported) mask |= entry->bit;
        set.SetUInt32(tag, mask);
        advcaps::AddAvailableCapabilities(set, bit);
        if (!supported)
            KV_LOG(level, KV_PT_LOC("PrintTicket", "CPrintTicket::MapValueToCapabilities"), u"we found an unsupported value for %s: '%s'",
                   what, value);
        return supported;
    };
    // A number as _wtol reads it; a refusal is logged with the number and the error.
    auto readNumber = [&](LONG& number, const WCHAR* refusal) {
        int error = 0;
        // Only a number out of range is refused here; "12 sheets" is taken as 12.
        number = ReadLong(value, error);
        if (error == 0) return true;
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::MapValueToCapabilities"), refusal, value, number, error);
        return false;
    };
    auto storeNumber = [&](UINT tag, DWORD bit, const WCHAR* refusal) {
        LONG number = 0;
        if (!readNumber(number, refusal)) return false;
        set.SetInt32(tag, number);
        advcaps::AddAvailableCapabilities(set, bit);
        return true;
    };

    if (target == u"TPunchDefault") return storeDefault(tables::kHolePunch, advcaps::kPunchDefault, advcaps::kPunchBit, u"PunchDefault");
    if (target == u"TPunchCapabilities")
        return storeMask(tables::kHolePunch, advcaps::kPunchCapabilities, advcaps::kPunchBit, false, 1, u"PunchCapabilities");
    if (target == u"TStapleDefault")
        return storeDefault(tables::kStaple, advcaps::kStapleDefault, advcaps::kStapleBit, u"StapleDefault");
    if (target == u"TStapleCapabilities")
        return storeMask(tables::kStaple, advcaps::kStapleCapabilities, advcaps::kStapleBit, false, 1, u"StapleCapabilties");
    if (target == u"TStapleSheets")
        return storeNumber(advcaps::kStapleMax, advcaps::kStapleMaxBit,
                           u"value for StapleSheets does not appear to be a valid integer: '%s' (unused integer: %i; errno: %d)");
    // Shares its tag with TStapleSheets. If a printer gives both, the one mapped last stands.
    if (target == u"TStapleSheetCapacity")
        return storeNumber(advcaps::kStapleMax, advcaps::kStapleMaxBit,
                           u"value for StapleSheetCapacity does not appear to be a valid integer: '%s' (unused integer: %i; errno: %d)");
    if (target == u"TBindDefault") return storeDefault(tables::kBinding, advcaps::kBindDefault, advcaps::kBindBit, u"BindDefault");
    if (target == u"TBindCapabilities")
        return storeMask(tables::kBinding, advcaps::kBindCapabilities, advcaps::kBindBit, true, 2, u"BindCapabilties");
    if (target == u"TBindGutter")
        return storeNumber(advcaps::kBindGutterDefault, advcaps::kGutterBit,
                           u"value for JobBindAllDocumentsGutter does not appear to be a valid integer: '%s' (unused integer: %i; errno: %d)");
    if (target == u"TBindMinGutter")
        return storeNumber(advcaps::kBindGutterMin, advcaps::kGutterBit,
                           u"min value for JobBindAllDocumentsGutter does not appear to be a valid integer: '%s' (unused integer: %i; errno: %d)");
    if (target == u"TBindMaxGutter")
        return storeNumber(advcaps::kBindGutterMax, advcaps::kGutterBit,
                           u"max value for JobBindAllDocumentsGutter does not appear to be a valid integer: '%s' (unused integer: %i; errno: %d)");
    if (target == u"TNUpDefault" || target == u"TNUpPossibilities") {
        const bool isDefault = target == u"TNUpDefault";
        LONG number = 0;
        if (!readNumber(number, isDefault ? u"NUp-default does not appear to be a valid integer: '%s' (integer: %i; errno: %d)"
                                          : u"value for NUp-possibilities does not appear to be a valid integer: '%s' (unused integer: %i; errno: %d)"))
            return false;
        // The number itself is looked up, not its text, so "04" finds the same entry as "4". A
        // count without an entry is refused without setting kNUpBit, in contrast to the masks
        // above.
        const tables::Entry* entry = tables::PagesPerSheetByNumber(number);
        if (entry == nullptr) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::MapValueToCapabilities"), u"we found an unsupported value for %s: '%s'",
                   isDefault ? u"NUpDefault" : u"NUpPossibilities", value);
            return false;
        }
        if (isDefault) {
            set.SetUInt8(advcaps::kNUpDefault, entry->code);
        } else {
            const DWORD mask = set.HasInt32(advcaps::kNUpPossibilities) ? set.GetUInt32(advcaps::kNUpPossibilities) : 0;
            set.SetUInt32(advcaps::kNUpPossibilities, mask | entry->bit);
        }
        advcaps::AddAvailableCapabilities(set, advcaps::kNUpBit);
        return true;
    }
    if (target == u"TNUpDirDefault")
        return storeDefault(tables::kDirection, advcaps::kNUpDirDefault, advcaps::kNUpDirectionBit, u"NUpDefault");
    if (target == u"TNUpDirection")
        return storeMask(tables::kDirection, advcaps::kNUpDirection, advcaps::kNUpDirectionBit, false, 1, u"NUpDirection");
    if (target == u"TSecurePrint") {
        // The PIN goes to the member and not into the set, which receives only the feature bit.
        // HandleAdvancedCapabilities compares the member with what it sent; if several elements
        // match, the last one counts.
        m_pinReadBack = value;
        advcaps::AddAvailableCapabilities(set, advcaps::kSecurePrintBit);
        return false;
    }
    KV_LOG(4, KV_PT_LOC("PrintTicket", "CPrintTicket::MapValueToCapabilities"), u"we found a value for an unknown target: '%s'", target);
    return false;
}
