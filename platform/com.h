#pragma once
// COM basics the foundation's conversion, OLE Automation and SID classes use: the task allocator,
// the COM error exception, IUnknown with its interface identifiers, the per-thread COM apartment
// and class objects created by class identifier. The stand-in's allocator is the C heap; a block
// from CoTaskMemAlloc must be freed with CoTaskMemFree only.
#include <cstddef>

#include "platform/errors.h"
#include "platform/types.h"

// The thread's ANSI code page. The stand-in has one ANSI code page for every thread (Windows-1252),
// so the conversions take CP_ACP where Windows code names CP_THREAD_ACP.
constexpr UINT CP_THREAD_ACP = 3;

void* CoTaskMemAlloc(std::size_t bytes);  // null when memory is short or bytes is 0
void CoTaskMemFree(void* block);          // null is accepted

// The COM error exception: carries an HRESULT, thrown by value.
class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : m_hr(hr) {}
    HRESULT Error() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

// Throws _com_error(hr) for a failed hr; does nothing for a success code.
inline void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) throw _com_error(hr);
}

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(REFIID a, REFIID b) { return a == b; }

constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr CLSID CLSID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// Every interface starts with these three; a new reference comes with every interface handed out.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Apartments: each thread keeps its own count. The first CoInitializeEx of a thread gives S_OK,
// later ones of the same model S_FALSE, one of the other model RPC_E_CHANGED_MODE (and counts
// nothing); every successful call needs one CoUninitialize.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// True while the calling thread is inside an apartment (the directory functions need one).
bool IsComInitializedOnThisThread();

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// The stand-in's class table: a class becomes creatable once its factory is registered (the
// table holds a reference until the class is revoked). CoCreateInstance fails with
// REGDB_E_CLASSNOTREG for any other class, CLSID_NULL included.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
