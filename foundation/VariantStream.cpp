/*
 * Turns one VARIANT into a byte record on an IStream and back. Both directions handle the 16-bit
 * type first and then branch in the same order: no data, fixed-size number, interface, text. They
 * share FixedSize and the text layout, so a change to one direction must be matched in the other.
 * Small helpers turn failed stream calls into exceptions, and local holders free whatever was
 * built when one is thrown.
 */
#include "foundation/VariantStream.h"

#include <cstring>

namespace kv {

namespace {

// 0 means "not a fixed-size type", and both callers use it as a condition; a type without a case
// here goes on to the interface or text branch.
ULONG FixedSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_BOOL: case VT_UI2: return 2;
    case VT_I4: case VT_R4: case VT_ERROR: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    default: return 0;
    }
}

void Put(IStream* stream, const void* data, ULONG count) {
    ThrowIfFailed(stream->Write(data, count, nullptr));
}

// Exactly count bytes or a failure: the stream's own error, else E_FAIL.
void Get(IStream* stream, void* data, ULONG count) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(data, count, &read);
    ThrowIfFailed(hr);
    // S_FALSE is a success code and passes ThrowIfFailed, so a short read has to be caught here.
    if (hr != S_OK || read != count) throw _com_error(E_FAIL);
}

// At most 8 bytes fit the buffer. The value 0x0102 in 2 bytes is written as 02 01.
void PutLE(IStream* stream, ULONGLONG value, ULONG bytes) {
    BYTE buffer[8];
    for (ULONG i = 0; i < bytes; ++i) buffer[i] = static_cast<BYTE>(value >> (8 * i));
    Put(stream, buffer, bytes);
}

ULONGLONG GetLE(IStream* stream, ULONG bytes) {
    BYTE buffer[8] = {};
    Get(stream, buffer, bytes);
    ULONGLONG value = 0;
    // Without the cast the byte would be shifted as an int, which is undefined from 32 bits on.
    for (ULONG i = 0; i < bytes; ++i) value |= static_cast<ULONGLONG>(buffer[i]) << (8 * i);
    return value;
}

struct VariantHolder {
    VariantHolder() { VariantInit(&v); }
    ~VariantHolder() { VariantClear(&v); }
    VARIANT v;
};

BSTR ReadText(IStream* stream) {
    ULARGE_INTEGER_ start{};
    ThrowIfFailed(stream->Seek(LARGE_INTEGER_{0}, STREAM_SEEK_CUR, &start));
    BSTR text = nullptr;
    try {
        const ULONG length = static_cast<ULONG>(GetLE(stream, 4));
        if (length == 0) return nullptr;
        if (length == 1) throw _com_error(E_FAIL);
        if (length > kMaxRecordTextBytes) throw _com_error(E_ACCESSDENIED);
        // The allocation adds its own terminator, so the two stored zero bytes are left out: "ab"
        // has the count 6 and 4 bytes of text.
        text = SysAllocStringByteLen(nullptr, length - 2);
        if (text == nullptr) throw _com_error(E_OUTOFMEMORY);
        Get(stream, text, length - 2);
        BYTE terminator[2] = {1, 1};
        Get(stream, terminator, 2);
        if (terminator[0] != 0 || terminator[1] != 0) throw _com_error(E_FAIL);
        return text;
    } catch (...) {
        // Freeing null is allowed, so this also serves failures before the allocation. The result
        // of the seek is ignored to let the first error through.
        SysFreeString(text);
        stream->Seek(LARGE_INTEGER_{static_cast<LONGLONG>(start.QuadPart)}, STREAM_SEEK_SET, nullptr);
        throw;
    }
}

}  // namespace

void WriteVariantRecord(IStream* stream, const VARIANT& value) {
    if (stream == nullptr) throw _com_error(E_INVALIDARG);
    if (value.vt & VT_ARRAY) throw _com_error(DISP_E_BADVARTYPE);
    PutLE(stream, value.vt, 2);
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return;
    if (const ULONG size = FixedSize(value.vt)) {
        PutLE(stream, value.ullVal, size);  // the union's low bytes are the value, little-endian
        return;
    }
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
        // A null pointer is written as the null class identifier; this module keeps no persistable objects.
        if (value.byref != nullptr) throw _com_error(E_NOINTERFACE);
        const BYTE nullClass[16] = {};
        Put(stream, nullClass, sizeof(nullClass));
        return;
    }
    VariantHolder converted;
    // Borrowed from value or from the holder, which outlives the writes below, so it is not freed
    // here.
    BSTR text = value.bstrVal;
    if (value.vt != VT_BSTR) {
        ThrowIfFailed(VariantChangeType(&converted.v, &value, VARIANT_NOVALUEPROP, VT_BSTR));
        text = converted.v.bstrVal;
    }
    if (text == nullptr) {
        PutLE(stream, 0, 4);
        return;
    }
    const ULONG bytes = SysStringLen(text) * 2 + 2;
    PutLE(stream, bytes, 4);
    Put(stream, text, bytes);  // the characters and their terminating zero
}

void ReadVariantRecord(IStream* stream, VARIANT& value) {
    if (stream == nullptr) throw _com_error(E_INVALIDARG);
    const VARTYPE vt = static_cast<VARTYPE>(GetLE(stream, 2));
    if (vt & VT_ARRAY) throw _com_error(DISP_E_BADVARTYPE);
    VariantHolder read;
    if (vt == VT_EMPTY || vt == VT_NULL) {
        read.v.vt = vt;
    } else if (const ULONG size = FixedSize(vt)) {
        read.v.ullVal = GetLE(stream, size);
        // A size of 2 gives the mask 0xFFFF; 8 is left out because a shift by 64 bits is
        // undefined.
        if (size < 8) read.v.ullVal &= (1ull << (8 * size)) - 1;
        read.v.vt = vt;
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        BYTE classId[16];
        Get(stream, classId, sizeof(classId));
        throw _com_error(REGDB_E_CLASSNOTREG);  // no class, the null one included, can be created here
    } else {
        read.v.bstrVal = ReadText(stream);
        // Set only after ReadText has returned, so the holder never frees a text that was not
        // read.
        read.v.vt = VT_BSTR;
        if (vt != VT_BSTR) ThrowIfFailed(VariantChangeType(&read.v, &read.v, 0, vt));
    }
    // A deep copy: value gets its own text, and the holder frees the one read.
    ThrowIfFailed(VariantCopy(&value, &read.v));
}

}  // namespace kv
