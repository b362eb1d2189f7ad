/*
 * Implements a VARIANT that converts itself on reading, remembers the conversions, and lets array
 * elements be read and written like values of their own. A change first passes CheckWritable, then
 * replaces the VARIANT part, then calls OnChanged, which marks the object modified and drops the
 * remembered conversions. Reads go through Slot, which fills a cache entry on the first read after
 * a change. GetAt loads one array element into a single reused child object; a later change to
 * that child travels back through its write-back function into the parent's array and on up the
 * chain of parents.
 */
#include "foundation/Var.h"

#include <limits>
#include <new>
#include <vector>

#include "platform/framework/Exceptions.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace {

constexpr int kSlotBool = 0, kSlotI4 = 1, kSlotUI4 = 2, kSlotDate = 3, kSlotCy = 4, kSlotR4 = 5, kSlotR8 = 6,
              kSlotBstr = 7, kSlotUnknown = 8, kSlotDispatch = 9;

// Expects exactly one flag with a slot of its own. kCacheNarrow has none (its text lives in
// m_narrow) and would land on the dispatch slot through the default case.
int SlotOf(DWORD flag) {
    switch (flag) {
    case CVar::kCacheBool: return kSlotBool;
    case CVar::kCacheI4: return kSlotI4;
    case CVar::kCacheUI4: return kSlotUI4;
    case CVar::kCacheDate: return kSlotDate;
    case CVar::kCacheCy: return kSlotCy;
    case CVar::kCacheR4: return kSlotR4;
    case CVar::kCacheR8: return kSlotR8;
    case CVar::kCacheBstr: return kSlotBstr;
    case CVar::kCacheUnknown: return kSlotUnknown;
    default: return kSlotDispatch;
    }
}

// The types SetCount makes arrays of (bit 0x1000 aside).
bool IsCountType(VARTYPE vt) { return (vt >= 2 && vt <= 14) || (vt >= 16 && vt <= 19) || vt == 22 || vt == 23; }

// To be called right after the failing call, while its error code is still current. A code of 0
// becomes E_FAIL, because HRESULT_FROM_WIN32(0) is S_OK and the exception would then carry a
// success code.
[[noreturn]] void ThrowLastError() {
    const DWORD error = GetLastError();
    throw _com_error(error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error));
}

// Where an element's value lives inside a VARIANT: a DECIMAL overlays the whole of it.
void* ValueAddress(VARIANT& v, VARTYPE vt) {
    // The DECIMAL case also covers the type word, so whoever writes through this address must set
    // vt again afterwards, as GetAt does.
    return vt == VT_DECIMAL ? static_cast<void*>(&v.decVal) : static_cast<void*>(&v.llVal);
}

// Frees a conversion result on each way out of a scope, exceptions included. Code that moves the
// value out must reset v first, or the value is freed twice.
struct TempVariant {
    TempVariant() { VariantInit(&v); }
    ~TempVariant() { VariantClear(&v); }
    TempVariant(const TempVariant&) = delete;
    TempVariant& operator=(const TempVariant&) = delete;
    VARIANT v;
};

template <class T>
T InRange(LONG value, LONG low, LONG high) {
    // Both bounds are allowed: read as char, -128 and 127 pass, while 200 throws DISP_E_OVERFLOW
    // instead of wrapping to -56.
    if (value < low || value > high) throw _com_error(DISP_E_OVERFLOW);
    return static_cast<T>(value);
}

template <class T>
T InRangeU(ULONG value, ULONG high) {
    if (value > high) throw _com_error(DISP_E_OVERFLOW);
    return static_cast<T>(value);
}

}  // namespace

// ---- life ----

CVar::CVar() {
    // The value and the slots must be valid empty VARIANTs from the start: VariantChangeType
    // clears its destination before filling it, and the destructor clears them all.
    VariantInit(this);
    for (VARIANT& slot : m_slots) VariantInit(&slot);
}

CVar::CVar(const VARIANT& value) : CVar() {
    // The delegated constructor has already finished here, so the destructor runs even when this
    // body throws. Failures of the value copy are thrown as pointers to exception objects, unlike
    // the _com_error objects thrown by value elsewhere, so a handler needs both forms.
    if (const HRESULT hr = VariantCopy(this, &value); FAILED(hr)) {
        vt = VT_ERROR;
        scode = hr;
        if (hr == E_OUTOFMEMORY) throw new CMemoryException;
        throw new COleException(hr);
    }
}

