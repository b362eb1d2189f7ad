// The conversion holders: null and empty sources, code-page and UTF-8 conversions, raw copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/StringConversion.h"

namespace {

// Null gets a text of its own, so a failed comparison tells a null result from an empty one.
std::u16string Wide(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(u"<null>"); }
std::string Narrow(const char* text) { return text ? std::string(text) : std::string("<null>"); }

TEST(StringConversionTest, NullSourceGivesNullAndEmptyGivesEmpty) {
    // The cast chooses between the narrow and the wide constructor, which a bare nullptr would
    // leave ambiguous.
    EXPECT_EQ(_cochar(static_cast<const char*>(nullptr)).Get(), nullptr);
    EXPECT_EQ(_cochar(static_cast<const WCHAR*>(nullptr)).Get(), nullptr);
    EXPECT_EQ(_cowchar(static_cast<const char*>(nullptr)).Get(), nullptr);
    EXPECT_EQ(_tochar(static_cast<const WCHAR*>(nullptr)).Get(), nullptr);
    EXPECT_EQ(_toutf8(static_cast<const WCHAR*>(nullptr)).Get(), nullptr);
    EXPECT_EQ(_utf8tochar(nullptr).Get(), nullptr);
    EXPECT_EQ(_utf8towchar(nullptr).Get(), nullptr);
    EXPECT_EQ(_towchar(static_cast<const char*>(nullptr)).Get(), nullptr);

    // Each holder is a temporary that lives to the end of the full expression, so Narrow and Wide
    // can copy its text before it is freed.
    EXPECT_EQ(Narrow(_cochar("")), "");
    EXPECT_EQ(Narrow(_cochar(u"")), "");
    EXPECT_EQ(Wide(_cowchar("")), u"");
    EXPECT_EQ(Wide(_cowchar(u"")), u"");
    EXPECT_EQ(Narrow(_tochar("")), "");
    EXPECT_EQ(Narrow(_tochar(u"")), "");
    EXPECT_EQ(Narrow(_toutf8("")), "");
    EXPECT_EQ(Narrow(_toutf8(u"")), "");
    EXPECT_EQ(Narrow(_utf8tochar("")), "");
    EXPECT_EQ(Wide(_utf8towchar("")), u"");
    EXPECT_EQ(Wide(_towchar("")), u"");
    EXPECT_EQ(Wide(_towchar(u"")), u"");
}

TEST(StringConversionTest, ConversionsByKind) {
    EXPECT_EQ(Narrow(_toutf8(u"\u00e9")), "\xC3\xA9");
    EXPECT_EQ(Narrow(_tochar(u"caf\u00e9")), "caf\xE9");  // the ANSI code page is Windows-1252
    // The euro sign is one byte, 0x80, in Windows-1252. Cutting U+20AC to its low byte would give
    // 0xAC, so this shows a real conversion.
    EXPECT_EQ(Narrow(_cochar(u"\u20ac")), "\x80");
    EXPECT_EQ(Wide(_towchar("caf\xE9")), u"caf\u00e9");
    EXPECT_EQ(Wide(_cowchar("\x80")), u"\u20ac");
    // Three bytes become two characters, as C3 A9 is a single one in UTF-8.
    EXPECT_EQ(Wide(_utf8towchar("\xC3\xA9x")), u"\u00e9x");
    EXPECT_EQ(Wide(_towchar(u"same")), u"same");
    // Narrow-to-narrow kinds copy the bytes whatever their encoding.
    EXPECT_EQ(Narrow(_toutf8("\xE9\xFF")), "\xE9\xFF");
    EXPECT_EQ(Narrow(_utf8tochar("\xC3\xA9\xFF")), "\xC3\xA9\xFF");
}

TEST(StringConversionTest, DetachedTextIsTheCallers) {
    _tochar holder(u"abc");
    // After Detach the holder no longer frees the text. The caller must, with the release kind
    // that fits how it was allocated, here the heap.
    char* text = holder.Detach();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    kv::conv::ReleaseText(text, kv::conv::Release::Heap);
}

}  // namespace
