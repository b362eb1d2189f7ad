#pragma once
// CVar: an OLE Automation value (a VARIANT) with a read-only switch, a modified flag, typed
// assignment and typed reading with a cache of converted values, comparisons that also compare
// arrays element by element, element access into arrays through one reusable element object that
// writes changes back into its array, resizing, a change notification that travels up from an
// element to the arrays that hold it, and a stream form. Nothing else in the module uses it but
// the SID classes.
//
// Every failure is thrown as _com_error with an HRESULT, except where the held VARIANT itself
// cannot be cleared, copied or allocated: it is then left as VT_ERROR holding the HRESULT and the
// framework's memory exception (E_OUTOFMEMORY) or OLE exception (any other) is thrown.
// Pointers and texts handed out by the reads point into the cache and stay valid until the next
// change of the object or its destruction. An object, its element object and its parents are used
// by one thread at a time.
#include <cstring>
#include <istream>
#include <string>

#include "platform/oleauto.h"

template <class T, int Initial>
class CProperty {
public:
    CProperty() : m_value(static_cast<T>(Initial)) {}
    CProperty(const CProperty&) = default;
    CProperty& operator=(const CProperty&) = default;
    virtual ~CProperty() = default;
    CProperty& operator=(T value) {
        m_value = value;
        return *this;
    }
    operator T() const { return m_value; }

private:
    T m_value;
};

// A property that only its owning class sets.
template <class T, int Initial, class Owner>
class CPropertyR {
public:
    CPropertyR() : m_value(static_cast<T>(Initial)) {}
    CPropertyR(const CPropertyR&) = default;
    virtual ~CPropertyR() = default;
    operator T() const { return m_value; }

private:
    friend Owner;
    CPropertyR& operator=(const CPropertyR&) = default;
    CPropertyR& operator=(T value) {
        m_value = value;
        return *this;
    }
    T m_value;
};

// A plain structure, zero-filled when built.
template <class T>
class CPropertyZ : public T {
public:
    CPropertyZ() { std::memset(static_cast<T*>(this), 0, sizeof(T)); }
    CPropertyZ(const CPropertyZ&) = default;
    CPropertyZ& operator=(const CPropertyZ&) = default;
    virtual ~CPropertyZ() = default;
};

class CVar : public VARIANT {
public:
    // Which cached conversions are valid, one flag per read type.
    struct mapcache {
        DWORD flags;
    };
    static constexpr DWORD kCacheBool = 0x1;
    static constexpr DWORD kCacheI4 = 0x2;
    static constexpr DWORD kCacheUI4 = 0x4;
    static constexpr DWORD kCacheDate = 0x8;
    static constexpr DWORD kCacheCy = 0x10;
    static constexpr DWORD kCacheR4 = 0x20;
    static constexpr DWORD kCacheR8 = 0x40;
    static constexpr DWORD kCacheBstr = 0x80;
    static constexpr DWORD kCacheNarrow = 0x100;
    static constexpr DWORD kCacheUnknown = 0x200;
    static constexpr DWORD kCacheDispatch = 0x400;

    // Writes an element object's value into its parent array.
    using WriteBack = void (*)(CVar* parent, CVar* element);

    CVar();
    CVar(const VARIANT& value);  // a deep copy
    CVar(const CVar& other);     // a deep copy of the value; flags start as for a new object
    explicit CVar(const SAFEARRAY* array);  // a copy; the type is the element type with VT_ARRAY
    virtual ~CVar();

    virtual bool IsClass(LPCWSTR name) const;  // "CVar", exact case; E_INVALIDARG for null
    virtual void OnChanged();
    virtual CVar* CreateInstance() const;  // null when memory is short

    CProperty<bool, 0> ReadOnly;
    CPropertyR<bool, 0, CVar> Modified;
    CProperty<bool, 0> AutoGrow;
    mutable CPropertyZ<mapcache> Cache;

    // ---- assignments: E_ACCESSDENIED when read-only; each ends with OnChanged ----
    CVar& operator=(bool value);
    CVar& operator=(char value);
    CVar& operator=(unsigned char value);
    CVar& operator=(short value);
    CVar& operator=(unsigned short value);
    CVar& operator=(int value);
    CVar& operator=(long value);  // DISP_E_OVERFLOW outside 32 bits (a long is 64 bits here)
    CVar& operator=(unsigned int value);
    CVar& operator=(unsigned long value);  // DISP_E_OVERFLOW above 32 bits
    CVar& operator=(float value);
    CVar& operator=(double value);
    CVar& operator=(const CY& value);
    CVar& operator=(const SYSTEMTIME& value);  // DISP_E_TYPEMISMATCH for a date it refuses
    CVar& operator=(const FILETIME& value);
    CVar& operator=(LPCWSTR value);  // a copy; null gives a null BSTR
    CVar& operator=(const std::u16string& value);
    CVar& operator=(LPCSTR value);  // from the ANSI code page
    CVar& operator=(IDispatch* value);
    CVar& operator=(IUnknown* value);
    CVar& operator=(const SAFEARRAY* value);
    CVar& operator=(const VARIANT& value);
    CVar& operator=(const CVar& other);

    // ---- other changes ----
    void ChangeType(VARTYPE vt, const VARIANT* source = nullptr);
    void Clear();
    void Copy(const VARIANT* source);
    void Attach(VARIANT* source);  // E_INVALIDARG for null; the source is left VT_EMPTY
    void Detach(VARIANT* target);  // E_POINTER for null; this object is left VT_EMPTY
    VARIANT* GetVariant();         // for the caller to change; notifies first
    // Resizes to count elements of type vt (one dimension, lower bound 0), converting what is held.
    void SetCount(VARTYPE vt, LONG count);
    void SetCount(LONG count);  // keeps the held element type

