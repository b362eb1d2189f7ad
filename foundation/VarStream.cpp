// The stream form of CVar (the framework's CComVariant record, extended with arrays): a 16-bit
// type, then the value by type - nothing for VT_EMPTY/VT_NULL, 1, 2, 4 or 8 little-endian bytes
// for the fixed-size types, the object's persisted form for interface values, an element count
// and one record per element for arrays, and for every other type a text: a 32-bit byte count L
// (0 for a null text, else 2 x characters + 2) and L bytes of UTF-16LE ending in a 16-bit zero.
#include "foundation/Var.h"

namespace {

// Arrays of variants may hold arrays: a record nested deeper than this is refused (E_FAIL)
// rather than read on and on down the stack.
constexpr int kMaxRecordDepth = 64;

ULONG FixedSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_BOOL: case VT_UI2: return 2;
    case VT_I4: case VT_R4: case VT_ERROR: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    default: return 0;
    }
}

void Put(IStream* stream, const void* data, ULONG count) { ThrowIfFailed(stream->Write(data, count, nullptr)); }

// Exactly count bytes or a failure: the stream's own error, else E_FAIL.
void Get(IStream* stream, void* data, ULONG count) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(data, count, &read);
    ThrowIfFailed(hr);
    if (hr != S_OK || read != count) throw _com_error(E_FAIL);
}

void PutLE(IStream* stream, ULONGLONG value, ULONG bytes) {
    BYTE buffer[8];
    for (ULONG i = 0; i < bytes; ++i) buffer[i] = static_cast<BYTE>(value >> (8 * i));
    Put(stream, buffer, bytes);
}

ULONGLONG GetLE(IStream* stream, ULONG bytes) {
    BYTE buffer[8] = {};
    Get(stream, buffer, bytes);
    ULONGLONG value = 0;
    for (ULONG i = 0; i < bytes; ++i) value |= static_cast<ULONGLONG>(buffer[i]) << (8 * i);
    return value;
}

ULONGLONG Position(IStream* stream) {
    ULARGE_INTEGER_ at{};
    ThrowIfFailed(stream->Seek(LARGE_INTEGER_{0}, STREAM_SEEK_CUR, &at));
    return at.QuadPart;
}

// Bytes between the position and the end; the position stays.
ULONGLONG Remaining(IStream* stream) {
    const ULONGLONG at = Position(stream);
    ULARGE_INTEGER_ end{};
    ThrowIfFailed(stream->Seek(LARGE_INTEGER_{0}, STREAM_SEEK_END, &end));
    ThrowIfFailed(stream->Seek(LARGE_INTEGER_{static_cast<LONGLONG>(at)}, STREAM_SEEK_SET, nullptr));
    return end.QuadPart > at ? end.QuadPart - at : 0;
}

void WriteText(IStream* stream, BSTR text) {
    if (text == nullptr) {
        PutLE(stream, 0, 4);
        return;
    }
    const ULONG bytes = SysStringLen(text) * 2 + 2;
    PutLE(stream, bytes, 4);
    Put(stream, text, bytes);  // the characters and their terminating zero
}

BSTR ReadText(IStream* stream) {
    const ULONGLONG start = Position(stream);
    BSTR text = nullptr;
    try {
        const ULONG length = static_cast<ULONG>(GetLE(stream, 4));
        if (length == 0) return nullptr;
        if (length == 1) throw _com_error(E_FAIL);
        if (length > CVar::kMaxStreamTextBytes) throw _com_error(E_ACCESSDENIED);
        text = SysAllocStringByteLen(nullptr, length - 2);
        if (text == nullptr) throw _com_error(E_OUTOFMEMORY);
        Get(stream, text, length - 2);
        BYTE terminator[2] = {1, 1};
        Get(stream, terminator, 2);
        if (terminator[0] != 0 || terminator[1] != 0) throw _com_error(E_FAIL);
        return text;
    } catch (...) {
        SysFreeString(text);
        stream->Seek(LARGE_INTEGER_{static_cast<LONGLONG>(start)}, STREAM_SEEK_SET, nullptr);
        throw;
    }
}

