/*
 * Converts text between UTF-16, UTF-8 and Windows-1252, and changes and compares case without a
 * locale. The string helpers and the two Win32 conversion functions run the same decode and encode
 * loop: a UnitSource is read one code point at a time, and each is written out unit by unit. The
 * helpers build strings and replace bad input, while the Win32 functions write to the caller's
 * buffer through CountingOutput and report errors with SetLastError and a 0 result. Case folding
 * works on single UTF-16 units and keeps the length, which the comparisons rely on. Apart from the
 * last error, no state is kept between calls.
 */
#include <cstring>

#include "platform/TextCodec.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace kv::text::codec {

namespace {
// 0x80..0x9F of Windows-1252; the unassigned 0x81, 0x8D, 0x8F, 0x90 and 0x9D keep their C1 value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

// Outside 0x80 to 0x9F, Windows-1252 equals the first 256 Unicode characters, so the byte is the
// value. Example: 0x80 gives U+20AC, 0xE9 gives U+00E9.
char16_t Cp1252ToUnicode(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

// Searches the table backwards, so each byte survives a round trip: U+20AC is found at index 0 and
// gives 0x80, U+0081 gives 0x81. U+0080 is not in the table and gives -1. The int result keeps -1
// apart from the byte values.
int UnicodeToCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == cp) return 0x80 + i;
    }
    return -1;
}

}  // namespace kv::text::codec

namespace kv::text {

using codec::UnitSource;

// The length is passed explicitly, so embedded NULs are converted like other characters. A lone
// surrogate becomes U+FFFD, and valid is not reported to the caller.
std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    UnitSource<char16_t> src{text.data(), text.size()};
    bool valid = true;
    while (src.More()) codec::EncodeUtf8(codec::DecodeUtf16(src, valid), [&](char c) { out.push_back(c); });
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: UTF-16 never needs more units than UTF-8 has bytes, even when
    // each bad byte becomes one U+FFFD.
    out.reserve(text.size());
    UnitSource<char> src{text.data(), text.size()};
    bool valid = true;
    while (src.More()) codec::EncodeUtf16(codec::DecodeUtf8(src, valid), [&](char16_t c) { out.push_back(c); });
    return out;
}

std::string ToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    UnitSource<char16_t> src{text.data(), text.size()};
    bool valid = true;
    while (src.More()) {
        // A surrogate pair is one character and so becomes one '?'.
        const int byte = codec::UnicodeToCp1252(codec::DecodeUtf16(src, valid));
        // A lone surrogate also ends up as '?', because it decodes to U+FFFD, which Windows-1252
        // does not have.
        out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return out;
}

std::u16string FromAnsi(std::string_view text) {
    std::u16string out;
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = codec::Cp1252ToUnicode(static_cast<unsigned char>(text[i]));
    return out;
}

// The case tables follow the simple one-to-one Unicode mappings, as the Windows upcase table does, with
// one Windows rule kept: no character outside ASCII maps into ASCII (dotless i, long s, dotted capital I
// keep their value), so that case-blind names cannot alias plain ASCII names.
char16_t ToUpper(char16_t c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    if (c < 0x100) {
        // The division sign 0xF7 sits among the small letters but has no case. Sharp s, 0xDF, has
        // no single capital here and is returned as it is.
        if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
        if (c == 0xFF) return 0x0178;
        if (c == 0xB5) return 0x039C;  // micro sign -> capital mu
        return c;
    }
    if (c < 0x180) {  // Latin Extended-A: alternating pairs
        // In these ranges the capital is even and the small letter follows it: 0x101 gives 0x100.
        // The gaps matter: 0x130, 0x131, 0x138 and 0x17F have no partner in this scheme, and 0x178
        // pairs with 0xFF.
        if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
            return (c & 1) ? static_cast<char16_t>(c - 1) : c;
        // Here the parity is the other way round, with odd capitals: 0x13A gives 0x139.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) ? c : static_cast<char16_t>(c - 1);
        return c;
    }
    if (c >= 0x370 && c < 0x400) {  // Greek and Coptic
        // Final sigma is left out because subtracting 0x20 would give 0x3A2, which is unassigned;
        // the switch sends it to the same capital as the ordinary sigma.
        if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
        switch (c) {
            case 0x3C2: return 0x3A3;  // final sigma
            case 0x3AC: return 0x386;
            case 0x3AD: return 0x388;
            case 0x3AE: return 0x389;
            case 0x3AF: return 0x38A;
            case 0x3CC: return 0x38C;
            case 0x3CD: return 0x38E;
            case 0x3CE: return 0x38F;
            // From here several symbol variants share the capital of the ordinary letter, so the
            // way back differs: 0x3D0 goes up to 0x392, which goes down to 0x3B2.
            case 0x3D0: return 0x392;
            case 0x3D1: return 0x398;
            case 0x3D5: return 0x3A6;
            case 0x3D6: return 0x3A0;
            case 0x3D7: return 0x3CF;
            case 0x3F0: return 0x39A;
            case 0x3F1: return 0x3A1;
            case 0x3F2: return 0x3F9;
            case 0x3F3: return 0x37F;
            case 0x3F5: return 0x395;
            case 0x3F8: return 0x3F7;
            case 0x3FB: return 0x3FA;
            case 0x371: return 0x370;
            case 0x373: return 0x372;
            case 0x377: return 0x376;
            case 0x37B: return 0x3FD;
            case 0x37C: return 0x3FE;
            case 0x37D: return 0x3FF;
            default: break;
        }
        if (c >= 0x3D8 && c <= 0x3EF) return (c & 1) ? static_cast<char16_t>(c - 1) : c;
        return c;
    }
    if (c >= 0x400 && c < 0x530) {  // Cyrillic and its supplement
        if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
        // The second row of small letters pairs with the row before the main capitals, hence the
        // larger distance: 0x451 gives 0x401.
        if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
        // This pair is 15 apart, and its capital 0x4C0 shifts the parity of the pairs after it,
        // which is why 0x4C1 to 0x4CE are handled separately.
        if (c == 0x4CF) return 0x4C0;
        if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
            return (c & 1) ? static_cast<char16_t>(c - 1) : c;
        if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c : static_cast<char16_t>(c - 1);
        return c;
    }
    if (c >= 0x561 && c <= 0x586) return static_cast<char16_t>(c - 0x30);  // Armenian
    // 0x1E96 to 0x1E9F lie between the two runs of pairs and keep their value.
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))    // Latin Extended Additional
        return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);  // full-width Latin
    // Surrogates land here too, so characters beyond U+FFFF keep their case.
    return c;
}

