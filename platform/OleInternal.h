#pragma once
// What the OLE Automation parts share: which types a VARIANT and a SAFEARRAY may hold.
#include "platform/oleauto.h"

namespace kv::platform {

// The types a SAFEARRAY holds, with the bytes of one element; 0 for any other type.
inline UINT ArrayElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 0;
    }
}

// The types a VARIANT holds by value: every element type but VT_VARIANT, VT_EMPTY and VT_NULL,
// and arrays of any element type.
inline bool IsVariantType(VARTYPE vt) {
    if (vt & VT_ARRAY) return ArrayElementSize(static_cast<VARTYPE>(vt & ~VT_ARRAY)) != 0;
    return vt == VT_EMPTY || vt == VT_NULL || (vt != VT_VARIANT && ArrayElementSize(vt) != 0);
}

}  // namespace kv::platform
