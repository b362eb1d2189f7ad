// BSTR, clearing and copying VARIANTs, and the OLE stream persistence.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/OleInternal.h"
#include "platform/oleauto.h"

namespace {

// A BSTR points just past this 4-byte length. Allocation, length lookup and release must all use
// the same offset.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

BSTR AllocateBytes(const void* bytes, UINT byteCount) {
    // prefix + bytes + a 16-bit zero; one extra byte keeps an odd byte count terminated too
    auto* block = static_cast<BYTE*>(std::malloc(kPrefix + byteCount + sizeof(WCHAR) + 1));
    if (block == nullptr) return nullptr;
    const std::uint32_t prefix = byteCount;
    std::memcpy(block, &prefix, kPrefix);
    // Null bytes ask for a zero-filled buffer of the given size, which the caller can fill later.
    if (bytes != nullptr) std::memcpy(block + kPrefix, bytes, byteCount);
    else std::memset(block + kPrefix, 0, byteCount);
    std::memset(block + kPrefix + byteCount, 0, sizeof(WCHAR) + 1);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
    if (text == nullptr) return nullptr;
    UINT n = 0;
    while (text[n] != 0) ++n;
    // An empty text still yields an allocated BSTR of length 0; only a null pointer yields null.
    return SysAllocStringLen(text, n);
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT chars) {
    // The limit is on bytes, checked before multiplying, so neither the product nor the added
    // prefix and terminator can wrap.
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

// Rounds down for an odd byte count: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / static_cast<UINT>(sizeof(WCHAR)); }

void VariantInit(VARIANTARG* v) {
    std::memset(v, 0, sizeof(*v));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
    if (v == nullptr) return E_INVALIDARG;
    if (!kv::platform::IsVariantType(v->vt)) return DISP_E_BADVARTYPE;
    // Arrays are tested first because their vt also carries the element type, so VT_ARRAY |
    // VT_BSTR must not reach the string branch. If the array cannot be destroyed, the VARIANT
    // stays as it was.
    if (v->vt & VT_ARRAY) {
        if (const HRESULT hr = SafeArrayDestroy(v->parray); FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal != nullptr) {
        v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
    if (dest == nullptr || src == nullptr) return E_INVALIDARG;
    if (!kv::platform::IsVariantType(src->vt)) return DISP_E_BADVARTYPE;
    // Without this exit a self-copy would duplicate the content only to clear the original.
    if (dest == src) return S_OK;
    // Starts as a bitwise copy that shares the source's pointers. The branches below replace the
    // pointer or add a reference, so an early error return must not clear it.
    VARIANT copy = *src;
    if (src->vt & VT_ARRAY) {
        if (const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray); FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
        // Copies by byte length, which keeps embedded zeros and odd lengths that a zero-terminated
        // copy would lose.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
        src->punkVal->AddRef();
    }
    // The destination is cleared only once the copy is complete, so a failed copy leaves it
    // untouched. If clearing fails, the new copy is released instead.
    if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT WriteClassStm(IStream* stream, REFCLSID clsid) {
    if (stream == nullptr) return E_INVALIDARG;
    BYTE bytes[16];
    // Shifts write the low byte first whatever the host's byte order: Data1 0x00020400 becomes 00
    // 04 02 00. Data4 is already a byte array and goes out as it is.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(clsid.Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<BYTE>(clsid.Data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<BYTE>(clsid.Data3 >> (8 * i));
    std::memcpy(bytes + 8, clsid.Data4, 8);
    return stream->Write(bytes, sizeof(bytes), nullptr);
}

HRESULT ReadClassStm(IStream* stream, CLSID* clsid) {
    if (stream == nullptr || clsid == nullptr) return E_INVALIDARG;
    BYTE bytes[16];
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes, sizeof(bytes), &read);
    if (FAILED(hr)) return hr;
    // A stream may report success with fewer bytes at its end. Checking here keeps the caller's
    // clsid unchanged unless all 16 bytes arrived.
    if (read != sizeof(bytes)) return STG_E_READFAULT;
    clsid->Data1 = 0;
    for (int i = 0; i < 4; ++i) clsid->Data1 |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    clsid->Data2 = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
    clsid->Data3 = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
    std::memcpy(clsid->Data4, bytes + 8, 8);
    return S_OK;
}

HRESULT OleSaveToStream(IPersistStream* object, IStream* stream) {
    if (stream == nullptr) return E_INVALIDARG;
    if (object == nullptr) return WriteClassStm(stream, CLSID_NULL);
    CLSID clsid{};
    if (const HRESULT hr = object->GetClassID(&clsid); FAILED(hr)) return hr;
    // The class id must come before the object's data, because OleLoadFromStream reads it first to
    // know what to create. TRUE in the Save call lets the object clear its dirty flag.
    if (const HRESULT hr = WriteClassStm(stream, clsid); FAILED(hr)) return hr;
    return object->Save(stream, TRUE);
}

HRESULT OleLoadFromStream(IStream* stream, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    CLSID clsid{};
    if (const HRESULT hr = ReadClassStm(stream, &clsid); FAILED(hr)) return hr;
    IPersistStream* persist = nullptr;
    if (const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPersistStream,
                                            reinterpret_cast<void**>(&persist));
        FAILED(hr))
        return hr;
    HRESULT hr = persist->Load(stream);
    if (SUCCEEDED(hr)) hr = persist->QueryInterface(iid, object);
    // Drops only the IPersistStream reference. After a successful QueryInterface the caller's
    // pointer holds its own; after a failure this releases the new object.
    persist->Release();
    return hr;
}
