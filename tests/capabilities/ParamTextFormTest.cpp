// The text form of parameter trees (hexadecimal items ended by zero characters) and the dump.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "ParamTestSupport.h"

using namespace Kelvane::KVAutoconnect::Protocol;
using namespace std::string_literals;
using kv::test::ExpectThrowWithText;
using kv::test::Hex;
using kv::test::Serialized;

namespace {

// Returns the text by value so a test can compare it with a literal in one expression. The
// literals need the `s` suffix: their embedded zeros belong to the text, and a plain pointer would
// end at the first one.
std::u16string TextOf(const CParamSet& set, bool withHeader = false) {
    std::u16string text;
    set.ToString(text, withHeader);
    return text;
}

// Parses one item through a cursor of its own, so whatever follows the item in the text goes
// unnoticed. The parameter comes back as its base type, and the tests use dynamic_cast to check
// which class was chosen.
std::unique_ptr<CParameter> ParseItem(const std::u16string& text) {
    CParamTextCursor cursor(text);
    return CParamSet::ParseParameter(cursor);
}

}  // namespace

// A header is the tag shifted left by three bits plus a type number, in hexadecimal: tag 2 as
// Int32 (type 2) gives 12, and tag 3 as Int8 (type 0) gives 18. Written with header, the set puts
// its own item first: 6 is tag 0 with type 6, followed by the child count 2.
TEST(ParamTextFormTest, TopLevelSetWritesOneItemPerChild) {
    CParamSet set;
    set.Add(2u, 0x1F);
    set.Add(3u, static_cast<signed char>(-1));
    EXPECT_EQ(u"12,1F\0"s u"18,FF\0"s, TextOf(set));
    EXPECT_EQ(u"6,2\0"s u"12,1F\0"s u"18,FF\0"s, TextOf(set, true));
    EXPECT_EQ(u""s, TextOf(CParamSet()));

    CParamSet read;
    read.Add(9u, 9);  // replaced
    read.FromString(TextOf(set), false);
    EXPECT_EQ(Hex(Serialized(set)), Hex(Serialized(read)));
    // Empty text is valid and leaves no children. GetSize is a size rather than a child count,
    // since an empty set already reports 2.
    read.FromString(u""s, false);
    EXPECT_EQ(2u, read.GetSize());
}

// Nested sets are written flat: 36,1 announces one child and the next item, A,5, is that child.
// Only the count tells where a nested set ends, so the reader has to honour it exactly.
TEST(ParamTextFormTest, EveryTypeRoundTrips) {
    CParamSet set;
    set.Add(1u, static_cast<short>(-2));
    set.Add(2u, static_cast<std::int64_t>(INT64_MIN));
    set.Add(3u, "a,b", 3);
    const unsigned char raw[] = {0x00, 0x0A, 0xFF};
    set.Add(4u, raw, 3);
    set.Add(5u, "", 0);
    auto* nested = new CParamSet;
    nested->Add(1u, 5);
    set.Add(6u, nested);
    set.Add(7u, new CParamSet);  // an empty nested set must not adopt the items after it
    set.Add(8u, 1);

    const std::u16string text = TextOf(set);
    EXPECT_EQ(u"9,FFFE\0"s u"13,8000000000000000\0"s u"1C,a,b\0"s u"25,000AFF\0"s u"2C,\0"s u"36,1\0"s
              u"A,5\0"s u"3E,0\0"s u"42,1\0"s,
              text);
    CParamSet read;
    read.FromString(text, false);
    EXPECT_EQ(Hex(Serialized(set)), Hex(Serialized(read)));
    // The size of an empty set is 2, so a difference of 0 shows that set 7 stayed empty. The next
    // check shows that item 8 went to the outer set.
    EXPECT_EQ(0u, read.GetParamSet(7)->GetSize() - 2);
    EXPECT_EQ(1, read.GetInt32(8));
}

