// BSTR, VARIANT scalars and their conversions, and the memory stream.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/oleauto.h"
#include "platform/text.h"

namespace {

constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

BSTR AllocateBytes(const void* bytes, UINT byteCount) {
    // prefix + bytes + a 16-bit zero; one extra byte keeps an odd byte count terminated too
    auto* block = static_cast<BYTE*>(std::malloc(kPrefix + byteCount + sizeof(WCHAR) + 1));
    if (block == nullptr) return nullptr;
    const std::uint32_t prefix = byteCount;
    std::memcpy(block, &prefix, kPrefix);
    if (bytes != nullptr) std::memcpy(block + kPrefix, bytes, byteCount);
    else std::memset(block + kPrefix, 0, byteCount);
    std::memset(block + kPrefix + byteCount, 0, sizeof(WCHAR) + 1);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

bool IsModelled(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_ERROR: case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8:
    case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// A source value in one of three exact forms.
struct Number {
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    LONGLONG s = 0;
    ULONGLONG u = 0;
    double r = 0;
};

HRESULT ParseText(const std::u16string& text, Number& n) {
    std::string narrow = kv::text::ToUtf8(text);
    const auto notBlank = [](char c) { return c != ' ' && c != '\t'; };
    narrow.erase(narrow.begin(), std::find_if(narrow.begin(), narrow.end(), notBlank));
    narrow.erase(std::find_if(narrow.rbegin(), narrow.rend(), notBlank).base(), narrow.end());
    if (kv::text::EqualsNoCase(text, u"True")) { n.kind = Number::Signed; n.s = -1; return S_OK; }
    if (kv::text::EqualsNoCase(text, u"False")) { n.kind = Number::Signed; n.s = 0; return S_OK; }
    if (narrow.empty()) return DISP_E_TYPEMISMATCH;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(narrow.c_str(), &end);
    if (end == narrow.c_str() || *end != '\0' || narrow.find_first_of("xXpP") != std::string::npos ||
        std::isnan(value) || std::isinf(value))
        return errno == ERANGE ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    n.kind = Number::Real;
    n.r = value;
    return S_OK;
}

HRESULT ReadNumber(const VARIANT& v, Number& n) {
    switch (v.vt) {
    case VT_EMPTY: n.s = 0; return S_OK;
    case VT_I1: n.s = v.cVal; return S_OK;
    case VT_I2: n.s = v.iVal; return S_OK;
    case VT_I4: case VT_INT: n.s = v.lVal; return S_OK;
    case VT_ERROR: n.s = v.scode; return S_OK;
    case VT_BOOL: n.s = v.boolVal; return S_OK;
    case VT_I8: n.s = v.llVal; return S_OK;
    case VT_UI1: n.kind = Number::Unsigned; n.u = v.bVal; return S_OK;
    case VT_UI2: n.kind = Number::Unsigned; n.u = v.uiVal; return S_OK;
    case VT_UI4: case VT_UINT: n.kind = Number::Unsigned; n.u = v.ulVal; return S_OK;
    case VT_UI8: n.kind = Number::Unsigned; n.u = v.ullVal; return S_OK;
    case VT_R4: n.kind = Number::Real; n.r = v.fltVal; return S_OK;
    case VT_R8: case VT_DATE: n.kind = Number::Real; n.r = v.dblVal; return S_OK;
    case VT_CY: n.kind = Number::Real; n.r = static_cast<double>(v.cyVal.int64) / 10000.0; return S_OK;
    case VT_BSTR: return ParseText(v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"", n);
    default: return DISP_E_TYPEMISMATCH;
    }
}

// The value as a signed or unsigned integer in [low, high], rounding reals half to even.
HRESULT ToInteger(const Number& n, long double low, long double high, LONGLONG& out) {
    long double value = 0;
    switch (n.kind) {
    case Number::Signed: value = static_cast<long double>(n.s); break;
    case Number::Unsigned: value = static_cast<long double>(n.u); break;
    case Number::Real: value = std::nearbyint(static_cast<long double>(n.r)); break;
    }
    if (value < low || value > high) return DISP_E_OVERFLOW;
    out = n.kind == Number::Unsigned && n.u > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max())
              ? static_cast<LONGLONG>(n.u)
              : static_cast<LONGLONG>(value);
    return S_OK;
}

double ToReal(const Number& n) {
    switch (n.kind) {
    case Number::Signed: return static_cast<double>(n.s);
    case Number::Unsigned: return static_cast<double>(n.u);
    default: return n.r;
    }
}

std::u16string NumberText(const VARIANT& v, const Number& n) {
    if (v.vt == VT_BOOL) return v.boolVal ? u"True" : u"False";
    char buffer[64];
    switch (n.kind) {
    case Number::Signed: std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(n.s)); break;
    case Number::Unsigned: std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(n.u)); break;
    case Number::Real: {
        const int digits = v.vt == VT_R4 ? 7 : 15;
        std::snprintf(buffer, sizeof buffer, "%.*G", digits, n.r);
        break;
    }
    }
    return kv::text::FromUtf8(buffer);
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
    if (text == nullptr) return nullptr;
    UINT n = 0;
    while (text[n] != 0) ++n;
    return SysAllocStringLen(text, n);
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT chars) {
    if (chars > 0x7FFFFFF0u / sizeof(WCHAR)) return nullptr;
    return AllocateBytes(text, chars * static_cast<UINT>(sizeof(WCHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteCount) {
    if (byteCount > 0x7FFFFFF0u) return nullptr;
    return AllocateBytes(bytes, byteCount);
}

void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(reinterpret_cast<BYTE*>(text) - kPrefix);
}

UINT SysStringByteLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const BYTE*>(text) - kPrefix, kPrefix);
    return prefix;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / static_cast<UINT>(sizeof(WCHAR)); }

