#pragma once
// Active Directory Service Interfaces, as far as the SID classes read a directory object's SID and
// a group's members. The stand-in's directory holds the objects that tests define (by ADsPath, with
// an objectSid and, for groups, the paths of their members); with none defined every path names
// nothing. Objects are opened only inside a COM apartment (CO_E_NOTINITIALIZED otherwise).
#include <string>
#include <vector>

#include "platform/oleauto.h"

constexpr IID IID_IADs = {0xFD8256D0, 0xFD15, 0x11CE, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
constexpr IID IID_IADsGroup = {0x27636B00, 0x410F, 0x11CF, {0xB1, 0xFF, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
constexpr IID IID_IADsMembers = {0x451A0030, 0x72EC, 0x11CF, {0xB0, 0x3B, 0x00, 0xAA, 0x00, 0x6E, 0x09, 0x75}};

constexpr DWORD ADS_SECURE_AUTHENTICATION = 0x1;

constexpr HRESULT E_ADS_BAD_PATHNAME = static_cast<HRESULT>(0x80005000u);
constexpr HRESULT E_ADS_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0x8000500Du);
constexpr HRESULT HRESULT_DS_NO_SUCH_OBJECT = static_cast<HRESULT>(0x80072030u);

// A directory object.
class IADs : public IDispatch {
public:
    virtual HRESULT GetInfo() = 0;  // loads the object's properties into its cache
    // "objectSid" is the binary SID as VT_ARRAY | VT_UI1; E_ADS_PROPERTY_NOT_FOUND for others.
    virtual HRESULT Get(BSTR name, VARIANT* value) = 0;

protected:
    ~IADs() = default;
};

class IADsMembers : public IDispatch {
public:
    // An IEnumVARIANT (as IUnknown) over the members, each a VT_DISPATCH of its IADs.
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;

protected:
    ~IADsMembers() = default;
};

class IADsGroup : public IADs {
public:
    virtual HRESULT Members(IADsMembers** members) = 0;

protected:
    ~IADsGroup() = default;
};

// Opens the object at path (E_ADS_BAD_PATHNAME for a null or empty path, HRESULT_DS_NO_SUCH_OBJECT
// for one the directory does not hold) and hands out the interface asked for. User and password
// are those of the caller when null; the stand-in checks no credentials.
HRESULT ADsOpenObject(LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD flags, REFIID iid, void** object);
