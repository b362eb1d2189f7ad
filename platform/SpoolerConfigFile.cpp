// printers.json: the human-editable description of the spooler's printers and drivers
// (docs/printers-json.md). Every error names the file and the place, so that a typo is found quickly.
#include <boost/json.hpp>

#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/SpoolerState.h"
#include "platform/text.h"

namespace json = boost::json;

namespace kv::platform::spooler::detail {
namespace {

// A fault in the file's content, with the JSON path of the place it was found.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reports the place first, as in "printers[1].name: ...". It does not return, so callers need no
// result after it, and ParseModel catches the exception and puts the source name in front.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw FileError(where + ": " + what); }

// Returns a reference into the parsed document, not a copy, so the document must outlive its use;
// ParseModel keeps the root alive until the model is built.
const json::object& AsObject(const json::value& v, const std::string& where) {
    if (!v.is_object()) Fail(where, "expected an object");
    return v.get_object();
}
const json::array& AsArray(const json::value& v, const std::string& where) {
    if (!v.is_array()) Fail(where, "expected an array");
    return v.get_array();
}
// Where a text may break its lines: the free texts people read in a printer's properties.
enum class Breaks { No, Allowed };

// A name is cut at its first U+0000 wherever the system passes it on, and another control character
// makes it look like a different name: "Lab\u0000Annex" would be shown, and printed on, as "Lab".
std::u16string AsText(const json::value& v, const std::string& where, size_t maxChars = 1024,
                      Breaks breaks = Breaks::No) {
    if (!v.is_string()) Fail(where, "expected a text");
    const auto& s = v.get_string();
    // The length is checked after conversion and so counts UTF-16 units: a character outside the
    // basic plane takes two of the allowed maxChars.
    std::u16string text = kv::text::FromUtf8(std::string_view(s.data(), s.size()));
    if (text.size() > maxChars) Fail(where, "text longer than " + std::to_string(maxChars) + " characters");
    for (char16_t c : text) {
        // Covers the C0 controls, DEL and the C1 range up to U+009F. Tab, carriage return and line
        // feed pass only where the caller allows breaks, as ReadPrinter does for comment and
        // location.
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool lineBreak = c == u'\t' || c == u'\r' || c == u'\n';
        if (!control || (lineBreak && breaks == Breaks::Allowed)) continue;
        // Only characters up to U+009F get here, so the text is six characters and a terminator,
        // which fits in 8.
        char code[8];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        Fail(where, std::string("the text holds the control character ") + code);
    }
    return text;
}
// Accepts whole numbers from lo to hi, both included. A number written as 3.0 or 1e2 is parsed as
// a floating value and refused. Callers narrow the result by a cast, so their hi has to fit the
// target type.
long long AsInteger(const json::value& v, const std::string& where, long long lo, long long hi) {
    long long n = 0;
    if (v.is_int64()) n = v.get_int64();
    else if (v.is_uint64() && v.get_uint64() <= static_cast<unsigned long long>(hi)) n = static_cast<long long>(v.get_uint64());
    else Fail(where, "expected a whole number");
    if (n < lo || n > hi) Fail(where, "number out of range " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
}
bool AsBool(const json::value& v, const std::string& where) {
    if (!v.is_bool()) Fail(where, "expected true or false");
    return v.get_bool();
}
// A faulty element is named by its zero-based index, so the second data type of the first printer
// is "printers[0].dataTypes[1]".
std::vector<std::u16string> AsTexts(const json::value& v, const std::string& where) {
    std::vector<std::u16string> out;
    const auto& a = AsArray(v, where);
    for (size_t i = 0; i < a.size(); ++i) out.push_back(AsText(a[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

// Pairs the spelling used in the file with the flag it stands for; BitsOf searches these tables by
// exact, case-sensitive comparison.
struct Named {
    std::string_view name;
    DWORD bit;
};
constexpr Named kAttributes[] = {
    {"queued", PRINTER_ATTRIBUTE_QUEUED},   {"direct", PRINTER_ATTRIBUTE_DIRECT},
    {"shared", PRINTER_ATTRIBUTE_SHARED},   {"network", PRINTER_ATTRIBUTE_NETWORK},
    {"hidden", PRINTER_ATTRIBUTE_HIDDEN},   {"local", PRINTER_ATTRIBUTE_LOCAL},
    {"work-offline", PRINTER_ATTRIBUTE_WORK_OFFLINE}, {"enable-bidi", PRINTER_ATTRIBUTE_ENABLE_BIDI},
    {"raw-only", PRINTER_ATTRIBUTE_RAW_ONLY}, {"published", PRINTER_ATTRIBUTE_PUBLISHED},
    {"keep-printed-jobs", PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS},
};
constexpr Named kStatus[] = {
    {"paused", PRINTER_STATUS_PAUSED}, {"error", PRINTER_STATUS_ERROR},
    {"pending-deletion", PRINTER_STATUS_PENDING_DELETION}, {"paper-jam", PRINTER_STATUS_PAPER_JAM},
    {"paper-out", PRINTER_STATUS_PAPER_OUT}, {"manual-feed", PRINTER_STATUS_MANUAL_FEED},
    {"paper-problem", PRINTER_STATUS_PAPER_PROBLEM}, {"offline", PRINTER_STATUS_OFFLINE},
    {"io-active", PRINTER_STATUS_IO_ACTIVE}, {"busy", PRINTER_STATUS_BUSY},
    {"printing", PRINTER_STATUS_PRINTING}, {"output-bin-full", PRINTER_STATUS_OUTPUT_BIN_FULL},
    {"not-available", PRINTER_STATUS_NOT_AVAILABLE}, {"waiting", PRINTER_STATUS_WAITING},
    {"processing", PRINTER_STATUS_PROCESSING}, {"initializing", PRINTER_STATUS_INITIALIZING},
    {"warming-up", PRINTER_STATUS_WARMING_UP}, {"toner-low", PRINTER_STATUS_TONER_LOW},
    {"no-toner", PRINTER_STATUS_NO_TONER}, {"page-punt", PRINTER_STATUS_PAGE_PUNT},
    {"user-intervention", PRINTER_STATUS_USER_INTERVENTION}, {"out-of-memory", PRINTER_STATUS_OUT_OF_MEMORY},
    {"door-open", PRINTER_STATUS_DOOR_OPEN}, {"server-unknown", PRINTER_STATUS_SERVER_UNKNOWN},
    {"power-save", PRINTER_STATUS_POWER_SAVE},
};

// Reads flags either as a raw number or as a list of names that are combined with OR; an empty
// list gives 0. The name "connection" has no bit in the table and is reported through the pointer
// instead. With a null pointer, as for the status, it is an unknown name like any other.
template <size_t N>
DWORD BitsOf(const json::value& v, const std::string& where, const Named (&table)[N], bool* connection) {
    // A number is taken as the complete mask and leaves *connection unchanged.
    if (v.is_number()) return static_cast<DWORD>(AsInteger(v, where, 0, 0xFFFFFFFFll));
    DWORD bits = 0;
    const auto& a = AsArray(v, where);
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (!a[i].is_string()) Fail(at, "expected a name");
        const std::string_view name(a[i].get_string().data(), a[i].get_string().size());
        if (connection && name == "connection") {
            *connection = true;
            continue;
        }
        bool found = false;
        for (const Named& n : table) {
            if (n.name == name) {
                bits |= n.bit;
                found = true;
            }
        }
        if (!found) Fail(at, "unknown name \"" + std::string(name) + "\"");
    }
    return bits;
}

// Fails at the first key outside the list, so a misspelt entry is reported instead of being
// silently ignored. The comparison is case-sensitive. A new setting must be added to its reader's
// list as well as read there, otherwise files that use it are refused.
void CheckKeys(const json::object& o, const std::string& where, std::initializer_list<std::string_view> keys) {
    for (const auto& kv : o) {
        bool known = false;
        for (auto k : keys) known = known || kv.key() == k;
        if (!known) Fail(where + "." + std::string(kv.key()), "unknown entry");
    }
}

// Fills the whole array: the text, cut if necessary to leave room for a terminator, then zeros up
// to the end. The capacity must be at least 1, because capacity - 1 would wrap around for 0.
void CopyName(WCHAR* out, size_t capacity, std::u16string_view text) {
    const size_t n = std::min(text.size(), capacity - 1);
    for (size_t i = 0; i < capacity; ++i) out[i] = i < n ? text[i] : 0;
}

// Starts from the default DEVMODE for the printer and overwrites the members the file names, so an
// empty object gives the defaults unchanged. The printer's final name has to be known by then,
// because it is passed to DefaultDevMode.
DEVMODEW ReadDevMode(const json::value& v, const std::string& where, const std::u16string& printer) {
    DEVMODEW dm = DefaultDevMode(printer);
    if (v.is_null()) {
        dm.dmSize = 0;  // the printer has no default DEVMODE
        return dm;
    }
    const auto& o = AsObject(v, where);
    // "driverExtra" is allowed here but not read; ReadPrinter takes it from the same object, since
    // those bytes are kept in the PrinterSpec and not in the DEVMODEW.
    CheckKeys(o, where, {"orientation", "paperSize", "paperLength", "paperWidth", "scale", "copies", "defaultSource",
                         "printQuality", "color", "duplex", "yResolution", "collate", "formName", "mediaType", "nup",
                         "driverVersion", "driverExtra"});
    // Sets the member together with its dmFields bit, which is how a DEVMODE says that a member is
    // meant to be used. The cast to SHORT loses nothing as long as the range passed in fits, and
    // 32767 is the highest limit used below.
    auto shortField = [&](const char* key, SHORT& field, DWORD bit, long long lo, long long hi) {
        if (const auto* x = o.if_contains(key)) {
            field = static_cast<SHORT>(AsInteger(*x, where + "." + key, lo, hi));
            dm.dmFields |= bit;
        }
    };
    // The same for members written as words. A word outside the list fails with all the possible
    // ones, for example "expected one of portrait, landscape".
    auto choice = [&](const char* key, SHORT& field, DWORD bit, std::initializer_list<std::pair<std::string_view, SHORT>> names) {
        const auto* x = o.if_contains(key);
        if (!x) return;
        const std::string at = where + "." + key;
        if (!x->is_string()) Fail(at, "expected a name");
        const std::string_view name(x->get_string().data(), x->get_string().size());
        for (const auto& [n, value] : names) {
            if (n == name) {
                field = value;
                dm.dmFields |= bit;
                return;
            }
        }
        std::string list;
        for (const auto& [n, value] : names) list += (list.empty() ? "" : ", ") + std::string(n);
        Fail(at, "expected one of " + list);
    };
    choice("orientation", dm.dmOrientation, DM_ORIENTATION, {{"portrait", DMORIENT_PORTRAIT}, {"landscape", DMORIENT_LANDSCAPE}});
    shortField("paperSize", dm.dmPaperSize, DM_PAPERSIZE, 1, 32767);
    shortField("paperLength", dm.dmPaperLength, DM_PAPERLENGTH, 1, 32767);
    shortField("paperWidth", dm.dmPaperWidth, DM_PAPERWIDTH, 1, 32767);
    shortField("scale", dm.dmScale, DM_SCALE, 1, 1000);
    shortField("copies", dm.dmCopies, DM_COPIES, 1, 9999);
    shortField("defaultSource", dm.dmDefaultSource, DM_DEFAULTSOURCE, 0, 32767);
    // The negative values down to -4 are the DMRES_ quality constants; positive ones are dots per
    // inch.
    shortField("printQuality", dm.dmPrintQuality, DM_PRINTQUALITY, -4, 32767);
    choice("color", dm.dmColor, DM_COLOR, {{"monochrome", DMCOLOR_MONOCHROME}, {"color", DMCOLOR_COLOR}});
    choice("duplex", dm.dmDuplex, DM_DUPLEX, {{"simplex", DMDUP_SIMPLEX}, {"vertical", DMDUP_VERTICAL}, {"horizontal", DMDUP_HORIZONTAL}});
    shortField("yResolution", dm.dmYResolution, DM_YRESOLUTION, 1, 32767);
    if (const auto* x = o.if_contains("collate")) {
        dm.dmCollate = AsBool(*x, where + ".collate") ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
        dm.dmFields |= DM_COLLATE;
    }
    if (const auto* x = o.if_contains("formName")) {
        // AsText already limits the name to one less than the array, so CopyName has no need to
        // shorten it and the terminator fits.
        CopyName(dm.dmFormName, CCHFORMNAME, AsText(*x, where + ".formName", CCHFORMNAME - 1));
        dm.dmFields |= DM_FORMNAME;
    }
    if (const auto* x = o.if_contains("mediaType")) {
        dm.dmMediaType = static_cast<DWORD>(AsInteger(*x, where + ".mediaType", 0, 0xFFFFFFFFll));
        dm.dmFields |= DM_MEDIATYPE;
    }
    if (const auto* x = o.if_contains("nup")) {
        dm.dmNup = static_cast<DWORD>(AsInteger(*x, where + ".nup", 1, 2));
        dm.dmFields |= DM_NUP;
    }
    // This is descriptive data rather than a setting, so there is no dmFields bit to set.
    if (const auto* x = o.if_contains("driverVersion"))
        dm.dmDriverVersion = static_cast<WORD>(AsInteger(*x, where + ".driverVersion", 0, 0xFFFF));
    return dm;
}

// Bytes written as pairs of hexadecimal digits.
std::vector<BYTE> AsHexBytes(const json::value& v, const std::string& where, size_t maxBytes) {
    // Two digits make a byte, hence twice the byte limit in characters.
    const std::u16string text = AsText(v, where, maxBytes * 2);
    if (text.size() % 2 != 0) Fail(where, "expected pairs of hexadecimal digits");
    // Gives a digit's value from 0 to 15, in either case of letter; any other character ends the
    // reading through Fail.
    auto digit = [&](char16_t c) -> BYTE {
        if (c >= u'0' && c <= u'9') return static_cast<BYTE>(c - u'0');
        if (c >= u'a' && c <= u'f') return static_cast<BYTE>(c - u'a' + 10);
        if (c >= u'A' && c <= u'F') return static_cast<BYTE>(c - u'A' + 10);
        Fail(where, "expected pairs of hexadecimal digits");
    };
    std::vector<BYTE> bytes;
    // The first digit of a pair is the high half: "0a0B" gives 0 << 4 | 10 = 0x0A and then 0x0B.
    // Stepping by two stays in range because the length was checked to be even. An empty text
    // gives no bytes.
    for (size_t i = 0; i < text.size(); i += 2) bytes.push_back(static_cast<BYTE>(digit(text[i]) << 4 | digit(text[i + 1])));
    return bytes;
}

// The printer's data values: {"name": {"dword": 1}, "name": {"binary": "0a0b"}, "name": {"sz": "text"}}.
std::vector<PrinterSpec::DataValue> ReadPrinterData(const json::value& v, const std::string& where) {
    std::vector<PrinterSpec::DataValue> values;
    for (const auto& kv : AsObject(v, where)) {
        const std::string at = where + "." + std::string(kv.key());
        const auto& o = AsObject(kv.value(), at);
        // One entry per value, so its type is unambiguous. A single key of another name passes
        // this check and is refused in the last branch below.
        if (o.size() != 1) Fail(at, "expected one of {\"dword\": N}, {\"binary\": \"hex\"}, {\"sz\": \"text\"}");
        PrinterSpec::DataValue value;
        value.name = kv::text::FromUtf8(std::string_view(kv.key().data(), kv.key().size()));
        if (value.name.empty()) Fail(at, "a value needs a name");
        if (const auto* x = o.if_contains("dword")) {
            const DWORD n = static_cast<DWORD>(AsInteger(*x, at + ".dword", 0, 0xFFFFFFFFll));
            value.type = 4;  // REG_DWORD
            // The four bytes are stored in the machine's own byte order, as a caller reading them
            // back as a DWORD expects.
            value.data.assign(reinterpret_cast<const BYTE*>(&n), reinterpret_cast<const BYTE*>(&n) + 4);
        } else if (const auto* x = o.if_contains("binary")) {
            value.type = 3;  // REG_BINARY
            value.data = AsHexBytes(*x, at + ".binary", 65536);
        } else if (const auto* x = o.if_contains("sz")) {
            const std::u16string text = AsText(*x, at + ".sz", 32767);
            value.type = 1;  // REG_SZ, with its terminator
            // Two bytes per character including the terminator, so "Lab" becomes 8 bytes and an
            // empty text 2.
            value.data.assign(reinterpret_cast<const BYTE*>(text.c_str()),
                              reinterpret_cast<const BYTE*>(text.c_str()) + (text.size() + 1) * 2);
        } else {
            Fail(at, "expected one of {\"dword\": N}, {\"binary\": \"hex\"}, {\"sz\": \"text\"}");
        }
        // Value names are compared without case, so "Tray" and "TRAY" collide here although
        // DuplicateKeyFinder sees two different keys.
        for (const auto& other : values)
            if (kv::text::EqualsNoCase(other.name, value.name)) Fail(at, "a second value of this name");
        values.push_back(std::move(value));
    }
    return values;
}

// Builds one printer from its JSON object. Entries that are absent keep the PrinterSpec's initial
// values. The order matters: attributes and server decide whether this is a connection, that
// decides the final name, and the name goes into the DEVMODE.
PrinterSpec ReadPrinter(const json::value& v, const std::string& where) {
    const auto& o = AsObject(v, where);
    CheckKeys(o, where, {"name", "server", "share", "port", "driver", "attributes", "status", "comment", "location",
                         "devmode", "dataTypes", "printProcessor", "sepFile", "parameters", "priority", "jobs",
                         "printerData"});
    PrinterSpec p;
    // The field stays unchanged when the key is absent. Line breaks are refused unless the caller
    // asks for them, because most of these texts are names or paths.
    auto text = [&](const char* key, std::u16string& field, Breaks breaks = Breaks::No) {
        if (const auto* x = o.if_contains(key)) field = AsText(*x, where + "." + key, 259, breaks);
    };
    text("name", p.name);
    text("server", p.server);
    text("share", p.share);
    text("port", p.port);
    text("driver", p.driver);
    text("comment", p.comment, Breaks::Allowed);
    text("location", p.location, Breaks::Allowed);
    text("printProcessor", p.printProcessor);
    text("sepFile", p.sepFile);
    text("parameters", p.parameters);
    if (const auto* x = o.if_contains("attributes")) {
        // When "attributes" is present, it alone decides whether the printer is a connection; for
        // a list of names that takes the word "connection".
        p.attributes = BitsOf(*x, where + ".attributes", kAttributes, &p.connection);
        if (p.connection && (p.attributes & PRINTER_ATTRIBUTE_LOCAL))
            Fail(where + ".attributes", "a printer cannot be both \"local\" and \"connection\"");
    } else if (!p.server.empty()) {
        p.connection = true;
        p.attributes = PRINTER_ATTRIBUTE_NETWORK;
    }
    if (p.connection) {
        if (p.server.empty()) Fail(where, "a connection needs \"server\"");
        // A connection's name on this machine is the server's printer under the server's name.
        if (p.name.empty()) p.name = p.share;
        if (p.name.empty()) Fail(where, "a connection needs \"name\" or \"share\"");
        // A name that already starts with two backslashes is kept. Otherwise server "srv" and
        // share "Lab" without a name give "\\\\srv\\Lab", the form in which a connection is
        // opened.
        if (p.name.rfind(u"\\\\", 0) != 0) p.name = u"\\\\" + p.server + u"\\" + p.name;
    }
    // Connections have a name by now, so this catches local printers, for which no other entry can
    // supply one.
    if (p.name.empty()) Fail(where, "\"name\" is missing");
    if (const auto* x = o.if_contains("status")) p.status = BitsOf(*x, where + ".status", kStatus, nullptr);
    if (const auto* x = o.if_contains("dataTypes")) {
        p.dataTypes = AsTexts(*x, where + ".dataTypes");
        // An empty list is refused, whereas leaving the entry out keeps the initial list;
        // DefaultDataType takes the first element as the default.
        if (p.dataTypes.empty()) Fail(where + ".dataTypes", "at least one data type is needed");
    }
    if (const auto* x = o.if_contains("priority")) p.priority = static_cast<DWORD>(AsInteger(*x, where + ".priority", 1, 99));
    if (const auto* x = o.if_contains("jobs")) p.jobs = static_cast<DWORD>(AsInteger(*x, where + ".jobs", 0, 1000000));
    const json::value* dm = o.if_contains("devmode");
    // An absent "devmode" means the default DEVMODE, while an explicit null means that the printer
    // has none; ReadDevMode tells the two apart by setting dmSize to 0.
    p.devMode = dm ? ReadDevMode(*dm, where + ".devmode", p.name) : DefaultDevMode(p.name);
    // A null "devmode" has no members to look into, so it is skipped here. Other wrong types have
    // already failed in ReadDevMode.
    if (dm && dm->is_object()) {
        if (const auto* x = dm->get_object().if_contains("driverExtra"))
            p.driverExtra = AsHexBytes(*x, where + ".devmode.driverExtra", 0xFFFF);
    }
    if (const auto* x = o.if_contains("printerData")) p.printerData = ReadPrinterData(*x, where + ".printerData");
    return p;
}

// Packs four 16-bit parts into 64 bits, the first one highest. "6.1.7600.16385" becomes 6 << 48 |
// 1 << 32 | 7600 << 16 | 16385, which is 0x000600011DB04001. A plain JSON number is taken as the
// value already packed.
ULONGLONG ReadFileVersion(const json::value& v, const std::string& where) {
    if (v.is_number()) return static_cast<ULONGLONG>(AsInteger(v, where, 0, 0x7FFFFFFFFFFFFFFFll));
    const std::u16string text = AsText(v, where, 64);
    ULONGLONG out = 0;
    int parts = 0;
    size_t i = 0;
    // The bound includes the end of the text on purpose: after a trailing dot, as in "6.1.", the
    // loop runs once more, finds no digit and fails. An empty text fails in the same way.
    while (i <= text.size()) {
        ULONGLONG part = 0;
        size_t digits = 0;
        // Reading stops as soon as the part exceeds 0xFFFF, so a long run of digits cannot
        // overflow. For "70000" the part reaches 70000 with the fifth digit and the next check
        // rejects it.
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && part <= 0xFFFF) {
            part = part * 10 + (text[i++] - u'0');
            ++digits;
        }
        // The parts == 4 test refuses a fifth part before it could shift the first one out of the
        // result.
        if (digits == 0 || part > 0xFFFF || parts == 4) Fail(where, "expected a version like \"6.1.7600.16385\"");
        out = (out << 16) | part;
        ++parts;
        if (i == text.size()) break;
        if (text[i++] != u'.') Fail(where, "expected a version like \"6.1.7600.16385\"");
    }
    if (parts != 4) Fail(where, "expected four parts, like \"6.1.7600.16385\"");
    return out;
}

// A QName of the driver's finishing description: the keywords prefix "psk" or the driver's own.
std::u16string AsQName(const json::value& v, const std::string& where, const std::u16string& privatePrefix) {
    std::u16string name = AsText(v, where, 128);
    const size_t colon = name.find(u':');
    const std::u16string prefix = colon == std::u16string::npos ? std::u16string() : name.substr(0, colon);
    // The first test guards the others: without a colon the position is npos and adding 1 would
    // wrap to 0. At least one character must follow the colon, and a second colon, white space or
    // XML markup character in the local part is refused. "psk:None" passes, "None" and "psk:" do
    // not.
    const bool localOk = colon != std::u16string::npos && colon + 1 < name.size() &&
                         name.find_first_of(u" \t:<>&\"'", colon + 1) == std::u16string::npos;
    // The prefix has to match exactly. A prefix declared nowhere would leave the name without a
    // namespace, so just the keywords prefix and the driver's own are accepted.
    if (!localOk || (prefix != u"psk" && prefix != privatePrefix))
        Fail(where, "expected a name like \"psk:None\" or \"" + kv::text::ToUtf8(privatePrefix) + ":Name\"");
    return name;
}

// Translates the default's name into its position in the list. Without the key the first entry is
// the default, so callers make sure that the list is not empty. The comparison is exact, prefix
// and case included.
size_t DefaultIndex(const json::object& o, const std::string& where, const char* key,
                    const std::vector<std::u16string>& names) {
    const auto* x = o.if_contains(key);
    if (x == nullptr) return 0;
    const std::u16string wanted = AsText(*x, where + "." + key, 128);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted) return i;
    Fail(where + "." + key, "not one of the options");
}

// Reads a feature with its options for staple, holePunch and binding alike. The keyword is the
// feature's name when the file gives none. An option is either a plain name or an object with a
// name, and just the stapling feature accepts a sheet capacity and an angle in the object form.
FinishingFeatureSpec ReadFinishingFeature(const json::value& v, const std::string& where, const char16_t* keyword,
                                          const std::u16string& prefix, bool staple) {
    const auto& o = AsObject(v, where);
    CheckKeys(o, where, {"feature", "options", "default"});
    FinishingFeatureSpec f;
    f.feature = o.if_contains("feature") ? AsQName(o.at("feature"), where + ".feature", prefix) : keyword;
    if (!o.if_contains("options")) Fail(where, "\"options\" is missing");
    const auto& a = AsArray(o.at("options"), where + ".options");
    if (a.empty() || a.size() > 64) Fail(where + ".options", "expected 1 to 64 options");
    // Kept parallel to f.options, so the position DefaultIndex finds here is also the option's
    // position there.
    std::vector<std::u16string> names;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string at = where + ".options[" + std::to_string(i) + "]";
        FinishingOptionSpec option;
        if (a[i].is_object()) {
            const auto& e = a[i].get_object();
            // The allowed keys depend on the feature, so "angle" on a hole punch option is
            // reported as an unknown entry.
            CheckKeys(e, at, staple ? std::initializer_list<std::string_view>{"name", "sheetCapacity", "angle"}
                                    : std::initializer_list<std::string_view>{"name"});
            if (!e.if_contains("name")) Fail(at, "\"name\" is missing");
            option.name = AsQName(e.at("name"), at + ".name", prefix);
            if (const auto* c = e.if_contains("sheetCapacity"))
                option.sheetCapacity = static_cast<DWORD>(AsInteger(*c, at + ".sheetCapacity", 1, 10000));
            if (const auto* c = e.if_contains("angle"))
                option.angle = static_cast<DWORD>(AsInteger(*c, at + ".angle", 0, 359));
        } else {
            option.name = AsQName(a[i], at, prefix);
        }
        for (const auto& other : names)
            if (other == option.name) Fail(at, "a second option of this name");
        names.push_back(option.name);
        f.options.push_back(std::move(option));
    }
    f.defaultOption = DefaultIndex(o, where, "default", names);
    return f;
}

FinishingSpec ReadFinishing(const json::value& v, const std::string& where) {
    const auto& o = AsObject(v, where);
    CheckKeys(o, where, {"namespace", "prefix", "staple", "holePunch", "binding", "nup", "securePrint"});
    FinishingSpec f;
    // The prefix is read before the features, wherever it stands in the file, because AsQName
    // checks their names against it.
    if (const auto* x = o.if_contains("prefix")) {
        f.namespacePrefix = AsText(*x, where + ".prefix", 32);
        const std::u16string& p = f.namespacePrefix;
        // The test for an empty text comes first and keeps p[0] from being read without a
        // character there. A digit is allowed later in the prefix but not at its start.
        bool ok = !p.empty() && ((p[0] >= u'a' && p[0] <= u'z') || (p[0] >= u'A' && p[0] <= u'Z'));
        for (char16_t c : p) ok = ok && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'));
        // These prefixes already have a meaning in print schema documents or in XML itself, so a
        // driver's own names under one of them would be ambiguous.
        if (!ok || p == u"psk" || p == u"psf" || p == u"xsi" || p == u"xsd" || p == u"xs" || p == u"xmlns")
            Fail(where + ".prefix", "expected a prefix of letters and digits other than psf, psk, xsi, xsd, xs");
    }
    if (const auto* x = o.if_contains("namespace")) f.namespaceUri = AsText(*x, where + ".namespace", 512);
    const std::u16string& prefix = f.namespacePrefix;
    if (const auto* x = o.if_contains("staple"))
        f.staple = ReadFinishingFeature(*x, where + ".staple", u"psk:JobStapleAllDocuments", prefix, true);
    if (const auto* x = o.if_contains("holePunch"))
        f.holePunch = ReadFinishingFeature(*x, where + ".holePunch", u"psk:JobHolePunch", prefix, false);
    if (const auto* x = o.if_contains("binding")) {
        const std::string at = where + ".binding";
        const auto& b = AsObject(*x, at);
        CheckKeys(b, at, {"feature", "options", "default", "gutter"});
        // ReadFinishingFeature refuses keys it does not know, so it gets a copy without "gutter",
        // and the gutter is read from the original object. Erasing a key that is absent does
        // nothing.
        json::object plain = b;
        plain.erase("gutter");
        f.binding = ReadFinishingFeature(plain, at, u"psk:JobBindAllDocuments", prefix, false);
        if (const auto* g = b.if_contains("gutter")) {
            const std::string gat = at + ".gutter";
            const auto& go = AsObject(*g, gat);
            CheckKeys(go, gat, {"parameter", "min", "max", "default"});
            f.gutter.parameter = go.if_contains("parameter") ? AsQName(go.at("parameter"), gat + ".parameter", prefix)
                                                             : u"psk:JobBindAllDocumentsGutter";
            for (const char* key : {"min", "max"})
                if (!go.if_contains(key)) Fail(gat, std::string("\"") + key + "\" is missing");
            f.gutter.minimum = static_cast<LONG>(AsInteger(go.at("min"), gat + ".min", 0, 1000000));
            f.gutter.maximum = static_cast<LONG>(AsInteger(go.at("max"), gat + ".max", 0, 1000000));
            // Without a default the gutter starts at its minimum, which satisfies the range check
            // below whenever min <= max.
            f.gutter.defaultValue = go.if_contains("default")
                                        ? static_cast<LONG>(AsInteger(go.at("default"), gat + ".default", 0, 1000000))
                                        : f.gutter.minimum;
            // With min 0, max 300 and default 50 the order holds; a default of 400 or a min above
            // the max fails for the gutter as a whole.
            if (f.gutter.minimum > f.gutter.maximum || f.gutter.defaultValue < f.gutter.minimum ||
                f.gutter.defaultValue > f.gutter.maximum)
                Fail(gat, "expected min <= default <= max");
        }
    }
    if (const auto* x = o.if_contains("nup")) {
        const std::string at = where + ".nup";
        const auto& n = AsObject(*x, at);
        CheckKeys(n, at, {"feature", "pagesPerSheet", "default", "directionFeature", "directions", "defaultDirection"});
        f.nup.feature = n.if_contains("feature") ? AsQName(n.at("feature"), at + ".feature", prefix)
                                                 : u"psk:JobNUpAllDocumentsContiguously";
        if (!n.if_contains("pagesPerSheet")) Fail(at, "\"pagesPerSheet\" is missing");
        const auto& pages = AsArray(n.at("pagesPerSheet"), at + ".pagesPerSheet");
        if (pages.empty() || pages.size() > 32) Fail(at + ".pagesPerSheet", "expected 1 to 32 numbers");
        for (size_t i = 0; i < pages.size(); ++i) {
            const DWORD count = static_cast<DWORD>(AsInteger(pages[i], at + ".pagesPerSheet[" + std::to_string(i) + "]", 1, 100));
            // A number given twice would make the default ambiguous, since it is chosen by value
            // below.
            for (DWORD other : f.nup.pagesPerSheet)
                if (other == count) Fail(at + ".pagesPerSheet[" + std::to_string(i) + "]", "a second option of this number");
            f.nup.pagesPerSheet.push_back(count);
        }
        if (const auto* d = n.if_contains("default")) {
            // The file names the default by its number of pages, while the model stores its
            // position: with [1, 2, 4] and default 4 the loop stops at i = 2. Without the entry,
            // defaultPages keeps its initial value.
            const auto wanted = static_cast<DWORD>(AsInteger(*d, at + ".default", 1, 100));
            size_t i = 0;
            while (i < f.nup.pagesPerSheet.size() && f.nup.pagesPerSheet[i] != wanted) ++i;
            if (i == f.nup.pagesPerSheet.size()) Fail(at + ".default", "not one of pagesPerSheet");
            f.nup.defaultPages = i;
        }
        // Directions are optional, but the two entries that refer to them make no sense alone, so
        // either of those without "directions" is an error instead of being ignored.
        if (const auto* d = n.if_contains("directions")) {
            f.nup.directionFeature = n.if_contains("directionFeature")
                                         ? AsQName(n.at("directionFeature"), at + ".directionFeature", prefix)
                                         : u"psk:PresentationDirection";
            const auto& a = AsArray(*d, at + ".directions");
            if (a.empty() || a.size() > 16) Fail(at + ".directions", "expected 1 to 16 directions");
            for (size_t i = 0; i < a.size(); ++i)
                f.nup.directions.push_back(AsQName(a[i], at + ".directions[" + std::to_string(i) + "]", prefix));
            f.nup.defaultDirection = DefaultIndex(n, at, "defaultDirection", f.nup.directions);
        } else if (n.if_contains("directionFeature") || n.if_contains("defaultDirection")) {
            Fail(at, "\"directions\" is missing");
        }
    }
    if (const auto* x = o.if_contains("securePrint")) {
        const std::string at = where + ".securePrint";
        const auto& sp = AsObject(*x, at);
        CheckKeys(sp, at, {"parameters", "maxLength"});
        // When the entry is left out, a single parameter with a built-in name is used, so the list
        // holds one or two names after this step.
        if (sp.if_contains("parameters")) {
            const auto& a = AsArray(sp.at("parameters"), at + ".parameters");
            if (a.empty() || a.size() > 2) Fail(at + ".parameters", "expected one or two parameter names");
            for (size_t i = 0; i < a.size(); ++i)
                f.securePrint.parameters.push_back(AsQName(a[i], at + ".parameters[" + std::to_string(i) + "]", prefix));
        } else {
            f.securePrint.parameters.push_back(u"psk:JobKVSecurePrint");
        }
        if (const auto* m = sp.if_contains("maxLength"))
            f.securePrint.maxLength = static_cast<DWORD>(AsInteger(*m, at + ".maxLength", 1, 256));
    }
    return f;
}

// Builds one driver from its JSON object; only the name is required. Optional entries that are
// absent keep the DriverSpec's initial values. The nested lists name the faulty element in the
// error, for example "drivers[0].papers[2].width".
DriverSpec ReadDriver(const json::value& v, const std::string& where) {
    const auto& o = AsObject(v, where);
    CheckKeys(o, where, {"name", "manufacturer", "hardwareId", "provider", "driverPath", "dataFile", "configFile",
                         "helpFile", "monitor", "defaultDataType", "printProcessor", "infPath", "dependentFiles",
                         "previousNames", "version", "driverVersion", "bins", "papers", "resolutions", "duplex",
                         "color", "languages", "finishing", "printCapabilities", "virtualPrinter"});
    DriverSpec d;
    // Unlike the one in ReadPrinter, this helper has no way to allow line breaks, because none of
    // a driver's texts may hold them.
    auto text = [&](const char* key, std::u16string& field) {
        if (const auto* x = o.if_contains(key)) field = AsText(*x, where + "." + key, 259);
    };
    text("name", d.name);
    if (d.name.empty()) Fail(where, "\"name\" is missing");
    text("manufacturer", d.manufacturer);
    text("hardwareId", d.hardwareId);
    text("provider", d.provider);
    text("driverPath", d.driverPath);
    text("dataFile", d.dataFile);
    text("configFile", d.configFile);
    text("helpFile", d.helpFile);
    text("monitor", d.monitor);
    text("defaultDataType", d.defaultDataType);
    text("printProcessor", d.printProcessor);
    text("infPath", d.infPath);
    if (const auto* x = o.if_contains("dependentFiles")) d.dependentFiles = AsTexts(*x, where + ".dependentFiles");
    if (const auto* x = o.if_contains("previousNames")) d.previousNames = AsTexts(*x, where + ".previousNames");
    if (const auto* x = o.if_contains("version")) {
        d.version = static_cast<DWORD>(AsInteger(*x, where + ".version", 3, 4));
    }
    if (const auto* x = o.if_contains("driverVersion")) d.driverVersion = ReadFileVersion(*x, where + ".driverVersion");
    if (const auto* x = o.if_contains("bins")) {
        const auto& a = AsArray(*x, where + ".bins");
        for (size_t i = 0; i < a.size(); ++i) {
            const std::string at = where + ".bins[" + std::to_string(i) + "]";
            const auto& b = AsObject(a[i], at);
            CheckKeys(b, at, {"id", "name"});
            BinSpec bin;
            if (!b.if_contains("id")) Fail(at, "\"id\" is missing");
            bin.id = static_cast<SHORT>(AsInteger(b.at("id"), at + ".id", 0, 32767));
            // Bin names are handed out by DeviceCapabilities in slots of 24 characters, so 23
            // leaves room for a terminator.
            if (const auto* n = b.if_contains("name")) bin.name = AsText(*n, at + ".name", 23);
            d.bins.push_back(bin);
        }
    }
    if (const auto* x = o.if_contains("papers")) {
        const auto& a = AsArray(*x, where + ".papers");
        for (size_t i = 0; i < a.size(); ++i) {
            const std::string at = where + ".papers[" + std::to_string(i) + "]";
            const auto& p = AsObject(a[i], at);
            CheckKeys(p, at, {"id", "name", "width", "length", "printable"});
            PaperSpec paper;
            // A sheet without its size would be unusable, so all three numbers are required; the
            // name and the printable area may be left out.
            for (const char* key : {"id", "width", "length"})
                if (!p.if_contains(key)) Fail(at, std::string("\"") + key + "\" is missing");
            paper.id = static_cast<SHORT>(AsInteger(p.at("id"), at + ".id", 1, 32767));
            paper.width = static_cast<LONG>(AsInteger(p.at("width"), at + ".width", 1, 100000));
            paper.length = static_cast<LONG>(AsInteger(p.at("length"), at + ".length", 1, 100000));
            // Paper names have slots of 64 characters in DeviceCapabilities, which again leaves
            // one for the terminator.
            if (const auto* n = p.if_contains("name")) paper.name = AsText(*n, at + ".name", 63);
            // Until the file says otherwise, the whole sheet is printable.
            paper.printable = RECT{0, 0, paper.width, paper.length};
            if (const auto* r = p.if_contains("printable")) {
                const auto& edges = AsArray(*r, at + ".printable");
                if (edges.size() != 4) Fail(at + ".printable", "expected [left, top, right, bottom]");
                LONG e[4];
                for (size_t k = 0; k < 4; ++k)
                    e[k] = static_cast<LONG>(AsInteger(edges[k], at + ".printable[" + std::to_string(k) + "]", 0, 100000));
                // The edges are not negative because of the range above, so these four tests are
                // enough to keep the area on the sheet. For a sheet of 2100 by 2970, [50, 50,
                // 2050, 2920] passes, while a right edge of 2150 fails.
                if (e[0] >= e[2] || e[1] >= e[3] || e[2] > paper.width || e[3] > paper.length)
                    Fail(at + ".printable", "the area must lie inside the sheet, left < right and top < bottom");
                paper.printable = RECT{e[0], e[1], e[2], e[3]};
            }
            d.papers.push_back(paper);
        }
    }
    if (const auto* x = o.if_contains("resolutions")) {
        const auto& a = AsArray(*x, where + ".resolutions");
        for (size_t i = 0; i < a.size(); ++i) {
            const std::string at = where + ".resolutions[" + std::to_string(i) + "]";
            const auto& r = AsArray(a[i], at);
            if (r.size() != 2) Fail(at, "expected [x, y] in dots per inch");
            // Braces evaluate their elements from left to right, so when both numbers are wrong
            // the error names [0].
            d.resolutions.push_back(ResolutionSpec{static_cast<LONG>(AsInteger(r[0], at + "[0]", 1, 100000)),
                                                   static_cast<LONG>(AsInteger(r[1], at + "[1]", 1, 100000))});
        }
    }
    if (const auto* x = o.if_contains("duplex")) d.duplex = AsBool(*x, where + ".duplex");
    if (const auto* x = o.if_contains("color")) d.color = AsBool(*x, where + ".color");
    if (const auto* x = o.if_contains("languages")) d.languages = AsTexts(*x, where + ".languages");
    if (const auto* x = o.if_contains("finishing")) d.finishing = ReadFinishing(*x, where + ".finishing");
    if (const auto* x = o.if_contains("virtualPrinter")) d.virtualPrinter = AsBool(*x, where + ".virtualPrinter");
    // Just the path is stored; the file it names is not opened during this reading.
    if (const auto* x = o.if_contains("printCapabilities"))
        d.printCapabilitiesFile = AsText(*x, where + ".printCapabilities", 1024);
    return d;
}

// The parser keeps the last of two equal keys in one object without a word, so a printer's "name"
// given twice would silently be the second one. This pass over the text finds such a key and names
// its place as the other mistakes are named ("printers[1].name").
class DuplicateKeyFinder {
public:
    // Boost.JSON's basic_parser requires these four limits from its handler. The largest possible
    // value means that this pass adds no limit of its own.
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    std::string duplicate;  // the place of the first key given twice

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    // The new value is counted in the enclosing array before its own frame is pushed; the other
    // way round, the count would go to the new frame and Place would give the wrong index.
    bool on_object_begin(boost::system::error_code&) {
        Value();
        frames_.emplace_back().object = true;
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) {
        frames_.pop_back();
        return true;
    }
    // Same order as for objects: first counted in the parent, then given its own frame, whose
    // count starts at 0.
    bool on_array_begin(boost::system::error_code&) {
        Value();
        frames_.emplace_back();
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) {
        frames_.pop_back();
        return true;
    }
    // A long key can arrive in pieces, which are collected here until on_key delivers the last
    // one.
    bool on_key_part(json::string_view part, std::size_t, boost::system::error_code&) {
        pendingKey_.append(part.data(), part.size());
        return true;
    }
    bool on_key(json::string_view part, std::size_t, boost::system::error_code& ec) {
        pendingKey_.append(part.data(), part.size());
        Frame& frame = frames_.back();
        frame.key = std::move(pendingKey_);
        // A moved-from string has no specified content, so it is cleared before the next key is
        // collected.
        pendingKey_.clear();
        // The set belongs to the current object's frame, so the same key in two different printers
        // is no duplicate. The current key is stored in the frame beforehand, because Place reads
        // it from there.
        if (!frame.keys.insert(frame.key).second && duplicate.empty()) {
            duplicate = Place();
            ec = json::error::syntax;  // stops the pass; the caller reports the duplicate
            return false;
        }
        return true;
    }
    // Pieces of a long string are not counted; on_string follows once at the end and counts the
    // whole value.
    bool on_string_part(json::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, boost::system::error_code&) { return Value(); }
    bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, boost::system::error_code&) { return Value(); }
    bool on_uint64(std::uint64_t, json::string_view, boost::system::error_code&) { return Value(); }
    bool on_double(double, json::string_view, boost::system::error_code&) { return Value(); }
    bool on_bool(bool, boost::system::error_code&) { return Value(); }
    bool on_null(boost::system::error_code&) { return Value(); }
    bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(json::string_view, boost::system::error_code&) { return true; }

private:
    // One level of nesting that is still open. The stack of frames describes the path from the top
    // level to the current position, which is what Place prints.
    struct Frame {
        bool object = false;
        std::string key;              // objects: the key of the value being read
        std::set<std::string> keys;   // objects: every key so far
        std::size_t count = 0;        // arrays: elements begun
    };

    // Called once at the start of a container and once for a completed simple value. It advances
    // the array's count and does nothing inside an object or at the top level. It returns true so
    // that the simple handlers can pass its result on and let the parser continue.
    bool Value() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
        return true;
    }
    std::string Place() const {
        std::string place;
        for (const Frame& f : frames_) {
            // The count includes the element being read, so its index is one less. For the second
            // printer's name the frames hold key "printers", count 2 and key "name", which gives
            // "printers", then "[1]", then ".name".
            if (!f.object) place += "[" + std::to_string(f.count - 1) + "]";
            else place += (place.empty() ? "" : ".") + f.key;
        }
        return place;
    }