void VariantInit(VARIANTARG* v) {
    std::memset(v, 0, sizeof(*v));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
    if (v == nullptr) return E_INVALIDARG;
    if (!IsModelled(v->vt)) return DISP_E_BADVARTYPE;
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (!IsModelled(src->vt)) return DISP_E_BADVARTYPE;
    if (dest == src) return S_OK;
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    }
    if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
        if (copy.vt == VT_BSTR) SysFreeString(copy.bstrVal);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, WORD /*flags*/, VARTYPE vt) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (!IsModelled(src->vt) || !IsModelled(vt)) return DISP_E_BADVARTYPE;
    VARIANT result;
    VariantInit(&result);
    if (src->vt == vt) {
        if (HRESULT hr = VariantCopy(&result, src); FAILED(hr)) return hr;
    } else if (src->vt == VT_NULL || vt == VT_NULL || vt == VT_EMPTY) {
        return DISP_E_TYPEMISMATCH;
    } else if (vt == VT_BSTR) {
        Number n;
        if (HRESULT hr = ReadNumber(*src, n); FAILED(hr)) return hr;
        const std::u16string text = src->vt == VT_EMPTY ? std::u16string() : NumberText(*src, n);
        result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (result.bstrVal == nullptr) return E_OUTOFMEMORY;
        result.vt = VT_BSTR;
    } else {
        Number n;
        if (HRESULT hr = ReadNumber(*src, n); FAILED(hr)) return hr;
        LONGLONG i = 0;
        HRESULT hr = S_OK;
        switch (vt) {
        case VT_I1: if (SUCCEEDED(hr = ToInteger(n, -128, 127, i))) result.cVal = static_cast<CHAR>(i); break;
        case VT_UI1: if (SUCCEEDED(hr = ToInteger(n, 0, 255, i))) result.bVal = static_cast<BYTE>(i); break;
        case VT_I2: if (SUCCEEDED(hr = ToInteger(n, -32768, 32767, i))) result.iVal = static_cast<SHORT>(i); break;
        case VT_UI2: if (SUCCEEDED(hr = ToInteger(n, 0, 65535, i))) result.uiVal = static_cast<USHORT>(i); break;
        case VT_I4: case VT_INT: case VT_ERROR:
            if (SUCCEEDED(hr = ToInteger(n, -2147483648.0L, 2147483647.0L, i))) result.lVal = static_cast<LONG>(i);
            break;
        case VT_UI4: case VT_UINT:
            if (SUCCEEDED(hr = ToInteger(n, 0, 4294967295.0L, i))) result.ulVal = static_cast<ULONG>(i);
            break;
        case VT_I8:
            if (SUCCEEDED(hr = ToInteger(n, -9223372036854775808.0L, 9223372036854775807.0L, i))) result.llVal = i;
            break;
        case VT_UI8:
            if (SUCCEEDED(hr = ToInteger(n, 0, 18446744073709551615.0L, i))) result.ullVal = static_cast<ULONGLONG>(i);
            break;
        case VT_BOOL: result.boolVal = ToReal(n) != 0 || (n.kind == Number::Unsigned && n.u != 0) ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_R4: {
            const double r = ToReal(n);
            if (std::fabs(r) > std::numeric_limits<float>::max()) hr = DISP_E_OVERFLOW;
            else result.fltVal = static_cast<float>(r);
            break;
        }
        case VT_R8: case VT_DATE: result.dblVal = ToReal(n); break;
        case VT_CY: {
            const long double scaled = std::nearbyint(static_cast<long double>(ToReal(n)) * 10000.0L);
            if (scaled < -9223372036854775808.0L || scaled >= 9223372036854775807.0L) hr = DISP_E_OVERFLOW;
            else result.cyVal.int64 = static_cast<LONGLONG>(scaled);
            break;
        }
        default: hr = DISP_E_TYPEMISMATCH; break;
        }
        if (FAILED(hr)) return hr;
        result.vt = vt;
    }
    if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}

