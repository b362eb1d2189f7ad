/*
 * Checks that the module's string table can be read by number, both through LoadStringW and
 * through the module's own loading function.
 */
#include "foundation/ModuleResources.h"

#include <gtest/gtest.h>

#include "platform/resources.h"

namespace {

// The table is registered while the module loads, so a plain LoadStringW finds the texts.
TEST(ModuleResourcesTest, TextsAreThereWithoutAnExplicitRegistration) {
    struct Case {
        UINT id;
        const char16_t* text;
    };
    // Trailing blanks, as in 58 and 57671, belong to the texts.
    const Case cases[] = {
        {42, u"Kelvane Client Windows"},
        {10, u"Kelvane Client"},
        {58, u"KVView.dll "},
        {66, u"VMware\u00AE"},
        {57671, u"Connected: "},
    };
    for (const Case& c : cases) {
        WCHAR buffer[256] = {};
        const int length = LoadStringW(kv::platform::ThisModuleHandle(), c.id, buffer, 256);
        // A length of zero gives an empty string, so a missing text fails the comparison under its
        // number.
        EXPECT_EQ(std::u16string(c.text), std::u16string(buffer, length > 0 ? length : 0)) << c.id;
    }
    EXPECT_EQ(u"Kelvane Client Windows", kv::foundation::LoadModuleString(42));
    EXPECT_EQ(u"", kv::foundation::LoadModuleString(65000));
}

}  // namespace
