// The binary encoding of parameter trees, checked byte for byte against fixtures a remote side reads.
#include <gtest/gtest.h>

#include <ios>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ParamTestSupport.h"

using namespace Kelvane::KVAutoconnect::Protocol;
using kv::test::Bytes;
using kv::test::ExpectThrowWithText;
using kv::test::Hex;
using kv::test::ReadWhole;
using kv::test::Serialized;

namespace {

// Pins the wire format in both directions: a parameter is built, serialized and compared with
// fixed bytes, and bytes are read back and serialized again. A parameter starts with a header
// byte, tag * 8 + type; numbers follow in little-endian order, while text, bytes and sets put a
// length before their content. Bytes that break the format give a std::logic_error, and a stream
// that ends too early gives an ios_base failure, so the two can be told apart.
std::unique_ptr<CParameter> Parameter(std::unique_ptr<CParameter> p) { return p; }

}  // namespace

TEST(ParamEncodingTest, SetWithIntegerAndTextEncodesAsDocumented) {
    CParamSet set;
    set.Add(2u, 7);
    set.Add(1u, "ab", 2);
    // 0x06 is tag 0 with type 6 (set), and 0x09 is the content length: 5 bytes for the integer
    // (0x12 = 2 * 8 + 2) plus 4 for the text (0x0C = 1 * 8 + 4). With the set's own two bytes that
    // makes 11.
    const std::string expected = Bytes({0x06, 0x09, 0x12, 0x07, 0x00, 0x00, 0x00, 0x0C, 0x02, 0x61, 0x62});
    EXPECT_EQ(Hex(expected), Hex(Serialized(set)));
    EXPECT_EQ(11u, set.GetSize());

    auto read = ReadWhole(expected);
    auto* readSet = dynamic_cast<CParamSet*>(read.get());
    ASSERT_NE(nullptr, readSet);
    EXPECT_EQ(7, readSet->GetInt32(2));
    const char* text = nullptr;
    UINT length = 0;
    readSet->GetString(1, text, length);
    // The wire holds length 2, but the getter also counts the terminating zero that is added in
    // memory.
    ASSERT_EQ(3u, length);
    EXPECT_STREQ("ab", text);
}

TEST(ParamEncodingTest, EachTypeEncodesToTheByteAndReadsBack) {
    const unsigned char raw[] = {0x00, 0xFF, 0x10};
    struct Case {
        const char* name;
        std::unique_ptr<CParameter> parameter;
        std::string bytes;
    };
    std::vector<Case> cases;
    // Added one by one because a Case holds a unique_ptr and cannot be copied out of an
    // initializer list.
    cases.push_back({"int8 -1", Parameter(std::make_unique<CInt8Parameter>(3, -1)), Bytes({0x18, 0xFF})});
    cases.push_back({"int16", Parameter(std::make_unique<CInt16Parameter>(1, 0x1234)), Bytes({0x09, 0x34, 0x12})});
    cases.push_back({"int32 negative", Parameter(std::make_unique<CInt32Parameter>(0, -2)),
                     Bytes({0x02, 0xFE, 0xFF, 0xFF, 0xFF})});
    // The highest tag: 31 * 8 + 3 = 251 = 0xFB, followed by the eight value bytes with the lowest
    // first.
    cases.push_back({"int64", Parameter(std::make_unique<CInt64Parameter>(31, 0x0102030405060708LL)),
                     Bytes({0xFB, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})});
    // With a null pointer the given length 5 is ignored and the text is empty.
    cases.push_back({"empty text", Parameter(std::make_unique<CStringParameter>(1, nullptr, 5)), Bytes({0x0C, 0x00})});
    cases.push_back({"text", Parameter(std::make_unique<CStringParameter>(2, "xyz", 3)),
                     Bytes({0x14, 0x03, 'x', 'y', 'z'})});
    cases.push_back({"bytes", Parameter(std::make_unique<CBytesParameter>(2, raw, 3)),
                     Bytes({0x15, 0x03, 0x00, 0xFF, 0x10})});
    cases.push_back({"empty bytes", Parameter(std::make_unique<CBytesParameter>(0, raw, 0)), Bytes({0x05, 0x00})});
    cases.push_back({"empty set", Parameter(std::make_unique<CParamSet>(0)), Bytes({0x06, 0x00})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(c.bytes), Hex(Serialized(*c.parameter)));
        EXPECT_EQ(c.bytes.size(), c.parameter->GetSize());
        auto read = ReadWhole(c.bytes);
        EXPECT_EQ(c.parameter->GetHeader(), read->GetHeader());
        // Serializing what was read also checks the value, which the header comparison alone would
        // not.
        EXPECT_EQ(Hex(c.bytes), Hex(Serialized(*read)));
    }
}

