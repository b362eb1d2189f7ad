// The directory of the stand-in: objects by path, read through IADs, IADsGroup and IEnumVARIANT.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/AdsiInternal.h"
#include "platform/adsi.h"
#include "platform/session.h"
#include "platform/sidstrings.h"
#include "platform/text.h"

namespace kv::platform::detail {
// Serves directory objects out of one in-memory map, keyed by path and guarded by its lock.
// ADsOpenObject looks a path up and wraps a copy of the entry in a DirectoryObject; from there
// Members gives a MemberList, get__NewEnum gives a MemberEnum, and Next turns each member path
// back into a DirectoryObject. Each COM object holds its own copy of what it needs, so later
// changes to the map reach an open object only through GetInfo, or through the lookups that Next
// makes.
DirectoryState& Directory() {
    static DirectoryState directory;
    return directory;
}
}  // namespace kv::platform::detail

namespace {

using Entry = kv::platform::detail::DirectoryEntry;

// Copies the entry out while the lock is held, so callers work on it without the lock. When the
// path is absent, entry is left as it was.
bool Find(const std::u16string& path, Entry& entry) {
    auto& d = kv::platform::detail::Directory();
    std::lock_guard<std::mutex> guard(d.lock);
    const auto it = d.objects.find(path);
    if (it == d.objects.end()) return false;
    entry = it->second;
    return true;
}

// Reference counting shared by the COM classes below. The count starts at 1, so whoever calls new
// owns that first reference and must pass it on or Release it.
template <class Interface>
class Counted : public Interface {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The new count is kept in a local because m_refs no longer exists once delete has run.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Virtual, so that delete this runs the derived destructor; protected, so that outside code
    // has to go through Release.
    virtual ~Counted() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

class MemberEnum final : public Counted<IEnumVARIANT> {
public:
    explicit MemberEnum(std::vector<std::u16string> paths) : m_paths(std::move(paths)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IEnumVARIANT) return E_NOINTERFACE;
        *object = static_cast<IEnumVARIANT*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override {
        // Stops at the end of the list: with 3 paths and m_next at 2, Skip(5) leaves m_next at 3
        // and returns S_FALSE.
        m_next = std::min<std::size_t>(m_paths.size(), m_next + count);
        return m_next < m_paths.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_next = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** copy) override {
        if (copy == nullptr) return E_POINTER;
        auto* clone = new MemberEnum(m_paths);
        // The copy goes on from the current position, and from then on the two move independently.
        clone->m_next = m_next;
        *copy = clone;
        return S_OK;
    }

private:
    std::vector<std::u16string> m_paths;
    std::size_t m_next = 0;
};

class MemberList final : public Counted<IADsMembers> {
public:
    explicit MemberList(std::vector<std::u16string> paths) : m_paths(std::move(paths)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IADsMembers) return E_NOINTERFACE;
        *object = static_cast<IADsMembers*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** enumerator) override {
        if (enumerator == nullptr) return E_POINTER;
        *enumerator = new MemberEnum(m_paths);
        return S_OK;
    }

private:
    std::vector<std::u16string> m_paths;
};

class DirectoryObject final : public Counted<IADsGroup> {
public:
    DirectoryObject(std::u16string path, Entry entry) : m_path(std::move(path)), m_entry(std::move(entry)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Only an entry with members answers to IID_IADsGroup, though the C++ object has that
        // interface either way; callers tell a group from other objects by this query.
        const bool group = !m_entry.members.empty();
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IADs && !(group && iid == IID_IADsGroup))
            return E_NOINTERFACE;
        *object = static_cast<IADsGroup*>(this);
        AddRef();
        return S_OK;
    }
    // Reads the entry again from the directory. If the path is gone, the old copy stays in use.
    HRESULT GetInfo() override { return Find(m_path, m_entry) ? S_OK : HRESULT_DS_NO_SUCH_OBJECT; }
    HRESULT Get(BSTR name, VARIANT* value) override {
        if (name == nullptr || value == nullptr) return E_POINTER;
        if (!kv::text::EqualsNoCase(std::u16string_view(name, SysStringLen(name)), u"objectSid"))
            return E_ADS_PROPERTY_NOT_FOUND;
        PSID sid = nullptr;
        // The entry holds the SID as text, but the property is delivered in binary, as a
        // one-dimensional byte array starting at index 0.
        if (!ConvertStringSidToSidW(m_entry.sidText.c_str(), &sid)) return HRESULT_FROM_WIN32(GetLastError());
        const DWORD length = GetLengthSid(sid);
        SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, length);
        if (bytes == nullptr) {
            LocalFree(sid);
            return E_OUTOFMEMORY;
        }
        for (LONG i = 0; i < static_cast<LONG>(length); ++i)
            SafeArrayPutElement(bytes, &i, static_cast<BYTE*>(sid) + i);
        // The array has its own copy of the bytes by now, so the converted SID can go.
        LocalFree(sid);
        VariantInit(value);
        value->vt = VT_ARRAY | VT_UI1;
        value->parray = bytes;
        return S_OK;
    }
    HRESULT Members(IADsMembers** members) override {
        if (members == nullptr) return E_POINTER;
        *members = new MemberList(m_entry.members);
        return S_OK;
    }

private:
    std::u16string m_path;
    Entry m_entry;
};

HRESULT MemberEnum::Next(ULONG count, VARIANT* values, ULONG* fetched) {
    // Without fetched a caller could not tell how many slots were filled, so it may be null only
    // when count is 1.
    if (values == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG done = 0;
    while (done < count && m_next < m_paths.size()) {
        const std::u16string& path = m_paths[m_next++];
        Entry entry;
        // A member path with no object behind it is passed over without using a slot: if the
        // second of three paths is missing, Next(3) fills two slots and returns S_FALSE.
        if (!Find(path, entry)) continue;
        VariantInit(&values[done]);
        values[done].vt = VT_DISPATCH;
        // The reference from new passes to the VARIANT, and its receiver has to release it.
        values[done].pdispVal = new DirectoryObject(path, std::move(entry));
        ++done;
    }
    if (fetched != nullptr) *fetched = done;
    return done == count ? S_OK : S_FALSE;
}

}  // namespace

HRESULT ADsOpenObject(LPCWSTR path, LPCWSTR /*user*/, LPCWSTR /*password*/, DWORD /*flags*/, REFIID iid,
                      void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsComInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
    if (path == nullptr || *path == 0) return E_ADS_BAD_PATHNAME;
    Entry entry;
    if (!Find(path, entry)) return HRESULT_DS_NO_SUCH_OBJECT;
    auto* opened = new DirectoryObject(path, std::move(entry));
    const HRESULT hr = opened->QueryInterface(iid, object);
    // Drops the reference from new. After a successful query the count goes from 2 to 1 and the
    // caller owns the object; after a failed one it reaches 0 and the object is deleted.
    opened->Release();
    return hr;
}