namespace {

class MemoryStream final : public IStream {
public:
    MemoryStream(const void* initial, ULONG size, ULONG limit) : m_limit(limit) {
        if (initial != nullptr && size > 0)
            m_bytes.assign(static_cast<const BYTE*>(initial), static_cast<const BYTE*>(initial) + size);
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Read(void* data, ULONG count, ULONG* read) override {
        const std::size_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(left, count));
        if (n > 0) std::memcpy(data, m_bytes.data() + m_position, n);
        m_position += n;
        if (read != nullptr) *read = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* data, ULONG count, ULONG* written) override {
        if (written != nullptr) *written = 0;
        if (count == 0) return S_OK;
        if (m_position + count > m_limit) return STG_E_MEDIUMFULL;
        if (m_bytes.size() < m_position + count) m_bytes.resize(m_position + count);
        std::memcpy(m_bytes.data() + m_position, data, count);
        m_position += count;
        if (written != nullptr) *written = count;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER_ move, DWORD origin, ULARGE_INTEGER_* newPosition) override {
        long double base = 0;
        if (origin == STREAM_SEEK_CUR) base = static_cast<long double>(m_position);
        else if (origin == STREAM_SEEK_END) base = static_cast<long double>(m_bytes.size());
        else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
        const long double target = base + static_cast<long double>(move.QuadPart);
        if (target < 0 || target > static_cast<long double>(m_limit)) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<std::size_t>(target);
        if (newPosition != nullptr) newPosition->QuadPart = m_position;
        return S_OK;
    }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }

private:
    ~MemoryStream() override = default;
    ULONG m_refs = 1;
    ULONG m_limit;
    std::vector<BYTE> m_bytes;
    std::size_t m_position = 0;
};

}  // namespace

namespace kv::platform {
IStream* CreateMemoryStream(const void* initial, ULONG size, ULONG writeLimit) {
    return new MemoryStream(initial, size, writeLimit);
}
std::basic_string<BYTE> MemoryStreamBytes(IStream* stream) {
    const auto& bytes = static_cast<MemoryStream*>(stream)->Bytes();
    return std::basic_string<BYTE>(bytes.begin(), bytes.end());
}
}  // namespace kv::platform
