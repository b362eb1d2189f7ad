#pragma once
// The stream record of a VARIANT (the framework's CComVariant stream form): a 16-bit type, then
// the value by type - nothing for VT_EMPTY/VT_NULL, 1, 2, 4 or 8 little-endian bytes for the
// fixed-size types, the 16-byte class identifier and the object's data for interface values, and
// for every other type a text: a 32-bit byte count L (0 for a null text, else 2 x characters + 2)
// and L bytes of UTF-16LE ending in a 16-bit zero.
//
// Failures are thrown as _com_error. Reading accepts texts up to kMaxRecordTextBytes (a larger
// count fails with E_ACCESSDENIED and leaves the stream where the text began); a record cut
// short fails with E_FAIL; a failing stream call's own HRESULT is thrown unchanged.
// Arrays (VT_ARRAY) belong to the VARIANT wrapper's element access and are refused here with
// DISP_E_BADVARTYPE; no interface class can be loaded from a stream in this module (REGDB_E_CLASSNOTREG).
#include "platform/oleauto.h"

namespace kv {

constexpr ULONG kMaxRecordTextBytes = 1048576;
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

// Writes the record of value (an interface value: only a null pointer can be written).
void WriteVariantRecord(IStream* stream, const VARIANT& value);
// Reads one record; value is replaced only once the record was read whole.
void ReadVariantRecord(IStream* stream, VARIANT& value);

}  // namespace kv
