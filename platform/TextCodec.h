#pragma once
// Code-point level UTF-8 / UTF-16 coding shared by the text conversions and the formatter, so that both
// treat bad input the same way. Internal to platform/.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kv::text::codec {

constexpr char32_t kReplacement = 0xFFFD;

// A source of code units read one at a time. `length` SIZE_MAX means "up to the first NUL", so that a
// NUL-terminated pointer is never read past its terminator.
template <class Unit>
struct UnitSource {
    const Unit* data;
    std::size_t length;
    std::size_t pos = 0;

    bool More() const { return pos < length && (length != SIZE_MAX || data[pos] != 0); }
    std::uint32_t Peek() const { return static_cast<std::make_unsigned_t<Unit>>(data[pos]); }
    void Advance() { ++pos; }
};

// Next code point of a UTF-8 source (More() must be true). An ill-formed sequence gives one U+FFFD for
// its longest valid prefix (at least one byte), as Windows and the Unicode recommendation do: overlong
// forms, encoded surrogates and values past U+10FFFF are ill-formed. `valid` is cleared on replacement.
template <class Source>
char32_t DecodeUtf8(Source& src, bool& valid) {
    const std::uint32_t lead = src.Peek();
    src.Advance();
    if (lead < 0x80) return lead;
    std::uint32_t need;
    std::uint32_t cp;
    std::uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;        // overlong
        else if (lead == 0xED) hi = 0x9F;   // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;        // overlong
        else if (lead == 0xF4) hi = 0x8F;   // past U+10FFFF
    } else {
        valid = false;
        return kReplacement;
    }
    for (std::uint32_t i = 0; i < need; ++i) {
        if (!src.More()) {
            valid = false;
            return kReplacement;
        }
        const std::uint32_t b = src.Peek();
        if (b < lo || b > hi) {
            valid = false;
            return kReplacement;  // the offending byte starts the next sequence
        }
        lo = 0x80;
        hi = 0xBF;
        src.Advance();
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

// Next code point of a UTF-16 source (More() must be true); a lone surrogate gives U+FFFD.
template <class Source>
char32_t DecodeUtf16(Source& src, bool& valid) {
    const std::uint32_t u = src.Peek();
    src.Advance();
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && src.More()) {
        const std::uint32_t low = src.Peek();
        if (low >= 0xDC00 && low <= 0xDFFF) {
            src.Advance();
            return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    valid = false;
    return kReplacement;
}

inline std::size_t Utf8Units(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
inline std::size_t Utf16Units(char32_t cp) { return cp < 0x10000 ? 1 : 2; }

// Writes the units of `cp` (a valid scalar value) through `put(unit)`.
template <class Put>
void EncodeUtf8(char32_t cp, Put&& put) {
    if (cp < 0x80) {
        put(static_cast<char>(cp));
    } else if (cp < 0x800) {
        put(static_cast<char>(0xC0 | (cp >> 6)));
        put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put(static_cast<char>(0xE0 | (cp >> 12)));
        put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        put(static_cast<char>(0xF0 | (cp >> 18)));
        put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

template <class Put>
void EncodeUtf16(char32_t cp, Put&& put) {
    if (cp < 0x10000) {
        put(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        put(static_cast<char16_t>(0xD800 + (cp >> 10)));
        put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Windows-1252: the character a byte stands for (the five unassigned bytes stand for the C1 controls of
// the same value, as Windows maps them), and the byte for a character or -1 if 1252 cannot hold it.
char16_t Cp1252ToUnicode(unsigned char byte);
int UnicodeToCp1252(char32_t cp);

}  // namespace kv::text::codec
