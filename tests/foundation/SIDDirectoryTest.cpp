// SIDs read from directory objects and group members, the COM guard, the SID set's positions and
// the flat procedural interface.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "foundation/SID.h"
#include "support/ComTestObjects.h"
#include "platform/adsi.h"
#include "tests/interface/adsi.h"

namespace {

constexpr auto ErrorOf = &kv::test::ComErrorOf;

std::u16string TextOf(CSID& sid) { return sid.GetSidText(); }

// Parses the text through a local CSID and copies GetLength bytes out of it, so the result does
// not depend on that CSID, which is gone when the function returns.
std::vector<BYTE> SidBytes(const char16_t* text) {
    CSID sid;
    sid.SetSidText(text);
    const BYTE* bytes = static_cast<const BYTE*>(sid.Get());
    return {bytes, bytes + sid.GetLength()};
}

// A directory object made by the test: its objectSid value is whatever the test puts there, and as
// a group it hands out the member values it is given.
class FakeObject final : public IADsGroup, public IADsMembers, public IEnumVARIANT {
public:
    // The variant is taken over bit by bit, not with VariantCopy, so the array inside it belongs
    // to this object from here on and the caller must not clear it.
    explicit FakeObject(VARIANT sid, bool group = false) : m_sid(sid), m_group(group) {}
    // Clearing a VT_UNKNOWN member releases the object it points to, so objects added with
    // AddMember must still exist when the group holding them is destroyed.
    ~FakeObject() {
        VariantClear(&m_sid);
        for (VARIANT& m : members) VariantClear(&m);
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        *object = nullptr;
        // IADsGroup and IEnumVARIANT each bring their own IUnknown base, so the cast names one of
        // them. A request for IUnknown then gives the same pointer every time, as COM identity
        // demands. The group and enumerator interfaces are answered only when m_group is set, so a
        // plain object fails with E_NOINTERFACE.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IADs) *object = static_cast<IADsGroup*>(this);
        else if (iid == IID_IADsGroup && m_group) *object = static_cast<IADsGroup*>(this);
        else if (iid == IID_IEnumVARIANT && m_group) *object = static_cast<IEnumVARIANT*>(this);
        if (*object == nullptr) return E_NOINTERFACE;
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT GetInfo() override { return S_OK; }
    // Whatever property name is asked for, the SID value comes back. It is a deep copy that the
    // caller has to clear, so one object can be read several times.
    HRESULT Get(BSTR, VARIANT* value) override { return VariantCopy(value, &m_sid); }
    HRESULT Members(IADsMembers** list) override {
        *list = this;
        ++refs;
        return S_OK;
    }
    // Starting an enumeration sets next back to 0, so a group can be read a second time after a
    // complete pass. The object is its own enumerator and has one position, so two enumerations at
    // once would disturb each other.
    HRESULT get__NewEnum(IUnknown** enumerator) override {
        *enumerator = static_cast<IEnumVARIANT*>(this);
        ++refs;
        next = 0;
        return S_OK;
    }
    // Hands out one value a call, whatever count is asked for. The failure position is compared
    // before the end, so failAt equal to members.size() gives an error where S_FALSE would be due.
    // On that error fetched is not written.
    HRESULT Next(ULONG, VARIANT* value, ULONG* fetched) override {
        if (next == failAt) return E_UNEXPECTED;
        if (next >= members.size()) {
            *fetched = 0;
            return S_FALSE;
        }
        VariantInit(value);
        // The copy takes its own reference on an object, or its own string, so the caller's
        // VariantClear leaves the stored member intact.
        VariantCopy(value, &members[next++]);
        *fetched = 1;
        return S_OK;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

    // The stored variant owns one reference, taken here by hand because punkVal is a plain
    // pointer. VariantClear gives it back later.
    void AddMember(IUnknown* object) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = object;
        object->AddRef();
        members.push_back(v);
    }

    // Starts at 1 for the test that owns the object. When each interface taken has been released
    // the count reads 1 again, which is how the tests find a missing or an extra Release.
    std::atomic<ULONG> refs{1};
    std::vector<VARIANT> members;
    std::size_t next = 0;
    // The largest size_t is an index that next does not reach, so by default the enumeration runs
    // to its end.
    std::size_t failAt = static_cast<std::size_t>(-1);

private:
    VARIANT m_sid;
    bool m_group;
};

// Builds the form in which a directory returns objectSid, a one-dimensional array of bytes. The
// variant owns the array, and FakeObject takes it over. The const_cast is needed only for the
// parameter type, as SafeArrayPutElement copies from the pointer.
VARIANT OctetString(const std::vector<BYTE>& bytes) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    for (LONG i = 0; i < static_cast<LONG>(bytes.size()); ++i) SafeArrayPutElement(v.parray, &i, const_cast<BYTE*>(&bytes[i]));
    return v;
}

// Same as OctetString but with four-byte elements, so that an element can hold a value no byte
// can.
VARIANT IntArray(const std::vector<LONG>& values) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) SafeArrayPutElement(v.parray, &i, const_cast<LONG*>(&values[i]));
    return v;
}

