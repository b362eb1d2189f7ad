#pragma once
// OLE Automation basics with Win32 names and layouts, as far as the foundation's VARIANT code
// uses them: BSTR (length-prefixed wide text), VARIANT and its scalar types, the conversions among
// them, and a COM stream over memory. Arrays and interface values are not modelled here yet.
#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/types.h"

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using BSTR = WCHAR*;
using DATE = double;
using SCODE = std::int32_t;
using LPOLESTR = WCHAR*;
using LPCOLESTR = const WCHAR*;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
    VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
    VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21,
    VT_INT = 22, VT_UINT = 23, VT_ARRAY = 0x2000, VT_BYREF = 0x4000,
};

constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

constexpr WORD VARIANT_NOVALUEPROP = 0x1;

union CY {
    struct {
        std::uint32_t Lo;
        std::int32_t Hi;
    } s;
    LONGLONG int64;
};

// The type, three reserved words, then the value.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        BYTE bVal;
        CHAR cVal;
        SHORT iVal;
        USHORT uiVal;
        INT intVal;
        UINT uintVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// BSTR: a 32-bit byte count stored just before the characters, the characters, a 16-bit zero.
// The pointer handed out points at the first character. Null is the empty text of length 0.
BSTR SysAllocString(LPCOLESTR text);                 // null text gives null
BSTR SysAllocStringLen(LPCOLESTR text, UINT chars);  // text may be null: characters left zero
BSTR SysAllocStringByteLen(const char* bytes, UINT byteCount);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);      // characters, from the prefix
UINT SysStringByteLen(BSTR text);  // bytes, from the prefix

void VariantInit(VARIANTARG* v);
// Frees what the variant owns and leaves VT_EMPTY. DISP_E_BADVARTYPE for a type outside the model
// (arrays, by-reference values, interface values).
HRESULT VariantClear(VARIANTARG* v);
// Deep copy of src into dest (dest cleared first).
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Converts src into dest as type vt (dest may be src). Numbers convert with range checks
// (DISP_E_OVERFLOW) and round half to even; texts parse as decimal numbers or "True"/"False"
// (DISP_E_TYPEMISMATCH when they do not); VT_EMPTY becomes 0 or the empty text; VT_NULL converts
// to nothing but itself; numbers become texts in the shortest decimal form that reads back equal.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, WORD flags, VARTYPE vt);

// The COM stream, as far as memory streams need it.
struct LARGE_INTEGER_ {
    LONGLONG QuadPart;
};
struct ULARGE_INTEGER_ {
    ULONGLONG QuadPart;
};
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

class IStream {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // S_OK with all bytes, S_FALSE with fewer (the end); read may be null.
    virtual HRESULT Read(void* data, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* data, ULONG count, ULONG* written) = 0;
    virtual HRESULT Seek(LARGE_INTEGER_ move, DWORD origin, ULARGE_INTEGER_* newPosition) = 0;

protected:
    virtual ~IStream() = default;
};

namespace kv::platform {
// A growable stream over memory with one reference; initial bytes are copied in, position 0.
// Tests limit the bytes it accepts (writeLimit) to inject a failing write (STG_E_MEDIUMFULL).
IStream* CreateMemoryStream(const void* initial = nullptr, ULONG size = 0, ULONG writeLimit = 0xFFFFFFFFu);
// The stream's whole content (a stream made by CreateMemoryStream only).
std::basic_string<BYTE> MemoryStreamBytes(IStream* stream);
}  // namespace kv::platform