    std::vector<Frame> frames_;
    std::string pendingKey_;
};

std::string LineAndColumn(std::string_view text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// Checks the syntax, then duplicate keys, then the content, and stops at the first fault found.
// The model is built in a local variable, so on failure out keeps its previous content and only
// error is set; on success error is left alone.
bool ParseModel(std::string_view text, std::string_view source, Model& out, std::string& error) {
    json::parse_options options;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    // Nesting deeper than 16 levels is reported as a syntax error, which bounds the stack of open
    // containers.
    options.max_depth = 16;
    json::stream_parser parser({}, options);
    boost::system::error_code ec;
    const size_t used = parser.write_some(text.data(), text.size(), ec);
    // A text that ends in the middle of a value raises no error while it is being written, as more
    // could follow; finish reports it as incomplete.
    if (!ec) parser.finish(ec);
    if (ec) {
        error = std::string(source) + ": " + LineAndColumn(text, used) + ": " + ec.message();
        return false;
    }
    const json::value root = parser.release();
    // The second pass needs the same options, otherwise a comment or trailing comma accepted above
    // would stop it early and later duplicates would go unnoticed. Its error code is not examined:
    // a duplicate is recognized by the recorded place.
    json::basic_parser<DuplicateKeyFinder> keys(options);
    keys.write_some(false, text.data(), text.size(), ec);
    if (!keys.handler().duplicate.empty()) {
        error = std::string(source) + ": " + keys.handler().duplicate + ": given twice";
        return false;
    }
    try {
        Model model;
        const auto& o = AsObject(root, "top level");
        CheckKeys(o, "top level", {"defaultPrinter", "printers", "drivers"});
        if (const auto* x = o.if_contains("printers")) {
            const auto& a = AsArray(*x, "printers");
            // Names seen so far, upper-cased: a file of thousands of printers is checked in one pass.
            std::set<std::u16string> names;
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string at = "printers[" + std::to_string(i) + "]";
                PrinterSpec p = ReadPrinter(a[i], at);
                // ReadPrinter has already completed the names of connections, so "Lab" on server
                // "srv" and an explicit "\\\\SRV\\lab" are found to be the same printer.
                if (!names.insert(kv::text::ToUpper(p.name)).second) Fail(at + ".name", "a second printer of this name");
                // The serial starts at 0, the value PrinterOfHandle treats as no printer, so a
                // printer has to receive another one before handles can refer to it.
                model.printers.push_back(Printer{0, std::move(p)});
            }
        }
        if (const auto* x = o.if_contains("drivers")) {
            const auto& a = AsArray(*x, "drivers");
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string at = "drivers[" + std::to_string(i) + "]";
                DriverSpec d = ReadDriver(a[i], at);
                // The comparison ignores case, so "Laser" and "LASER" count as one driver. Each
                // new driver is compared with all the earlier ones.
                for (const DriverSpec& other : model.drivers)
                    if (kv::text::EqualsNoCase(other.name, d.name)) Fail(at + ".name", "a second driver of this name");
                model.drivers.push_back(std::move(d));
            }
        }
        // The name is taken as written and not looked up among the printers read above.
        if (const auto* x = o.if_contains("defaultPrinter")) model.defaultPrinter = AsText(*x, "defaultPrinter", 259);
        out = std::move(model);
        return true;
    } catch (const FileError& e) {
        error = std::string(source) + ": " + e.what();
        return false;
    }
}

}  // namespace kv::platform::spooler::detail