// A length up to 254 takes one byte. From 255 on, the byte 0xFF announces a 16-bit little-endian
// length, so 0xFF can never be a length itself. The sizes are 1 + 1 + 254 = 256 and 1 + 3 + 255 =
// 259: one more character costs three more bytes.
TEST(ParamEncodingTest, LengthFieldSwitchesToLongFormAt255) {
    const std::string t254(254, 'a'), t255(255, 'b');
    CStringParameter short254(1, t254.data(), 254), long255(1, t255.data(), 255);
    const std::string s254 = Serialized(short254), s255 = Serialized(long255);
    EXPECT_EQ(256u, short254.GetSize());
    ASSERT_EQ(256u, s254.size());
    EXPECT_EQ(Hex(Bytes({0x0C, 0xFE})), Hex(s254.substr(0, 2)));
    EXPECT_EQ(259u, long255.GetSize());
    ASSERT_EQ(259u, s255.size());
    EXPECT_EQ(Hex(Bytes({0x0C, 0xFF, 0xFF, 0x00})), Hex(s255.substr(0, 4)));
    EXPECT_EQ(Hex(s255), Hex(Serialized(*ReadWhole(s255))));

    // A set whose content is exactly 255 bytes: one text of 253 characters (1 + 1 + 253).
    CParamSet set;
    const std::string t253(253, 'c');
    set.Add(1u, t253.data(), 253);
    const std::string encoded = Serialized(set);
    EXPECT_EQ(259u, set.GetSize());
    // The set's length 255 needs the long form, FF FF 00, while its child still has the short one,
    // FD for 253.
    EXPECT_EQ(Hex(Bytes({0x06, 0xFF, 0xFF, 0x00, 0x0C, 0xFD})), Hex(encoded.substr(0, 6)));
    EXPECT_EQ(Hex(encoded), Hex(Serialized(*ReadWhole(encoded))));
}

TEST(ParamEncodingTest, EmptyTextFormsReadBackEmptyOrWithItsZeroByte) {
    CStringParameter text(1, "x", 1);
    // Deserialize gets the part after the header byte, so the first byte here is the length.
    text.Deserialize(Bytes({0x00}));
    EXPECT_EQ(nullptr, text.GetData());
    EXPECT_EQ(0u, text.GetStoredSize());

    text.Deserialize(Bytes({0xFF, 0x00, 0x00}));  // long-form 0 keeps the terminating zero
    ASSERT_EQ(1u, text.GetStoredSize());
    EXPECT_EQ('\0', text.GetData()[0]);
    // Writing picks the shortest form again, so the three bytes FF 00 00 come back as a single 00.
    // Reading and writing keep the value, not necessarily the bytes.
    EXPECT_EQ(Hex(Bytes({0x0C, 0x00})), Hex(Serialized(text)));
}

// The type is the low three bits of the header. 0x07 is type 7 with tag 0, and the 0xFF inside the
// set is type 7 with tag 31; neither is one of the types 0 to 6.
TEST(ParamEncodingTest, TypeSevenIsRefused) {
    ExpectThrowWithText<std::logic_error>([] { ReadWhole(Bytes({0x07, 0x00})); }, "Invalid parameter type found.");
    CParamSet set;
    ExpectThrowWithText<std::logic_error>([&] { set.Deserialize(Bytes({0x04, 0x10, 0x01, 0xFF, 0x00})); },
                                          "Invalid parameter type found.");
    EXPECT_EQ(1, set.GetInt8(2));  // the child before it stays
    EXPECT_EQ(1u, set.Count(MakeParamHeader(2, kParamInt8)));
}

