/*
 * Checks loading of string resources against a table registered under a made-up module handle. The
 * fixture fills that table once for the whole suite, and the tests then read it into buffers,
 * through a pointer and with ids or modules that have no text. The last test covers the
 * process-wide default resource handle, which it has to put back.
 */
#include <gtest/gtest.h>

#include "platform/resources.h"

namespace {

// A module of the test's own, so the module's real table (filled elsewhere) is left alone.
const HINSTANCE kTestModule = reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(0x7E570000));

class StringResourcesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Text 42 is 22 characters long, the length the tests expect; text 7 is there to be empty.
        kv::platform::RegisterStringTable(kTestModule, {{42, u"Kelvane Client Windows"}, {7, u""}});
    }
};

// The result leaves out the terminator, which still needs room: a buffer of 8 takes 7 characters,
// "Kelvane", and a buffer of 1 just the terminator.
TEST_F(StringResourcesTest, CopiesAndCutsToTheBuffer) {
    WCHAR buffer[64];
    EXPECT_EQ(LoadStringW(kTestModule, 42, buffer, 64), 22);
    EXPECT_EQ(std::u16string(buffer), u"Kelvane Client Windows");
    EXPECT_EQ(LoadStringW(kTestModule, 42, buffer, 8), 7);
    EXPECT_EQ(std::u16string(buffer), u"Kelvane");
    EXPECT_EQ(LoadStringW(kTestModule, 42, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(StringResourcesTest, ZeroSizeGivesPointerToTheText) {
    const WCHAR* text = nullptr;
    // With size 0 the buffer argument is the address of a pointer that receives the text's place.
    // The text is read by its length, since no terminator is promised.
    EXPECT_EQ(LoadStringW(kTestModule, 42, reinterpret_cast<LPWSTR>(&text), 0), 22);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, 22), u"Kelvane Client Windows");
    // Replacing the text later leaves the pointer valid.
    kv::platform::RegisterStringTable(kTestModule, {{42, u"Kelvane Client Windows"}});
    EXPECT_EQ(std::u16string(text, 22), u"Kelvane Client Windows");
}

TEST_F(StringResourcesTest, MissingTextsFail) {
    WCHAR buffer[8] = {u'x'};
    struct Case {
        HINSTANCE module;
        UINT id;
        DWORD error;
    } cases[] = {
        {kTestModule, 43, ERROR_RESOURCE_NAME_NOT_FOUND},
        {kTestModule, 7, ERROR_RESOURCE_NAME_NOT_FOUND},  // an empty text counts as missing, as on Windows
        {reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(0x7E580000)), 42, ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    // The error tells an unknown text in a known module from a module without a table.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadStringW(c.module, c.id, buffer, 8), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(StringResourcesTest, ResourceHandleDefaultsToThisModule) {
    EXPECT_EQ(kv::platform::ResourceHandle(), kv::platform::ThisModuleHandle());
    AfxSetResourceHandle(kTestModule);
    EXPECT_EQ(AfxGetResourceHandle(), kTestModule);
    // Null brings back the default for the tests that follow.
    kv::platform::SetResourceHandle(nullptr);
    EXPECT_EQ(AfxGetResourceHandle(), kv::platform::ThisModuleHandle());
}

}  // namespace
