#pragma once
// COM helpers for tests: the HRESULT a call throws, a counted object that offers IDispatch and,
// when asked to, IPersistStream (saving one 32-bit number), and a factory that registers its class
// so that OleLoadFromStream can create it again.
#include <atomic>
#include <cstring>
#include <functional>

#include "platform/oleauto.h"

namespace kv::test {

// The HRESULT of the _com_error that call throws; S_OK when it throws none.
inline HRESULT ComErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const _com_error& e) {
        return e.Error();
    }
    return S_OK;
}

// {5C1D6A52-3B0E-4C55-9E0B-6A4F3D2B1C01}
constexpr CLSID CLSID_TestNumber = {0x5C1D6A52, 0x3B0E, 0x4C55, {0x9E, 0x0B, 0x6A, 0x4F, 0x3D, 0x2B, 0x1C, 0x01}};

class TestObject : public IDispatch, public IPersistStream {
public:
    explicit TestObject(LONG number = 0, bool persistable = true) : number(number), m_persistable(persistable) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch) *object = static_cast<IDispatch*>(this);
        else if (iid == IID_IPersistStream && m_persistable) *object = static_cast<IPersistStream*>(this);
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        const ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = CLSID_TestNumber;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override {
        ULONG read = 0;
        const HRESULT hr = stream->Read(&number, 4, &read);
        return FAILED(hr) ? hr : (read == 4 ? S_OK : E_FAIL);
    }
    HRESULT Save(IStream* stream, BOOL) override { return stream->Write(&number, 4, nullptr); }
    HRESULT GetSizeMax(ULARGE_INTEGER_* size) override {
        size->QuadPart = 4;
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    LONG number;

private:
    virtual ~TestObject() = default;
    bool m_persistable;
};

class TestObjectFactory : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* created = new TestObject;
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    std::atomic<ULONG> refs{1};
};

// Registers the test class for the scope's life.
class ScopedTestClass {
public:
    ScopedTestClass() { CoRegisterClassObject(CLSID_TestNumber, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie); }
    ~ScopedTestClass() { CoRevokeClassObject(m_cookie); }
    ScopedTestClass(const ScopedTestClass&) = delete;
    ScopedTestClass& operator=(const ScopedTestClass&) = delete;

    TestObjectFactory factory;

private:
    DWORD m_cookie = 0;
};

}  // namespace kv::test