// Takes only the VARIANT part of other; its cache, its element object and its tie to a parent are
// not copied.
CVar::CVar(const CVar& other) : CVar(static_cast<const VARIANT&>(other)) {}

CVar::CVar(const SAFEARRAY* array) : CVar() {
    VARTYPE element = VT_EMPTY;
    ThrowIfFailed(SafeArrayGetVartype(array, &element));
    SAFEARRAY* copy = nullptr;
    // The caller keeps its array; this object owns the copy. The type word is set only after the
    // copy succeeded, so a throw leaves an empty value that the destructor can clear. An array of
    // VT_I4 (3) gets the type 0x2003.
    ThrowIfFailed(SafeArrayCopy(array, &copy));
    vt = static_cast<VARTYPE>(element | VT_ARRAY);
    parray = copy;
}

CVar::~CVar() {
    // Deleting the element object writes nothing back, since the destructor does not call
    // OnChanged.
    delete m_element;
    for (VARIANT& slot : m_slots) VariantClear(&slot);
    VariantClear(this);
}

bool CVar::IsClass(LPCWSTR name) const {
    if (name == nullptr) throw _com_error(E_INVALIDARG);
    return std::u16string_view(name) == u"CVar";
}

CVar* CVar::CreateInstance() const { return new (std::nothrow) CVar; }

// Must run after the new value is in place, because the write-back stores whatever this object
// holds at that moment.
void CVar::OnChanged() {
    Modified = true;
    // Interface slots hold references: they go at once, the other slots wait to be refilled.
    if (Cache.flags & kCacheUnknown) VariantClear(&m_slots[kSlotUnknown]);
    if (Cache.flags & kCacheDispatch) VariantClear(&m_slots[kSlotDispatch]);
    // Without its flag a slot counts as stale, but its old content stays until the next read of
    // that type refills it. A text pointer handed out earlier therefore survives the change
    // itself, not the next text read.
    Cache.flags = 0;
    if (m_parent != nullptr) {
        // The array is updated before the parent is notified, so that a parent which is itself an
        // element passes on an array that already contains the change. If the write-back throws,
        // the parent is not notified.
        m_writeBack(m_parent, this);
        m_parent->OnChanged();
    }
}

// ---- helpers ----

void CVar::CheckWritable() const {
    if (ReadOnly) throw _com_error(E_ACCESSDENIED);
}

// Leaves the notification to the caller, which has to call OnChanged once the new value is stored.
// If clearing fails, as for a locked array, the object turns into a VT_ERROR value holding the
// failure code.
void CVar::ClearValue() {
    if (const HRESULT hr = VariantClear(this); FAILED(hr)) {
        vt = VT_ERROR;
        scode = hr;
        if (hr == E_OUTOFMEMORY) throw new CMemoryException;
        throw new COleException(hr);
    }
}

// Moves the bits without copying what they point to. The caller must then empty its own VARIANT
// without clearing it, or both would free the same text, array or interface.
void CVar::TakeValue(const VARIANT& value) {
    ClearValue();
    static_cast<VARIANT&>(*this) = value;
}

const VARIANT& CVar::Slot(DWORD flag, VARTYPE type) const {
    VARIANT& slot = m_slots[SlotOf(flag)];
    if (!(Cache.flags & flag)) {
        // The flag is set only after a successful conversion, so a failed one is tried again, and
        // throws again, on the next read. With the text "12" held, the first int read converts it
        // to 12 and later ones take the 12 from the slot until OnChanged clears the flag.
        ThrowIfFailed(VariantChangeType(&slot, this, 0, type));
        Cache.flags |= flag;
    }
    return slot;
}

// A value that is not an array reports VT_VARIANT; GetAt relies on this when it grows a single
// value into an array.
VARTYPE CVar::ElementType() const { return (vt & VT_ARRAY) ? static_cast<VARTYPE>(vt & ~VT_ARRAY) : VARTYPE{VT_VARIANT}; }

