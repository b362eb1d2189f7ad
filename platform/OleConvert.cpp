// VariantChangeType and VarCmp: every numeric value is read into one exact-or-real form first, so
// each pair of types follows the same rules (range checks, rounding half to even).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/OleInternal.h"
#include "platform/oleauto.h"
#include "platform/text.h"

namespace {

using i128 = __int128;
// Bounds the scale of each exact Number, whether parsed or taken from a DECIMAL, so 10^scale fits
// an i128.
constexpr int kMaxScale = 28;
constexpr i128 kMax96 = (static_cast<i128>(1) << 96) - 1;

// n must not exceed 38, since 10^38 is the largest power of ten an i128 can hold. The callers here
// pass at most 28.
i128 Pow10(int n) {
    i128 value = 1;
    for (int i = 0; i < n; ++i) value *= 10;
    return value;
}

// A value as exact decimal (mantissa / 10^scale, |mantissa| <= 2^96 - 1) or as a double.
struct Number {
    // Chooses the live fields: r when true, mantissa and scale when false. The defaults make a new
    // Number an exact zero.
    bool real = false;
    i128 mantissa = 0;
    int scale = 0;
    double r = 0;

    long double Approx() const {
        return real ? static_cast<long double>(r)
                    : static_cast<long double>(mantissa) / static_cast<long double>(Pow10(scale));
    }
};

Number Exact(i128 mantissa, int scale = 0) {
    Number n;
    n.mantissa = mantissa;
    n.scale = scale;
    return n;
}

Number Real(double r) {
    Number n;
    n.real = true;
    n.r = r;
    return n;
}

// Divides by 10^digits, rounding half to even.
i128 DivideRounded(i128 value, int digits) {
    if (digits <= 0) return value;
    const i128 divisor = Pow10(digits);
    i128 quotient = value / divisor;
    const i128 rest = value % divisor;
    const i128 twice = (rest < 0 ? -rest : rest) * 2;
    // Compares twice the remainder with the divisor to find ties without fractions. With one digit
    // dropped, 25 gives 2, 35 gives 4 and -25 gives -2; a step up moves away from zero, following
    // the sign of value.
    if (twice > divisor || (twice == divisor && (quotient % 2) != 0)) quotient += value < 0 ? -1 : 1;
    return quotient;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The length comes from the BSTR prefix, so embedded zeros count as text. A null BSTR reads as
// empty. The view borrows the VARIANT's memory and must not outlive it.
std::u16string_view TextOf(const VARIANT& v) {
    return v.bstrVal != nullptr ? std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string_view();
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexDigit(char16_t c) {
    if (IsDigit(c)) return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Numbers in the user locale's form: blanks around, a sign, digits with thousands commas, a
// decimal point, an exponent; or "&H" and hexadecimal digits.
HRESULT ParseNumber(std::u16string_view text, Number& n) {
    text = Trim(text);
    if (text.size() > 2 && text[0] == u'&' && (text[1] == u'H' || text[1] == u'h')) {
        unsigned long long value = 0;
        for (char16_t c : text.substr(2)) {
            const int d = HexDigit(c);
            if (d < 0) return DISP_E_TYPEMISMATCH;
            // Checked before the shift, so a 17th significant hexadecimal digit overflows while
            // extra leading zeros cost nothing.
            if (value > (std::numeric_limits<unsigned long long>::max() >> 4)) return DISP_E_OVERFLOW;
            value = value << 4 | static_cast<unsigned>(d);
        }
        n = Exact(static_cast<i128>(value));
        return S_OK;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    std::string digits;
    int fractionDigits = 0;
    bool anyDigit = false;
    // Commas are skipped wherever they stand after the first digit, without checking groups of
    // three: "1,2,3" reads as 123, while ",5" is refused. Past the decimal point a comma ends the
    // digits and fails the end-of-text test.
    for (; i < text.size() && (IsDigit(text[i]) || (text[i] == u',' && anyDigit)); ++i) {
        if (text[i] == u',') continue;
        anyDigit = true;
        digits.push_back(static_cast<char>(text[i]));
    }
    if (i < text.size() && text[i] == u'.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i) {
            anyDigit = true;
            digits.push_back(static_cast<char>(text[i]));
            ++fractionDigits;
        }
    }
    // "5." and ".5" both pass, but a lone sign or point does not.
    if (!anyDigit) return DISP_E_TYPEMISMATCH;
    long exponent = 0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negativeExponent = text[i++] == u'-';
        if (i == text.size() || !IsDigit(text[i])) return DISP_E_TYPEMISMATCH;
        // Clamps at 100000 while reading on, so a long exponent cannot overflow a long. Such a
        // value is already far outside what a double holds.
        for (; i < text.size() && IsDigit(text[i]); ++i) exponent = std::min(exponent * 10 + (text[i] - u'0'), 100000L);
        if (negativeExponent) exponent = -exponent;
    }
    if (i != text.size()) return DISP_E_TYPEMISMATCH;

    const std::size_t firstSignificant = digits.find_first_not_of('0');
    // Zero is settled before the exponent is looked at, so "0e99999" is 0 and not an overflow, and
    // "-0" loses its sign.
    if (firstSignificant == std::string::npos) {
        n = Exact(0);
        return S_OK;
    }
    digits.erase(0, firstSignificant);
    long decimalExponent = exponent - fractionDigits;
    // Drops fraction zeros to save scale: "1.500" arrives as 1500 with exponent -3 and leaves as
    // 15 with exponent -1. Zeros of a whole number are kept, since the exponent stops at 0.
    while (decimalExponent < 0 && digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++decimalExponent;
    }
    // 2^96 - 1 has 29 digits, so more than 29 can never fit, and the multiplication below stays
    // well inside an i128. The count alone is not enough: "8e28" passes it but exceeds kMax96, so
    // it falls through to the double form.
    if (digits.size() <= 29 && decimalExponent >= -kMaxScale &&
        static_cast<long>(digits.size()) + std::max(decimalExponent, 0L) <= 29) {
        i128 mantissa = 0;
        for (char c : digits) mantissa = mantissa * 10 + (c - '0');
        int scale = 0;
        if (decimalExponent >= 0) mantissa *= Pow10(static_cast<int>(decimalExponent));
        else scale = static_cast<int>(-decimalExponent);
        if (mantissa <= kMax96) {
            n = Exact(negative ? -mantissa : mantissa, scale);
            return S_OK;
        }
    }
    // Rebuilds the text without commas or a decimal point, for example "12.5" as "125e-1", so
    // strtod does not depend on the C locale's point character.
    const std::string form = (negative ? "-" : "") + digits + "e" + std::to_string(decimalExponent);
    const double value = std::strtod(form.c_str(), nullptr);
    if (std::isinf(value)) return DISP_E_OVERFLOW;
    n = Real(value);
    return S_OK;
}

HRESULT ReadNumber(const VARIANT& v, Number& n) {
    switch (v.vt) {
    case VT_EMPTY: n = Exact(0); return S_OK;
    case VT_I1: n = Exact(v.cVal); return S_OK;
    case VT_I2: n = Exact(v.iVal); return S_OK;
    case VT_I4: case VT_INT: n = Exact(v.lVal); return S_OK;
    // Any nonzero boolean becomes -1, the numeric value of VARIANT_TRUE, not 1.
    case VT_BOOL: n = Exact(v.boolVal != 0 ? -1 : 0); return S_OK;
    case VT_I8: n = Exact(v.llVal); return S_OK;
    case VT_UI1: n = Exact(v.bVal); return S_OK;
    case VT_UI2: n = Exact(v.uiVal); return S_OK;
    case VT_UI4: case VT_UINT: n = Exact(v.ulVal); return S_OK;
    case VT_UI8: n = Exact(static_cast<i128>(v.ullVal)); return S_OK;
    case VT_R4: n = Real(v.fltVal); return S_OK;
    case VT_R8: case VT_DATE: n = Real(v.dblVal); return S_OK;
    // Currency is a whole count of ten-thousandths: 12345 means 1.2345.
    case VT_CY: n = Exact(v.cyVal.int64, 4); return S_OK;
    case VT_DECIMAL: {
        const DECIMAL& d = v.decVal;
        // Must come before the value is used, because a larger scale would push Pow10 past the
        // range of an i128.
        if (d.scale > kMaxScale || (d.sign & ~DECIMAL_NEG) != 0) return E_INVALIDARG;
        const i128 magnitude = (static_cast<i128>(d.Hi32) << 64) | d.Lo64;
        n = Exact((d.sign & DECIMAL_NEG) ? -magnitude : magnitude, d.scale);
        return S_OK;
    }
    case VT_BSTR: return ParseNumber(TextOf(v), n);
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToInteger(const Number& n, i128 low, i128 high, i128& out) {
    i128 value = 0;
    if (n.real) {
        if (!std::isfinite(n.r)) return DISP_E_OVERFLOW;
        const long double rounded = std::nearbyint(static_cast<long double>(n.r));  // half to even
        // Keeps the cast to i128 defined for huge doubles. The bounds may themselves round when
        // turned into long double, so the integer comparison further down makes the exact
        // decision.
        if (rounded < static_cast<long double>(low) || rounded > static_cast<long double>(high)) return DISP_E_OVERFLOW;
        value = static_cast<i128>(rounded);
    } else {
        // Rounding comes before the range check: for the range 0 to 255, 254.5 gives 254 and
        // passes, while 255.5 rounds to the even 256 and overflows.
        value = DivideRounded(n.mantissa, n.scale);
    }
    if (value < low || value > high) return DISP_E_OVERFLOW;
    out = value;
    return S_OK;
}

HRESULT ToDecimal(const Number& n, DECIMAL& out) {
    Number exact = n;
    if (n.real) {
        if (!std::isfinite(n.r) || std::fabs(n.r) >= 79228162514264337593543950336.0) return DISP_E_OVERFLOW;  // 2^96
        // A double carries 15 significant decimal digits.
        char text[40];
        // One digit before the point and 14 after it make 15. A double 0.1 prints as
        // 1.00000000000000e-01, which ParseNumber reduces to mantissa 1 and scale 1, free of
        // binary noise.
        std::snprintf(text, sizeof text, "%.14e", n.r);
        std::u16string wide;
        for (const char* p = text; *p != 0; ++p) wide.push_back(static_cast<char16_t>(*p));
        if (const HRESULT hr = ParseNumber(wide, exact); FAILED(hr)) return hr;
        if (exact.real) {  // below the smallest decimal step
            exact = Exact(0);
        }
    }
    i128 mantissa = exact.mantissa;
    int scale = exact.scale;
    // Brings equal values to one form: 1.50 with scale 2 becomes 15 with scale 1, and a zero of
    // any scale ends at scale 0. Whole numbers keep their zeros because the scale stops at 0.
    while (scale > 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        --scale;
    }
    const i128 magnitude = mantissa < 0 ? -mantissa : mantissa;
    if (magnitude > kMax96) return DISP_E_OVERFLOW;
    out = DECIMAL{};
    out.scale = static_cast<BYTE>(scale);
    out.sign = mantissa < 0 ? DECIMAL_NEG : 0;
    // The 96-bit magnitude is split into its top 32 and low 64 bits, and the sign travels
    // separately. ReadNumber joins them again the same way.
    out.Hi32 = static_cast<ULONG>(magnitude >> 64);
    out.Lo64 = static_cast<ULONGLONG>(magnitude);
    return S_OK;
}

HRESULT ToCurrency(const Number& n, LONGLONG& out) {
    i128 value = 0;
    if (n.real) {
        if (!std::isfinite(n.r)) return DISP_E_OVERFLOW;
        const long double scaled = std::nearbyint(static_cast<long double>(n.r) * 10000.0L);
        // The upper bound is exclusive because 2^63 itself no longer fits a LONGLONG, while -2^63
        // does.
        if (scaled < -9223372036854775808.0L || scaled >= 9223372036854775808.0L) return DISP_E_OVERFLOW;
        value = static_cast<i128>(scaled);
    } else {
        // Brings the mantissa to scale 4. 1.5 (15, scale 1) becomes 15 * 1000 = 15000; 1.00005
        // (100005, scale 5) is a tie and rounds to the even 10000, which is 1.0000.
        value = n.scale <= 4 ? n.mantissa * Pow10(4 - n.scale) : DivideRounded(n.mantissa, n.scale - 4);
    }
    if (value < std::numeric_limits<LONGLONG>::min() || value > std::numeric_limits<LONGLONG>::max())
        return DISP_E_OVERFLOW;
    out = static_cast<LONGLONG>(value);
    return S_OK;
}

std::u16string Ascii(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
}

std::u16string ExactText(i128 mantissa, int scale) {
    const bool negative = mantissa < 0;
    i128 magnitude = negative ? -mantissa : mantissa;
    std::string digits;
    // do-while, so that a zero mantissa still produces the digit "0".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (scale > 0) {
        // Pads so that at least one digit stands before the point: mantissa 5 with scale 3 becomes
        // "0005", then "0.005".
        if (digits.size() <= static_cast<std::size_t>(scale)) digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - scale, 1, '.');
        while (digits.back() == '0') digits.pop_back();
        // Zeros are stripped only inside this branch, where a point exists; a whole 100 must not
        // shrink to "1". If the entire fraction was zeros, the point goes too.
        if (digits.back() == '.') digits.pop_back();
    }
    if (negative && digits != "0") digits.insert(0, 1, '-');
    return Ascii(digits);
}

std::u16string RealText(double value, int digits) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
    // Negative zero would print with its sign, so it is turned into a plain "0".
    if (std::strcmp(buffer, "-0") == 0) return u"0";
    return Ascii(buffer);
}

// ---- dates in the user locale's form: M/D/YYYY h:mm:ss AM ----

// Day zero shows only its time (midnight included), a whole day only its date.
HRESULT DateText(DATE date, std::u16string& out) {
    SYSTEMTIME t{};
    if (!VariantTimeToSystemTime(date, &t)) return DISP_E_OVERFLOW;
    const bool hasDay = std::trunc(date) != 0;
    const bool hasTime = t.wHour != 0 || t.wMinute != 0 || t.wSecond != 0;
    char buffer[64];
    std::string text;
    if (hasDay) {
        std::snprintf(buffer, sizeof buffer, "%u/%u/%u", t.wMonth, t.wDay, t.wYear);
        text = buffer;
    }
    if (hasTime || !hasDay) {
        // Hours 0 and 12 both show as 12, and 13 shows as 1; AM or PM tells them apart.
        const unsigned hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
        std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u %s", hour12, t.wMinute, t.wSecond,
                      t.wHour < 12 ? "AM" : "PM");
        if (!text.empty()) text += ' ';
        text += buffer;
    }
    out = Ascii(text);
    return S_OK;
}

bool ReadUnsigned(std::u16string_view& text, unsigned& value, std::size_t& count) {
    value = 0;
    count = 0;
    // Six digits at most keep the value far from overflow. A seventh stays in the text, so the
    // separator or end expected next does not match. Count also tells ParseDate how many digits a
    // year had.
    while (!text.empty() && IsDigit(text.front()) && count < 6) {
        value = value * 10 + (text.front() - u'0');
        text.remove_prefix(1);
        ++count;
    }
    return count > 0;
}

bool Take(std::u16string_view& text, char16_t c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

HRESULT ParseDate(std::u16string_view text, DATE& out) {
    text = Trim(text);
    SYSTEMTIME t{};
    // Day zero of the DATE scale, so a text with only a time yields just the fraction of a day:
    // "6:00" gives 0.25.
    t.wYear = 1899;
    t.wMonth = 12;
    t.wDay = 30;
    unsigned a = 0, b = 0, c = 0;
    std::size_t digits = 0;
    // A trial copy: in "10:30" the 10 is read but no '/' follows, so text is still whole when the
    // time part starts over from it.
    std::u16string_view rest = text;
    bool haveDate = false;
    if (ReadUnsigned(rest, a, digits) && Take(rest, u'/')) {
        if (!ReadUnsigned(rest, b, digits) || !Take(rest, u'/') || !ReadUnsigned(rest, c, digits))
            return DISP_E_TYPEMISMATCH;
        // digits still holds the count from the last read, which is the year: "29" becomes 2029
        // and "30" becomes 1930, while "0029" has four digits and stays 29.
        if (digits <= 2) c += c < 30 ? 2000 : 1900;  // two-digit years fall in 1930 to 2029
        // ReadUnsigned can return up to 999999, and the casts to WORD would silently wrap anything
        // above 65535.
        if (a > 0xFFFF || b > 0xFFFF || c > 0xFFFF) return DISP_E_TYPEMISMATCH;
        t.wMonth = static_cast<WORD>(a);
        t.wDay = static_cast<WORD>(b);
        t.wYear = static_cast<WORD>(c);
        haveDate = true;
        text = rest;
        while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    }
    if (!text.empty()) {
        rest = text;
        unsigned hour = 0, minute = 0, second = 0;
        if (!ReadUnsigned(rest, hour, digits) || !Take(rest, u':') || !ReadUnsigned(rest, minute, digits))
            return DISP_E_TYPEMISMATCH;
        // Seconds are optional, but a second colon commits to them: "10:30" passes and "10:30:"
        // fails.
        if (Take(rest, u':') && !ReadUnsigned(rest, second, digits)) return DISP_E_TYPEMISMATCH;
        rest = Trim(rest);
        if (!rest.empty()) {
            const bool pm = kv::text::EqualsNoCase(rest, u"PM");
            if (!pm && !kv::text::EqualsNoCase(rest, u"AM")) return DISP_E_TYPEMISMATCH;
            if (hour < 1 || hour > 12) return DISP_E_TYPEMISMATCH;
            // The remainder maps 12 to 0 before the PM offset, so 12 AM is 0, 12 PM is 12 and 1 PM
            // is 13.
            hour = hour % 12 + (pm ? 12 : 0);
        }
        if (hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;
        t.wHour = static_cast<WORD>(hour);
        t.wMinute = static_cast<WORD>(minute);
        t.wSecond = static_cast<WORD>(second);
    } else if (!haveDate) {
        return DISP_E_TYPEMISMATCH;
    }
    if (!SystemTimeToVariantTime(&t, &out)) return DISP_E_TYPEMISMATCH;
    return S_OK;
}

HRESULT ToText(const VARIANT& v, WORD flags, std::u16string& out) {
    switch (v.vt) {
    case VT_EMPTY: out.clear(); return S_OK;
    case VT_BOOL:
        // The flag asks for words; without it the text matches the numeric value of the boolean.
        if (flags & VARIANT_ALPHABOOL) out = v.boolVal != 0 ? u"True" : u"False";
        else out = v.boolVal != 0 ? u"-1" : u"0";
        return S_OK;
    case VT_R4: out = RealText(v.fltVal, 7); return S_OK;
    case VT_R8: out = RealText(v.dblVal, 15); return S_OK;
    case VT_DATE: return DateText(v.date, out);
    default: break;
    }
    // The floating types and dates have returned above, and text never converts to text through
    // here, so n is exact and its mantissa and scale can be printed directly.
    Number n;
    if (const HRESULT hr = ReadNumber(v, n); FAILED(hr)) return hr;
    out = ExactText(n.mantissa, n.scale);
    return S_OK;
}

HRESULT ToBool(const VARIANT& v, VARIANT_BOOL& out) {
    if (v.vt == VT_BSTR) {
        // The two words are tried before numbers, without regard to case. Any other text must
        // parse as a number, so "0.0" is false, "2" is true and "yes" is a type mismatch.
        const std::u16string_view text = Trim(TextOf(v));
        if (kv::text::EqualsNoCase(text, u"True")) {
            out = VARIANT_TRUE;
            return S_OK;
        }
        if (kv::text::EqualsNoCase(text, u"False")) {
            out = VARIANT_FALSE;
            return S_OK;
        }
    }
    Number n;
    if (const HRESULT hr = ReadNumber(v, n); FAILED(hr)) return hr;
    out = (n.real ? n.r != 0 : n.mantissa != 0) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Converts src (of another type than vt) into the empty result.
HRESULT Convert(const VARIANT& src, WORD flags, VARTYPE vt, VARIANT& result) {
    if ((src.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_NULL || vt == VT_NULL || vt == VT_EMPTY || src.vt == VT_ERROR || vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_UNKNOWN) {
        if (src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        result.punkVal = src.pdispVal;
        // The pointer is shared, so the result needs a reference of its own. The VT_DISPATCH
        // branch needs no AddRef because QueryInterface already adds one.
        if (result.punkVal != nullptr) result.punkVal->AddRef();
        result.vt = vt;
        return S_OK;
    }
    if (vt == VT_DISPATCH) {
        if (src.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        result.pdispVal = nullptr;
        if (src.punkVal != nullptr) {
            if (const HRESULT hr = src.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&result.pdispVal));
                FAILED(hr))
                return hr;
        }
        result.vt = vt;
        return S_OK;
    }
    // Neither interface kind carries a value of another type here.
    if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

    if (vt == VT_BSTR) {
        std::u16string text;
        if (const HRESULT hr = ToText(src, flags, text); FAILED(hr)) return hr;
        result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (result.bstrVal == nullptr) return E_OUTOFMEMORY;
        result.vt = VT_BSTR;
        return S_OK;
    }
    if (vt == VT_BOOL) {
        if (const HRESULT hr = ToBool(src, result.boolVal); FAILED(hr)) return hr;
        result.vt = VT_BOOL;
        return S_OK;
    }
    // Text becomes a date only through ParseDate, so "1.5" is refused here even though the number
    // 1.5 converts to a date.
    if (vt == VT_DATE && src.vt == VT_BSTR) {
        if (const HRESULT hr = ParseDate(TextOf(src), result.date); FAILED(hr)) return hr;
        result.vt = VT_DATE;
        return S_OK;
    }

    Number n;
    if (const HRESULT hr = ReadNumber(src, n); FAILED(hr)) return hr;
    i128 i = 0;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_I1: if (SUCCEEDED(hr = ToInteger(n, -128, 127, i))) result.cVal = static_cast<CHAR>(i); break;
    case VT_UI1: if (SUCCEEDED(hr = ToInteger(n, 0, 255, i))) result.bVal = static_cast<BYTE>(i); break;
    case VT_I2: if (SUCCEEDED(hr = ToInteger(n, -32768, 32767, i))) result.iVal = static_cast<SHORT>(i); break;
    case VT_UI2: if (SUCCEEDED(hr = ToInteger(n, 0, 65535, i))) result.uiVal = static_cast<USHORT>(i); break;
    case VT_I4: case VT_INT:
        if (SUCCEEDED(hr = ToInteger(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), i)))
            result.lVal = static_cast<LONG>(i);
        break;
    case VT_UI4: case VT_UINT:
        if (SUCCEEDED(hr = ToInteger(n, 0, std::numeric_limits<ULONG>::max(), i))) result.ulVal = static_cast<ULONG>(i);
        break;
    case VT_I8:
        if (SUCCEEDED(hr = ToInteger(n, std::numeric_limits<LONGLONG>::min(), std::numeric_limits<LONGLONG>::max(), i)))
            result.llVal = static_cast<LONGLONG>(i);
        break;
    case VT_UI8:
        if (SUCCEEDED(hr = ToInteger(n, 0, std::numeric_limits<ULONGLONG>::max(), i)))
            result.ullVal = static_cast<ULONGLONG>(i);
        break;
    case VT_R4: {
        const long double value = n.Approx();
        if (std::fabs(value) > std::numeric_limits<float>::max()) hr = DISP_E_OVERFLOW;
        else result.fltVal = static_cast<float>(value);
        break;
    }
    case VT_R8: result.dblVal = static_cast<double>(n.Approx()); break;
    case VT_DATE: {
        const long double value = n.Approx();
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well. The upper bound is exclusive, which still admits times during the last day.
        if (!(value >= -657434.0L && value < 2958466.0L)) hr = DISP_E_OVERFLOW;
        else result.date = static_cast<double>(value);
        break;
    }
    case VT_CY: hr = ToCurrency(n, result.cyVal.int64); break;
    case VT_DECIMAL: hr = ToDecimal(n, result.decVal); break;
    default: hr = DISP_E_BADVARTYPE; break;
    }
    // The type is still VT_EMPTY on failure, so the caller can drop result without releasing
    // anything.
    if (FAILED(hr)) return hr;
    result.vt = vt;  // after the value: a DECIMAL's first word is the type
    return S_OK;
}

int Sign(long double a, long double b) { return a < b ? -1 : (a > b ? 1 : 0); }

int CompareNumbers(const Number& a, const Number& b) {
    // Equal scales allow an exact integer comparison, which keeps neighbouring 64-bit values apart
    // even where a double would merge them. Other pairs go through long double.
    if (!a.real && !b.real && a.scale == b.scale) return a.mantissa < b.mantissa ? -1 : (a.mantissa > b.mantissa ? 1 : 0);
    return Sign(a.Approx(), b.Approx());
}

// The user locale's order: letters without regard to case first, then lower case before upper.
int CompareTexts(std::u16string_view a, std::u16string_view b, ULONG flags) {
    const int folded = kv::text::CompareNoCase(a, b);
    if (folded != 0 || (flags & NORM_IGNORECASE)) return folded < 0 ? -1 : (folded > 0 ? 1 : 0);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i]) continue;
        // The texts differ only by case here, so the first differing character decides: "a"
        // against "A" gives -1 because a's character is already lower case.
        return kv::text::ToLower(a[i]) == a[i] ? -1 : 1;
    }
    return 0;
}

