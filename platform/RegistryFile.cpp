/*
 * Converts the text of a stored hive into a tree of keys and such a tree back into text. Reading
 * decodes the bytes, cuts them into line views and lets a single-use Parser walk these by one
 * index, which a hex value spread over several lines moves forward itself. Values and unknown
 * lines go to the key that the last good section selected. A bad line does not stop the walk: the
 * first problem is kept as text and later ones are counted. Writing walks the tree recursively,
 * appends to one string and picks for each value a form that reads back to the same type and
 * bytes.
 */
#include "platform/RegistryFile.h"

#include <optional>

#include "platform/registry.h"
#include "platform/text.h"

namespace kv::platform::reg {

namespace {

constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
// Counted in UTF-16 units, for each name of a path and not for the path as a whole.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kLineWidth = 80;  // regedit's line width for continued hex values

// A carriage return is not a blank: SplitLines takes one off the line end, and a further one stays
// part of the line.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The trimming functions return views into the caller's text, so their result must not outlive it.
std::u16string_view TrimLeft(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::u16string_view TrimRight(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::u16string_view Trim(std::u16string_view s) { return TrimRight(TrimLeft(s)); }

// Gives -1 for anything but a hex digit; callers must test for it before they combine digits.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && kv::text::EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// The round trip gives the same text only if nothing had to be replaced on the way, which an
// unpaired surrogate would need.
bool IsValidUtf16(std::u16string_view s) { return kv::text::FromUtf8(kv::text::ToUtf8(s)) == s; }

// Turns the file's bytes into text. A byte-order mark FF FE selects UTF-16LE, anything else is UTF-8 (with or
// without its mark). Text that does not decode is still returned (bad sequences as U+FFFD) with a problem.
std::u16string DecodeFile(std::string_view bytes, std::string& problem) {
    // Plain char may be signed, and then a byte 0xFF would compare as -1 and the marks would not
    // be recognised.
    auto byteAt = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE) {
        std::u16string text;
        // Rounds down: 7 bytes give (7 - 2) / 2 = 2 units, and the odd byte left over is reported
        // below.
        size_t units = (bytes.size() - 2) / 2;
        text.reserve(units);
        for (size_t i = 0; i < units; ++i) {
            // The low byte comes first, so 41 00 becomes the letter A.
            text.push_back(static_cast<char16_t>(byteAt(2 + 2 * i) | (byteAt(3 + 2 * i) << 8)));
        }
        if ((bytes.size() - 2) % 2 != 0) problem = "the UTF-16 file has an odd number of bytes";
        else if (!IsValidUtf16(text)) problem = "the file holds invalid UTF-16";
        return text;
    }
    if (bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) {
        // The empty text returned here also fails the header check in Run, but Problem keeps this
        // earlier message.
        problem = "UTF-16 big-endian files are not supported";
        return {};
    }
    // The mark has to go before decoding, or it would stand in front of the header and the header
    // comparison would fail.
    if (bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) bytes.remove_prefix(3);
    std::u16string text = kv::text::FromUtf8(bytes);
    // Any sequence replaced in decoding encodes to other bytes than it came from, so comparing the
    // bytes finds it.
    if (kv::text::ToUtf8(text) != bytes) problem = "the file holds invalid UTF-8";
    return text;
}

// Empty lines are kept, since line numbers in problems are counted from the index here: "a\n\n"
// gives "a" and an empty line. The views point into `text`, which must outlive them.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
    std::vector<std::u16string_view> lines;
    size_t start = 0;
    while (start < text.size()) {  // the end of the last line's line break is not a further line
        size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) end = text.size();
        std::u16string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without a final line break this goes one past the size, which ends the loop just as
        // well.
        start = end + 1;
    }
    return lines;
}

// Reads a quoted text starting at s[pos] == '"'. Only \\ and \" are escapes; a backslash before any other
// character is kept as it stands, as a hand-written path ("C:\temp") means. Sets pos behind the closing quote.
std::optional<std::u16string> ReadQuoted(std::u16string_view s, size_t& pos) {
    std::u16string out;
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u'"') {
            pos = i + 1;
            return out;
        }
        if (c == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
            // Takes the escaped character and steps over it, so the quote in a\"b becomes part of
            // the text and does not end it.
            out.push_back(s[++i]);
            continue;
        }
        out.push_back(c);
    }
    // No closing quote was found; pos is left as it was.
    return std::nullopt;
}

