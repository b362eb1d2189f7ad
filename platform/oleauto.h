#pragma once
// OLE Automation with Win32 names and layouts, as far as the foundation's VARIANT and SID code
// uses it: BSTR (length-prefixed wide text), VARIANT with its scalar, text, interface and array
// types, SAFEARRAY, the conversions among the types (VariantChangeType) and their comparison
// (VarCmp) with Windows rules, the date conversions, a COM stream over memory and the OLE stream
// persistence of objects.
//
// The stand-in's user locale is English (United States): "." is the decimal point, "," groups
// thousands, dates read and write as M/D/YYYY h:mm:ss AM.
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
using LCID = DWORD;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
    VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
    VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21,
    VT_INT = 22, VT_UINT = 23, VT_VECTOR = 0x1000, VT_ARRAY = 0x2000, VT_BYREF = 0x4000,
};

constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

// VariantChangeType flags.
constexpr WORD VARIANT_NOVALUEPROP = 0x1;
constexpr WORD VARIANT_ALPHABOOL = 0x2;  // a VT_BOOL becomes "True"/"False" instead of "-1"/"0"

constexpr LCID LOCALE_USER_DEFAULT = 0x400;

union CY {
    struct {
        std::uint32_t Lo;
        std::int32_t Hi;
    } s;
    LONGLONG int64;  // the value times 10,000
};

// A 96-bit unsigned integer with a sign and a power-of-ten scale (0 to 28). In a VARIANT it
// overlays the whole value, its first word being the VARIANT's type.
struct DECIMAL {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;  // DECIMAL_NEG or 0
    ULONG Hi32;
    ULONGLONG Lo64;
};
constexpr BYTE DECIMAL_NEG = 0x80;

class IDispatch;
struct SAFEARRAY;

struct VARIANT {
    union {
        struct {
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
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                void* byref;
            };
        };
        DECIMAL decVal;
    };
};
using VARIANTARG = VARIANT;
static_assert(sizeof(VARIANT) == 16, "the VARIANT layout of 32-bit Windows, without record values");

constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// An automation object. Nothing here calls its members by dispatch identifier, so the stand-in's
// IDispatch adds no methods: a VT_DISPATCH value has no default property to convert through.
class IDispatch : public IUnknown {
protected:
    ~IDispatch() = default;
};

// A walk over a collection of VARIANTs.
class IEnumVARIANT : public IUnknown {
public:
    // S_OK with count values, S_FALSE with fewer (the end); fetched may be null when count is 1.
    virtual HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

protected:
    ~IEnumVARIANT() = default;
};

// BSTR: a 32-bit byte count stored just before the characters, the characters, a 16-bit zero.
// The pointer handed out points at the first character. Null is the empty text of length 0.
BSTR SysAllocString(LPCOLESTR text);                 // null text gives null
BSTR SysAllocStringLen(LPCOLESTR text, UINT chars);  // text may be null: characters left zero
BSTR SysAllocStringByteLen(const char* bytes, UINT byteCount);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);      // characters, from the prefix
UINT SysStringByteLen(BSTR text);  // bytes, from the prefix

void VariantInit(VARIANTARG* v);
// Frees what the variant owns (text, array, a reference of an interface) and leaves VT_EMPTY.
// DISP_E_BADVARTYPE for a type outside the model (by-reference values, vectors, unknown types).
HRESULT VariantClear(VARIANTARG* v);
// Deep copy of src into dest (dest cleared first): texts and arrays are copied, interfaces get a
// new reference.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Converts src into dest as type vt (dest may be src; it is changed only on success).
// - Numbers convert with range checks (DISP_E_OVERFLOW); reals, currency and decimals become
//   integers rounded half to even; VT_BOOL is -1 or 0 (any non-zero value is true).
// - Texts parse as numbers (blanks around, a sign, thousands commas, a decimal point, an exponent,
//   "&H" hexadecimal) or as "True"/"False" or, for VT_DATE, as dates; DISP_E_TYPEMISMATCH when
//   they do not. Numbers become texts in decimal (reals with 15, VT_R4 with 7 significant digits).
// - VT_EMPTY is 0 or the empty text; VT_NULL and VT_ERROR convert only to themselves.
// - Interfaces: VT_DISPATCH to VT_UNKNOWN is the same object; VT_UNKNOWN to VT_DISPATCH asks the
//   object for IDispatch; a VT_DISPATCH has no value to convert to another type.
// - Arrays convert only to their own type (a copy).
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, WORD flags, VARTYPE vt);