// Uses the same ranges as ToUpper in the other direction; a change to one range must be made in
// both. It is not a full inverse: 0xB5 goes up to 0x39C and comes down as 0x3BC.
char16_t ToLower(char16_t c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
    if (c < 0x100) {
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
        return c;
    }
    if (c < 0x180) {
        if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
            return (c & 1) ? c : static_cast<char16_t>(c + 1);
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        // Lies between the two pair ranges and has its small letter in the Latin-1 block, so it
        // needs its own line.
        if (c == 0x178) return 0xFF;
        return c;
    }
    if (c >= 0x370 && c < 0x400) {
        // 0x3A2 is an unassigned gap in the capitals and must not turn into final sigma.
        if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
        switch (c) {
            case 0x386: return 0x3AC;
            case 0x388: return 0x3AD;
            case 0x389: return 0x3AE;
            case 0x38A: return 0x3AF;
            case 0x38C: return 0x3CC;
            case 0x38E: return 0x3CD;
            case 0x38F: return 0x3CE;
            case 0x3CF: return 0x3D7;
            // One-way: 0x3B8 goes back up to 0x398, not to this symbol.
            case 0x3F4: return 0x3B8;
            case 0x3F7: return 0x3F8;
            case 0x3F9: return 0x3F2;
            case 0x3FA: return 0x3FB;
            case 0x37F: return 0x3F3;
            case 0x370: return 0x371;
            case 0x372: return 0x373;
            case 0x376: return 0x377;
            case 0x3FD: return 0x37B;
            case 0x3FE: return 0x37C;
            case 0x3FF: return 0x37D;
            default: break;
        }
        if (c >= 0x3D8 && c <= 0x3EF) return (c & 1) ? c : static_cast<char16_t>(c + 1);
        return c;
    }
    if (c >= 0x400 && c < 0x530) {
        if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
        if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
        if (c == 0x4C0) return 0x4CF;
        if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
            return (c & 1) ? c : static_cast<char16_t>(c + 1);
        if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
        return c;
    }
    if (c >= 0x531 && c <= 0x556) return static_cast<char16_t>(c + 0x30);
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return (c & 1) ? c : static_cast<char16_t>(c + 1);
    if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 0x20);
    return c;
}

// Each unit maps to exactly one unit, so the copy is changed in place and never grows.
std::u16string ToUpper(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = ToUpper(c);
    return out;
}

std::u16string ToLower(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = ToLower(c);
    return out;
}

// Orders by the upper-case unit values, not by the rules of a language. Folding up instead of down
// decides where signs between the two alphabets go: '_' (0x5F) sorts after 'b', which counts as
// 0x42.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = ToUpper(a[i]);
        const char16_t y = ToUpper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // With an equal common part the shorter text comes first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // Different lengths can be refused at once because folding never changes a length.
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