// Every byte is two digits and bytes are separated by single commas, as an export writes them: a list
// that ends in a comma or in a lone digit was cut, and reading it would give a shorter value.
bool ParseHexBytes(std::u16string_view list, std::vector<BYTE>& out) {
    list = Trim(list);
    // An empty list is a value of zero bytes, which AppendValue writes as "hex:" with nothing
    // behind it.
    if (list.empty()) return true;
    // Two digits and a comma for each byte: "01,02,03" has 8 characters, and 8 / 3 + 1 = 3 bytes.
    out.reserve(list.size() / 3 + 1);
    size_t start = 0;
    while (true) {
        size_t end = list.find(u',', start);
        bool last = end == std::u16string_view::npos;
        std::u16string_view piece = Trim(list.substr(start, last ? std::u16string_view::npos : end - start));
        // A comma at the end leaves an empty last piece, so "01,02," fails here instead of giving
        // two bytes.
        if (piece.size() != 2) return false;
        const int high = HexDigit(piece[0]);
        const int low = HexDigit(piece[1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<BYTE>(high * 16 + low));
        if (last) return true;
        start = end + 1;
    }
}

// A dword is eight digits (a cut "dword:0001" must not be read as 1). Type numbers of "hex(N):" are
// written without leading zeros.
bool ParseHexNumber(std::u16string_view digits, DWORD& value, bool fullWidth = false) {
    // Eight digits are the most that 32 bits hold, so the loop below cannot overflow.
    if (digits.empty() || digits.size() > 8 || (fullWidth && digits.size() != 8)) return false;
    value = 0;
    for (char16_t c : digits) {
        int d = HexDigit(c);
        if (d < 0) return false;
        value = value * 16 + static_cast<DWORD>(d);
    }
    return true;
}

// The inverse of QuotedForm when `terminate` is set: "A" becomes 41 00 00 00, low byte first and
// the terminator last.
std::vector<BYTE> Utf16Bytes(std::u16string_view text, bool terminate) {
    std::vector<BYTE> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminate) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

// Serves one Run only: the result is moved out at the end, and the line views point into a text
// that lives no longer than that call.
class Parser {
public:
    // The root is made before anything is read, so that an empty file or one with a bad header
    // still gives a tree.
    Parser(std::u16string_view rootName, const FILETIME& fileTime) : rootName_(rootName), fileTime_(fileTime) {
        result_.image.root = std::make_shared<RegKey>();
        result_.image.root->name = std::u16string(rootName);
        result_.image.root->lastWrite = fileTime;
    }

    HiveParseResult Run(std::string_view bytes) {
        // Returned before the header check, which an empty file would fail; it counts as complete.
        if (bytes.empty()) return std::move(result_);
        std::string decodeProblem;
        std::u16string text = DecodeFile(bytes, decodeProblem);
        // Reading goes on after this: what did decode still reaches the tree, though the result is
        // marked incomplete.
        if (!decodeProblem.empty()) Problem(0, decodeProblem);
        lines_ = SplitLines(text);
        // Taken from the text because SplitLines gives the same lines with and without a final
        // line break; ParseValue needs the difference.
        endsWithLineBreak_ = !text.empty() && text.back() == u'\n';
        if (lines_.empty() || TrimRight(lines_[0]) != kHeader) {
            // Not a version 5 export (or not an export at all): nothing in it can be trusted to mean anything.
            Problem(1, "the first line is not \"Windows Registry Editor Version 5.00\"");
            return std::move(result_);
        }
        // Starts behind the header. ParseHex moves index_ too, so a continuation line it has
        // consumed does not come to ParseLine.
        for (index_ = 1; index_ < lines_.size(); ++index_) ParseLine();
        return std::move(result_);
    }

private:
    // Keeps the line and text of the first problem, since later ones are often its consequence,
    // and counts them all.
    void Problem(size_t line, std::string text) {
        if (result_.complete) {
            result_.complete = false;
            result_.problemLine = line;
            result_.problem = std::move(text);
        }
        ++result_.badLineCount;
    }

    size_t LineNumber() const { return index_ + 1; }

    // Without a current key the line goes to the preamble. That includes lines below a bad
    // section, but the result is then already incomplete.
    void KeepUnknown(std::u16string_view line) {
        if (current_) current_->unknownLines.emplace_back(line);
        else result_.image.preamble.emplace_back(line);
    }

    // The trimmed line decides what the line is, while the raw one is passed along so that an
    // unknown line keeps its indentation when it is written back.
    void ParseLine() {
        std::u16string_view raw = lines_[index_];
        std::u16string_view line = Trim(raw);
        if (line.empty()) return;
        switch (line.front()) {
            case u'[':
                ParseSection(line);
                return;
            case u'"':
            case u'@':
                ParseValue(raw, line);
                return;
            default:
                KeepUnknown(raw);  // comments (';') and anything else that is not registry data
                return;
        }
    }

    void ParseSection(std::u16string_view line) {
        current_ = nullptr;  // the lines up to the next good section belong to no key
        // This also stops a lone "[", whose size minus 2 below would wrap around.
        if (line.back() != u']') return Problem(LineNumber(), "a section line does not end with ']'");
        std::u16string_view inner = line.substr(1, line.size() - 2);
        if (!inner.empty() && inner.front() == u'-') {
            return Problem(LineNumber(), "a deletion section cannot stand in a stored hive");
        }
        std::vector<std::u16string_view> parts;
        if (!SplitKeyPath(inner, parts) || parts.empty()) return Problem(LineNumber(), "bad key path in a section");
        if (!kv::text::EqualsNoCase(parts[0], rootName_)) {
            return Problem(LineNumber(), "the section belongs to another hive");
        }
        // Walks down from the root and creates what is missing: a section for A\B makes A first if
        // no section has named it. A section that appears twice continues the same key.
        RegKey* key = result_.image.root.get();
        for (size_t i = 1; i < parts.size(); ++i) {
            // Parents created before this point stay in the tree; only current_ remains unset.
            if (parts[i].size() > kMaxKeyNameChars) return Problem(LineNumber(), "a key name is too long");
            RegKey* next = key->FindSubkey(parts[i]);
            if (!next) next = key->AddSubkey(parts[i]).get();
            key = next;
        }
        // Set only once the whole path has been walked, so values cannot land in a parent of a key
        // that was refused.
        current_ = key;
        sectionPath_ = inner;
        sectionSeen_ = true;
    }

    // The value's name and key as a problem names them; characters a terminal would act on are shown as '?'.
    std::string Describe(const std::u16string& name) const {
        std::string text = name.empty() ? std::string("the default value") : "the value \"" + kv::text::ToUtf8(name) + "\"";
        text += " of [" + kv::text::ToUtf8(sectionPath_) + "]";
        for (char& c : text) {
            // The cast keeps the bytes of multi-byte UTF-8 characters; as negative chars they
            // would count as below 0x20.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        }
        return text;
    }

    // Reads the data in full before it asks whether there is a key to put it in. A hex value
    // thereby uses up its continuation lines even when it is refused, and they are not taken for
    // lines of their own.
    void ParseValue(std::u16string_view raw, std::u16string_view line) {
        // Saved now because ParseHex moves index_; a problem then names the line where the value
        // begins.
        size_t startLine = LineNumber();
        std::u16string name;
        size_t pos = 0;
        if (line.front() == u'@') {
            // The name stays empty, which is also how AppendValue recognises the default value
            // when it writes "@".
            pos = 1;
        } else {
            auto quoted = ReadQuoted(line, pos);
            if (!quoted) return Problem(startLine, "a value name has no closing quote");
            name = std::move(*quoted);
        }
        std::u16string_view rest = TrimLeft(line.substr(pos));
        if (rest.empty() || rest.front() != u'=') return Problem(startLine, "a value name is not followed by '='");
        std::u16string_view data = Trim(rest.substr(1));

        RegValue value;
        value.name = std::move(name);
        bool tooLarge = false;
        if (!data.empty() && data.front() == u'"') {
            size_t end = 0;
            auto text = ReadQuoted(data, end);
            // Only blanks may follow the closing quote; a comment or further text there makes the
            // line malformed.
            if (!text || !Trim(data.substr(end)).empty()) return Problem(startLine, "a text value is malformed");
            value.type = REG_SZ;
            // The added unit is the terminator, which counts towards the size because it is stored
            // with the value.
            tooLarge = (text->size() + 1) * sizeof(char16_t) > REG_MAX_VALUE_DATA;
            if (!tooLarge) value.data = Utf16Bytes(*text, true);
        } else if (StartsWithNoCase(data, u"dword:")) {
            DWORD number = 0;
            if (!ParseHexNumber(data.substr(6), number, true)) {
                return Problem(startLine, "a dword value is not eight hex digits");
            }
            value.type = REG_DWORD;
            // Stored low byte first: dword:0000000a becomes 0a 00 00 00.
            for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<BYTE>(number >> (8 * i)));
        } else if (StartsWithNoCase(data, u"hex")) {
            const HexResult hex = ParseHex(data, value);
            if (hex == HexResult::Malformed) return Problem(startLine, "a hex value is malformed");
            // Reported further down, after the check for a current key, so that the message can
            // name both value and key.
            tooLarge = hex == HexResult::TooLarge;
        } else {
            // "name"=- (a deletion) or a form this reader does not know: not ours to judge, keep it.
            return KeepUnknown(raw);
        }
        if (!current_) {
            return Problem(startLine, sectionSeen_ ? "a value follows a section that could not be read"
                                                   : "a value stands before the first section");
        }
        // A large value makes every later write of the hive slow; the same limit holds for RegSetValueExW.
        if (tooLarge) {
            return Problem(startLine, Describe(value.name) + " is larger than " + std::to_string(REG_MAX_VALUE_DATA) +
                                          " bytes");
        }
        // Writers end every line; a value on a last line without its line break may have been cut short.
        if (index_ + 1 == lines_.size() && !endsWithLineBreak_) {
            return Problem(startLine, Describe(value.name) + " may be cut: the file ends within its line");
        }
        // When a name occurs twice in a key, the later line wins and takes the place of the
        // earlier one.
        if (RegValue* existing = current_->FindValue(value.name)) {
            *existing = std::move(value);
        } else {
            RegValue& added = current_->AppendValue(std::move(value.name), value.type);
            added.data = std::move(value.data);
        }
    }

    enum class HexResult { Ok, Malformed, TooLarge };

    // data starts with "hex"; consumes continuation lines.
    HexResult ParseHex(std::u16string_view data, RegValue& value) {
        std::u16string_view afterHex = data.substr(3);
        DWORD type = REG_BINARY;
        if (!afterHex.empty() && afterHex.front() == u'(') {
            size_t close = afterHex.find(u')');
            // For "(7)" the bracket closes at 2 and one digit is read, giving type 7. Empty
            // brackets fail because ParseHexNumber refuses an empty text.
            if (close == std::u16string_view::npos || !ParseHexNumber(afterHex.substr(1, close - 1), type)) {
                return HexResult::Malformed;
            }
            afterHex.remove_prefix(close + 1);
        }
        if (afterHex.empty() || afterHex.front() != u':') return HexResult::Malformed;
        // Three characters a byte; past the limit the continuation lines are only skipped.
        constexpr size_t kMaxListChars = 3 * static_cast<size_t>(REG_MAX_VALUE_DATA) + 2;
        std::u16string list(afterHex.substr(1));
        bool tooLarge = false;
        // Joins the pieces before any byte is parsed: "01,02,\" followed by "03,04" gives
        // "01,02,03,04".
        while (!list.empty() && list.back() == u'\\') {
            list.pop_back();
            if (index_ + 1 >= lines_.size()) return HexResult::Malformed;  // continued past the end of the file
            // Consumes the line for Run's loop as well.
            ++index_;
            const std::u16string_view next = Trim(lines_[index_]);
            // Once set it stays set, even though the list is cut back below and would fit again.
            tooLarge = tooLarge || list.size() + next.size() > kMaxListChars;
            if (!tooLarge) {
                list += next;
            } else {
                // Keeps only the mark that another line follows, so the list stops growing while
                // the loop still finds the end of the value.
                list.assign(next.empty() || next.back() != u'\\' ? u"" : u"\\");
            }
        }
        value.type = type;
        // The skipped digits are not checked, so a broken list that is too long is reported as too
        // large.
        if (tooLarge) return HexResult::TooLarge;
        if (!ParseHexBytes(list, value.data)) return HexResult::Malformed;
        // The limit on characters is only a rough one for the joining; this is the exact test, in
        // bytes.
        return value.data.size() > REG_MAX_VALUE_DATA ? HexResult::TooLarge : HexResult::Ok;
    }

    std::u16string_view rootName_;
    FILETIME fileTime_;
    HiveParseResult result_;
    std::vector<std::u16string_view> lines_;
    size_t index_ = 0;
    // Not owned: the tree in result_ keeps the key alive. Null before the first section and after
    // a bad one.
    RegKey* current_ = nullptr;
    std::u16string sectionPath_;  // the current section as written
    bool sectionSeen_ = false;
    bool endsWithLineBreak_ = true;
};

// ---- writing

void AppendEscaped(std::string& out, std::u16string_view text) {
    // Working on single bytes is enough, since no byte of a multi-byte UTF-8 character equals a
    // backslash or a quote.
    for (char c : kv::text::ToUtf8(text)) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
}

// The text of a REG_SZ that the quoted form carries exactly, or nothing.
std::optional<std::u16string> QuotedForm(const std::vector<BYTE>& data) {
    if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    // Exactly one terminator is taken off: 41 00 00 00 gives "A", but with two more zero bytes a
    // NUL stays in the text and the loop below refuses it.
    if (text.back() != 0) return std::nullopt;
    text.pop_back();
    for (char16_t c : text) {
        if (c == 0 || c == u'\r' || c == u'\n') return std::nullopt;
    }
    // Such text would come back from the UTF-8 file with other bytes, so the caller writes it as
    // hex.
    if (!IsValidUtf16(text)) return std::nullopt;
    return text;
}

// Digits are collected lowest first and put out in reverse: 10 with minDigits 8 gives 0000000a.
// The loop runs at least once, so that 0 gives a digit.
void AppendHex(std::string& out, DWORD value, int minDigits) {
    static const char kDigits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0 && n < 8);
    for (int i = n; i < minDigits; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

// Tries the quoted and the dword form first and falls through to hex when the data does not fit
// them exactly.
void AppendValue(std::string& out, const RegValue& value) {
    // The offset in `out` where the current line begins; the width is therefore measured in UTF-8
    // bytes.
    size_t lineStart = out.size();
    if (value.name.empty()) {
        out += '@';
    } else {
        out += '"';
        AppendEscaped(out, value.name);
        out += '"';
    }
    out += '=';
    if (value.type == REG_SZ) {
        if (auto text = QuotedForm(value.data)) {
            out += '"';
            AppendEscaped(out, *text);
            out += "\"\r\n";
            return;
        }
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        // Puts the bytes together in the order in which ParseValue takes them apart.
        DWORD number = static_cast<DWORD>(value.data[0]) | (static_cast<DWORD>(value.data[1]) << 8) |
                       (static_cast<DWORD>(value.data[2]) << 16) | (static_cast<DWORD>(value.data[3]) << 24);
        out += "dword:";
        AppendHex(out, number, 8);
        out += "\r\n";
        return;
    }
    if (value.type == REG_BINARY) {
        out += "hex:";
    } else {
        out += "hex(";
        AppendHex(out, value.type, 1);
        out += "):";
    }
    size_t bytesOnLine = 0;
    for (size_t i = 0; i < value.data.size(); ++i) {
        bool last = i + 1 == value.data.size();
        size_t pieceWidth = last ? 2 : 3;
        // Keep room for the continuation backslash within the line width.
        if (bytesOnLine > 0 && (out.size() - lineStart) + pieceWidth + 1 > kLineWidth) {
            out += "\\\r\n  ";
            // The two blanks just written belong to the new line and count towards its width.
            lineStart = out.size() - 2;
            bytesOnLine = 0;
        }
        AppendHex(out, value.data[i], 2);
        if (!last) out += ',';
        ++bytesOnLine;
    }
    out += "\r\n";
}

void AppendKey(std::string& out, const RegKey& key, const std::u16string& path, bool isRoot) {
    // A root without content needs no section, but any other key gets one even when empty, or it
    // would be lost on reading.
    if (!isRoot || !key.values.empty() || !key.unknownLines.empty()) {
        out += '[';
        out += kv::text::ToUtf8(path);
        out += "]\r\n";
        for (const RegValue& v : key.values) AppendValue(out, v);
        // Unknown lines follow the values, whatever their order was in the file read.
        for (const std::u16string& line : key.unknownLines) {
            out += kv::text::ToUtf8(line);
            out += "\r\n";
        }
        out += "\r\n";
    }
    for (const auto& child : key.subkeys) AppendKey(out, *child, path + u'\\' + child->name, false);
}

}  // namespace

HiveParseResult ParseHiveFile(std::string_view bytes, std::u16string_view rootName, const FILETIME& fileTime) {
    return Parser(rootName, fileTime).Run(bytes);
}

std::string WriteHiveFile(const RegKey& root, const std::vector<std::u16string>& preamble) {
    std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const std::u16string& line : preamble) {
        out += kv::text::ToUtf8(line);
        out += "\r\n";
    }
    if (!preamble.empty()) out += "\r\n";
    // The root's name begins every path, so it must match the rootName that a later ParseHiveFile
    // is given, or the sections count as another hive's.
    AppendKey(out, root, root.name, true);
    return out;
}

}  // namespace kv::platform::reg