// Dimension 1 varies fastest: weight(1) = 1, weight(d) = weight(d-1) x elements(d-1).
void CVar::Subscripts(ULONG index, LONG* subscripts) const {
    // With 3 x 4 elements and lower bounds of 0 the weights are 1 and 3, so index 7 gives 7 / 3 =
    // 2 for dimension 2 and the remainder 1 for dimension 1. The last dimension is not compared
    // with its upper bound here: index 12 gives (0, 4), which the SafeArray call that uses the
    // subscripts refuses.
    const UINT dims = SafeArrayGetDim(parray);
    std::vector<LONG> lower(dims), weight(dims);
    ULONGLONG w = 1;
    for (UINT d = 1; d <= dims; ++d) {
        LONG l = 0, u = 0;
        ThrowIfFailed(SafeArrayGetLBound(parray, d, &l));
        ThrowIfFailed(SafeArrayGetUBound(parray, d, &u));
        lower[d - 1] = l;
        // An empty dimension below the last leaves no element to address.
        if (w == 0 || w > std::numeric_limits<ULONG>::max()) throw _com_error(DISP_E_BADINDEX);
        // The weight may exceed the LONG maximum; the cast back to ULONG in the loop below
        // restores the same 32 bits.
        weight[d - 1] = static_cast<LONG>(w);
        // Computed in 64 bits so that extreme bounds do not overflow. An empty dimension has an
        // upper bound one below its lower bound and gives 0, which the check above catches before
        // the weight could become a divisor.
        w *= static_cast<ULONGLONG>(static_cast<LONGLONG>(u) - l + 1);
    }
    ULONG rest = index;
    // Runs from the largest weight to the smallest, each step leaving the remainder for the
    // dimensions below.
    for (UINT d = dims; d >= 1; --d) {
        const ULONG wd = static_cast<ULONG>(weight[d - 1]);
        const ULONGLONG subscript = static_cast<ULONGLONG>(lower[d - 1]) + rest / wd;
        if (subscript > static_cast<ULONGLONG>(std::numeric_limits<LONG>::max())) throw _com_error(DISP_E_BADINDEX);
        subscripts[d - 1] = static_cast<LONG>(subscript);
        rest %= wd;
    }
}

// Called from the element's OnChanged, with the element already holding its new value. A value
// that cannot be converted to the array's type makes the assignment throw: the array keeps its old
// entry while the element keeps the new value.
void CVar::WriteElement(CVar* parent, CVar* element) {
    // The parent may have been given another value since this element was taken.
    if (!(parent->vt & VT_ARRAY)) throw _com_error(DISP_E_TYPEMISMATCH);
    std::vector<LONG> subscripts(SafeArrayGetDim(parent->parray));
    // The subscripts are worked out anew from the flat index, since the array's bounds may have
    // changed after GetAt.
    parent->Subscripts(element->m_index, subscripts.data());
    const VARTYPE type = parent->ElementType();
    if (type == VT_VARIANT) {
        ThrowIfFailed(SafeArrayPutElement(parent->parray, subscripts.data(), static_cast<VARIANT*>(element)));
        return;
    }
    TempVariant converted;
    ThrowIfFailed(VariantChangeType(&converted.v, element, 0, type));
    // SafeArrayPutElement wants a BSTR or interface pointer itself, but the address of any other
    // value. byref shares its storage with those pointers. The array makes its own copy or
    // reference, so the temporary still frees its own.
    void* value = (type == VT_BSTR || type == VT_DISPATCH || type == VT_UNKNOWN) ? converted.v.byref
                                                                                 : ValueAddress(converted.v, type);
    ThrowIfFailed(SafeArrayPutElement(parent->parray, subscripts.data(), value));
}

// ---- assignments ----

#define KV_CVAR_ASSIGN(Type, VT, Field)         \
    CVar& CVar::operator=(Type value) {         \
        CheckWritable();                        \
        ClearValue();                           \
        vt = VT;                                \
        Field = value;                          \
        OnChanged();                            \
        return *this;                           \
    }
// A char is stored as a small number, not as text: 'A' becomes the VT_I1 value 65.
KV_CVAR_ASSIGN(char, VT_I1, cVal)
KV_CVAR_ASSIGN(unsigned char, VT_UI1, bVal)
KV_CVAR_ASSIGN(short, VT_I2, iVal)
KV_CVAR_ASSIGN(unsigned short, VT_UI2, uiVal)
KV_CVAR_ASSIGN(int, VT_I4, lVal)
KV_CVAR_ASSIGN(unsigned int, VT_UI4, ulVal)
KV_CVAR_ASSIGN(float, VT_R4, fltVal)
KV_CVAR_ASSIGN(double, VT_R8, dblVal)
KV_CVAR_ASSIGN(const CY&, VT_CY, cyVal)
#undef KV_CVAR_ASSIGN