TEST(ParamEncodingTest, ChildRunningPastTheSetLengthIsRefusedKeepingEarlierChildren) {
    CParamSet set;
    // Content length 6: an 8-bit child (2 bytes), then a 32-bit child of 5 bytes that does not fit.
    ExpectThrowWithText<std::logic_error>(
        [&] { set.Deserialize(Bytes({0x06, 0x10, 0x05, 0x12, 0x01, 0x00, 0x00, 0x00})); },
        "Invalid parameter set size found.");
    // Children are added as they are read and are not rolled back. Here 2 + 5 = 7 bytes exceed the
    // 6 announced, so the first child stays and the second one is dropped.
    EXPECT_EQ(5, set.GetInt8(2));
    EXPECT_EQ(0u, set.CountInt32(2));
}

// A child written with the long length form for a short value takes more bytes than its size says.
// Counting by size would let the nested set run on and adopt its parent's next child.
TEST(ParamEncodingTest, NonCanonicalLengthIsAccountedByTheBytesItTook) {
    const std::string encoded = Bytes({0x06, 0x0A,                                      // outer set, 10 bytes
                                       0x0E, 0x06, 0x0C, 0xFF, 0x02, 0x00, 0x61, 0x62,  // nested set, tag 1
                                       0x10, 0x01});                                    // int8 tag 2
    // The nested text takes 6 bytes, although its size in short form is 1 + 1 + 2 = 4. Counting 4
    // would leave 2 bytes open in the nested set, exactly the length of the int8 child that
    // follows it.
    auto read = ReadWhole(encoded);
    auto& outer = dynamic_cast<CParamSet&>(*read);
    CParamSet* nested = outer.GetParamSet(1);
    EXPECT_EQ(1u, nested->CountString(1));
    // Together with the next check this shows that the int8 child went to the outer set.
    EXPECT_EQ(0u, nested->CountInt8(2));
    EXPECT_EQ(1, outer.GetInt8(2));

    // Content length 5 cannot hold that 6-byte child.
    ExpectThrowWithText<std::logic_error>(
        [] { ReadWhole(Bytes({0x06, 0x05, 0x0C, 0xFF, 0x02, 0x00, 0x61, 0x62, 0x10, 0x01})); },
        "Invalid parameter set size found.");
}

// Each input is valid as far as it goes and only lacks bytes, so the expected exception is the
// stream's and not the std::logic_error used for a wrong format.
TEST(ParamEncodingTest, InputEndingEarlyFailsAsAStreamWithoutReadingPastIt) {
    const std::vector<std::string> truncated = {
        Bytes({}),
        Bytes({0x12, 0x07, 0x00}),                  // 32-bit value cut short
        Bytes({0x1B, 0x01, 0x02, 0x03}),            // 64-bit value cut short
        Bytes({0x0C, 0x05, 0x61}),                  // text shorter than its length
        Bytes({0x0D, 0xFF, 0xFF, 0xFF, 0x01, 0x02}),  // 65535 bytes announced, 2 there
        Bytes({0x0C, 0xFF, 0x01}),                  // long length field cut short
        Bytes({0x06}),                              // set without length
        Bytes({0x06, 0x05, 0x12, 0x07}),            // set whose child is cut short
        Bytes({0x06, 0x04, 0x10, 0x01}),            // set whose next child is missing
    };
    for (const std::string& bytes : truncated) {
        SCOPED_TRACE(Hex(bytes));
        EXPECT_THROW(ReadWhole(bytes), std::ios_base::failure);
    }
}