// Read back with count, the text written with header must give the same children, however many.
TEST(ParamTextFormTest, TextWrittenWithHeaderReadsBackWithCount) {
    CParamSet set;
    for (int i = 0; i < 9; ++i)
        set.Add(static_cast<UINT>(i), i);
    const std::u16string text = TextOf(set, true) + u"12,77\0"s;  // an item after the set's own
    CParamTextCursor cursor(text);
    CParamSet read;
    read.FromString(cursor, true);
    EXPECT_EQ(Hex(Serialized(set)), Hex(Serialized(read)));
    // The cursor must stop at the first character of 12,77, the item after the nine children, so
    // that a caller can go on reading from there.
    EXPECT_EQ(u'1', cursor.Peek());

    // A bare count limits the items read as well.
    read.FromString(u"2\0"s u"12,1\0"s u"12,2\0"s u"12,3\0"s, true);
    EXPECT_EQ(2u, read.CountInt32(2));
    read.FromString(u"0\0"s u"12,1\0"s, true);
    EXPECT_EQ(0u, read.CountInt32(2));
}

// Numbers are read up to the first non-digit, and no digits at all give 0. The stored size of a
// string includes its ending zero, hence 3 for "ab".
TEST(ParamTextFormTest, ItemsParseAsDocumented) {
    auto text = ParseItem(u"C,ab\0"s);
    auto& s = dynamic_cast<CStringParameter&>(*text);
    EXPECT_EQ(1, s.GetTag());
    ASSERT_EQ(3u, s.GetStoredSize());
    EXPECT_STREQ("ab", s.GetData());

    auto int8 = ParseItem(u"F8,5\0"s);
    EXPECT_EQ(0xF8, int8->GetHeader());
    EXPECT_EQ(5, dynamic_cast<CInt8Parameter&>(*int8).GetValue());
    EXPECT_EQ(-1, dynamic_cast<CInt8Parameter&>(*ParseItem(u"0,1FF\0"s)).GetValue());  // cut to the width
    EXPECT_EQ(0, dynamic_cast<CInt32Parameter&>(*ParseItem(u"12,\0"s)).GetValue());
    EXPECT_EQ(7, dynamic_cast<CInt32Parameter&>(*ParseItem(u"12,7zz\0"s)).GetValue());
    // 812 masked with 7FF is 12, which is tag 2 with type 2.
    EXPECT_EQ(2, ParseItem(u"812,1\0"s)->GetTag());  // only the low 11 bits of a header count
    EXPECT_EQ(-1, dynamic_cast<CInt64Parameter&>(*ParseItem(u"3,FFFFFFFFFFFFFFFF\0"s)).GetValue());

    // Three digits make one whole pair, 0A. The single digit left over is dropped.
    auto bytes = ParseItem(u"2D,0A1\0"s);
    auto& b = dynamic_cast<CBytesParameter&>(*bytes);
    ASSERT_EQ(1u, b.GetStoredSize());
    EXPECT_EQ(0x0A, b.GetData()[0]);
    auto odd = ParseItem(u"5,A?G1\0"s);  // a pair ends at a non-digit; one starting with it is 0
    ASSERT_EQ(2u, dynamic_cast<CBytesParameter&>(*odd).GetStoredSize());
    EXPECT_EQ(0x0A, dynamic_cast<CBytesParameter&>(*odd).GetData()[0]);
    EXPECT_EQ(0x00, dynamic_cast<CBytesParameter&>(*odd).GetData()[1]);
}