class SIDDirectoryTest : public ::testing::Test {
protected:
    // Objects defined for a test live in global state. Resetting them in the destructor also
    // covers a test that an ASSERT ended early.
    ~SIDDirectoryTest() override { kv::platform::ResetDirectoryForTesting(); }
};

TEST_F(SIDDirectoryTest, ObjectSidIsCopiedFromTheDirectoryValue) {
    FakeObject object(OctetString(SidBytes(u"S-1-5-21-1-2-3-1001")));
    CSID sid;
    // S-1-5-18 is a service account, and GetNameUse makes the CSID look it up. Had the next call
    // kept that result, IsServiceAccount would still be true for the new SID.
    sid.SetSidText(u"S-1-5-18");
    (void)sid.GetNameUse();
    sid.SetDirectoryObject(static_cast<IADsGroup*>(&object));
    EXPECT_EQ(TextOf(sid), u"S-1-5-21-1-2-3-1001");  // the text and the lookup start again
    EXPECT_FALSE(sid.IsServiceAccount());

    // Any array whose elements read as bytes will do; an element above 255 is refused.
    std::vector<LONG> wide;
    for (BYTE b : SidBytes(u"S-1-5-32-544")) wide.push_back(b);
    FakeObject ints(IntArray(wide));
    sid.SetDirectoryObject(static_cast<IADsGroup*>(&ints));
    EXPECT_EQ(TextOf(sid), u"S-1-5-32-544");
    wide[0] = 256;
    FakeObject overflow(IntArray(wide));
    EXPECT_EQ(ErrorOf([&] { sid.SetDirectoryObject(static_cast<IADsGroup*>(&overflow)); }), DISP_E_OVERFLOW);

    // More bytes than a SID may have are refused before anything is copied.
    FakeObject tooLong(OctetString(std::vector<BYTE>(69, 1)));
    // A SID has 8 bytes of header and at most 15 sub-authorities of 4 bytes, 68 in all, so 69 is
    // the first length over the limit.
    EXPECT_EQ(ErrorOf([&] { sid.SetDirectoryObject(static_cast<IADsGroup*>(&tooLong)); }), HRESULT_INVALID_SID);
    EXPECT_EQ(TextOf(sid), u"S-1-5-32-544");

    // An object that is no group gives its SID, then fails when asked for members.
    SIDSet members;
    FakeObject single(OctetString(SidBytes(u"S-1-5-19")));
    // The SID is stored before the group interface is asked for, so S-1-5-19 is in place although
    // the call throws.
    EXPECT_EQ(ErrorOf([&] { sid.SetDirectoryObject(static_cast<IADsGroup*>(&single), &members); }), E_NOINTERFACE);
    EXPECT_TRUE(sid.IsServiceAccount());
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(single.refs, 1u);  // every interface taken was released
}

