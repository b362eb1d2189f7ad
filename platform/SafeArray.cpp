// SAFEARRAY: a block of elements of one type with its bounds, in dimension-1-fastest order.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/OleInternal.h"
#include "platform/oleauto.h"

// Builds, reads, resizes and frees arrays whose elements may own strings, object references or
// variants. SafeArrayCreate checks the bounds and allocates one zeroed block; reads and writes by
// index go through ElementAt, which turns the indices into an address in that block. CopyElement
// and FreeElement hold the ownership rules for each element type, so an array owns its contents
// apart from what callers pass in or get out. A zeroed element owns nothing, which lets a partly
// filled array be destroyed like a full one. Nothing here locks, so callers must serialise access
// to a shared array.
struct SAFEARRAY {
    VARTYPE vt = VT_EMPTY;
    UINT elementSize = 0;
    std::vector<SAFEARRAYBOUND> bounds;  // dimension 1 first
    BYTE* data = nullptr;                // calloc'd, elementSize x Count()
    std::size_t Count() const {
        // One dimension without elements makes the whole count 0. The product cannot wrap, because
        // CountFits has accepted the bounds before Count is used.
        std::size_t n = 1;
        for (const auto& b : bounds) n *= b.cElements;
        return n;
    }
};

namespace {

// A refusal of element blocks above this size keeps the byte count of every array in range.
constexpr std::size_t kMaxArrayBytes = 0x7FFFFFFFu;

// Divides the limit before each multiplication, so the running product never overflows. Two
// dimensions of 65536 fail at the second step, since 65536 is more than 0x7FFFFFFF / 65536 =
// 32767. elementSize must not be zero; SafeArrayCreate turns such types away first.
bool CountFits(const std::vector<SAFEARRAYBOUND>& bounds, UINT elementSize, std::size_t& count) {
    count = 1;
    for (const auto& b : bounds) {
        if (b.cElements != 0 && count > kMaxArrayBytes / b.cElements) return false;
        count *= b.cElements;
    }
    return count <= kMaxArrayBytes / elementSize;
}

// Releases what one element owns. The pointer bytes of a string or object stay in the slot, so the
// caller must overwrite the slot or give it up afterwards, or the same pointer would be released
// twice.
void FreeElement(VARTYPE vt, BYTE* element) {
    switch (vt) {
    case VT_BSTR: {
        BSTR text = nullptr;
        std::memcpy(&text, element, sizeof(text));
        SysFreeString(text);
        break;
    }
    case VT_UNKNOWN: case VT_DISPATCH: {
        IUnknown* object = nullptr;
        std::memcpy(&object, element, sizeof(object));
        if (object != nullptr) object->Release();
        break;
    }
    case VT_VARIANT: VariantClear(reinterpret_cast<VARIANT*>(element)); break;
    default: break;
    }
}

// Copies one element of type vt from source to the zeroed target.
HRESULT CopyElement(VARTYPE vt, BYTE* target, const BYTE* source, UINT size) {
    switch (vt) {
    case VT_BSTR: {
        BSTR text = nullptr;
        std::memcpy(&text, source, sizeof(text));
        BSTR copy = nullptr;
        if (text != nullptr) {
            // Copying by byte length keeps embedded nulls and an odd number of bytes. A null
            // string stays null.
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
            if (copy == nullptr) return E_OUTOFMEMORY;
        }
        std::memcpy(target, &copy, sizeof(copy));
        return S_OK;
    }
    case VT_UNKNOWN: case VT_DISPATCH: {
        IUnknown* object = nullptr;
        std::memcpy(&object, source, sizeof(object));
        // Source and target each hold a reference from here on, and FreeElement later releases
        // them one by one.
        if (object != nullptr) object->AddRef();
        std::memcpy(target, &object, sizeof(object));
        return S_OK;
    }
    case VT_VARIANT:
        // VariantCopy first clears its destination, so the target has to be a valid empty variant
        // by then.
        VariantInit(reinterpret_cast<VARIANT*>(target));
        return VariantCopy(reinterpret_cast<VARIANT*>(target), reinterpret_cast<const VARIANT*>(source));
    default: std::memcpy(target, source, size); return S_OK;
    }
}

// Dimension 1 varies fastest: each relative index is multiplied by the product of the extents
// before it. With 3 elements from 1 and 4 elements from 0, the indices (2, 2) become 1 and 2, and
// the offset is 1 + 2 * 3 = 7 elements. Null means failure, with the reason in hr.
BYTE* ElementAt(const SAFEARRAY* array, const LONG* indices, HRESULT& hr) {
    if (array == nullptr || indices == nullptr) {
        hr = E_INVALIDARG;
        return nullptr;
    }
    std::size_t offset = 0;
    std::size_t weight = 1;
    for (std::size_t d = 0; d < array->bounds.size(); ++d) {
        const SAFEARRAYBOUND& b = array->bounds[d];
        // The subtraction is done in 64 bits because a LONG could overflow: index 2147483647 with
        // lower bound -1 gives 2147483648.
        const long long relative = static_cast<long long>(indices[d]) - b.lLbound;
        if (relative < 0 || relative >= static_cast<long long>(b.cElements)) {
            hr = DISP_E_BADINDEX;
            return nullptr;
        }
        offset += static_cast<std::size_t>(relative) * weight;
        weight *= b.cElements;
    }
    hr = S_OK;
    return array->data + offset * array->elementSize;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    const UINT size = kv::platform::ArrayElementSize(vt);
    if (size == 0 || dims == 0 || bounds == nullptr) return nullptr;
    auto* array = new (std::nothrow) SAFEARRAY;
    if (array == nullptr) return nullptr;
    array->vt = vt;
    array->elementSize = size;
    array->bounds.assign(bounds, bounds + dims);
    std::size_t count = 0;
    if (!CountFits(array->bounds, size, count)) {
        delete array;
        return nullptr;
    }
    // An empty array still gets room for one element, so a null result can only mean that memory
    // ran out. The zero fill makes untouched elements harmless to FreeElement.
    array->data = static_cast<BYTE*>(std::calloc(count == 0 ? 1 : count, size));
    if (array->data == nullptr) {
        delete array;
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    const SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (array == nullptr) return S_OK;
    const std::size_t count = array->Count();
    for (std::size_t i = 0; i < count; ++i) FreeElement(array->vt, array->data + i * array->elementSize);
    std::free(array->data);
    delete array;
    return S_OK;
}

// Copies deeply: strings are duplicated, objects gain a reference and variants go through
// VariantCopy. A null source succeeds and yields a null copy.
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy) {
    if (copy == nullptr) return E_INVALIDARG;
    *copy = nullptr;
    if (array == nullptr) return S_OK;
    SAFEARRAY* result = SafeArrayCreate(array->vt, static_cast<UINT>(array->bounds.size()), array->bounds.data());
    if (result == nullptr) return E_OUTOFMEMORY;
    const std::size_t count = array->Count();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * array->elementSize;
        if (const HRESULT hr = CopyElement(array->vt, result->data + at, array->data + at, array->elementSize);
            FAILED(hr)) {
            // Elements not reached yet are still zero, so destroying the whole result releases
            // just the ones already copied.
            SafeArrayDestroy(result);
            return hr;
        }
    }
    *copy = result;
    return S_OK;
}

HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* vt) {
    if (array == nullptr || vt == nullptr) return E_INVALIDARG;
    *vt = array->vt;
    return S_OK;
}

UINT SafeArrayGetDim(const SAFEARRAY* array) { return array != nullptr ? static_cast<UINT>(array->bounds.size()) : 0; }

UINT SafeArrayGetElemsize(const SAFEARRAY* array) { return array != nullptr ? array->elementSize : 0; }

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, UINT dim, LONG* bound) {
    if (array == nullptr || bound == nullptr) return E_INVALIDARG;
    if (dim == 0 || dim > array->bounds.size()) return DISP_E_BADINDEX;
    *bound = array->bounds[dim - 1].lLbound;
    return S_OK;
}

// The bound is inclusive: 3 elements from 1 give 3, and an empty dimension from 0 gives -1.
HRESULT SafeArrayGetUBound(const SAFEARRAY* array, UINT dim, LONG* bound) {
    if (array == nullptr || bound == nullptr) return E_INVALIDARG;
    if (dim == 0 || dim > array->bounds.size()) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = array->bounds[dim - 1];
    *bound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

// The caller owns what it receives and must free the string, release the object or clear the
// variant. The old content of value is overwritten without being released.
HRESULT SafeArrayGetElement(const SAFEARRAY* array, const LONG* indices, void* value) {
    if (value == nullptr) return E_INVALIDARG;
    HRESULT hr = S_OK;
    const BYTE* element = ElementAt(array, indices, hr);
    if (element == nullptr) return hr;
    if (array->vt != VT_VARIANT && array->vt != VT_BSTR && array->vt != VT_UNKNOWN && array->vt != VT_DISPATCH) {
        std::memcpy(value, element, array->elementSize);
        return S_OK;
    }
    if (array->vt == VT_VARIANT) {
        VariantInit(static_cast<VARIANT*>(value));
        return VariantCopy(static_cast<VARIANT*>(value), reinterpret_cast<const VARIANT*>(element));
    }
    return CopyElement(array->vt, static_cast<BYTE*>(value), element, array->elementSize);
}

// For strings and objects, value is the pointer to store, and null is allowed; for other types it
// points to the data. The array stores its own copy, so the caller keeps ownership of what it
// passed.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value) {
    HRESULT hr = S_OK;
    BYTE* element = ElementAt(array, indices, hr);
    if (element == nullptr) return hr;
    BYTE fresh[sizeof(DECIMAL)] = {};
    switch (array->vt) {
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH:
        // The value is the pointer itself.
        if (FAILED(hr = CopyElement(array->vt, fresh, reinterpret_cast<const BYTE*>(&value), array->elementSize)))
            return hr;
        break;
    case VT_VARIANT:
        if (value == nullptr) return E_INVALIDARG;
        if (FAILED(hr = CopyElement(array->vt, fresh, static_cast<const BYTE*>(value), array->elementSize))) return hr;
        break;
    default:
        if (value == nullptr) return E_INVALIDARG;
        std::memcpy(fresh, value, array->elementSize);
        break;
    }
    // The old element goes only after the new copy exists. A failed copy thus leaves the array
    // unchanged, and an element can be stored over itself.
    FreeElement(array->vt, element);
    std::memcpy(element, fresh, array->elementSize);
    return S_OK;
}