TEST(ParamEncodingTest, NestingDeeperThanTheLimitIsRefused) {
    // Builds from the inside out, putting a header and a length before what is there:
    // nestedSets(2) gives 06 04 0E 02 0E 00. Each level adds two bytes and the length is written
    // as one byte, so the helper works up to 127 levels, where the content is 254 bytes.
    auto nestedSets = [](unsigned levelsBelowTop) {
        std::string bytes = Bytes({0x0E, 0x00});
        for (unsigned i = 1; i < levelsBelowTop; ++i)
            bytes = Bytes({0x0E, static_cast<int>(bytes.size())}) + bytes;
        return Bytes({0x06, static_cast<int>(bytes.size())}) + bytes;
    };
    // The limit counts the levels below the top set; the top set itself is not included.
    EXPECT_NO_THROW(ReadWhole(nestedSets(kMaxParamNestingDepth)));
    ExpectThrowWithText<std::logic_error>([&] { ReadWhole(nestedSets(kMaxParamNestingDepth + 1)); },
                                          "Parameter sets are nested too deeply.");
}

// Five bits of the header hold the tag, so 31 is the maximum: 31 * 8 + 1 = 0xF9 for an int16 and
// 31 * 8 + 6 = 0xFE for a set. A larger tag would not fit in the byte.
TEST(ParamEncodingTest, TagAbove31IsRefusedEverywhere) {
    const std::string text = "Specified tag value exceeds maximum.";
    ExpectThrowWithText<std::invalid_argument>([] { CInt8Parameter p(32, 0); }, text);
    ExpectThrowWithText<std::invalid_argument>([] { CInt64Parameter p(32, 0); }, text);
    ExpectThrowWithText<std::invalid_argument>([] { CStringParameter p(32, "a", 1); }, text);
    ExpectThrowWithText<std::invalid_argument>([] { CBytesParameter p(32, nullptr, 0); }, text);
    ExpectThrowWithText<std::invalid_argument>([] { CParamSet p(32); }, text);

    CInt16Parameter p(31, 0);
    EXPECT_EQ(0xF9, p.GetHeader());
    EXPECT_EQ(0xFE, CParamSet(31).GetHeader());
    ExpectThrowWithText<std::invalid_argument>([&] { p.SetTag(32); }, text);
    // A refused SetTag leaves the header as it was.
    EXPECT_EQ(0xF9, p.GetHeader());
    p.SetTag(2);
    // Only the tag bits are replaced: 2 * 8 + 1 = 0x11 is still an int16.
    EXPECT_EQ(0x11, p.GetHeader());
    EXPECT_EQ(2, p.GetTag());
    EXPECT_EQ(kParamInt16, p.GetType());
}

TEST(ParamEncodingTest, AddRefusesAChildThatWouldMakeTheSet65536Bytes) {
    // Empty set (2) + bytes child (1 + 3 + n): n = 65529 reaches 65535, n = 65530 reaches 65536.
    const std::vector<unsigned char> data(65530, 0xAB);
    CParamSet set;
    ExpectThrowWithText<std::overflow_error>([&] { set.Add(1u, data.data(), 65530); },
                                             "Parameter set exceeds maximum size.");
    // The refused child left no trace, neither in the size nor in the count.
    EXPECT_EQ(2u, set.GetSize());
    EXPECT_EQ(0u, set.CountBytes(1));

    // The content is now 1 + 3 + 65529 = 65533 bytes, which a 16-bit length can still express, so
    // the set can be written.
    set.Add(1u, data.data(), 65529);
    EXPECT_EQ(1u, set.CountBytes(1));
    const std::string encoded = Serialized(set);
    EXPECT_EQ(set.GetSize(), encoded.size());
    // Covers the length fields and the start of the data; a difference after the first 100 bytes
    // would not show here.
    EXPECT_EQ(Hex(encoded.substr(0, 100)), Hex(Serialized(*ReadWhole(encoded)).substr(0, 100)));

    // Even an empty set needs two bytes, which no longer fit.
    auto* nested = new CParamSet;
    ExpectThrowWithText<std::overflow_error>([&] { set.Add(2u, nested); }, "Parameter set exceeds maximum size.");
    EXPECT_EQ(0, nested->GetTag());  // still the caller's, unchanged
    // Ownership passes only when Add succeeds. After the exception the caller still has to delete
    // the set.
    delete nested;
}

