// The stream form of CVar: byte fixtures of scalars, texts, arrays and objects, round trips
// through conversions, and records cut short or oversized. Also the BSTR layout the record's
// texts come from.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "foundation/Var.h"
#include "support/ComTestObjects.h"
#include "tests/interface/oleauto.h"

namespace {

using Bytes = std::basic_string<BYTE>;

// Holds one reference to a memory stream and releases it at the end of the scope. Tests hand out
// the raw pointer, so the Stream must outlive the calls that use it.
struct Stream {
    // The limit caps the size of the stream; a small one makes a write fail on purpose.
    explicit Stream(const Bytes& initial = {}, ULONG limit = 0xFFFFFFFFu)
        : s(kv::platform::CreateMemoryStream(initial.data(), static_cast<ULONG>(initial.size()), limit)) {}
    ~Stream() { s->Release(); }
    Bytes bytes() const { return kv::platform::MemoryStreamBytes(s); }
    // Moving by zero from the current place reports the position without changing it.
    ULONGLONG position() const {
        ULARGE_INTEGER_ p{};
        s->Seek(LARGE_INTEGER_{0}, STREAM_SEEK_CUR, &p);
        return p.QuadPart;
    }
    // Writing leaves the position behind the last byte, so a test that reads back from the same
    // stream has to call this first.
    void Rewind() { s->Seek(LARGE_INTEGER_{0}, STREAM_SEEK_SET, nullptr); }
    IStream* s;
};

// Runs a callable and gives the HRESULT of the COM error it raised, so a failure can be compared
// as a plain code.
constexpr auto ErrorOf = &kv::test::ComErrorOf;

// Builds the 6-byte record of a 32-bit integer: the type in two bytes, then the value with its low
// byte first. I4Record(5) is 03 00 05 00 00 00.
Bytes I4Record(LONG value) {
    return Bytes{0x03, 0, static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                 static_cast<BYTE>(value >> 24)};
}

TEST(VarStreamTest, BstrCarriesItsLengthPrefix) {
    BSTR text = SysAllocString(u"ab");
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(text) - 4, 4);
    // The prefix counts bytes without the terminator, 2 characters of 2 bytes, while SysStringLen
    // counts characters.
    EXPECT_EQ(prefix, 4u);
    EXPECT_EQ(SysStringLen(text), 2u);
    EXPECT_EQ(text[2], 0);
    SysFreeString(text);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(VarStreamTest, RecordsHaveTheirByteForm) {
    // A text record holds a byte count that includes the terminator: "ab" takes 4 bytes plus 2, so
    // 6. A null text has the count 0 and nothing after it, which keeps it apart from an empty one.
    // True is stored as FF FF, the 16-bit value -1.
    struct Case {
        const char* name;
        std::function<void(CVar&)> set;
        Bytes expected;
    } cases[] = {
        {"I4 5", [](CVar& v) { v = 5; }, I4Record(5)},
        {"BSTR ab", [](CVar& v) { v = u"ab"; }, Bytes{0x08, 0, 6, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0}},
        {"null BSTR", [](CVar& v) { v = static_cast<LPCWSTR>(nullptr); }, Bytes{0x08, 0, 0, 0, 0, 0}},
        {"UI1", [](CVar& v) { v = static_cast<unsigned char>(0xAB); }, Bytes{0x11, 0, 0xAB}},
        {"BOOL true", [](CVar& v) { v = true; }, Bytes{0x0B, 0, 0xFF, 0xFF}},
        {"I8", [](CVar& v) { v.GetVariant()->vt = VT_I8; v.llVal = -2; },
         Bytes{0x14, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"NULL", [](CVar& v) { v.GetVariant()->vt = VT_NULL; }, Bytes{0x01, 0}},
        {"EMPTY", [](CVar&) {}, Bytes{0x00, 0}},
        {"R8 as raw bytes", [](CVar& v) { v = 1.0; }, Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVar value;
        c.set(value);
        Stream stream;
        value.WriteToStream(stream.s);
        EXPECT_EQ(stream.bytes(), c.expected);
        // Reads from the expected bytes rather than from what was just written, so an error made
        // the same way in both directions cannot cancel out.
        Stream back(c.expected);
        CVar read;
        read.ReadFromStream(back.s);
        EXPECT_EQ(read.vt, value.vt);
        // The reader must take the whole record and nothing beyond it, or a following record would
        // be read from the wrong place.
        EXPECT_EQ(back.position(), c.expected.size());
        EXPECT_TRUE(read.Modified);
        Stream again;
        read.WriteToStream(again.s);
        EXPECT_EQ(again.bytes(), c.expected);  // byte for byte
    }
}

TEST(VarStreamTest, OtherTypesTravelAsTextAndConvertBack) {
    CVar value;
    VARIANT decimal;
    VariantInit(&decimal);
    decimal.decVal.scale = 2;
    decimal.decVal.sign = DECIMAL_NEG;
    decimal.decVal.Lo64 = 12345;
    // Set last, because decVal lies over the whole VARIANT and its reserved word shares the place
    // of vt.
    decimal.vt = VT_DECIMAL;
    value = decimal;
    Stream stream;
    value.WriteToStream(stream.s);
    // 12345 with scale 2 and a negative sign is "-123.45": 7 characters make 14 bytes, and the
    // terminator brings the count to 16. The type in front stays that of the decimal, which tells
    // the reader what to convert the text back to.
    const Bytes expected{0x0E, 0, 16, 0, 0, 0, '-', 0, '1', 0, '2', 0, '3', 0, '.', 0, '4', 0, '5', 0, 0, 0};
    EXPECT_EQ(stream.bytes(), expected);
    stream.Rewind();
    CVar read;
    read.ReadFromStream(stream.s);
    EXPECT_EQ(read.vt, VT_DECIMAL);
    EXPECT_TRUE(read == value);

    // A text that the record's type cannot take fails with the conversion's error.
    Stream bad(Bytes{0x0E, 0, 4, 0, 0, 0, 'x', 0, 0, 0});
    EXPECT_EQ(ErrorOf([&] { read.ReadFromStream(bad.s); }), DISP_E_TYPEMISMATCH);
}

TEST(VarStreamTest, ArraysWriteACountAndOneRecordPerElement) {
    // Each pair is an element count and a lower bound, so the indexes run over 1 to 2 and 5 to 6.
    const SAFEARRAYBOUND bounds[] = {{2, 1}, {2, 5}};
    SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
    LONG next = 1;
    // The first index runs fastest, which is the order a SAFEARRAY keeps in memory. The values 1
    // to 4 therefore lie in storage order and are expected in that order in the stream.
    for (LONG b = 5; b < 7; ++b)
        for (LONG a = 1; a < 3; ++a) {
            const LONG at[] = {a, b};
            SafeArrayPutElement(grid, at, &next);
            ++next;
        }
    CVar value(grid);
    // Destroyed before the write, so value has to hold a copy of its own.
    SafeArrayDestroy(grid);
    Stream stream;
    value.WriteToStream(stream.s);
    // The type bytes 03 20 are 0x2003, VT_ARRAY with VT_I4, and the count is 2 times 2. Dimensions
    // and bounds are not recorded, so the grid's shape is lost on reading.
    Bytes expected{0x03, 0x20, 4, 0, 0, 0};
    for (LONG i = 1; i <= 4; ++i) expected += I4Record(i);
    EXPECT_EQ(stream.bytes(), expected);

    stream.Rewind();
    CVar read;
    read.ReadFromStream(stream.s);
    ASSERT_EQ(read.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(SafeArrayGetDim(read.parray), 1u);  // one dimension with lower bound 0
    // Starts at a value that would fail the check, so the 0 must come from the call.
    LONG lower = -1;
    SafeArrayGetLBound(read.parray, 1, &lower);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(read.GetCount(), 4u);
    EXPECT_EQ(static_cast<int>(read.GetAt(3)), 4);

    // Variant elements carry their own types.
    CVar mixed;
    mixed.SetCount(VT_VARIANT, 2);
    mixed.GetAt(0) = static_cast<short>(-1);
    mixed.GetAt(1) = u"a";
    Stream mixedStream;
    mixed.WriteToStream(mixedStream.s);
    // The elements differ in length, 4 bytes for the short and 8 for the text, so an element can
    // be found only by reading those before it.
    const Bytes mixedBytes{0x0C, 0x20, 2, 0, 0, 0, 0x02, 0, 0xFF, 0xFF, 0x08, 0, 4, 0, 0, 0, 0x61, 0, 0, 0};
    EXPECT_EQ(mixedStream.bytes(), mixedBytes);
    mixedStream.Rewind();
    CVar mixedRead;
    mixedRead.ReadFromStream(mixedStream.s);
    EXPECT_EQ(mixedRead.GetAt(0).vt, VT_I2);
    EXPECT_EQ(mixedRead.GetAt(1).vt, VT_BSTR);
    EXPECT_TRUE(mixedRead == mixed);

    // The elements of a typed array are converted to its element type.
    Bytes typed{0x08, 0x20, 1, 0, 0, 0};
    // The array is declared as texts but its one element is an integer record, so the 9 has to
    // arrive as the text "9".
    typed += I4Record(9);
    Stream typedStream(typed);
    CVar texts;
    texts.ReadFromStream(typedStream.s);
    EXPECT_EQ(std::u16string(static_cast<LPCWSTR>(texts.GetAt(0))), u"9");
}

TEST(VarStreamTest, ObjectsTravelThroughTheirPersistence) {
    // Keeps the test class registered for this scope; reading has to create a new object from the
    // class identifier in the record.
    kv::test::ScopedTestClass registered;
    auto* object = new kv::test::TestObject(0x11223344);
    CVar value;
    value = static_cast<IDispatch*>(object);
    // Gives up the reference from new. The one value took keeps the object alive until it is
    // written.
    object->Release();
    Stream stream;
    value.WriteToStream(stream.s);
    const Bytes bytes = stream.bytes();
    // Two bytes of type, 16 of class identifier and 4 that the object saves itself, its number
    // with the low byte first. The number therefore starts at byte 18.
    ASSERT_EQ(bytes.size(), 2u + 16u + 4u);
    EXPECT_EQ(bytes.substr(0, 2), (Bytes{0x09, 0}));
    EXPECT_EQ(bytes.substr(18), (Bytes{0x44, 0x33, 0x22, 0x11}));
    stream.Rewind();
    CVar read;
    read.ReadFromStream(stream.s);
    ASSERT_EQ(read.vt, VT_DISPATCH);
    EXPECT_EQ(static_cast<kv::test::TestObject*>(read.pdispVal)->number, 0x11223344);

    CVar null;
    null = static_cast<IUnknown*>(nullptr);
    Stream nullStream;
    null.WriteToStream(nullStream.s);
    // A null object can be written, with zeros in the place of the class identifier, but it does
    // not read back, as no class is found for it.
    EXPECT_EQ(nullStream.bytes(), (Bytes{0x0D, 0} + Bytes(16, 0)));
    nullStream.Rewind();
    EXPECT_EQ(ErrorOf([&] { read.ReadFromStream(nullStream.s); }), REGDB_E_CLASSNOTREG);

    // The second argument makes an object that cannot be saved, so writing it is refused.
    auto* plain = new kv::test::TestObject(1, false);
    CVar unsaved;
    unsaved = static_cast<IDispatch*>(plain);
    plain->Release();
    Stream unsavedStream;
    EXPECT_EQ(ErrorOf([&] { unsaved.WriteToStream(unsavedStream.s); }), E_NOINTERFACE);
}

TEST(VarStreamTest, ShortAndOversizedRecordsFail) {
    // The position shows how far a failed read got. A text that fails goes back to just behind the
    // type, hence the 2, whereas a cut fixed value leaves the stream at its end. The count 01 00
    // 10 00 is 1048577, one above 1 MiB. Type 0x14 is accepted as a single value in an earlier
    // test, but not as an array element.
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT expected;
        ULONGLONG positionAfter;  // where the stream is left
    } cases[] = {
        {"type cut", Bytes{0x03}, E_FAIL, 1},
        {"fixed value cut", Bytes{0x03, 0, 1, 2}, E_FAIL, 4},
        {"text count cut", Bytes{0x08, 0, 6, 0}, E_FAIL, 2},
        {"text cut", Bytes{0x08, 0, 6, 0, 0, 0, 0x61, 0}, E_FAIL, 2},
        {"count of one", Bytes{0x08, 0, 1, 0, 0, 0, 0}, E_FAIL, 2},
        {"terminator not zero", Bytes{0x08, 0, 4, 0, 0, 0, 0x61, 0, 1, 0}, E_FAIL, 2},
        {"count above 1 MiB", Bytes{0x08, 0, 0x01, 0x00, 0x10, 0x00}, E_ACCESSDENIED, 2},
        {"element count cut", Bytes{0x03, 0x20, 4, 0}, E_FAIL, 4},
        // More elements than the bytes left could hold: refused before an array is made.
        {"element count beyond the stream", Bytes{0x03, 0x20, 0xFF, 0xFF, 0xFF, 0x7F, 0x03, 0}, E_FAIL, 6},
        {"element count of 2^31", Bytes{0x03, 0x20, 0, 0, 0, 0x80}, E_INVALIDARG, 6},
        {"element type outside the list", Bytes{0x14, 0x20, 0, 0, 0, 0}, DISP_E_BADVARTYPE, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream(c.bytes);
        CVar read;
        // A known value to recognise afterwards, showing whether a failed read touched it.
        read = 77;
        EXPECT_EQ(ErrorOf([&] { read.ReadFromStream(stream.s); }), c.expected);
        EXPECT_EQ(stream.position(), c.positionAfter);
        // The second byte holds the array flag 0x20. The size is tested first because the "type
        // cut" case has one byte only. Array records are left out, as they may already have
        // replaced the old value.
        if (!(c.bytes.size() > 1 && (c.bytes[1] & 0x20))) {
            EXPECT_EQ(read.vt, VT_I4);  // a scalar value is replaced only by a whole record
            EXPECT_EQ(read.lVal, 77);
        }
    }
    // An array cut inside its elements keeps what was read.
    Bytes partial{0x03, 0x20, 2, 0, 0, 0};
    // The count promises two elements: the first is whole, the second ends after its type.
    partial += I4Record(5);
    partial += Bytes{0x03, 0};
    Stream cut(partial);
    CVar read;
    EXPECT_EQ(ErrorOf([&] { read.ReadFromStream(cut.s); }), E_FAIL);
    ASSERT_EQ(read.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(static_cast<int>(read.GetAt(0)), 5);

    // Arrays nested without end are refused at a fixed depth instead of exhausting the stack.
    Bytes deep;
    // Each record is an array of one variant that is the next record, and the empty value after
    // the loop closes the innermost one. The stream is complete and its counts are right, so the
    // depth is the sole reason to refuse it.
    for (int i = 0; i < 100; ++i) deep += Bytes{0x0C, 0x20, 1, 0, 0, 0};
    deep += Bytes{0x00, 0};
    Stream deepStream(deep);
    CVar nested;
    EXPECT_EQ(ErrorOf([&] { nested.ReadFromStream(deepStream.s); }), E_FAIL);

    CVar any;
    EXPECT_EQ(ErrorOf([&] { any.ReadFromStream(nullptr); }), E_INVALIDARG);
    EXPECT_EQ(ErrorOf([&] { any.WriteToStream(nullptr); }), E_INVALIDARG);
    // The record needs 6 bytes and the stream takes 3. The check asks just for a negative HRESULT,
    // which means any failure, since the exact code is not part of what is tested.
    Stream full(Bytes{}, 3);
    any = 1;
    EXPECT_LT(ErrorOf([&] { any.WriteToStream(full.s); }), 0);
}

TEST(VarStreamTest, ReadOnlyObjectsWriteButDoNotRead) {
    CVar value;
    value = 5;
    // Set after the value is assigned; the flag bars reading into the object but not writing it
    // out.
    value.ReadOnly = true;
    Stream stream;
    value.WriteToStream(stream.s);
    EXPECT_EQ(stream.bytes(), I4Record(5));
    stream.Rewind();
    EXPECT_EQ(ErrorOf([&] { value.ReadFromStream(stream.s); }), E_ACCESSDENIED);
    EXPECT_EQ(stream.position(), 0u);  // refused before anything was read
}

}  // namespace