// VarCmp results (success codes) and flags.
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;
constexpr ULONG NORM_IGNORECASE = 0x1;
// Compares two values: VARCMP_NULL when either is VT_NULL; numbers (VT_EMPTY counting as 0,
// VT_BOOL as -1 or 0, dates as their day count) by value across their types; texts in the
// locale's order (letters ignoring case first, then lower case before upper case; NORM_IGNORECASE
// leaves case out); a number is less than a text; VT_EMPTY against a text is the empty text.
// Interfaces, arrays and VT_ERROR against another type fail with DISP_E_TYPEMISMATCH.
HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID lcid, ULONG flags);

// ---- SAFEARRAY ----
// An array of one or more dimensions of one element type (VT_I1 to VT_UINT without VT_NULL,
// VT_EMPTY and the by-reference kinds). Its layout is the stand-in's own: use the functions.
// Dimensions are numbered 1 to n; dimension 1 varies fastest in the element order. An index
// vector holds the subscript of dimension 1 first.
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
using LPSAFEARRAY = SAFEARRAY*;

// Null for an element type outside the list, no dimensions, or when memory is short. Elements
// start zeroed (null texts and interfaces, VT_EMPTY variants).
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);  // frees the elements' texts, references and variants
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy);  // deep; a null array copies to null
HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* vt);
UINT SafeArrayGetDim(const SAFEARRAY* array);
UINT SafeArrayGetElemsize(const SAFEARRAY* array);
// DISP_E_BADINDEX for a dimension outside 1..n.
HRESULT SafeArrayGetLBound(const SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* array, UINT dim, LONG* bound);
// value: for VT_BSTR a BSTR* receiving a copy, for interfaces a pointer slot receiving a new
// reference, for VT_VARIANT a VARIANT* receiving a copy, else the address of the value.
// DISP_E_BADINDEX for a subscript outside its bounds.
HRESULT SafeArrayGetElement(const SAFEARRAY* array, const LONG* indices, void* value);
// value: for VT_BSTR the BSTR itself (copied), for interfaces the pointer itself (referenced), for
// VT_VARIANT a VARIANT* (copied), else the address of the value.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value);
// Gives the last dimension (the one that varies slowest) a new bound: elements past a smaller
// count are freed, new ones are zeroed; the others keep their places.
HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* lastBound);

// ---- dates ----
// A DATE counts days from 30 December 1899; the fraction is the time of day, taken as a positive
// distance from midnight also before that day (-1.25 is 29 December 1899, 06:00).
// SystemTimeToVariantTime accepts the years 100 to 9999 with a valid day and time, ignoring the
// milliseconds; VariantTimeToSystemTime rounds to the second. Both return FALSE for what they refuse.
INT SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date);
INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* time);

// ---- streams ----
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

constexpr IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

// An object that saves its state into a stream and loads it back.
class IPersistStream : public IUnknown {
public:
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER_* size) = 0;

protected:
    ~IPersistStream() = default;
};
// The same persistence with a fresh-state start; the stand-in lets it stand in for IPersistStream.
class IPersistStreamInit : public IPersistStream {
public:
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

// The 16 bytes of a class identifier, in its little-endian stored form.
HRESULT WriteClassStm(IStream* stream, REFCLSID clsid);
HRESULT ReadClassStm(IStream* stream, CLSID* clsid);  // STG_E_READFAULT when cut short
// The object's class identifier, then its own data.
HRESULT OleSaveToStream(IPersistStream* object, IStream* stream);
// Reads the class identifier, creates the object (CoCreateInstance), lets it load its data and
// hands out the interface asked for. The null class fails like any class not registered.
HRESULT OleLoadFromStream(IStream* stream, REFIID iid, void** object);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