CVar& CVar::operator=(bool value) {
    CheckWritable();
    ClearValue();
    vt = VT_BOOL;
    // VARIANT_TRUE is -1, all bits set, so the C++ value 1 must not be stored directly.
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    OnChanged();
    return *this;
}

CVar& CVar::operator=(long value) {
    CheckWritable();
    // Matters where long is 64 bits wide; where it is as wide as LONG the test can't fail. The int
    // assignment then does the rest.
    if (value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max())
        throw _com_error(DISP_E_OVERFLOW);
    return *this = static_cast<int>(value);
}

CVar& CVar::operator=(unsigned long value) {
    CheckWritable();
    if (value > std::numeric_limits<ULONG>::max()) throw _com_error(DISP_E_OVERFLOW);
    return *this = static_cast<unsigned int>(value);
}

CVar& CVar::operator=(const SYSTEMTIME& value) {
    CheckWritable();
    const SYSTEMTIME copy = value;  // the source may live in this object's cache
    ClearValue();
    DATE converted = 0;
    // A DATE counts days from 30 December 1899 with the time of day as a fraction: noon on 1
    // January 1900 becomes 2.5.
    if (!SystemTimeToVariantTime(&copy, &converted)) {
        OnChanged();  // the old value is gone: its cached reads must go too
        throw _com_error(DISP_E_TYPEMISMATCH);
    }
    vt = VT_DATE;
    date = converted;
    OnChanged();
    return *this;
}

CVar& CVar::operator=(const FILETIME& value) {
    CheckWritable();
    const FILETIME copy = value;
    ClearValue();
    SYSTEMTIME time{};
    if (!FileTimeToSystemTime(&copy, &time)) {
        OnChanged();
        ThrowLastError();
    }
    // FileTimeToSystemTime gives UTC and no local time conversion follows, so the stored date is
    // UTC too.
    return *this = time;
}

// Takes over copy, a BSTR allocated for this assignment (null for a null text); allocationFailed
// says that a text could not be copied, which leaves the value VT_ERROR.
CVar& CVar::AssignText(BSTR copy, bool allocationFailed) {
    if (allocationFailed) {
        ClearValue();
        vt = VT_ERROR;
        scode = E_OUTOFMEMORY;
        throw new CMemoryException;
    }
    ClearValue();
    vt = VT_BSTR;
    bstrVal = copy;
    OnChanged();
    return *this;
}

CVar& CVar::operator=(LPCWSTR value) {
    CheckWritable();
    // Compares pointers, not texts: assigning the object's own BSTR keeps it, where clearing would
    // free the source, and still notifies.
    if (vt == VT_BSTR && bstrVal == value) {
        OnChanged();
        return *this;
    }
    // Copied before the old value is cleared, because the source may point into this object's own
    // text or cache. A null source legitimately gives a null BSTR; only a null result for a real
    // text counts as a failure.
    BSTR copy = SysAllocString(value);
    return AssignText(copy, value != nullptr && copy == nullptr);
}

CVar& CVar::operator=(const std::u16string& value) {
    CheckWritable();
    // The length is passed explicitly, so embedded null characters survive.
    BSTR copy = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return AssignText(copy, copy == nullptr);
}

CVar& CVar::operator=(LPCSTR value) {
    CheckWritable();
    // The cast selects the wide overload, so a null narrow text is stored as a VT_BSTR with a null
    // pointer.
    if (value == nullptr) return *this = static_cast<LPCWSTR>(nullptr);
    return *this = kv::text::FromAnsi(value);
}

// Holds value as an interface of type (VT_DISPATCH or VT_UNKNOWN) with a reference of its own;
// the pointer already held changes nothing but still notifies.
CVar& CVar::AssignInterface(VARTYPE type, IUnknown* value) {
    CheckWritable();
    if (vt == type && punkVal == value) {
        OnChanged();
        return *this;
    }
    // The new reference is taken before the old value goes, since releasing the old value could
    // otherwise destroy the very object being assigned. If clearing throws, that reference is
    // given back.
    if (value != nullptr) value->AddRef();
    try {
        ClearValue();
    } catch (...) {
        if (value != nullptr) value->Release();
        throw;
    }
    vt = type;
    punkVal = value;
    OnChanged();
    return *this;
}