TEST_F(SIDDirectoryTest, GroupMembersFillTheSetOnceEach) {
    FakeObject alice(OctetString(SidBytes(u"S-1-5-21-9-1001")));
    FakeObject bob(OctetString(SidBytes(u"S-1-5-21-9-1002")));
    // Declared after alice and bob so that it is destroyed before them: its destructor releases
    // the references it holds on both.
    FakeObject group(OctetString(SidBytes(u"S-1-5-21-9-513")), true);
    group.AddMember(static_cast<IADsGroup*>(&alice));
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"not an object");
    group.members.push_back(text);  // skipped
    group.AddMember(static_cast<IADsGroup*>(&bob));
    group.AddMember(static_cast<IADsGroup*>(&alice));  // present once only

    SIDSet members;
    CPSID stale;
    CSID old;
    old.SetSidText(u"S-1-1-0");
    stale.SetSid(old.Get());
    // One entry that is no member of the group. If the call added to the set without emptying it,
    // the size below would be 3.
    members.insert(stale);
    CSID sid;
    sid.SetDirectoryObject(static_cast<IADsGroup*>(&group), &members);
    EXPECT_EQ(TextOf(sid), u"S-1-5-21-9-513");
    ASSERT_EQ(members.size(), 2u);  // the stale entry went first
    CSID first;
    // The two SIDs differ only in the last sub-authority, 1001 against 1002, so alice comes first
    // in the set's order.
    first.SetSid(members.begin()->Get());
    EXPECT_EQ(TextOf(first), u"S-1-5-21-9-1001");

    // A failing enumeration is thrown; the group's own SID stays.
    group.failAt = 1;
    CSID other;
    EXPECT_EQ(ErrorOf([&] { other.SetDirectoryObject(static_cast<IADsGroup*>(&group), &members); }), E_UNEXPECTED);
    EXPECT_EQ(TextOf(other), u"S-1-5-21-9-513");
    EXPECT_EQ(members.size(), 1u);  // emptied, then filled as far as it got
    // The group holds two references on alice and one on bob. Dropping them here leaves only the
    // test's own count, so any reference the calls above failed to release would show as more than
    // 1.
    for (VARIANT& m : group.members) VariantClear(&m);
    group.members.clear();
    EXPECT_EQ(alice.refs, 1u);
    EXPECT_EQ(bob.refs, 1u);
}

TEST_F(SIDDirectoryTest, PathsOpenInTheirOwnApartment) {
    // The middle member path is never defined, so opening it fails. That member is left out and
    // the other two are still collected, hence a size of 2.
    kv::platform::DefineDirectoryObjectForTesting(u"WinNT://KV/Printing", u"S-1-5-21-7-2001",
                                                  {u"WinNT://KV/alice", u"WinNT://KV/gone", u"WinNT://KV/bob"});
    kv::platform::DefineDirectoryObjectForTesting(u"WinNT://KV/alice", u"S-1-5-21-7-1001");
    kv::platform::DefineDirectoryObjectForTesting(u"WinNT://KV/bob", u"S-1-5-21-7-1002");
    SIDSet members;
    CSID sid;
    sid.SetDirectoryPath(u"WinNT://KV/Printing", &members);
    EXPECT_EQ(TextOf(sid), u"S-1-5-21-7-2001");
    EXPECT_EQ(members.size(), 2u);
    EXPECT_FALSE(IsComInitializedOnThisThread());  // the guard ended its apartment

    EXPECT_EQ(ErrorOf([&] { sid.SetDirectoryPath(u"WinNT://KV/nobody"); }), HRESULT_DS_NO_SUCH_OBJECT);
    EXPECT_EQ(ErrorOf([&] { sid.SetDirectoryPath(nullptr); }), E_ADS_BAD_PATHNAME);
    // Both failed calls leave the SID of the last successful one in place.
    EXPECT_EQ(TextOf(sid), u"S-1-5-21-7-2001");

    // A thread already in the other apartment keeps it; the call runs there.
    std::thread([] {
        // The thread enters a single-threaded apartment itself, and the CoUninitialize below pairs
        // with this call. COM must still be initialized after SetDirectoryPath, because ending the
        // apartment there would take it away from its owner.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CSID inApartment;
        inApartment.SetDirectoryPath(u"WinNT://KV/alice");
        EXPECT_EQ(TextOf(inApartment), u"S-1-5-21-7-1001");
        EXPECT_TRUE(IsComInitializedOnThisThread());
        CoUninitialize();
    }).join();
    // This thread has no apartment, so opening an existing object directly fails. SetDirectoryPath
    // worked on the same thread because it sets up COM for the length of the call.
    void* raw = nullptr;
    EXPECT_EQ(ADsOpenObject(u"WinNT://KV/alice", nullptr, nullptr, ADS_SECURE_AUTHENTICATION, IID_IADs, &raw),
              CO_E_NOTINITIALIZED);
}