    // ---- reads: each converts once between two changes ----
    explicit operator bool() const;
    explicit operator char() const;
    explicit operator unsigned char() const;
    explicit operator short() const;
    explicit operator unsigned short() const;
    explicit operator int() const;
    explicit operator long() const;
    explicit operator unsigned int() const;
    explicit operator unsigned long() const;
    explicit operator float() const;
    explicit operator double() const;
    explicit operator CY() const;
    explicit operator SYSTEMTIME() const;
    explicit operator FILETIME() const;
    explicit operator LPCWSTR() const;  // the held BSTR's text; null for a null BSTR
    explicit operator LPCSTR() const;   // in the ANSI code page; never null
    explicit operator IUnknown*() const;  // no new reference
    explicit operator IDispatch*() const;
    explicit operator SAFEARRAY*() const;  // the held array itself; DISP_E_TYPEMISMATCH for another type
    ULONG GetCount() const;
    CVar& GetAt(LONG index);

    // ---- comparisons ----
    bool operator==(const VARIANT& other) const;
    bool operator!=(const VARIANT& other) const { return !(*this == other); }
    bool operator<(const VARIANT& other) const;
    bool operator>(const VARIANT& other) const;

    // ---- stream form ----
    // A record: the 16-bit type, then the value by type (arrays: a 32-bit element count and one
    // record per element in GetAt order). Reading accepts texts up to kMaxStreamTextBytes.
    static constexpr ULONG kMaxStreamTextBytes = 1048576;
    void WriteToStream(IStream* stream);
    void ReadFromStream(IStream* stream);

private:
    struct ElementPosition;
    void CheckWritable() const;
    void ClearValue();
    void TakeValue(const VARIANT& value);  // moves a value in after the old one is cleared
    CVar& AssignText(BSTR copy, bool allocationFailed);
    CVar& AssignInterface(VARTYPE type, IUnknown* value);
    const VARIANT& Slot(DWORD flag, VARTYPE vt) const;
    VARTYPE ElementType() const;
    void Subscripts(ULONG index, LONG* subscripts) const;
    static void WriteElement(CVar* parent, CVar* element);
    bool CompareValues(const VARIANT& other, HRESULT expected) const;
    void ReadRecord(IStream* stream, VARTYPE vt);

    mutable VARIANT m_slots[10];
    mutable std::string m_narrow;
    CVar* m_parent = nullptr;
    CVar* m_element = nullptr;
    WriteBack m_writeBack = nullptr;
    ULONG m_index = 0;
};

// Reads one blank-delimited word and assigns it as wide text (a stream of UTF-16 characters).
std::basic_istream<WCHAR>& operator>>(std::basic_istream<WCHAR>& in, CVar& value);

// The flat procedural interface over CVar; changing forwarders return the object.
CVar* CVar_Create();                         // null when memory is short
int CVar_Delete(CVar* value);                // null accepted; 0
CVar* CVar_Attach(CVar* value, VARIANT* source);
CVar* CVar_ChangeType(CVar* value, VARTYPE vt, const VARIANT* source);
CVar* CVar_Clear(CVar* value);
CVar* CVar_Detach(CVar* value, VARIANT* target);
CVar* CVar_WriteToStream(CVar* value, IStream* stream);
CVar* CVar_ReadFromStream(CVar* value, IStream* stream);
bool CVar_GetBool(const CVar* value);
CY CVar_GetCY(const CVar* value);
FILETIME CVar_GetFILETIME(const CVar* value);
SYSTEMTIME CVar_GetSYSTEMTIME(const CVar* value);
bool CVar_IsClass(const CVar* value, LPCWSTR name);
CVar* CVar_SetCount(CVar* value, VARTYPE vt, LONG count);
CVar* CVar_SetCountKeepType(CVar* value, LONG count);
CVar* CVar_SetBoolFromInt(CVar* value, int flag);  // 0 false, anything else true
CVar* CVar_SetBool(CVar* value, bool v);
CVar* CVar_SetChar(CVar* value, char v);
CVar* CVar_SetUChar(CVar* value, unsigned char v);
CVar* CVar_SetShort(CVar* value, short v);
CVar* CVar_SetUShort(CVar* value, unsigned short v);
CVar* CVar_SetInt(CVar* value, int v);
CVar* CVar_SetUInt(CVar* value, unsigned int v);
CVar* CVar_SetFloat(CVar* value, float v);
CVar* CVar_SetDouble(CVar* value, double v);
CVar* CVar_SetCY(CVar* value, const CY* v);
CVar* CVar_SetSYSTEMTIME(CVar* value, const SYSTEMTIME* v);
CVar* CVar_SetFILETIME(CVar* value, const FILETIME* v);
CVar* CVar_SetWide(CVar* value, LPCWSTR v);
CVar* CVar_SetNarrow(CVar* value, LPCSTR v);
CVar* CVar_SetDispatch(CVar* value, IDispatch* v);
CVar* CVar_SetUnknown(CVar* value, IUnknown* v);
CVar* CVar_SetArray(CVar* value, const SAFEARRAY* v);
CVar* CVar_SetVariant(CVar* value, const VARIANT* v);
CVar* CVar_SetVar(CVar* value, const CVar* v);
VARIANT* CVar_GetElementVariant(CVar* value, LONG index);  // GetAt, then GetVariant
