/*
 * Checks the text conversions between UTF-16, UTF-8 and Windows-1252, and comparison without
 * regard to case. The first tests call the library's own functions, which replace bad input
 * instead of failing. The last two call the Windows-style functions, where lengths, buffer sizes
 * and flags decide between a result and an error code. Most tests run a table of cases through one
 * loop.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/text.h"

using namespace kv::text;

TEST(TextTest, Utf8RoundTrips) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    // The cases cover UTF-8 lengths from one to four bytes: U+00E9 takes two, U+20AC three and
    // U+1F600 four, which is a surrogate pair in UTF-16. The last case is built with an explicit
    // length of 3, as a plain literal would end at the null inside it.
    const Case cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00e9", "\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\uFFFF", "\xef\xbf\xbf"},
        {u"\U0001F600x", "\xf0\x9f\x98\x80x"},    // surrogate pair
        {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},      // highest code point
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToUtf8(c.wide), c.utf8);
        EXPECT_EQ(FromUtf8(c.utf8), c.wide) << c.utf8;
    }
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string wide;
    };
    // A sequence that starts well and is cut off gives one replacement character, however many
    // bytes it had: E2 82 before "A" gives one. Where the second byte is not allowed after the
    // first, each byte gives its own, so ED A0 80 gives three. Some byte literals are split
    // because a hex escape would take a following "A" or "b" as another digit.
    const Case cases[] = {
        {"\xff", u"\uFFFD"},
        {"a\xc3", u"a\uFFFD"},                             // cut off at the end
        {"\xe2\x82" "A", u"\uFFFD" "A"},                   // cut off before another character
        {"\xc0\xaf", u"\uFFFD\uFFFD"},                     // overlong
        {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},           // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\x80" "b", u"\uFFFD" "b"},                       // stray continuation byte
    };
    for (const Case& c : cases) EXPECT_EQ(FromUtf8(c.utf8), c.wide) << c.utf8.size();
}

// A surrogate counts as a pair only when a high one is directly followed by a low one. DC00
// followed by D800 is the wrong way round and so gives two replacement characters; a high one at
// the end of the text gives one.
TEST(TextTest, LoneSurrogatesBecomeReplacementCharacters) {
    const std::string replacement = "\xef\xbf\xbd";
    EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xD800), u'a'}), replacement + "a");
    EXPECT_EQ(ToUtf8(std::u16string{u'a', char16_t(0xDC00)}), "a" + replacement);
    EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xDC00), char16_t(0xD800)}), replacement + replacement);
    EXPECT_EQ(ToUtf8(std::u16string{u'a', char16_t(0xD83D)}), "a" + replacement);
}

TEST(TextTest, Windows1252RoundTripsEveryByte) {
    std::string all;
    // The counter is an int so that it can pass 0xFF and end the loop; 128 bytes are collected.
    for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
    const std::u16string wide = FromAnsi(all);
    // Each byte must become exactly one UTF-16 unit, or the indexes below would point at the wrong
    // characters.
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(ToAnsi(wide), all);

    // The text starts at byte 0x80, so a byte's character stands at its value less 0x80: 0x92 is
    // found at index 18.
    EXPECT_EQ(wide[0x80 - 0x80], u'\u20ac');
    EXPECT_EQ(wide[0x81 - 0x80], u'\u0081');  // unassigned: kept as the C1 control, as Windows does
    EXPECT_EQ(wide[0x8A - 0x80], u'\u0160');
    EXPECT_EQ(wide[0x92 - 0x80], u'\u2019');
    EXPECT_EQ(wide[0x9F - 0x80], u'\u0178');
    EXPECT_EQ(wide[0xA0 - 0x80], u'\u00a0');
    EXPECT_EQ(wide[0xE9 - 0x80], u'\u00e9');
    EXPECT_EQ(wide[0xFF - 0x80], u'\u00ff');
    // U+0100 has no place in the code page and becomes one question mark. The surrogate pair after
    // it also becomes one, not two, which makes four bytes in all.
    EXPECT_EQ(ToAnsi(u"a\u0100\U0001F600b"), "a??b");
}

TEST(TextTest, CaseInsensitiveCompare) {
    struct Case {
        std::u16string a, b;
        int sign;
    };
    // Both sides are brought to upper case unit by unit and then compared by value. Sharp s stays
    // U+00DF and is greater than "S", hence 1 against "STRASSE". The underscore is 0x5F, above "A"
    // (0x41) but below "a" (0x61), so lower-casing would turn that result round.
    const Case cases[] = {
        {u"SRV", u"srv", 0},
        {u"\u00e9", u"\u00c9", 0},
        {u"\u043f\u0440\u0438\u0432\u0435\u0442", u"\u041f\u0420\u0418\u0412\u0415\u0422", 0},  // Cyrillic
        {u"\u0451", u"\u0401", 0},                 // yo, outside the basic Cyrillic block
        {u"\u03c3\u03c2", u"\u03a3\u03a3", 0},     // Greek, with final sigma
        {u"\u00ff", u"\u0178", 0},                 // y with diaeresis has its capital outside Latin-1
        {u"\u0142\u017e", u"\u0141\u017d", 0},     // Latin Extended-A
        {u"stra\u00dfe", u"STRASSE", 1},           // no one-to-many mapping
        {u"a", u"B", -1},
        {u"abc", u"AB", 1},
        {u"", u"", 0},
        {u"_", u"a", 1},                           // ordinal after upper-casing: '_' > 'A'
    };
    for (const Case& c : cases) {
        const int result = CompareNoCase(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since only its sign is promised.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << ToUtf8(c.a) << " vs " << ToUtf8(c.b);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.sign == 0) << ToUtf8(c.a);
    }
    EXPECT_EQ(ToUpper(u"stra\u00dfe \u00e0\u0101"), u"STRA\u00dfE \u00c0\u0100");
    EXPECT_EQ(ToLower(u"\u0130I\u0100\u0416"), u"\u0130i\u0101\u0436");
    EXPECT_EQ(Length(nullptr), 0u);
    EXPECT_EQ(Length(u"abc"), 3u);
}

TEST(TextTest, MultiByteToWideCharSizeRules) {
    struct Case {
        const char* name;
        UINT codePage;
        DWORD flags;
        const char* src;
        int srcLength;
        int dstChars;  // -100: null buffer with size 0 (size query)
        int result;
        DWORD error;   // checked when result is 0
        std::u16string output;
    };
    // A source length of -1 means up to and including the terminator, so "abc" needs 4 units,
    // while a length of 3 gives 3 and writes no terminator. In the multi-byte case 6 bytes become
    // 3 units: one for U+00E9 and two for the surrogate pair.
    const Case cases[] = {
        {"-1 counts the terminator", CP_UTF8, 0, "abc", -1, -100, 4, 0, u""},
        {"explicit length has none", CP_UTF8, 0, "abc", 3, -100, 3, 0, u""},
        {"converts with terminator", CP_UTF8, 0, "abc", -1, 4, 4, 0, std::u16string(u"abc\0", 4)},
        {"buffer one short", CP_UTF8, 0, "abc", -1, 3, 0, ERROR_INSUFFICIENT_BUFFER, u""},
        {"UTF-8 multi-byte", CP_UTF8, 0, "\xc3\xa9\xf0\x9f\x98\x80", 6, 8, 3, 0, u"\u00e9\U0001F600"},
        {"ANSI is 1252", CP_ACP, 0, "\x80\xe9", 2, 8, 2, 0, u"\u20ac\u00e9"},
        {"1252", CP_1252, MB_PRECOMPOSED, "\x9f", 1, 8, 1, 0, u"\u0178"},
        {"strict UTF-8 refuses bad input", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, 8, 0,
         ERROR_NO_UNICODE_TRANSLATION, u""},
        {"zero length", CP_UTF8, 0, "abc", 0, 8, 0, ERROR_INVALID_PARAMETER, u""},
        {"length below -1", CP_UTF8, 0, "abc", -2, 8, 0, ERROR_INVALID_PARAMETER, u""},
        {"null source", CP_UTF8, 0, nullptr, -1, 8, 0, ERROR_INVALID_PARAMETER, u""},
        {"unknown code page", 437, 0, "abc", -1, 8, 0, ERROR_INVALID_PARAMETER, u""},
        {"unknown UTF-8 flag", CP_UTF8, MB_PRECOMPOSED, "abc", -1, 8, 0, ERROR_INVALID_FLAGS, u""},
    };
    for (const Case& c : cases) {
        WCHAR buffer[8] = {};
        // Cleared for each case, so that an error left by the case before cannot pass for this
        // one's.
        SetLastError(0);
        const int result = MultiByteToWideChar(c.codePage, c.flags, c.src, c.srcLength,
                                               c.dstChars == -100 ? nullptr : buffer, c.dstChars == -100 ? 0 : c.dstChars);
        EXPECT_EQ(result, c.result) << c.name;
        if (result == 0) {
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
        // Size queries and failures have no output to compare. Otherwise exactly result units are
        // compared, which takes in a terminator if one was counted.
        if (!c.output.empty()) {
            EXPECT_EQ(std::u16string(buffer, static_cast<std::size_t>(result)), c.output) << c.name;
        }
    }
    WCHAR buffer[4];
    SetLastError(0);
    // A null buffer is a size query only together with size 0; with size 4 it is an error.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 4), 0) << "size without a buffer";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, buffer, -1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(TextTest, WideCharToMultiByteSizeRulesAndDefaultChar) {
    char buffer[8] = {};
    // The euro sign takes three bytes and the terminator one, so 4 are needed and a buffer of 3 is
    // refused.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20ac", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20ac", -1, buffer, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20ac", -1, buffer, 4, nullptr, nullptr), 4);
    EXPECT_STREQ(buffer, "\xe2\x82\xac");

    // Starts as TRUE so that the FALSE below shows the call has written it. The next conversion
    // has to turn it to TRUE again.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_1252, 0, u"\u20ac\u00e9", 2, buffer, 8, nullptr, &usedDefault), 2);
    EXPECT_EQ(std::string(buffer, 2), "\x80\xe9");
    EXPECT_EQ(usedDefault, FALSE);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u0100", 2, buffer, 8, nullptr, &usedDefault), 2);
    EXPECT_EQ(std::string(buffer, 2), "a?");
    EXPECT_EQ(usedDefault, TRUE);
    EXPECT_EQ(WideCharToMultiByte(CP_1252, 0, u"\u0100", 1, buffer, 8, "#", nullptr), 1);
    EXPECT_EQ(buffer[0], '#');

    // UTF-8 has no default character; asking for one is a caller error, as on Windows.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, buffer, 8, nullptr, &usedDefault), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A high surrogate followed by the terminator has no partner, which the strict flag turns from
    // a replacement into a failure.
    const WCHAR lone[] = {0xD800, 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, buffer, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}