// 1F has type 7, which no parameter class uses, and 100 would be tag 32, one above the highest
// tag, 31 (F8 above). A zero where the comma belongs means that the value is missing. 100000000
// needs 33 bits and 10000000000000000 needs 65, so neither fits its widest read.
TEST(ParamTextFormTest, BadItemsAreRefusedWithTheirText) {
    ExpectThrowWithText<std::logic_error>([] { ParseItem(u"1F,5\0"s); }, "Invalid parameter type found.");
    ExpectThrowWithText<std::invalid_argument>([] { ParseItem(u"100,5\0"s); }, "Specified tag value exceeds maximum.");
    ExpectThrowWithText<std::logic_error>([] { ParseItem(u"12\0"s u",5\0"s); }, "parameter value in set NOT found.");
    ExpectThrowWithText<std::logic_error>([] { ParseItem(u"12,100000000\0"s); }, "generic parameter value NOT found.");
    ExpectThrowWithText<std::logic_error>([] { ParseItem(u"3,10000000000000000\0"s); },
                                          "generic parameter value NOT found.");
    // The header overflows 32 bits. Its low 11 bits alone, 7F2, would mean type 2 and tag 254 and
    // so bring the tag message; the type message shows that an overflowing header is not simply
    // cut.
    ExpectThrowWithText<std::logic_error>([] { ParseItem(u"FFFFFFFFF2,1\0"s); }, "Invalid parameter type found.");

    // Children parsed before the failure stay.
    CParamSet set;
    ExpectThrowWithText<std::logic_error>([&] { set.FromString(u"12,1\0"s u"1F,5\0"s, false); },
                                          "Invalid parameter type found.");
    EXPECT_EQ(1, set.GetInt32(2));
}

TEST(ParamTextFormTest, TextWithAZeroByteInsideCannotBeWritten) {
    CStringParameter text(1, nullptr, 0);
    // The leading 3 is the length, so the stored data is a, zero, b. Only Deserialize gets such
    // data in here, because the text form would end at the inner zero.
    text.Deserialize(kv::test::Bytes({0x03, 'a', 0, 'b'}));
    std::u16string out = u"x";
    ExpectThrowWithText<std::invalid_argument>([&] { text.ToText(out); }, "string size differs from data size.");
    // The header and comma are already written when the value is refused, so after the exception
    // the output holds a partial item behind its earlier content.
    EXPECT_EQ(u"x"s u"C,"s, out);
}

TEST(ParamTextFormTest, TextValuesGoThroughTheAnsiCodePage) {
    CParamSet set;
    set.Add(1u, "caf\xE9", 4);  // e-acute in Windows-1252
    EXPECT_EQ(u"C,caf\u00E9\0"s, TextOf(set));
    set.FromString(u"C,\u20AC\0"s, false);  // the euro sign is 0x80 in Windows-1252
    const char* data = nullptr;
    UINT length = 0;
    set.GetString(1, data, length);
    // One byte for the euro sign plus the ending zero.
    ASSERT_EQ(2u, length);
    EXPECT_EQ('\x80', data[0]);
}

// The cursor is bounded by its text: a text that lacks its final zero characters ends the sequence,
// and the parser never looks past it.
TEST(ParamTextFormTest, TextWithoutItsFinalZerosEndsAtItsEnd) {
    CParamSet set;
    const std::u16string unterminated = u"12,5"s;
    CParamTextCursor cursor(unterminated);
    // The end of the text counts as the end of the item, so the value 5 is complete without its
    // zero.
    set.FromString(cursor, false);
    EXPECT_EQ(5, set.GetInt32(2));
    EXPECT_EQ(unterminated.size(), cursor.Position());

    ExpectThrowWithText<std::logic_error>([&] { set.FromString(u"12,5\0"s u"18"s, false); },
                                          "parameter value in set NOT found.");
    // Missing children are not an error: reading stops at the end of the text, here with an empty
    // set of size 2.
    set.FromString(u"6,5"s, true);  // a count promising more than there is
    EXPECT_EQ(2u, set.GetSize());
    set.FromString(u"16,3\0"s u"12,1\0"s, false);  // a nested set promising more than there is
    EXPECT_EQ(1, set.GetParamSet(2)->GetInt32(2));
}