// The setters may grow a set past what its 16-bit length can say; writing it must fail rather than
// put a wrapped length on the wire.
TEST(ParamEncodingTest, WritingASetGrownPastTheLengthFieldFails) {
    const std::vector<unsigned char> data(65535, 0x11);
    CParamSet set;
    set.Add(1u, data.data(), 30000);
    set.Add(1u, data.data(), 30000);
    // Overwrites the first of the two children, so the content becomes 65539 + 30004 = 95543
    // bytes. Add would refuse that, but the setter lets it through.
    set.SetBytes(1, data.data(), 65535, 0);
    std::string out = "untouched";
    ExpectThrowWithText<std::overflow_error>([&] { set.Serialize(out); }, "Parameter set exceeds maximum size.");
    // The size is checked before output is produced, so the caller's string is neither cleared nor
    // left with half a set.
    EXPECT_EQ("untouched", out);
}

TEST(ParamEncodingTest, SerializedTreeReadsBackEqual) {
    CParamSet top;
    // The casts select the overload and with it the type on the wire; a plain integer literal
    // would be stored as int32.
    top.Add(0u, static_cast<signed char>(-128));
    top.Add(1u, static_cast<short>(-32768));
    top.Add(2u, static_cast<int>(0x80000000u));
    top.Add(3u, static_cast<std::int64_t>(-1));
    top.Add(4u, "text, with comma", 16);
    const unsigned char raw[] = {0, 1, 2, 0xFE};
    top.Add(5u, raw, 4);
    auto* nested = new CParamSet;
    nested->Add(1u, 42);
    nested->Add(1u, 43);
    top.Add(6u, nested);
    // The same tag and type as the third child, but added last. It is occurrence 1 in the searches
    // below, and the equal bytes show that the order of the children is kept.
    top.Add(2u, 99);
    const std::string encoded = Serialized(top);

    auto read = ReadWhole(encoded);
    EXPECT_EQ(Hex(encoded), Hex(Serialized(*read)));
    auto& copy = dynamic_cast<CParamSet&>(*read);
    EXPECT_EQ(-128, copy.GetInt8(0));
    EXPECT_EQ(-32768, copy.GetInt16(1));
    EXPECT_EQ(0x80000000u, copy.GetUInt32(2));
    EXPECT_EQ(99, copy.GetInt32(2, 1));
    EXPECT_EQ(UINT64_MAX, copy.GetUInt64(3));
    EXPECT_EQ(43, copy.GetParamSet(6)->GetInt32(1, 1));
    EXPECT_EQ(6, copy.GetParamSet(6)->GetTag());

    // Deserialize takes the body alone.
    CParamSet body;
    // Leaves out the header byte. The result still encodes equally because both sets have tag 0,
    // which comes from the object and not from the body.
    body.Deserialize(encoded.substr(1));
    EXPECT_EQ(Hex(encoded), Hex(Serialized(body)));
}

TEST(ParamEncodingTest, ClonesEncodeTheSameAndAreIndependent) {
    CStringParameter text(1, "abc", 3);
    auto textClone = text.Clone();
    EXPECT_EQ(Hex(Serialized(text)), Hex(Serialized(*textClone)));
    // Three characters and the terminating zero, which the clone has to keep as well.
    EXPECT_EQ(4u, static_cast<CStringParameter&>(*textClone).GetStoredSize());

    CParamSet set(3);
    set.Add(1u, 5);
    auto* nested = new CParamSet;
    nested->Add(2u, "x", 1);
    set.Add(2u, nested);
    // 0x0A is the header of an int32 with tag 1 (1 * 8 + 2), so the name belongs to the child with
    // the value 5.
    const TagNameRecord names[] = {{0x0A, 0, "Five"}};
    set.SetTagNames(names, 1);
    auto clone = set.Clone();
    EXPECT_EQ(Hex(Serialized(set)), Hex(Serialized(*clone)));
    std::ostringstream original, cloned;
    set.Dump(original);
    clone->Dump(cloned);
    // The encoding does not contain names, so only the dump can show that the clone has them too.
    EXPECT_EQ(original.str(), cloned.str());

    // Adds a child to the original's nested set. The clone must not see it, which a copy sharing
    // the nested set would fail.
    set.GetParamSet(2)->SetInt32(1, 7);
    EXPECT_EQ(0u, static_cast<CParamSet&>(*clone).GetParamSet(2)->CountInt32(1));
}
