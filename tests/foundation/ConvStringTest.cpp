// The wide string with a cached 8-bit form: conversion, buffer reuse and shrinking, buffers handed out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/ConvString.h"
#include "platform/text.h"

namespace {

// Each x is one byte in UTF-8, so the narrow length equals the number of characters.
std::u16string Repeat(std::size_t count) { return std::u16string(count, u'x'); }

// Traced: 1000 characters need 4004 bytes. For 5 characters 24 are enough, 3980 fewer, so the
// buffer is replaced. 400 characters make it grow to 1604. 300 need 1204, only 400 fewer, so 1604
// stays. The last 5 are 1580 fewer and shrink it again.
TEST(ConvStringTest, NarrowBufferIsReusedUntilItIsMoreThan1024BytesTooLarge) {
    struct Step {
        std::size_t chars;
        DWORD capacity;
    };
    // (chars + 1) * 4 bytes are needed; a buffer more than 1024 bytes too large is replaced.
    const Step steps[] = {{10, 44}, {1000, 4004}, {5, 24}, {400, 1604}, {300, 1604}, {5, 24}};
    CConvString text(u"", CP_UTF8);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.chars);
        // Assigning keeps the old narrow buffer for reuse, unlike the editing operations tested
        // further down, which free it.
        text = Repeat(step.chars).c_str();
        const char* narrow = text.GetNarrow();
        EXPECT_EQ(step.capacity, text.GetNarrowCapacity());
        EXPECT_EQ(std::string(step.chars, 'x'), narrow);
        EXPECT_EQ(static_cast<int>(step.chars), text.GetNarrowLength());
    }
}

TEST(ConvStringTest, NarrowFormIsMadeOnceUntilTheTextChanges) {
    CConvString text(u"\u00E4\u20AC", CP_UTF8);
    const char* first = text.GetNarrow();
    EXPECT_EQ(std::string("\xC3\xA4\xE2\x82\xAC"), first);
    // The two characters take 2 and 3 bytes, so the terminating NUL is at index 5.
    EXPECT_EQ(0, first[5]);
    EXPECT_EQ(first, text.GetNarrow());
    text = u"ab";
    EXPECT_EQ(std::string("ab"), text.GetNarrow());
}

TEST(ConvStringTest, NullTextGivesOneNulInAFourByteBuffer) {
    CConvString text(static_cast<LPCWSTR>(nullptr), CP_UTF8);
    const char* narrow = text.GetNarrow();
    ASSERT_NE(nullptr, narrow);
    EXPECT_EQ(0, narrow[0]);
    // No characters plus the terminator, times 4 bytes.
    EXPECT_EQ(4u, text.GetNarrowCapacity());
    EXPECT_EQ(0, text.GetNarrowLength());
}

TEST(ConvStringTest, CodePagesOfTheNarrowForm) {
    CConvString ansi(u"\u00E4\u20AC\u4E00", CP_1252);
    EXPECT_EQ(std::string("\xE4\x80?"), ansi.GetNarrow());  // not in 1252: its default character
    CConvString fromNarrow("\xC3\xA4x", CP_UTF8);
    EXPECT_EQ(std::u16string(u"\u00E4x"), fromNarrow.GetString());
    CConvString unknown(u"text", 437);  // a code page the platform does not convert
    // An unsupported code page yields an empty string and not a null pointer.
    EXPECT_EQ(std::string(), unknown.GetNarrow());
    CConvString copy(ansi, CP_UTF8);
    // The copy takes over the capacity, (3 + 1) * 4 = 16 bytes, but not the bytes: its own code
    // page gives 2 + 3 + 3 of them.
    EXPECT_EQ(ansi.GetNarrowCapacity(), copy.GetNarrowCapacity());
    EXPECT_EQ(std::string("\xC3\xA4\xE2\x82\xAC\xE4\xB8\x80"), copy.GetNarrow());
}

TEST(ConvStringTest, StringOperationsChangeTheWideTextAndFreeTheNarrowBuffer) {
    CConvString text(u"  Hello World  ", CP_UTF8);
    text.GetNarrow();
    text.TrimLeft();
    EXPECT_EQ(0u, text.GetNarrowCapacity());
    text.TrimRight();
    EXPECT_EQ(std::u16string(u"Hello World"), text.GetString());
    EXPECT_EQ(2, text.Replace(u"o", u"oo"));
    EXPECT_EQ(std::u16string(u"Helloo Woorld"), text.GetString());
    // Both words hold two o's by now. Replace and Remove return the number of changes, Delete and
    // Insert the new length.
    EXPECT_EQ(4, text.Remove(u'o'));
    EXPECT_EQ(3, text.Replace(u'l', u'L'));
    EXPECT_EQ(std::u16string(u"HeLL WrLd"), text.GetString());
    EXPECT_EQ(6, text.Delete(2, 3));
    EXPECT_EQ(8, text.Insert(0, u"<<"));
    // An index past the end appends.
    EXPECT_EQ(9, text.Insert(100, u'>'));
    text.MakeUpper();
    EXPECT_EQ(std::u16string(u"<<HEWRLD>"), text.GetString());
    text.TrimLeft(u'<');
    // The argument is a set of characters and not a suffix: both > and D are removed, leaving
    // HEWRL.
    text.TrimRight(u"D>");
    text.MakeLower();
    text.MakeReverse();
    EXPECT_EQ(std::u16string(u"lrweh"), text.GetString());
    EXPECT_EQ(std::string("lrweh"), text.GetNarrow());
    text.Empty();
    EXPECT_EQ(0u, text.GetNarrowCapacity());
    EXPECT_TRUE(text.IsEmpty());
}

TEST(ConvStringTest, HandedOutBuffersAreTakenBackWithinTheirSize) {
    CConvString text(u"abc", CP_UTF8);
    char* narrow = text.GetNarrowBuffer(40);
    ASSERT_GE(text.GetNarrowCapacity(), 41u);
    EXPECT_EQ(std::string("abc"), narrow);
    std::strcpy(narrow, "\xC3\xA4hello");
    // The length counts bytes of the narrow form: two for the first letter, then h and e, giving
    // three wide characters.
    text.ReleaseBuffer(4);
    EXPECT_EQ(std::u16string(u"\u00E4he"), text.GetString());

    // A length past the buffer, or a buffer written full without a NUL, ends at the buffer's end.
    narrow = text.GetNarrowBuffer(0);
    // Read before the release, which may change the buffer.
    const DWORD capacity = text.GetNarrowCapacity();
    std::memset(narrow, 'z', capacity);
    text.ReleaseBuffer(100000);
    EXPECT_EQ(static_cast<int>(capacity - 1), text.GetLength());

    LPWSTR wide = text.GetBuffer(10);
    wide[0] = u'Q';
    wide[1] = u'\0';
    // Without a length, the text ends at the first NUL.
    text.ReleaseBuffer();
    EXPECT_EQ(std::u16string(u"Q"), text.GetString());
    wide = text.GetBuffer(10);
    wide[1] = u'R';
    // The R has overwritten the old terminator, so the length must be given.
    text.ReleaseBuffer(2);
    EXPECT_EQ(std::string("QR"), text.GetNarrow());
    text.GetBuffer(0);
    text.ReleaseBuffer(50);  // past the end: the text's length
    EXPECT_EQ(std::u16string(u"QR"), std::u16string(text.GetString()));
}

}  // namespace
