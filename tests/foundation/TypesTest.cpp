/*
 * Checks the ownership and storage rules of the basic holder types: shared pointers and arrays,
 * handle holders, buffers, bit sets and memory files. The holder tests count deletions or close
 * calls, and so prove that the last of several linked holders frees the resource, exactly once and
 * not earlier. The storage tests fill memory with known values and then resize it, to show which
 * bytes survive and which must read as zero. The file tests also force failures and look at the
 * state left behind. Close counts and the debug log are global, so a test that uses them has to
 * reset them itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "foundation/AdvancedMemFile.h"
#include "foundation/ArrayPtr.h"
#include "foundation/Bitfield.h"
#include "foundation/Buffer.h"
#include "foundation/DebugLog.h"
#include "foundation/ClassPtr.h"
#include "foundation/WinHandle.h"
#include "LogTestSupport.h"

namespace {

using Kelvane::System::Types::CArrayPtr;
using Kelvane::System::Types::CBuffer;
using Kelvane::System::Types::CClassPtr;

// Counts deletions so that a double free or a leak shows as a wrong count (ASan sees the rest).
struct Tracked {
    explicit Tracked(int* deletions) : deletions(deletions) {}
    virtual ~Tracked() { ++*deletions; }
    int* deletions;
};

// ---- shared holders

TEST(SharedHolderTest, LastOfThreeHoldersDeletesOnceInAnyOrder) {
    // Starts sorted because next_permutation stops after the last order in sequence; from here the
    // loop sees all six.
    std::array<int, 3> order = {0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        int deletions = 0;
        std::array<CClassPtr<Tracked>, 3> holders;
        // Only the first holder takes the raw pointer. The others are made from a holder, which is
        // what links them; the expected counts are then 0, 0 and 1 after the three releases.
        holders[0] = new Tracked(&deletions);
        holders[1] = holders[0];
        holders[2] = holders[1];
        for (int step = 0; step < 3; ++step) {
            holders[order[step]].Release();
            EXPECT_EQ(step == 2 ? 1 : 0, deletions);
            EXPECT_TRUE(holders[order[step]].IsEmpty());
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(SharedHolderTest, ReleasingTheMiddleHolderKeepsTheChain) {
    int deletions = 0;
    CClassPtr<Tracked> first(new Tracked(&deletions));
    CClassPtr<Tracked> middle(first);
    CClassPtr<Tracked> last(middle);
    // Its two neighbours must be joined to each other here. Otherwise first and last would each
    // believe they were alone, and both would delete the object.
    middle.Release();
    EXPECT_EQ(0, deletions);
    EXPECT_EQ(first.Get(), last.Get());
    {
        CClassPtr<Tracked> extra(last);  // the chain still links first and last
    }
    first.Release();
    EXPECT_EQ(0, deletions);
    // The one remaining holder must know it is alone, since that is what makes its own release
    // delete the object.
    EXPECT_FALSE(last.IsShared());
    last.Release();
    EXPECT_EQ(1, deletions);
}

TEST(SharedHolderTest, AssignmentBackAndForthAndToItselfFreesNothingHeld) {
    int deletionsX = 0;
    int deletionsY = 0;
    {
        CClassPtr<Tracked> a(new Tracked(&deletionsX));
        CClassPtr<Tracked> b(new Tracked(&deletionsY));
        a = b;  // a's only object goes
        EXPECT_EQ(1, deletionsX);
        b = a;  // already shared: nothing goes
        EXPECT_EQ(0, deletionsY);
        EXPECT_EQ(a.Get(), b.Get());
        CClassPtr<Tracked>& alias = a;
        a = alias;  // directly to itself
        EXPECT_EQ(0, deletionsY);
        // The raw pointer carries no link to other holders. Treating it as a new object would
        // start a second chain, and the object would then be deleted once for each.
        a = a.Get();  // its own object handed back
        EXPECT_EQ(0, deletionsY);
        ASSERT_NE(nullptr, a.Get());
        a.Release();
        EXPECT_EQ(0, deletionsY);
        EXPECT_FALSE(b.IsShared());
    }
    EXPECT_EQ(1, deletionsY);

    int alone = 0;
    {
        CClassPtr<Tracked> single(new Tracked(&alone));
        CClassPtr<Tracked>& self = single;
        // No other holder keeps the object alive here, so dropping the old value before taking the
        // new one would delete it. With a and b above, the second holder would have hidden that.
        single = self;
        EXPECT_EQ(0, alone);
        EXPECT_FALSE(single.IsShared());
    }
    EXPECT_EQ(1, alone);
}

// Holds a further node, so deleting one also releases its child. That puts a holder inside the
// very object another holder owns.
struct Node {
    explicit Node(int* deletions) : deletions(deletions) {}
    ~Node() { ++*deletions; }
    int* deletions;
    CClassPtr<Node> child;
};

TEST(SharedHolderTest, AssigningAHolderOwnedByTheHeldObjectIsSafe) {
    int deletions = 0;
    CClassPtr<Node> parent(new Node(&deletions));
    parent->child = new Node(&deletions);
    Node* child = parent->child.Get();
    // The source lives in the node that this assignment gives up, so the child must be taken over
    // before the old node is deleted. Only the parent is deleted then, count 1, and the child goes
    // with the final Release, count 2.
    parent = parent->child;  // the parent node, and the holder read here, go away
    EXPECT_EQ(1, deletions);
    EXPECT_EQ(child, parent.Get());
    parent.Release();
    EXPECT_EQ(2, deletions);
}

TEST(SharedHolderTest, CopiesOfAnEmptyHolderStayUnlinked) {
    // Two empty holders both hold null, but that must not count as sharing an object.
    CClassPtr<Tracked> empty;
    CClassPtr<Tracked> copy(empty);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_FALSE(copy.IsShared());
    EXPECT_FALSE(empty.IsShared());
}

TEST(SharedHolderTest, ArrayHoldersShareOneArrayAndHoldersSurviveVectorGrowth) {
    std::vector<CArrayPtr<char16_t>> holders;
    holders.emplace_back(new char16_t[8]{u'k', u'v'});
    for (int i = 0; i < 20; ++i)
        holders.push_back(holders.front());  // reallocation copies every holder
    // Erasing the first element assigns each later holder to the place before it, so holders of
    // the same array are assigned to each other. The 21 holders become 20, and resize leaves one
    // that no longer shares.
    holders.erase(holders.begin());
    EXPECT_EQ(u'v', holders.back()[1]);
    EXPECT_TRUE(holders.back().IsShared());
    holders.resize(1);
    EXPECT_FALSE(holders.front().IsShared());
}

// ---- handle holders

int g_closed[3];
// Counts by the lowest bit of the handle value in the first two places and counts the total in the
// third. It closes nothing, so the tests can use made-up values. As a template argument it cannot
// capture anything, so the counts are global.
BOOL CountingClose(void* handle) {
    ++g_closed[reinterpret_cast<UINT_PTR>(handle) & 1];
    ++g_closed[2];
    return TRUE;
}

TEST(WinHandleTest, ClosesOnlyRealHandlesAndOnlyOnce) {
    struct Case {
        void* value;
        int closes;
    };
    const Case cases[] = {
        {nullptr, 0},
        {reinterpret_cast<void*>(static_cast<LONG_PTR>(-1)), 0},
        {reinterpret_cast<void*>(0x1234), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::fill(std::begin(g_closed), std::end(g_closed), 0);
        {
            // Three holders take the same value by construction, copy and assignment, and all end
            // with this block, so a real handle must give one close in total. Null and the
            // invalid-handle value give none.
            Z::CWinHandle<void*, &CountingClose> first(c.value);
            CWinHandle<void*, &CountingClose> second(first);  // the global name is the same template
            CWinHandle<void*, &CountingClose> third;
            third = second;
            EXPECT_EQ(c.value, static_cast<void*>(third));
            EXPECT_EQ(c.closes == 1, third.IsValid());
        }
        EXPECT_EQ(c.closes, g_closed[2]);
    }

    // An empty holder holds the invalid-handle value; a fresh handle replaces (and closes) the old one.
    std::fill(std::begin(g_closed), std::end(g_closed), 0);
    CWinHandle<void*, &CountingClose> holder;
    EXPECT_EQ(INVALID_HANDLE_VALUE, holder.Get());
    // The empty holder has nothing to close, so the first assignment adds no count. The second
    // closes 0x10, and Release closes 0x20.
    holder = reinterpret_cast<void*>(0x10);
    holder = reinterpret_cast<void*>(0x20);
    EXPECT_EQ(1, g_closed[2]);
    holder.Release();
    EXPECT_EQ(2, g_closed[2]);
    EXPECT_EQ(INVALID_HANDLE_VALUE, holder.Get());
}

TEST(WinHandleTest, RegistryKeyHolderClosesTheKeyWithItsLastHolder) {
    kv::test::TestStateFolder state;
    HKEY raw = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\KvHolderTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &raw, nullptr));
    const DWORD one = 1;
    {
        // The holder takes over the key, so the test does not close raw itself. The inner copy
        // must end without closing it, or the write through first would fail.
        CWinHandle<HKEY, &CloseRegKey> first(raw);
        {
            CWinHandle<HKEY, &CloseRegKey> second(first);
        }
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(first, u"Open", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
    }
    // raw still has the old value, but the key behind it was closed with the last holder, so the
    // write must fail.
    EXPECT_NE(ERROR_SUCCESS, RegSetValueExW(raw, u"Closed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
}

// ---- buffers

TEST(BufferTest, AllocateKeepsOrReplacesStorageAndAlwaysZeroes) {
    CBuffer<unsigned char> buffer;
    EXPECT_EQ(FALSE, buffer.Allocate(0));
    EXPECT_EQ(nullptr, buffer.Get());

    ASSERT_EQ(TRUE, buffer.Allocate(16));
    unsigned char* storage = buffer.Get();
    // A pattern other than zero, so that cleared memory can be told from memory left alone.
    std::memset(storage, 0xAB, 16);
    EXPECT_EQ(FALSE, buffer.Allocate(0));
    EXPECT_EQ(storage, buffer.Get()) << "Allocate(0) changes nothing";
    EXPECT_EQ(16u, buffer.GetSize());
    EXPECT_EQ(0xAB, storage[15]);

    // A request within the capacity keeps the block and changes only the size. All 16 bytes are
    // cleared and not just the 4 asked for, so old contents do not reappear when the size grows
    // again.
    ASSERT_EQ(TRUE, buffer.Allocate(4));
    EXPECT_EQ(storage, buffer.Get());
    EXPECT_EQ(4u, buffer.GetSize());
    EXPECT_EQ(16u, buffer.GetCapacity());
    EXPECT_TRUE(std::all_of(storage, storage + 16, [](unsigned char b) { return b == 0; })) << "the whole capacity";

    // 32 is over the capacity, so new storage is made and the old pointer in storage must not be
    // used from here on.
    ASSERT_EQ(TRUE, buffer.Allocate(32));
    EXPECT_EQ(32u, buffer.GetCapacity());
    EXPECT_TRUE(std::all_of(buffer.Get(), buffer.Get() + 32, [](unsigned char b) { return b == 0; }));

    CBuffer<unsigned char> copy(buffer);  // copies share the storage; the last one frees it
    // Free gives up only this buffer's share. Writing the last byte through copy shows that the 32
    // bytes still exist.
    buffer.Free();
    EXPECT_EQ(0u, buffer.GetSize());
    EXPECT_EQ(nullptr, buffer.Get());
    copy.Get()[31] = 1;
    EXPECT_EQ(32u, copy.GetSize());
}

// ---- bit sets

TEST(BitfieldTest, GrowingClearsNewBitsAndKeepsOldOnes) {
    CBitfield bits;
    EXPECT_EQ(0u, bits.GetSize());
    // With storage words of up to 32 bits, bit 32 is the first of a new word, so 33 bits need one
    // more than 32 do.
    ASSERT_EQ(TRUE, bits.SetSize(33));
    EXPECT_EQ(33u, bits.GetSize());
    for (DWORD i = 0; i < 33; ++i)
        EXPECT_FALSE(bits.IsSet(i)) << i;

    bits.Set(32);
    ASSERT_EQ(TRUE, bits.SetSize(40));
    EXPECT_TRUE(bits.IsSet(32));
    for (DWORD i = 33; i < 40; ++i)
        EXPECT_FALSE(bits.IsSet(i)) << i;

    // Bits of a longer earlier size do not come back when the set grows again.
    bits.Set(5);
    bits.Set(39);
    // Bit 5 can share a storage word with bits 0 to 2 that stay in use, so dropping whole words
    // would not be enough to clear it. Bits 32 and 39 lie further out.
    ASSERT_EQ(TRUE, bits.SetSize(3));
    EXPECT_FALSE(bits.IsSet(5));
    ASSERT_EQ(TRUE, bits.SetSize(100));
    EXPECT_FALSE(bits.IsSet(5));
    EXPECT_FALSE(bits.IsSet(32));
    EXPECT_FALSE(bits.IsSet(39));

    bits.Set(0);
    bits.Set(99);
    bits.Clear(0);
    EXPECT_FALSE(bits.IsSet(0));
    EXPECT_TRUE(bits.IsSet(99));
    bits.Set(100);  // beyond the set: ignored
    EXPECT_FALSE(bits.IsSet(100));
    bits.ClearAll();
    EXPECT_FALSE(bits.IsSet(99));
    // An empty set is a valid size and gives TRUE, unlike CBuffer::Allocate(0), which gives FALSE
    // and changes nothing.
    ASSERT_EQ(TRUE, bits.SetSize(0));
    EXPECT_EQ(0u, bits.GetSize());
}

// ---- memory files

std::vector<BYTE> Contents(CMemFile& file) {
    // Reads the whole file from the start and leaves the position at the end, so a caller that
    // writes afterwards has to seek first.
    std::vector<BYTE> bytes(static_cast<std::size_t>(file.GetLength()));
    file.SeekToBegin();
    EXPECT_EQ(bytes.size(), file.Read(bytes.data(), static_cast<UINT>(bytes.size())));
    return bytes;
}

TEST(MemFileTest, GrowsInStepsAndFillsGapsWithZeros) {
    // The buffer grows in multiples of 100: 3 bytes take 100, and the 251 bytes needed later take
    // 300.
    CMemFile file(100);
    file.Write("abc", 3);
    EXPECT_EQ(100u, file.GetBufferSize());
    // Seeking past the end is allowed. The later write makes the file longer and must clear the
    // gap, bytes 3 to 249.
    file.Seek(250, CFile::begin);
    file.Write("z", 1);
    EXPECT_EQ(251u, file.GetLength());
    EXPECT_EQ(300u, file.GetBufferSize());
    const auto bytes = Contents(file);
    EXPECT_EQ('c', bytes[2]);
    EXPECT_TRUE(std::all_of(bytes.begin() + 3, bytes.begin() + 250, [](BYTE b) { return b == 0; }));
    EXPECT_EQ(0u, file.Read(nullptr, 0));
    char ignored;
    EXPECT_EQ(0u, file.Read(&ignored, 1)) << "at the end";

    file.SetLength(1);
    file.SetLength(4);
    EXPECT_EQ((std::vector<BYTE>{'a', 0, 0, 0}), Contents(file)) << "shortened bytes do not come back";

    // These exceptions are thrown as pointers, so the handler has to call Delete on them.
    // ADD_FAILURE is reached only if nothing was thrown.
    try {
        file.Seek(-1, CFile::begin);
        ADD_FAILURE() << "a seek before the start must raise";
    } catch (CFileException* e) {
        EXPECT_EQ(CFileException::badSeek, e->m_cause);
        e->Delete();
    }
    // The buffer now belongs to the caller, who frees it with std::free, and the file is empty.
    BYTE* detached = file.Detach();
    EXPECT_EQ(0u, file.GetLength());
    std::free(detached);
}

TEST(AdvMemFileTest, CopyIsDeepFixedInSizeAndStartsAtZero) {
    CAdvMemFile source;
    source.Write("property block", 14);
    CAdvMemFile copy(source);
    EXPECT_EQ(14u, copy.GetLength());
    EXPECT_EQ(0u, copy.GetPosition());
    EXPECT_EQ(0u, copy.GetGrowBytes());
    EXPECT_NE(source.GetBuffer(), copy.GetBuffer());
    source.SeekToBegin();
    // Written after the copy was made, so a shared buffer would show the capital letter in both
    // files.
    source.Write("P", 1);
    EXPECT_EQ('p', Contents(copy)[0]) << "the copy has its own bytes";

    copy.Seek(0, CFile::begin);
    copy.Write("PROPERTY", 8);  // within its length: fine
    // The position is now 14, the full length, so one more byte needs growth, which a step of 0
    // rules out.
    copy.SeekToEnd();
    try {
        copy.Write("!", 1);
        ADD_FAILURE() << "a copy cannot grow";
    } catch (CMemoryException* e) {
        e->Delete();
    }
    EXPECT_EQ(14u, copy.GetLength());

    // Self-assignment must not free the buffer before its bytes are read. The text compared below
    // is the one written into the copy, not the source's.
    CAdvMemFile& self = copy;
    copy = self;
    const auto bytes = Contents(copy);
    EXPECT_EQ("PROPERTY block", std::string(bytes.begin(), bytes.end()));
}

TEST(AdvMemFileTest, AssigningAnEmptyFileEmptiesTheTarget) {
    CAdvMemFile target;
    target.Write("old", 3);
    CAdvMemFile never;
    CAdvMemFile closed;
    closed.Write("x", 1);
    closed.Close();
    // A file never written and a file closed after writing are both empty sources, and both must
    // leave the target without a buffer.
    for (CAdvMemFile* empty : {&never, &closed}) {
        target = *empty;
        EXPECT_EQ(0u, target.GetLength());
        EXPECT_EQ(nullptr, target.GetBuffer());
    }
    target.Write("again", 5);  // an emptied file still grows with its own step
    EXPECT_EQ(5u, target.GetLength());
}

// Makes every allocation fail as if memory had run out, which brings the error path about at will.
class FailingAllocFile : public CAdvMemFile {
protected:
    BYTE* Alloc(SIZE_T) override { return nullptr; }
};

TEST(AdvMemFileTest, FailedCopyIsLoggedRaisesMemoryExceptionAndLeavesTargetEmpty) {
    kv::test::TestStateFolder state;
    // The settings must be in place before the reload, which makes the global log take them up.
    state.ConfigureLog(1);
    theDebugLog.ReloadForTesting();
    CAdvMemFile source;
    source.Write("data", 4);
    FailingAllocFile target;
    try {
        // The cast selects the base class's assignment, since the derived class's own operator=
        // takes another FailingAllocFile. Alloc is virtual, so the target's failing version is
        // still the one called.
        static_cast<CAdvMemFile&>(target) = source;
        ADD_FAILURE() << "expected CMemoryException";
    } catch (CMemoryException* e) {
        e->Delete();
    }
    EXPECT_EQ(0u, target.GetLength());

    const auto lines = kv::test::SplitLines(kv::test::ReadLogText(state.LogPath()));
    ASSERT_EQ(1u, lines.size());
    // Only the end of the line is compared; the 4 in it is the length of the source's data.
    EXPECT_TRUE(lines[0].ends_with(u" _ERR_ AdvancedMemFile:25 [CAdvMemFile::operator=] Allocation of 4 bytes failed."))
        << kv::test::Narrow(lines[0]);
    // A second, unconfigured state folder and another reload take the log off this test's
    // settings, so later tests do not log under them.
    kv::test::TestStateFolder nothingConfigured;
    theDebugLog.ReloadForTesting();
}

}  // namespace