size_t Length(const WCHAR* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace kv::text

// ---- MultiByteToWideChar / WideCharToMultiByte ----

namespace {

using kv::text::codec::UnitSource;

// The ANSI code page is fixed to Windows-1252 here, whatever the system's locale.
bool IsAnsi(UINT codePage) { return codePage == CP_ACP || codePage == CP_1252; }

// Writes into the caller's buffer while counting, so that the size query and the conversion are one pass
// and nothing is allocated; `overflow` records that the buffer was too small.
template <class Unit>
struct CountingOutput {
    // The encoders take this object by reference, so count and overflow carry on from one
    // character to the next.
    Unit* dst;
    std::size_t capacity;  // 0: count only
    std::size_t count = 0;
    bool overflow = false;
    void operator()(Unit u) {
        if (capacity != 0) {
            if (count < capacity) dst[count] = u;
            else overflow = true;
        }
        // Counts even when nothing is stored, which makes the size query work. On overflow the
        // units that did fit stay in the buffer.
        ++count;
    }
};

// Shared size rules: -1 means up to and including the terminator; 0 or below -1 is invalid.
bool SourceLength(int srcLength, std::size_t nulLength, std::size_t& length) {
    // nulLength is used only for -1, so callers pass 0 otherwise. For "abc" the length is 4: the
    // terminator is converted and counted. An explicit length adds no terminator to the output.
    if (srcLength == -1) {
        length = nulLength + 1;
        return true;
    }
    if (srcLength <= 0) return false;
    length = static_cast<std::size_t>(srcLength);
    return true;
}

// 0 means failure to the caller, which is unambiguous because an empty source length was already
// refused.
int Finish(std::size_t count, bool overflow) {
    if (overflow) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The result is an int, so a larger count could not be returned.
    if (count > 0x7FFFFFFF) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    return static_cast<int>(count);
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, WCHAR* dst, int dstChars) {
    std::size_t length = 0;
    // The order matters: src is tested for null before strlen may read it. A null dst is accepted
    // only with dstChars 0, the size query.
    if (!src || dstChars < 0 || (dstChars > 0 && !dst) ||
        !SourceLength(srcLength, srcLength == -1 ? std::strlen(src) : 0, length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CountingOutput<WCHAR> out{dst, static_cast<std::size_t>(dstChars)};
    if (codePage == CP_UTF8) {
        if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        UnitSource<char> in{src, length};
        bool valid = true;
        while (in.pos < length) {
            kv::text::codec::EncodeUtf16(kv::text::codec::DecodeUtf8(in, valid), out);
            // Checked after each character, so strict conversion stops at the first bad sequence;
            // what came before is already in dst. Without the flag the U+FFFD stays in the output
            // and the loop goes on.
            if (!valid && (flags & MB_ERR_INVALID_CHARS)) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
        }
    } else if (IsAnsi(codePage)) {
        // Every byte has a character in the table, so this branch cannot meet invalid input.
        for (std::size_t i = 0; i < length; ++i) out(kv::text::codec::Cp1252ToUnicode(static_cast<unsigned char>(src[i])));
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Finish(out.count, out.overflow);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLength, char* dst, int dstBytes,
                        const char* defaultChar, BOOL* usedDefault) {
    std::size_t length = 0;
    // As in MultiByteToWideChar, the null test must come before the length is measured.
    if (!src || dstBytes < 0 || (dstBytes > 0 && !dst) ||
        !SourceLength(srcLength, srcLength == -1 ? kv::text::Length(src) : 0, length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CountingOutput<char> out{dst, static_cast<std::size_t>(dstBytes)};
    UnitSource<WCHAR> in{src, length};
    bool valid = true;
    if (codePage == CP_UTF8) {
        // As on Windows, UTF-8 has no default character.
        if (defaultChar || usedDefault) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        while (in.pos < length) {
            kv::text::codec::EncodeUtf8(kv::text::codec::DecodeUtf16(in, valid), out);
            if (!valid && (flags & WC_ERR_INVALID_CHARS)) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
        }
    } else if (IsAnsi(codePage)) {
        const char replacement = defaultChar ? *defaultChar : '?';
        bool replaced = false;
        // Runs by code point, so a surrogate pair gives one replacement: U+20AC followed by a pair
        // is three units in and two bytes out.
        while (in.pos < length) {
            const int byte = kv::text::codec::UnicodeToCp1252(kv::text::codec::DecodeUtf16(in, valid));
            // Recorded separately because the replacement may itself be a character that also
            // occurs in the text.
            if (byte < 0) replaced = true;
            out(byte < 0 ? replacement : static_cast<char>(byte));
        }
        // Set before the buffer size is judged, so the caller gets the answer for the whole text
        // from a size query or a too small buffer as well.
        if (usedDefault) *usedDefault = replaced ? TRUE : FALSE;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Finish(out.count, out.overflow);
}