// These are success codes, so callers must compare the value itself; testing for failure says
// nothing about the order.
HRESULT Result(int order) { return order < 0 ? VARCMP_LT : (order > 0 ? VARCMP_GT : VARCMP_EQ); }

bool IsComparableNumber(VARTYPE vt) {
    // VT_EMPTY passes and reads as 0. VT_NULL would pass too, but VarCmp answers for it before
    // asking.
    return vt != VT_BSTR && vt != VT_ERROR && vt != VT_DISPATCH && vt != VT_UNKNOWN && !(vt & VT_ARRAY);
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, WORD flags, VARTYPE vt) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (!kv::platform::IsVariantType(src->vt) || !kv::platform::IsVariantType(vt)) return DISP_E_BADVARTYPE;
    VARIANT result;
    VariantInit(&result);
    // The result is built apart from dest, so dest and src may be the same VARIANT and a failed
    // conversion leaves dest unchanged. An equal type is simply copied, and flags play no part.
    const HRESULT hr = src->vt == vt ? VariantCopy(&result, src) : Convert(*src, flags, vt, result);
    if (FAILED(hr)) return hr;
    if (const HRESULT cleared = VariantClear(dest); FAILED(cleared)) {
        // Only here does a finished result need releasing; on success its ownership passes to dest
        // by the bitwise copy.
        VariantClear(&result);
        return cleared;
    }
    *dest = result;
    return S_OK;
}

HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID /*lcid*/, ULONG flags) {
    if (left == nullptr || right == nullptr) return E_INVALIDARG;
    if (!kv::platform::IsVariantType(left->vt) || !kv::platform::IsVariantType(right->vt)) return DISP_E_BADVARTYPE;
    // Null is tested before errors and text, so it decides the answer whatever the other valid
    // type is.
    if (left->vt == VT_NULL || right->vt == VT_NULL) return VARCMP_NULL;
    if (left->vt == VT_ERROR || right->vt == VT_ERROR) {
        if (left->vt != right->vt) return DISP_E_TYPEMISMATCH;
        return Result(left->scode < right->scode ? -1 : (left->scode > right->scode ? 1 : 0));
    }
    const bool leftText = left->vt == VT_BSTR, rightText = right->vt == VT_BSTR;
    if (leftText || rightText) {
        // The side that is not text, or the right one when both are. VT_EMPTY on that side
        // compares as an empty text, whereas against a number it counts as 0.
        const VARIANT* other = leftText ? right : left;
        if (other->vt == VT_BSTR || other->vt == VT_EMPTY)
            return Result(CompareTexts(leftText ? TextOf(*left) : u"", rightText ? TextOf(*right) : u"", flags));
        if (!IsComparableNumber(other->vt)) return DISP_E_TYPEMISMATCH;
        // The text is not parsed: 5 against "3" still gives VARCMP_LT.
        return leftText ? VARCMP_GT : VARCMP_LT;  // a number is less than a text
    }
    if (!IsComparableNumber(left->vt) || !IsComparableNumber(right->vt)) return DISP_E_TYPEMISMATCH;
    Number a, b;
    if (const HRESULT hr = ReadNumber(*left, a); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadNumber(*right, b); FAILED(hr)) return hr;
    return Result(CompareNumbers(a, b));
}
