/*
 * Expands printf-style format strings into UTF-8 or UTF-16 text from an array of tagged arguments,
 * so a conversion is checked against the kind of its argument before the value is read. Run walks
 * the format once, copies literal text, parses a conversion into a Spec and hands it to the writer
 * for that letter. The writers send output through a sink, which is either a growing string or a
 * caller's fixed buffer. Problems show up in the text itself as "(missing)" or "(bad arg)" and do
 * not stop the walk. The exported functions differ just in character type and sink.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/TextCodec.h"
#include "platform/format.h"

namespace kv::fmt {

namespace {

using codec_source_narrow = kv::text::codec::UnitSource<char>;
using codec_source_wide = kv::text::codec::UnitSource<char16_t>;

// Output that never allocates: writes at most `limit` units and remembers that more were offered.
template <class C>
struct BoundedSink {
    // The caller owns this buffer. Keep len <= limit at all times, because Fill and Append compute
    // limit - len unsigned and would wrap to a huge room otherwise.
    C* out;
    std::size_t limit;
    std::size_t len = 0;
    // Set when a unit is refused, not when the buffer becomes full, so output that fits exactly is
    // not reported as truncated.
    bool truncated = false;

    bool Full() const { return truncated; }
    void Put(C c) {
        if (len < limit) out[len++] = c;
        else truncated = true;
    }
    // Clamps before writing, so a width of two billion costs no more than the room that is left.
    void Fill(C c, std::size_t n) {
        const std::size_t room = limit - len;
        if (n > room) {
            n = room;
            truncated = true;
        }
        std::fill_n(out + len, n, c);
        len += n;
    }
    void Append(const C* s, std::size_t n) {
        const std::size_t room = limit - len;
        if (n > room) {
            n = room;
            truncated = true;
        }
        std::copy_n(s, n, out + len);
        len += n;
    }
};

// Same interface as BoundedSink, but grows the string it refers to. It holds a reference, so the
// string must outlive the sink.
template <class C>
struct StringSink {
    std::basic_string<C>& text;

    bool Full() const { return false; }
    void Put(C c) { text.push_back(c); }
    void Fill(C c, std::size_t n) { text.append(n, c); }
    void Append(const C* s, std::size_t n) { text.append(s, n); }
};

// Widens plain ASCII for a UTF-16 sink. The step through unsigned char keeps a byte from being
// sign-extended into a 0xFFxx unit where char is signed.
template <class C, class Sink>
void PutAscii(Sink& sink, const char* s, std::size_t n) {
    if constexpr (std::is_same_v<C, char>) {
        sink.Append(s, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) sink.Put(static_cast<C>(static_cast<unsigned char>(s[i])));
    }
}

template <class C, class Sink>
void PutAscii(Sink& sink, const char* s) {
    PutAscii<C>(sink, s, std::strlen(s));
}

// Size prefix of a conversion. For integers it selects the bit width through BitsOf, for text the
// wide or narrow reading through WantsWide.
enum class Size : std::uint8_t { None, Char8, Short, Long, Wide, Int32, Int64 };

// One parsed conversion, rebuilt from these defaults for each '%'. hasPrecision is kept apart from
// precision because an explicit 0 differs from none: "%.0d" of 0 prints nothing, while "%d" prints
// 0.
struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    std::size_t width = 0;
    bool hasPrecision = false;
    std::size_t precision = 0;
    Size size = Size::None;
};

constexpr std::size_t kMaxWidth = 0x7FFFFFFF;  // the run time's int limit

// Adds the fill needed to bring `used` units up to `width`, and nothing when the text is already
// as wide. Writers call it before the text for right alignment or after it for left.
template <class C, class Sink>
void Pad(Sink& sink, std::size_t width, std::size_t used, C fill) {
    if (width > used) sink.Fill(fill, width - used);
}

// ---- integers ----

bool IntegerBits(const Arg& a, std::uint64_t& bits) {
    switch (a.kind) {
        case Arg::Kind::Int32:
        case Arg::Kind::Int64: bits = static_cast<std::uint64_t>(a.i); return true;
        case Arg::Kind::UInt32:
        case Arg::Kind::UInt64:
        case Arg::Kind::Char: bits = a.u; return true;
        case Arg::Kind::Pointer: bits = reinterpret_cast<std::uintptr_t>(a.p); return true;
        default: return false;
    }
}

// Long, Wide, Int32 and no prefix all mean 32 bits, since long is 32 bits on Windows.
unsigned BitsOf(Size size) {
    switch (size) {
        case Size::Char8: return 8;
        case Size::Short: return 16;
        case Size::Int64: return 64;
        default: return 32;
    }
}

// Builds the number as padding, prefix, zeros and digits. The conversion letter decides
// signedness, not the argument's kind, so the bits are first cut to the width the size prefix
// names.
template <class C, class Sink>
void PutInteger(Sink& sink, const Spec& spec, std::uint64_t bits, char conv) {
    const unsigned width = BitsOf(spec.size);
    const std::uint64_t mask = width == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << width) - 1);
    bits &= mask;
    const bool isSigned = conv == 'd' || conv == 'i';
    bool negative = false;
    std::uint64_t magnitude = bits;
    // Reads the top bit of the chosen width as the sign. "%hhd" of 200 keeps 8 bits, finds bit 7
    // set and gets the magnitude (~200 + 1) & 0xFF = 56, so it prints -56. Working unsigned also
    // handles the most negative value, which has no positive counterpart.
    if (isSigned && ((bits >> (width - 1)) & 1) != 0) {
        negative = true;
        magnitude = (~bits + 1) & mask;
    }
    const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char* digitSet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Filled from the lowest digit up and written in reverse later. The longest case, 64 bits in
    // octal, needs 22 digits.
    char digits[24];
    std::size_t count = 0;
    // Zero with an explicit precision of 0 yields no digits. Otherwise the do-while makes sure
    // that zero still produces one.
    if (!(spec.hasPrecision && spec.precision == 0 && magnitude == 0)) {
        do {
            digits[count++] = digitSet[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    // Precision is a minimum digit count: "%.5d" of 42 has two digits and gets three zeros, giving
    // 00042.
    std::size_t zeros = spec.hasPrecision && spec.precision > count ? spec.precision - count : 0;
    // '#' in octal asks for a leading zero, added just when neither precision nor the digits
    // supply one. The count == 0 test lets "%#.0o" of 0 still print "0", and keeps digits[count -
    // 1] from indexing below the array.
    if (base == 8 && spec.alt && zeros == 0 && (count == 0 || digits[count - 1] != '0')) zeros = 1;
    char prefix[2];
    std::size_t prefixLength = 0;
    if (isSigned) {
        if (negative) prefix[prefixLength++] = '-';
        else if (spec.plus) prefix[prefixLength++] = '+';
        else if (spec.space) prefix[prefixLength++] = ' ';
    }
    // Zero gets no 0x prefix. The letter is copied from the conversion, so 'X' gives 0X.
    if (base == 16 && spec.alt && bits != 0) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = conv;
    }
    std::size_t used = prefixLength + zeros + count;
    // The '0' flag gives way to '-' and to a precision. The zeros go between prefix and digits:
    // "%+05d" of 42 has used = 3, gains two zeros and prints +0042. Setting used to the width
    // stops the Pad below from adding spaces as well.
    if (spec.zero && !spec.left && !spec.hasPrecision && spec.width > used) {
        zeros += spec.width - used;
        used = spec.width;
    }
    if (!spec.left) Pad<C>(sink, spec.width, used, C(' '));
    PutAscii<C>(sink, prefix, prefixLength);
    sink.Fill(C('0'), zeros);
    for (std::size_t i = count; i > 0; --i) sink.Put(static_cast<C>(digits[i - 1]));
    if (spec.left) Pad<C>(sink, spec.width, used, C(' '));
}

// Writes 16 uppercase hex digits with no 0x, whatever the pointer size. Width pads with spaces
// even when the '0' flag is set, and precision has no effect.
template <class C, class Sink>
void PutPointer(Sink& sink, const Spec& spec, std::uint64_t bits) {
    char digits[16];
    for (int i = 15; i >= 0; --i) {
        digits[i] = "0123456789ABCDEF"[bits & 0xF];
        bits >>= 4;
    }
    if (!spec.left) Pad<C>(sink, spec.width, 16, C(' '));
    PutAscii<C>(sink, digits, 16);
    if (spec.left) Pad<C>(sink, spec.width, 16, C(' '));
}

// ---- floating point ----

template <class C, class Sink>
void PutDouble(Sink& sink, const Spec& spec, double value, char conv) {
    // The C library formats the number; width and padding are ours so that no width can overflow a buffer.
    char pattern[8];
    // The longest pattern, "%+ #.*" with its letter and terminator, fills the 8 bytes exactly.
    // Adding another flag needs a larger array.
    std::size_t n = 0;
    pattern[n++] = '%';
    if (spec.plus) pattern[n++] = '+';
    if (spec.space) pattern[n++] = ' ';
    if (spec.alt) pattern[n++] = '#';
    pattern[n++] = '.';
    pattern[n++] = '*';
    pattern[n++] = conv;
    pattern[n] = 0;
    // Without a precision, hex floats get 13 digits, enough for the 52 fraction bits of a double,
    // and the others get the C default of 6.
    std::size_t precision = spec.hasPrecision ? spec.precision : (conv == 'a' || conv == 'A') ? 13 : 6;
    // Keeps the cast to int below from turning a large precision negative, which snprintf would
    // treat as no precision.
    precision = std::min(precision, kMaxWidth);
    char local[128];
    std::string large;
    const char* text = local;
    // snprintf returns the full length even when the buffer is too small, so this call also
    // measures. "%f" of 1e300 needs 308 characters, which sends it to the heap buffer with one
    // more for the terminator.
    int length = std::snprintf(local, sizeof local, pattern, static_cast<int>(precision), value);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) >= sizeof local) {
        large.resize(static_cast<std::size_t>(length) + 1);
        std::snprintf(large.data(), large.size(), pattern, static_cast<int>(precision), value);
        text = large.data();
    }
    const std::size_t used = static_cast<std::size_t>(length);
    // Zeros go after the sign: "%08.2f" of -3.14159 is "-3.14", five characters, and becomes
    // -0003.14. Infinity and NaN fall through to padding with spaces, since zeros in front of a
    // word would make no sense.
    if (spec.zero && !spec.left && std::isfinite(value) && spec.width > used) {
        std::size_t signLength = (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
        if ((conv == 'a' || conv == 'A') && text[signLength] == '0') signLength += 2;  // after "0x"
        PutAscii<C>(sink, text, signLength);
        sink.Fill(C('0'), spec.width - used);
        PutAscii<C>(sink, text + signLength, used - signLength);
        return;
    }
    if (!spec.left) Pad<C>(sink, spec.width, used, C(' '));
    PutAscii<C>(sink, text, used);
    if (spec.left) Pad<C>(sink, spec.width, used, C(' '));
}

// ---- characters and strings ----

// Writes one code point in the output's encoding.
template <class C, class Sink>
void PutCodePoint(Sink& sink, char32_t cp) {
    if constexpr (std::is_same_v<C, char>) kv::text::codec::EncodeUtf8(cp, [&](char u) { sink.Put(u); });
    else kv::text::codec::EncodeUtf16(cp, [&](char16_t u) { sink.Put(u); });
}

// Counts the units a code point takes in the output encoding, so a caller can test the limit or
// compute padding before writing anything.
template <class C>
std::size_t UnitsOf(char32_t cp) {
    if constexpr (std::is_same_v<C, char>) return kv::text::codec::Utf8Units(cp);
    else return kv::text::codec::Utf16Units(cp);
}

// Discards its input. PutString runs PutConverted into it to learn a converted length without
// storing the text.
struct NullSink {
    bool Full() const { return false; }
    template <class U>
    void Put(U) {}
};

// Converts a string of the other width into the output's, at most `limit` output units and never half a
// character; returns the units written. Bad input becomes U+FFFD, as in every other conversion.
template <class C, class Unit, class Sink>
std::size_t PutConverted(Sink& sink, const Unit* data, std::size_t length, std::size_t limit) {
    kv::text::codec::UnitSource<Unit> src{data, length};
    std::size_t written = 0;
    bool valid = true;
    while (src.More()) {
        char32_t cp;
        if constexpr (std::is_same_v<Unit, char>) cp = kv::text::codec::DecodeUtf8(src, valid);
        else cp = kv::text::codec::DecodeUtf16(src, valid);
        // The whole character must fit before any of it is written. For "%.3ls" into UTF-8, "a"
        // takes 1 byte and a euro sign needs 3 with 2 left, so the loop stops and returns 1.
        const std::size_t units = UnitsOf<C>(cp);
        if (units > limit - written) break;
        PutCodePoint<C>(sink, cp);
        written += units;
    }
    return written;
}

// Precision caps the text in output units, and width then pads what remains. When both encodings
// match the units are copied unchanged, without validation; otherwise they pass through
// PutConverted.
template <class C, class Unit, class Sink>
void PutString(Sink& sink, const Spec& spec, const Unit* data, std::size_t length) {
    const std::size_t limit = spec.hasPrecision ? spec.precision : SIZE_MAX;
    // The '0' flag pads strings with zeros too, but just on the left.
    const C fill = spec.zero && !spec.left ? C('0') : C(' ');
    if constexpr (std::is_same_v<C, Unit>) {
        std::size_t n = 0;
        // A length of SIZE_MAX marks a string that ends at its terminator. The limit is tested
        // before the unit is read, so "%.4s" may be given four units with no terminator. A known
        // length keeps embedded zeros.
        if (length == SIZE_MAX) {
            while (n < limit && data[n] != 0) ++n;
        } else {
            n = std::min(length, limit);
        }
        if (!spec.left) Pad<C>(sink, spec.width, n, fill);
        sink.Append(data, n);
        if (spec.left) Pad<C>(sink, spec.width, n, C(' '));
    } else {
        // Right alignment must know the converted length before the first unit goes out, so the
        // text is converted twice. Left alignment or no width needs one pass.
        if (!spec.left && spec.width > 0) {
            NullSink counter;
            Pad<C>(sink, spec.width, PutConverted<C>(counter, data, length, limit), fill);
        }
        const std::size_t n = PutConverted<C>(sink, data, length, limit);
        if (spec.left) Pad<C>(sink, spec.width, n, C(' '));
    }
}

// Whether a %s / %c conversion asks for wide text: the letter's case against the format's width, unless a
// size prefix says it outright.
template <class C>
bool WantsWide(const Spec& spec, char conv) {
    // A size prefix overrides the letter: "%hs" and "%hS" both take narrow text in either format
    // width. Without one, "%s" takes text of the format's own width and "%S" the other.
    if (spec.size == Size::Short || spec.size == Size::Char8) return false;
    if (spec.size == Size::Long || spec.size == Size::Wide || spec.size == Size::Int64) return true;
    const bool lower = conv == 's' || conv == 'c';
    return std::is_same_v<C, char16_t> ? lower : !lower;
}

template <class C, class Sink>
void PutChar(Sink& sink, const Spec& spec, const Arg& a, char conv, bool& bad) {
    std::uint64_t bits = 0;
    // Tested before anything is written, so Run can print "(bad arg)" in place of the conversion.
    if (!IntegerBits(a, bits) || a.kind == Arg::Kind::Pointer) {
        bad = true;
        return;
    }
    // A character argument carries its own unit size, so prefix and letter matter just for plain
    // integers.
    const bool wide = a.kind == Arg::Kind::Char ? a.length == 2 : WantsWide<C>(spec, conv);
    char32_t cp = wide ? static_cast<char32_t>(bits & 0xFFFF) : static_cast<char32_t>(bits & 0xFF);
    if ((wide && cp >= 0xD800 && cp <= 0xDFFF) || (!wide && cp >= 0x80 && !std::is_same_v<C, char>))
        cp = kv::text::codec::kReplacement;  // half a character cannot be shown alone
    const C fill = spec.zero && !spec.left ? C('0') : C(' ');
    // A narrow character in narrow output is passed on as the raw byte, even from 0x80 up, so a
    // UTF-8 sequence can be written one byte per conversion.
    if (!wide && std::is_same_v<C, char>) {
        if (!spec.left) Pad<C>(sink, spec.width, 1, fill);
        sink.Put(static_cast<C>(bits & 0xFF));
        if (spec.left) Pad<C>(sink, spec.width, 1, C(' '));
        return;
    }
    const std::size_t units = UnitsOf<C>(cp);
    if (!spec.left) Pad<C>(sink, spec.width, units, fill);
    PutCodePoint<C>(sink, cp);
    if (spec.left) Pad<C>(sink, spec.width, units, C(' '));
}

template <class C, class Sink>
void PutStringArg(Sink& sink, const Spec& spec, const Arg& a, char conv, bool& bad) {
    const bool wide = WantsWide<C>(spec, conv);
    const bool isString = a.kind == Arg::Kind::WideStr || a.kind == Arg::Kind::NarrowStr;
    // Comes before the width check, so a null string of either width prints "(null)" and a null
    // untyped pointer is accepted as well. Width and precision still apply: "%.3s" gives "(nu".
    if ((isString || a.kind == Arg::Kind::Pointer) && a.p == nullptr) {
        PutString<C, char>(sink, spec, "(null)", 6);
        return;
    }
    // Reading text at the wrong unit width would run through memory incorrectly, so a mismatch is
    // refused and not converted. A non-null untyped pointer is refused too.
    if (!isString || (a.kind == Arg::Kind::WideStr) != wide) {
        bad = true;
        return;
    }
    if (wide) PutString<C>(sink, spec, static_cast<const char16_t*>(a.p), a.length);
    else PutString<C>(sink, spec, static_cast<const char*>(a.p), a.length);
}

// ---- the format walk ----

template <class C, class Sink>
void Run(Sink& sink, std::basic_string_view<C> format, const Arg* args, std::size_t count) {
    const std::size_t end = format.size();
    std::size_t next = 0;
    std::size_t i = 0;
    // Checks for a full sink between conversions, so a bounded call stops early and does not
    // format the rest of a long string.
    while (i < end && !sink.Full()) {
        const std::size_t literal = i;
        while (i < end && format[i] != C('%')) ++i;
        if (i > literal) sink.Append(format.data() + literal, i - literal);
        if (i >= end) break;

        const std::size_t start = i++;
        // Remembered so an unknown conversion can give back arguments that '*' has taken.
        const std::size_t argsAtStart = next;
        Spec spec;
        bool missing = false, bad = false;
        // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so the
        // width starts at the first other digit.
        for (; i < end; ++i) {
            const C c = format[i];
            if (c == C('-')) spec.left = true;
            else if (c == C('+')) spec.plus = true;
            else if (c == C(' ')) spec.space = true;
            else if (c == C('0')) spec.zero = true;
            else if (c == C('#')) spec.alt = true;
            else break;
        }
        // An int argument for '*'; a negative width means left-aligned, a negative precision none.
        auto starArg = [&](std::int64_t& value) {
            if (next >= count) {
                missing = true;
                return;
            }
            std::uint64_t bits = 0;
            if (!IntegerBits(args[next], bits) || args[next].kind == Arg::Kind::Pointer) bad = true;
            // Consumed even when it has the wrong kind, so that later conversions stay matched to
            // their own arguments.
            ++next;
            // Reads the low 32 bits as a signed int: 0xFFFFFFFB becomes -5. The result is held in
            // 64 bits so that negating the smallest int cannot overflow.
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
        };
        auto digits = [&]() {
            std::size_t value = 0;
            while (i < end && format[i] >= C('0') && format[i] <= C('9')) {
                // Clamping after each digit keeps a long run of digits from overflowing a 64-bit
                // size_t.
                value = std::min(value * 10 + static_cast<std::size_t>(format[i] - C('0')), kMaxWidth);
                ++i;
            }
            return value;
        };
        if (i < end && format[i] == C('*')) {
            ++i;
            std::int64_t w = 0;
            starArg(w);
            if (w < 0) {
                spec.left = true;
                w = -w;
            }
            spec.width = static_cast<std::size_t>(w);
        } else {
            spec.width = digits();
        }
        if (i < end && format[i] == C('.')) {
            ++i;
            spec.hasPrecision = true;
            if (i < end && format[i] == C('*')) {
                ++i;
                std::int64_t p = 0;
                starArg(p);
                if (p < 0) spec.hasPrecision = false;
                else spec.precision = static_cast<std::size_t>(p);
            } else {
                // A '.' with no digits after it gives precision 0, as in C.
                spec.precision = digits();
            }
        }
        if (i < end) {
            const C c = format[i];
            // Looks ahead for prefixes of several characters and returns 0 past the end, so a
            // format that stops after "%I6" is not read beyond its bounds.
            auto at = [&](std::size_t k) { return i + k < end ? format[i + k] : C(0); };
            if (c == C('h')) {
                ++i;
                if (at(0) == C('h')) { ++i; spec.size = Size::Char8; }
                else spec.size = Size::Short;
            } else if (c == C('l')) {
                ++i;
                if (at(0) == C('l')) { ++i; spec.size = Size::Int64; }
                else spec.size = Size::Long;
            } else if (c == C('w')) {
                ++i;
                spec.size = Size::Wide;
            } else if (c == C('I')) {
                ++i;
                if (at(0) == C('6') && at(1) == C('4')) { i += 2; spec.size = Size::Int64; }
                else if (at(0) == C('3') && at(1) == C('2')) { i += 2; spec.size = Size::Int32; }
                else spec.size = Size::Int64;  // pointer-sized
            } else if (c == C('L') || c == C('j') || c == C('z') || c == C('t')) {
                ++i;
                spec.size = Size::Int64;
            }
        }
        // The format ended inside a conversion, so its text is copied as it stands: "50%" prints
        // 50%.
        if (i >= end) {  // unfinished conversion
            sink.Append(format.data() + start, end - start);
            break;
        }
        const C convUnit = format[i++];
        const char conv = convUnit < 0x80 ? static_cast<char>(convUnit) : '\0';
        // strchr also matches the string's own terminator, so a zero conv, which stands for zero
        // and non-ASCII units here, must be excluded separately.
        const bool known = std::strchr("diuxXocCsSpfFeEgGaA%", conv) != nullptr && conv != '\0';
        if (!known) {
            // An unknown conversion is shown literally and takes no arguments, so the next valid
            // one sees the list as if this one were plain text.
            next = argsAtStart;
            sink.Append(format.data() + start, i - start);
            continue;
        }
        // Handled before the argument check because a percent sign takes no value.
        if (conv == '%') {
            sink.Put(C('%'));
            continue;
        }
        // Covers both a missing '*' value and a missing operand. "%d %d" with the single argument
        // 5 prints "5 (missing)".
        if (!missing && next >= count) missing = true;
        if (missing) {
            PutAscii<C>(sink, "(missing)");
            continue;
        }
        // The operand is consumed even if a bad '*' value means it will not be formatted, which
        // keeps the following conversions aligned.
        const Arg& a = args[next++];
        if (!bad) {
            switch (conv) {
                case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
                    std::uint64_t bits = 0;
                    if (IntegerBits(a, bits)) PutInteger<C>(sink, spec, bits, conv);
                    else bad = true;
                    break;
                }
                case 'p': {
                    std::uint64_t bits = 0;
                    if (a.kind == Arg::Kind::WideStr || a.kind == Arg::Kind::NarrowStr)
                        bits = reinterpret_cast<std::uintptr_t>(a.p);
                    else if (!IntegerBits(a, bits)) bad = true;
                    if (!bad) PutPointer<C>(sink, spec, bits);
                    break;
                }
                case 'c': case 'C': PutChar<C>(sink, spec, a, conv, bad); break;
                case 's': case 'S': PutStringArg<C>(sink, spec, a, conv, bad); break;
                // The letters left over from the known set are the floating-point ones, and they
                // take a double with no conversion from integers.
                default:
                    if (a.kind == Arg::Kind::Double) PutDouble<C>(sink, spec, a.d, conv);
                    else bad = true;
                    break;
            }
        }
        if (bad) PutAscii<C>(sink, "(bad arg)");
    }
}

template <class C>
Bounded RunBounded(C* out, std::size_t capacity, std::basic_string_view<C> format, const Arg* args,
                   std::size_t count) {
    // With no room for a terminator nothing is written, and the result counts as truncated even
    // for an empty format.
    if (!out || capacity == 0) return Bounded{0, true};
    // One unit is held back so the terminator always fits. With capacity 4, "%d" of 12345 leaves
    // "123" and a zero, length 3, truncated.
    BoundedSink<C> sink{out, capacity - 1};
    Run<C>(sink, format, args, count);
    out[sink.len] = C(0);
    return Bounded{sink.len, sink.truncated};
}

}  // namespace

std::u16string FormatArgsW(std::u16string_view format, const Arg* args, std::size_t count) {
    std::u16string text;
    // A guess of eight units per argument to save reallocations; the string still grows past it
    // when needed.
    text.reserve(format.size() + 8 * count);
    StringSink<char16_t> sink{text};
    Run<char16_t>(sink, format, args, count);
    return text;
}

std::string FormatArgsA(std::string_view format, const Arg* args, std::size_t count) {
    std::string text;
    text.reserve(format.size() + 8 * count);
    StringSink<char> sink{text};
    Run<char>(sink, format, args, count);
    return text;
}

Bounded FormatArgsW(char16_t* out, std::size_t capacity, std::u16string_view format, const Arg* args,
                    std::size_t count) {
    return RunBounded<char16_t>(out, capacity, format, args, count);
}

Bounded FormatArgsA(char* out, std::size_t capacity, std::string_view format, const Arg* args,
                    std::size_t count) {
    return RunBounded<char>(out, capacity, format, args, count);
}

}  // namespace kv::fmt