// 65535 is the largest length that 16 bits can hold. For strings the limit counts characters
// without the ending zero; for bytes it counts digit pairs, so 2 * 65535 + 1 digits still pass
// because the odd one is dropped.
TEST(ParamTextFormTest, ValuesLongerThanTheEncodingCanCarryAreRefused) {
    CParamSet set;
    set.FromString(u"C,"s + std::u16string(65535, u'a'), false);
    EXPECT_EQ(1u, set.CountString(1));
    ExpectThrowWithText<std::overflow_error>([&] { set.FromString(u"C,"s + std::u16string(65536, u'a'), false); },
                                             "Parameter value exceeds maximum size.");
    set.FromString(u"D,"s + std::u16string(2 * 65535 + 1, u'0'), false);
    EXPECT_EQ(1u, set.CountBytes(1));
    ExpectThrowWithText<std::overflow_error>(
        [&] { set.FromString(u"D,"s + std::u16string(2 * 65536, u'0'), false); },
        "Parameter value exceeds maximum size.");
}

// Each E,1 opens a set with tag 1 and one child, and 12,1 is the innermost value. The outer set is
// not counted as a level, so exactly kMaxParamNestingDepth nested sets are accepted.
TEST(ParamTextFormTest, NestingDeeperThanTheLimitIsRefused) {
    auto nested = [](unsigned levels) {
        std::u16string text;
        for (unsigned i = 0; i < levels; ++i)
            text += u"E,1\0"s;
        return text + u"12,1\0"s;
    };
    CParamSet set;
    set.FromString(nested(kMaxParamNestingDepth), false);
    EXPECT_EQ(1u, set.CountParamSet(1));
    ExpectThrowWithText<std::logic_error>([&] { set.FromString(nested(kMaxParamNestingDepth + 1), false); },
                                          "Parameter sets are nested too deeply.");
}

TEST(ParamTextFormTest, DumpNamesChildrenAndHidesWhatIsMarkedHidden) {
    CParamSet set;
    set.Add(2u, 7);
    set.Add(1u, "ab", 2);
    std::ostringstream plain;
    set.Dump(plain);
    EXPECT_EQ("Parameter[2 | 18 | Int32]: (7), Parameter[1 | 12 | UTF-8 String]: (ab)", plain.str());

    // Records are matched by the whole header, type included, rather than by the tag. The second
    // field hides the value, and of two records for one header the later wins, so 12 shows as
    // Copies.
    const TagNameRecord names[] = {{0x12, 0, "Count"}, {0x0C, 1, "Pin"}, {0x12, 0, "Copies"}};
    set.SetTagNames(names, 3);
    set.Add(3u, static_cast<signed char>(-1));
    const unsigned char raw[] = {0x01, 0xAB};
    set.Add(4u, raw, 2);
    auto* nested = new CParamSet;
    nested->Add(1u, static_cast<std::uint64_t>(UINT64_MAX));
    set.Add(5u, nested);
    std::ostringstream named;
    set.Dump(named);
    // Children without a record keep their tag and decimal header. Integers are dumped unsigned at
    // their own width, so an Int8 of -1 shows as 255.
    EXPECT_EQ("Parameter[Copies | Int32]: (7), Parameter[Pin | UTF-8 String]: (****), "
              "Parameter[3 | 24 | Int8]: (255), Parameter[4 | 37 | Byte Array]: (01 | AB), "
              "Parameter[5 | 46 | Parameter Set]: (Parameter[1 | 11 | Int64]: (18446744073709551615))",
              named.str());
    set.ClearTagNames();
    std::ostringstream cleared;
    set.Dump(cleared);
    // Clearing the names also lifts the hiding: the value ab is readable again. Position 0 means
    // that the dump starts with this text.
    EXPECT_EQ(0u, cleared.str().find("Parameter[2 | 18 | Int32]: (7), Parameter[1 | 12 | UTF-8 String]: (ab)"));
}