TEST_F(SIDDirectoryTest, FlatInterfaceForwardsAndOwns) {
    CSID* sid = CSID_Create();
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(CSID_SetSidText(sid, u"S-1-5-20"), sid);
    EXPECT_TRUE(CSID_IsServiceAccount(sid));
    EXPECT_TRUE(CSID_IsWellKnown(sid, static_cast<WELL_KNOWN_SID_TYPE>(24)));
    EXPECT_EQ(SID_IsValid(sid->Get()), 1);
    EXPECT_EQ(SID_IsValid(nullptr), 0);

    CPSID* copy = CPSID_Create();
    CPSID_SetSid(copy, sid->Get());
    EXPECT_TRUE(CPSID_EqualsSid(copy, sid->Get()));
    CSID* other = CSID_Create();
    CSID_SetSidFromPSID(other, copy);
    EXPECT_EQ(CSID_Equal(sid, other), 1);
    // Type 22 is S-1-5-18, so other stops being equal to the S-1-5-20 in sid.
    CSID_SetWellKnown(other, static_cast<WELL_KNOWN_SID_TYPE>(22), nullptr);
    EXPECT_EQ(SID_Equal(sid->Get(), other->Get()), 0);

    SIDSet* set = SIDSet_Create();
    set->insert(*copy);
    EXPECT_TRUE(SIDSet_ContainsSid(set, sid->Get()));
    EXPECT_FALSE(SIDSet_ContainsSid(set, other->Get()));
    EXPECT_FALSE(SIDSet_ContainsSid(set, nullptr));
    EXPECT_TRUE(SIDSet_Contains(set, copy));
    // The position is a heap object because SIDSetPosition_Delete ends its life. The first star
    // reaches the iterator, the second the CPSID it stands on.
    __set_PSID_it* position = new __set_PSID_it(set->begin());
    EXPECT_TRUE(**position == sid->Get());
    EXPECT_EQ(SIDSetPosition_Delete(position), 0);

    CPSID* empty = CPSID_Create();
    EXPECT_EQ(ErrorOf([&] { CPSID_Assign(copy, empty); }), HRESULT_INVALID_SID);
    // An aligned array in the test's own frame, so CPSID_Destroy may run the destructor but must
    // not hand the memory to the heap. CPSID_Delete is for objects from CPSID_Create.
    alignas(CPSID) unsigned char storage[sizeof(CPSID)];
    CPSID* placed = new (storage) CPSID;
    placed->SetSid(sid->Get());
    EXPECT_EQ(CPSID_Destroy(placed), 0);  // frees the SID, keeps the storage

    // Each Delete returns 0, for null as well, so callers need no check of their own.
    EXPECT_EQ(SIDSet_Delete(set), 0);
    EXPECT_EQ(SIDSet_Delete(nullptr), 0);
    EXPECT_EQ(CPSID_Delete(copy), 0);
    EXPECT_EQ(CPSID_Delete(empty), 0);
    EXPECT_EQ(CPSID_Delete(nullptr), 0);
    EXPECT_EQ(CSID_Delete(other), 0);
    EXPECT_EQ(CSID_Delete(sid), 0);
    EXPECT_EQ(CSID_Delete(nullptr), 0);
}

}  // namespace