CVar& CVar::operator=(IDispatch* value) { return AssignInterface(VT_DISPATCH, value); }
CVar& CVar::operator=(IUnknown* value) { return AssignInterface(VT_UNKNOWN, value); }

CVar& CVar::operator=(const SAFEARRAY* value) {
    CheckWritable();
    if ((vt & VT_ARRAY) && parray == value) {  // clearing first would destroy the source
        OnChanged();
        return *this;
    }
    ClearValue();
    try {
        VARTYPE element = VT_EMPTY;
        ThrowIfFailed(SafeArrayGetVartype(value, &element));
        SAFEARRAY* copy = nullptr;
        ThrowIfFailed(SafeArrayCopy(value, &copy));
        vt = static_cast<VARTYPE>(element | VT_ARRAY);
        parray = copy;
    } catch (...) {
        // The old value was cleared before the copy was tried, so cached reads of it have to be
        // dropped on failure as well.
        OnChanged();
        throw;
    }
    OnChanged();
    return *this;
}

CVar& CVar::operator=(const VARIANT& value) {
    CheckWritable();
    if (&value != this) {
        if (const HRESULT hr = VariantCopy(this, &value); FAILED(hr)) {
            ClearValue();
            vt = VT_ERROR;
            scode = hr;
            if (hr == E_OUTOFMEMORY) throw new CMemoryException;
            throw new COleException(hr);
        }
    }
    OnChanged();
    return *this;
}

// Only the value is assigned; the target keeps its own parent and index, which is what makes
// assigning one GetAt result to another write into the target's array.
CVar& CVar::operator=(const CVar& other) { return *this = static_cast<const VARIANT&>(other); }

// ---- other changes ----

void CVar::ChangeType(VARTYPE type, const VARIANT* source) {
    CheckWritable();
    TempVariant converted;
    // Converts into a temporary first, so a failed conversion leaves the present value and its
    // cache untouched. A null source converts the object's own value.
    ThrowIfFailed(VariantChangeType(&converted.v, source != nullptr ? source : this, 0, type));
    TakeValue(converted.v);
    VariantInit(&converted.v);  // the value moved into this object
    OnChanged();
}

void CVar::Clear() {
    CheckWritable();
    ClearValue();
    if (m_element != nullptr) {
        // Cut loose first, because the element's own Clear notifies and would otherwise try to
        // write back into an array that is gone. ReadOnly is dropped so that this Clear is not
        // refused. A reference obtained from GetAt stays usable but then reads as empty.
        m_element->m_parent = nullptr;
        m_element->ReadOnly = false;
        m_element->Clear();
    }
    OnChanged();
}

void CVar::Copy(const VARIANT* source) {
    if (source == nullptr) {
        CheckWritable();
        throw _com_error(E_INVALIDARG);
    }
    *this = *source;
}

void CVar::Attach(VARIANT* source) {
    CheckWritable();
    if (source == nullptr) throw _com_error(E_INVALIDARG);
    if (source != this) {
        TakeValue(*source);
        // Ownership has moved here, so the source is only marked empty; VariantClear would free
        // what this object now holds.
        source->vt = VT_EMPTY;
    }
    OnChanged();
}

void CVar::Detach(VARIANT* target) {
    CheckWritable();
    if (target == nullptr) throw _com_error(E_POINTER);
    if (target != this) {
        // The target must be an initialised VARIANT, since its old value is freed here. If that
        // fails, this object keeps its value.
        ThrowIfFailed(VariantClear(target));
        *target = *this;
        vt = VT_EMPTY;
    }
    OnChanged();
}

VARIANT* CVar::GetVariant() {
    CheckWritable();
    // The notification happens at this call, not when the caller writes through the pointer. A
    // write made after a later cached read goes unnoticed by the cache until the next OnChanged.
    OnChanged();
    return this;
}

// Keeps the current element type. A single VT_I4 value 5 with count 3 becomes the array 5, 0, 0;
// an empty value has no type to make an array of and throws DISP_E_BADVARTYPE.
void CVar::SetCount(LONG count) { SetCount(static_cast<VARTYPE>(vt & ~VT_ARRAY), count); }

