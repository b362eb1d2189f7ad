// The flat procedural interface over CVar: free functions that take the object first.
#include <new>

#include "foundation/Var.h"

// The nothrow form turns only a failed allocation into null; an exception thrown by the
// constructor would still reach the caller. The caller owns the object and ends it with
// CVar_Delete.
CVar* CVar_Create() { return new (std::nothrow) CVar; }

// The destructor is virtual, so an object of a derived class is destroyed whole through this
// pointer.
int CVar_Delete(CVar* value) {
    delete value;
    return 0;
}

// As in the forwarders below, value must not be null, and a failure leaves as the exception of the
// method called, so a return means success.
CVar* CVar_Attach(CVar* value, VARIANT* source) {
    value->Attach(source);
    return value;
}

CVar* CVar_ChangeType(CVar* value, VARTYPE vt, const VARIANT* source) {
    value->ChangeType(vt, source);
    return value;
}

CVar* CVar_Clear(CVar* value) {
    value->Clear();
    return value;
}

CVar* CVar_Detach(CVar* value, VARIANT* target) {
    value->Detach(target);
    return value;
}

CVar* CVar_WriteToStream(CVar* value, IStream* stream) {
    value->WriteToStream(stream);
    return value;
}

CVar* CVar_ReadFromStream(CVar* value, IStream* stream) {
    value->ReadFromStream(stream);
    return value;
}

// The conversions are explicit operators, so the cast names the one to run.
bool CVar_GetBool(const CVar* value) { return static_cast<bool>(*value); }
CY CVar_GetCY(const CVar* value) { return static_cast<CY>(*value); }
FILETIME CVar_GetFILETIME(const CVar* value) { return static_cast<FILETIME>(*value); }
SYSTEMTIME CVar_GetSYSTEMTIME(const CVar* value) { return static_cast<SYSTEMTIME>(*value); }
bool CVar_IsClass(const CVar* value, LPCWSTR name) { return value->IsClass(name); }

CVar* CVar_SetCount(CVar* value, VARTYPE vt, LONG count) {
    value->SetCount(vt, count);
    return value;
}

CVar* CVar_SetCountKeepType(CVar* value, LONG count) {
    value->SetCount(count);
    return value;
}

// The comparison yields a bool and so selects the bool assignment; a flag of 2 is assigned as
// true, whereas CVar_SetInt would assign the number 2.
CVar* CVar_SetBoolFromInt(CVar* value, int flag) { return &(*value = flag != 0); }
CVar* CVar_SetBool(CVar* value, bool v) { return &(*value = v); }
CVar* CVar_SetChar(CVar* value, char v) { return &(*value = v); }
CVar* CVar_SetUChar(CVar* value, unsigned char v) { return &(*value = v); }
CVar* CVar_SetShort(CVar* value, short v) { return &(*value = v); }
CVar* CVar_SetUShort(CVar* value, unsigned short v) { return &(*value = v); }
CVar* CVar_SetInt(CVar* value, int v) { return &(*value = v); }
CVar* CVar_SetUInt(CVar* value, unsigned int v) { return &(*value = v); }
CVar* CVar_SetFloat(CVar* value, float v) { return &(*value = v); }
CVar* CVar_SetDouble(CVar* value, double v) { return &(*value = v); }
// The structure is passed on by reference, so v must point to one, here and in the two setters
// below.
CVar* CVar_SetCY(CVar* value, const CY* v) { return &(*value = *v); }
CVar* CVar_SetSYSTEMTIME(CVar* value, const SYSTEMTIME* v) { return &(*value = *v); }
CVar* CVar_SetFILETIME(CVar* value, const FILETIME* v) { return &(*value = *v); }
CVar* CVar_SetWide(CVar* value, LPCWSTR v) { return &(*value = v); }
CVar* CVar_SetNarrow(CVar* value, LPCSTR v) { return &(*value = v); }
CVar* CVar_SetDispatch(CVar* value, IDispatch* v) { return &(*value = v); }
CVar* CVar_SetUnknown(CVar* value, IUnknown* v) { return &(*value = v); }
CVar* CVar_SetArray(CVar* value, const SAFEARRAY* v) { return &(*value = v); }
// A CVar passed here as a VARIANT pointer takes the VARIANT assignment; CVar_SetVar takes the CVar
// one.
CVar* CVar_SetVariant(CVar* value, const VARIANT* v) { return &(*value = *v); }
CVar* CVar_SetVar(CVar* value, const CVar* v) { return &(*value = *v); }

// The pointer leads into the array's one reusable element object, so a call for another index
// reuses it.
VARIANT* CVar_GetElementVariant(CVar* value, LONG index) { return value->GetAt(index).GetVariant(); }
