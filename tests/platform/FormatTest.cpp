/*
 * Checks the printf-style formatter against tables of expected text, in its wide and narrow forms,
 * and then its bounded form, which writes into a caller's buffer. The formatter knows the real
 * type of each argument, so a mismatch or a missing argument yields a marker in the text where C's
 * printf would have undefined behaviour. The bounded tests cover the cut, the terminator and the
 * memory beyond the stated capacity.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/format.h"
#include "platform/text.h"

using kv::fmt::FormatA;
using kv::fmt::FormatBoundedA;
using kv::fmt::FormatBoundedW;
using kv::fmt::FormatW;
using kv::text::ToUtf8;

namespace {

// The call is held as a function because each row passes arguments of different number and type;
// it runs only when the loop reaches the row.
struct FormatCase {
    const char* name;
    std::u16string expected;
    std::function<std::u16string()> format;
};

// Narrow results are compared as their UTF-16 form so that one table holds both.
std::u16string Narrow(const std::string& s) { return kv::text::FromUtf8(s); }

// Has no terminator. Its size is known from the array type, so a plain %s must stop after "abcd"
// and %.3s after "abc", without reading on in search of a zero.
const char16_t kUnterminated[4] = {u'a', u'b', u'c', u'd'};

}  // namespace

TEST(FormatTest, ConversionsFollowWindowsRules) {
    // Integers are cut to the width the conversion names, whatever was passed: 0x100000005 gives 5
    // under %ld, which is 32-bit as on Windows. A bad argument is still used up, so in "%*d%s" the
    // string given for * spoils the number, and the last argument still prints as x. A negative *
    // width pads on the right: -4 with 42 gives "42" and two spaces. Precision on converted text
    // counts UTF-16 units but never splits a pair, so a character needing two is dropped at %.1S
    // and whole at %.2S.
    const FormatCase cases[] = {
        {"wide %s", u"[abc]", [] { return FormatW(u"[%s]", u"abc"); }},
        {"wide %s of u16string", u"x=srv", [] { return FormatW(u"x=%s", std::u16string(u"srv")); }},
        {"narrow %S in wide format", u"h\u00e9", [] { return FormatW(u"%S", "h\xc3\xa9"); }},
        {"%hs and %ls in wide format", u"a-b", [] { return FormatW(u"%hs-%ls", "a", u"b"); }},
        {"narrow format: %s narrow, %S wide", u"a/\u00e9", [] { return Narrow(FormatA("%s/%S", "a", u"\u00e9")); }},
        {"narrow string for wide %s", u"(bad arg)", [] { return FormatW(u"%s", std::string("x")); }},
        {"wide string for %S", u"(bad arg)", [] { return FormatW(u"%S", u"x"); }},
        {"invalid UTF-8 for %S", u"a\uFFFDb", [] { return FormatW(u"%S", "a\xff" "b"); }},
        {"%ld is 32-bit", u"5 -1 4294967295",
         [] { return FormatW(u"%ld %ld %lu", 0x100000005LL, -1L, -1); }},
        {"%I64u", u"18446744073709551615", [] { return FormatW(u"%I64u", UINT64_MAX); }},
        {"%I64d, %lld, %llx, %zu, %Iu", u"-9223372036854775808 -2 fffffffffffffffe 7 8",
         [] { return FormatW(u"%I64d %lld %llx %zu %Iu", INT64_MIN, -2LL, -2LL, std::size_t{7}, std::size_t{8}); }},
        {"%hd and %hu are 16-bit", u"-1 65535", [] { return FormatW(u"%hd %hu", 0xFFFF, -1); }},
        {"%08X", u"0000BEEF 80004005", [] { return FormatW(u"%08X %08X", 0xBEEF, static_cast<std::int32_t>(0x80004005u)); }},
        {"%02d", u"07 123", [] { return FormatW(u"%02d %02d", 7, 123); }},
        {"%p", u"000000000012ABCD 0000000000000000",
         [] { return FormatW(u"%p %p", reinterpret_cast<void*>(0x12ABCD), nullptr); }},
        {"%%", u"100% done", [] { return FormatW(u"100%% done"); }},
        {"width and precision", u"   42|42   |042|    42|42  |ab",
         [] { return FormatW(u"%5d|%-5d|%.3d|%*d|%*d|%.*s", 42, 42, 42, 6, 42, -4, 42, 2, u"abcdef"); }},
        {"%-5s and %5s", u"ab   |   ab", [] { return FormatW(u"%-5s|%5s", u"ab", u"ab"); }},
        {"%.3s", u"abc", [] { return FormatW(u"%.3s", u"abcdef"); }},
        {"%.3s never reads past an unterminated array", u"abc|abcd",
         [] { return FormatW(u"%.3s|%s", kUnterminated, kUnterminated); }},
        {"precision on %S keeps whole characters", u"|\U0001F600",
         [] { return FormatW(u"%.1S|%.2S", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"); }},
        {"0 flag pads strings with zeros", u"000ab", [] { return FormatW(u"%05s", u"ab"); }},
        {"%+d and % d", u"+5 -5  5", [] { return FormatW(u"%+d %+d % d", 5, -5, 5); }},
        {"%x of a negative", u"ffffffff FFFFFFFE ffff", [] { return FormatW(u"%x %X %hx", -1, -2, -1); }},
        {"# flag", u"0xff 010 0", [] { return FormatW(u"%#x %#o %#x", 255, 8, 0); }},
        {"%c", u"A B \u263A C", [] { return FormatW(u"%c %c %c %C", u'A', 'B', 0x263A, 'C'); }},
        {"%c in narrow format", u"A \u00e9", [] { return Narrow(FormatA("%c %c", 'A', u'\u00e9')); }},
        {"64-bit value into %d keeps its low 32 bits", u"2 -1 -2147483648 4294967295",
         [] { return FormatW(u"%d %d %d %u", 0x100000002LL, -1LL, 0x80000000LL, 0xFFFFFFFFFFFFFFFFULL); }},
        {"doubles", u"3.14 1.234568e+04 0.0001 -003.500 1.5E+00 0x1.0000000000000p+0",
         [] { return FormatW(u"%.2f %e %g %08.3f %.1E %a", 3.14159, 12345.678, 0.0001, -3.5, 1.5, 1.0); }},
        {"string for %d", u"(bad arg)", [] { return FormatW(u"%d", u"12"); }},
        {"number for %s", u"(bad arg)", [] { return FormatW(u"%s", 12); }},
        {"int for %f", u"(bad arg)", [] { return FormatW(u"%f", 1); }},
        {"string for *", u"(bad arg)x", [] { return FormatW(u"%*d%s", u"w", 5, u"x"); }},
        {"missing argument", u"1 (missing)", [] { return FormatW(u"%d %d", 1); }},
        {"null strings", u"(null) (null) (n", [] {
             // Null pointers, typed or bare, print as "(null)", and precision applies to that text
             // as well: two characters leave "(n".
             return FormatW(u"%s %S %.2s", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr),
                            nullptr);
         }},
        {"unknown conversion copied as is", u"%y 1 %k", [] { return FormatW(u"%y %d %k", 1); }},
        {"unfinished conversion copied as is", u"tail %-5|100%", [] { return FormatW(u"tail %-5|100%"); }},
        {"extra arguments ignored", u"x", [] { return FormatW(u"x", 1, 2); }},
    };
    // Both sides are converted to UTF-8 so that a mismatch shows as readable text.
    for (const FormatCase& c : cases) {
        EXPECT_EQ(ToUtf8(c.format()), ToUtf8(c.expected)) << c.name;
    }
}

TEST(FormatTest, BoundedFormCutsExactlyAndTerminates) {
    // Capacity includes the terminator: 9 just holds the eight characters, while 8 leaves room for
    // seven and gives "hello 4". A capacity of 1 yields only the terminator, and 0 yields nothing
    // at all.
    struct Case {
        std::size_t capacity;
        std::u16string expected;
        bool truncated;
    };
    // The full text "hello 42" has 8 characters.
    const Case cases[] = {
        {16, u"hello 42", false}, {9, u"hello 42", false}, {8, u"hello 4", true},
        {6, u"hello", true},      {1, u"", true},          {0, u"", true},
    };
    for (const Case& c : cases) {
        char16_t buffer[16];
        // The filler makes any write beyond the stated capacity visible in the last loop, as the
        // real buffer is larger than most capacities tried.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        const kv::fmt::Bounded result = FormatBoundedW(buffer, c.capacity, u"hello %d", 42);
        EXPECT_EQ(result.truncated, c.truncated) << c.capacity;
        // The length is what was actually stored, not what the full text would have needed.
        EXPECT_EQ(result.length, c.expected.size()) << c.capacity;
        // With capacity 0 there is no room even for the terminator, so the buffer must not be
        // looked at as a string.
        if (c.capacity > 0) {
            EXPECT_EQ(std::u16string(buffer, result.length), c.expected) << c.capacity;
            EXPECT_EQ(buffer[result.length], u'\0') << c.capacity;
        }
        for (std::size_t i = c.capacity; i < 16; ++i) ASSERT_EQ(buffer[i], u'#') << "written past capacity " << c.capacity;
    }
}

TEST(FormatTest, BoundedFormCutsPaddingAndConversions) {
    char16_t wide[6];
    // The capacity is given in characters, not bytes. The full text is nine blanks and a 7; five
    // blanks and the terminator fit, so the cut falls inside the padding.
    kv::fmt::Bounded r = FormatBoundedW(wide, sizeof wide / sizeof wide[0], u"%10d", 7);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(std::u16string(wide), u"     ");

    char narrow[4];
    r = FormatBoundedA(narrow, sizeof narrow, "%S", u"\u00e9\u00e9");
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.length, 3u);
    EXPECT_EQ(std::string(narrow), "\xc3\xa9\xc3");
}