void CVar::SetCount(VARTYPE type, LONG count) {
    CheckWritable();
    if (count < 0) throw _com_error(E_INVALIDARG);
    const VARTYPE element = static_cast<VARTYPE>(type & ~VT_VECTOR);
    if (!IsCountType(element)) throw _com_error(DISP_E_BADVARTYPE);
    if (vt == (element | VT_ARRAY)) {
        // The resize in place handles one dimension only; an array of the same type with more
        // dimensions is refused with E_FAIL.
        if (SafeArrayGetDim(parray) != 1) throw _com_error(E_FAIL);
        const SAFEARRAYBOUND bound{static_cast<ULONG>(count), 0};
        ThrowIfFailed(SafeArrayRedim(parray, &bound));
    } else {
        SAFEARRAY* array = SafeArrayCreateVector(element, 0, static_cast<ULONG>(count));
        if (array == nullptr) throw _com_error(E_OUTOFMEMORY);
        // Owns the new array while it is being filled, so a failing element conversion frees it
        // and leaves this object's value as it was.
        CVar converted;
        converted.vt = static_cast<VARTYPE>(element | VT_ARRAY);
        converted.parray = array;
        // Each element goes through the new array's write-back, which converts it to the new type.
        const ULONG keep = std::min<ULONG>(GetCount(), static_cast<ULONG>(count));
        // The indexes are flat, so a 2 x 3 array with count 6 turns into one dimension of six
        // elements. The two GetAt calls use different element objects, one per array, so neither
        // overwrites the other.
        for (ULONG i = keep; i-- > 0;) converted.GetAt(static_cast<LONG>(i)) = GetAt(static_cast<LONG>(i));
        ClearValue();
        if (m_element != nullptr) m_element->m_parent = nullptr;  // it stood for an element of the old array
        vt = converted.vt;
        parray = converted.parray;
        // The array now belongs to this object; without this the temporary's destructor would free
        // it.
        converted.vt = VT_EMPTY;
    }
    OnChanged();
}

// ---- reads ----

CVar::operator bool() const { return Slot(kCacheBool, VT_BOOL).boolVal != 0; }
// Read through the VT_I4 slot, which the char, short, int and long reads share, so one conversion
// serves them all.
CVar::operator char() const { return InRange<char>(Slot(kCacheI4, VT_I4).lVal, -128, 127); }
CVar::operator short() const { return InRange<short>(Slot(kCacheI4, VT_I4).lVal, -32768, 32767); }
CVar::operator unsigned char() const { return InRangeU<unsigned char>(Slot(kCacheUI4, VT_UI4).ulVal, 255); }
CVar::operator unsigned short() const { return InRangeU<unsigned short>(Slot(kCacheUI4, VT_UI4).ulVal, 65535); }
CVar::operator int() const { return Slot(kCacheI4, VT_I4).lVal; }
CVar::operator long() const { return Slot(kCacheI4, VT_I4).lVal; }
CVar::operator unsigned int() const { return Slot(kCacheUI4, VT_UI4).ulVal; }
CVar::operator unsigned long() const { return Slot(kCacheUI4, VT_UI4).ulVal; }
CVar::operator float() const { return Slot(kCacheR4, VT_R4).fltVal; }
CVar::operator double() const { return Slot(kCacheR8, VT_R8).dblVal; }
CVar::operator CY() const { return Slot(kCacheCy, VT_CY).cyVal; }

CVar::operator SYSTEMTIME() const {
    SYSTEMTIME time{};
    if (!VariantTimeToSystemTime(Slot(kCacheDate, VT_DATE).date, &time)) throw _com_error(DISP_E_TYPEMISMATCH);
    return time;
}

CVar::operator FILETIME() const {
    // Goes through the DATE form, so a time held as text or as a number can also be read as a
    // FILETIME if it converts to a date.
    const SYSTEMTIME time = static_cast<SYSTEMTIME>(*this);
    FILETIME file{};
    if (!SystemTimeToFileTime(&time, &file)) ThrowLastError();
    return file;
}

CVar::operator LPCWSTR() const { return Slot(kCacheBstr, VT_BSTR).bstrVal; }