thread_local int t_recordDepth = 0;

struct DepthGuard {
    DepthGuard() {
        if (t_recordDepth >= kMaxRecordDepth) throw _com_error(E_FAIL);
        ++t_recordDepth;
    }
    ~DepthGuard() { --t_recordDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

void CVar::WriteToStream(IStream* stream) {
    if (stream == nullptr) throw _com_error(E_INVALIDARG);
    PutLE(stream, vt, 2);
    if (vt & VT_ARRAY) {
        const ULONG count = GetCount();
        PutLE(stream, count, 4);
        for (ULONG i = 0; i < count; ++i) GetAt(static_cast<LONG>(i)).WriteToStream(stream);
        return;
    }
    if (vt == VT_EMPTY || vt == VT_NULL) return;
    if (const ULONG size = FixedSize(vt)) {
        PutLE(stream, ullVal, size);  // the union's low bytes are the value, little-endian
        return;
    }
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (punkVal == nullptr) {
            ThrowIfFailed(WriteClassStm(stream, CLSID_NULL));
            return;
        }
        IPersistStream* persist = nullptr;
        HRESULT hr = punkVal->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
        if (FAILED(hr)) hr = punkVal->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
        ThrowIfFailed(hr);
        hr = OleSaveToStream(persist, stream);
        persist->Release();
        ThrowIfFailed(hr);
        return;
    }
    if (vt == VT_BSTR) {
        WriteText(stream, bstrVal);
        return;
    }
    VARIANT text;
    VariantInit(&text);
    ThrowIfFailed(VariantChangeType(&text, this, VARIANT_NOVALUEPROP, VT_BSTR));
    try {
        WriteText(stream, text.bstrVal);
    } catch (...) {
        VariantClear(&text);
        throw;
    }
    VariantClear(&text);
}

void CVar::ReadFromStream(IStream* stream) {
    if (stream == nullptr) throw _com_error(E_INVALIDARG);
    CheckWritable();
    const DepthGuard depth;
    ReadRecord(stream, static_cast<VARTYPE>(GetLE(stream, 2)));
}

void CVar::ReadRecord(IStream* stream, VARTYPE type) {
    if (type & VT_ARRAY) {
        const ULONG count = static_cast<ULONG>(GetLE(stream, 4));
        // Every element record takes at least its two type bytes: a larger count cannot be met,
        // and is refused before an array of that size is made.
        if (count < 0x80000000u && count > Remaining(stream) / 2) throw _com_error(E_FAIL);
        Clear();
        SetCount(static_cast<VARTYPE>(type & ~VT_ARRAY), static_cast<LONG>(count));
        for (ULONG i = 0; i < count; ++i) GetAt(static_cast<LONG>(i)).ReadFromStream(stream);
        OnChanged();
        return;
    }
    if (type == VT_EMPTY || type == VT_NULL) {
        Clear();
        vt = type;
        OnChanged();
        return;
    }
    if (const ULONG size = FixedSize(type)) {
        const ULONGLONG value = GetLE(stream, size);
        Clear();
        ullVal = value;
        vt = type;
        OnChanged();
        return;
    }
    if (type == VT_DISPATCH || type == VT_UNKNOWN) {
        void* object = nullptr;
        ThrowIfFailed(OleLoadFromStream(stream, type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object));
        IUnknown* loaded = type == VT_DISPATCH ? static_cast<IUnknown*>(static_cast<IDispatch*>(object))
                                               : static_cast<IUnknown*>(object);
        try {
            Clear();
        } catch (...) {
            loaded->Release();
            throw;
        }
        if (type == VT_DISPATCH) pdispVal = static_cast<IDispatch*>(object);
        else punkVal = loaded;
        vt = type;
        OnChanged();
        return;
    }
    BSTR text = ReadText(stream);
    try {
        Clear();
    } catch (...) {
        SysFreeString(text);
        throw;
    }
    vt = VT_BSTR;
    bstrVal = text;
    if (type != VT_BSTR) ChangeType(type);
    else OnChanged();
}