// Only the last dimension can change. It varies slowest, so the offsets of the elements that
// remain stay the same and the block can simply be cut or extended at its end.
HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* lastBound) {
    if (array == nullptr || lastBound == nullptr) return E_INVALIDARG;
    std::vector<SAFEARRAYBOUND> bounds = array->bounds;
    bounds.back() = *lastBound;
    std::size_t newCount = 0;
    if (!CountFits(bounds, array->elementSize, newCount)) return E_OUTOFMEMORY;
    const std::size_t oldCount = array->Count();
    const std::size_t size = array->elementSize;
    // The elements cut off must be released while the old block is still there. From here a shrink
    // can no longer fail, which is why a refused realloc is tolerated below.
    if (newCount < oldCount) {
        for (std::size_t i = newCount; i < oldCount; ++i) FreeElement(array->vt, array->data + i * size);
    }
    auto* data = static_cast<BYTE*>(std::realloc(array->data, (newCount == 0 ? 1 : newCount) * size));
    if (data == nullptr) {
        if (newCount > oldCount) return E_OUTOFMEMORY;  // nothing was freed on a growth
        data = array->data;                             // a shrink keeps the larger block
    }
    // realloc leaves the added bytes undefined, and FreeElement would take them for pointers.
    if (newCount > oldCount) std::memset(data + oldCount * size, 0, (newCount - oldCount) * size);
    array->data = data;
    array->bounds = std::move(bounds);
    return S_OK;
}