CVar::operator LPCSTR() const {
    // Slot comes first because it refreshes the wide text after a change; the narrow copy is then
    // rebuilt only if its own flag was cleared.
    const BSTR wide = Slot(kCacheBstr, VT_BSTR).bstrVal;
    if (!(Cache.flags & kCacheNarrow)) {
        // The narrow text is in the C run time's code page, which is the ANSI code page here.
        m_narrow = wide != nullptr ? kv::text::ToAnsi(std::u16string_view(wide, SysStringLen(wide))) : std::string();
        Cache.flags |= kCacheNarrow;
    }
    return m_narrow.c_str();
}

// The pointer is borrowed: no reference is added for the caller, and the slot's reference is
// released at the next change. A caller that keeps it longer needs its own AddRef.
CVar::operator IUnknown*() const { return Slot(kCacheUnknown, VT_UNKNOWN).punkVal; }
CVar::operator IDispatch*() const { return Slot(kCacheDispatch, VT_DISPATCH).pdispVal; }

CVar::operator SAFEARRAY*() const {
    if (!(vt & VT_ARRAY)) throw _com_error(DISP_E_TYPEMISMATCH);
    // This is the object's own array, not a copy. The caller must not destroy it, and writes made
    // through it neither set Modified nor drop cached reads.
    return parray;
}

ULONG CVar::GetCount() const {
    if (vt == VT_EMPTY) return 0;
    if (!(vt & VT_ARRAY)) return 1;
    // Multiplies the sizes of the dimensions, so 3 x 4 gives 12 and one empty dimension gives 0.
    // Results beyond the ULONG range are capped at its maximum.
    ULONGLONG count = 1;
    for (UINT d = 1; d <= SafeArrayGetDim(parray); ++d) {
        LONG l = 0, u = 0;
        SafeArrayGetLBound(parray, d, &l);
        SafeArrayGetUBound(parray, d, &u);
        count *= static_cast<ULONGLONG>(static_cast<LONGLONG>(u) - l + 1);
    }
    return static_cast<ULONG>(std::min<ULONGLONG>(count, std::numeric_limits<ULONG>::max()));
}

// Returns the same element object on each call for an array, so a second call rebinds a reference
// kept from the first. Copy the value before asking for another element.
CVar& CVar::GetAt(LONG index) {
    if (index < 0) throw _com_error(DISP_E_BADINDEX);
    // With AutoGrow even a read past the end enlarges the array: index 5 on three elements makes
    // six. A single value becomes a VARIANT array with the old value at index 0. On a read-only
    // object SetCount throws E_ACCESSDENIED.
    if (AutoGrow && static_cast<ULONG>(index) >= GetCount()) SetCount(ElementType(), index + 1);
    if (!(vt & VT_ARRAY)) {
        if (index == 0) return *this;
        throw _com_error(DISP_E_BADINDEX);
    }
    std::vector<LONG> subscripts(SafeArrayGetDim(parray));
    Subscripts(static_cast<ULONG>(index), subscripts.data());
    if (m_element == nullptr) {
        m_element = CreateInstance();
        if (m_element == nullptr) throw _com_error(E_OUTOFMEMORY);
    }
    CVar& element = *m_element;
    // Detached before it is cleared, or the clearing would be written back as an empty value over
    // the element it stood for last.
    element.m_parent = nullptr;
    element.ReadOnly = false;
    element.Clear();
    element.m_index = static_cast<ULONG>(index);
    const VARTYPE type = ElementType();
    if (type == VT_VARIANT) {
        ThrowIfFailed(SafeArrayGetElement(parray, subscripts.data(), static_cast<VARIANT*>(&element)));
    } else {
        element.vt = type;
        ThrowIfFailed(SafeArrayGetElement(parray, subscripts.data(), ValueAddress(element, type)));
        element.vt = type;  // a DECIMAL's copy overwrote the type word
    }
    // Drops what was cached for the previous element; with no parent set yet, nothing is written
    // back.
    element.OnChanged();
    element.ReadOnly = static_cast<bool>(ReadOnly);
    element.AutoGrow = static_cast<bool>(AutoGrow);
    element.m_writeBack = &CVar::WriteElement;
    element.Modified = false;
    // Set last, so that loading the value is not taken for a change. From here on assignments to
    // the element reach the array.
    element.m_parent = this;
    return element;
}

// ---- comparisons ----

// expected: the VarCmp result that makes the comparison true.
bool CVar::CompareValues(const VARIANT& other, HRESULT expected) const {
    // This object's type alone picks the method, so swapping the operands can change how they are
    // converted. A VT_UI4 value against a text that is no number is neither less, equal nor
    // greater.
    switch (vt) {
    case VT_I1: case VT_UI2: case VT_UI4: case VT_UI8: {
        // Compared as numbers of this object's type, the other value read as that type too.
        TempVariant right;
        if (FAILED(VariantChangeType(&right.v, &other, 0, vt))) return false;
        auto order = [](auto a, auto b) { return a < b ? VARCMP_LT : (a > b ? VARCMP_GT : VARCMP_EQ); };
        HRESULT result = VARCMP_EQ;
        if (vt == VT_I1) result = order(cVal, right.v.cVal);
        else if (vt == VT_UI2) result = order(uiVal, right.v.uiVal);
        else if (vt == VT_UI4) result = order(ulVal, right.v.ulVal);
        else result = order(ullVal, right.v.ullVal);
        return result == expected;
    }
    // A null on one side gives VARCMP_NULL, and failures give error codes; neither matches an
    // expected result, so the comparison is false.
    default: return VarCmp(this, &other, LOCALE_USER_DEFAULT, 0) == expected;
    }
}

bool CVar::operator==(const VARIANT& other) const {
    // Equality needs identical types: a VT_I2 5 does not equal a VT_I4 5, although the ordering
    // operators do compare across types.
    if (vt != other.vt) return false;
    if (vt & VT_ARRAY) {
        // The copy provides element access for a plain VARIANT, and a second element object, so
        // both sides can be held at once even when an object is compared with itself.
        CVar right(other);
        auto& left = const_cast<CVar&>(*this);  // element access changes only the element object
        const ULONG count = GetCount();
        // Only the total counts are compared, not the dimensions: a 2 x 3 and a 3 x 2 array are
        // equal if their elements match in flat order.
        if (count != right.GetCount()) return false;
        for (ULONG i = 0; i < count; ++i) {
            const CVar& a = left.GetAt(static_cast<LONG>(i));
            if (!(a == right.GetAt(static_cast<LONG>(i)))) return false;
        }
        return true;
    }
    if (vt == VT_NULL) return true;
    return CompareValues(other, VARCMP_EQ);
}

bool CVar::operator<(const VARIANT& other) const {
    if (vt == VT_NULL && other.vt == VT_NULL) return false;
    return CompareValues(other, VARCMP_LT);
}

bool CVar::operator>(const VARIANT& other) const {
    if (vt == VT_NULL && other.vt == VT_NULL) return false;
    return CompareValues(other, VARCMP_GT);
}

// ---- wide stream extraction ----

std::basic_istream<WCHAR>& operator>>(std::basic_istream<WCHAR>& in, CVar& value) {
    // Done on the stream buffer: the library has no character classes for UTF-16 streams.
    using Traits = std::char_traits<WCHAR>;
    auto* buffer = in.rdbuf();
    if (buffer == nullptr || !in.good()) {
        in.setstate(std::ios_base::failbit);
        return in;
    }
    auto isBlank = [](Traits::int_type c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
    };
    // sgetc looks at a character without consuming it and snextc moves on to the next, so the
    // blank that ends a word stays in the stream: " ab cd" yields "ab" and leaves " cd".
    Traits::int_type c = buffer->sgetc();
    while (!Traits::eq_int_type(c, Traits::eof()) && isBlank(c)) c = buffer->snextc();
    std::u16string word;
    while (!Traits::eq_int_type(c, Traits::eof()) && !isBlank(c)) {
        word.push_back(Traits::to_char_type(c));
        c = buffer->snextc();
    }
    // Reaching the end after a word sets only eofbit, and the word is still delivered. With
    // nothing but blanks left failbit is set too, and value keeps its old content.
    if (Traits::eq_int_type(c, Traits::eof())) in.setstate(std::ios_base::eofbit);
    if (word.empty()) in.setstate(std::ios_base::failbit);
    // Stored as text without interpretation: "12" becomes a BSTR that a later int read converts.
    // If value is read-only the assignment throws after the word was consumed.
    if (!in.fail() && !in.bad()) value = word;
    return in;
}
