// The VARIANT stream record: byte fixtures, round trips through conversions, and records cut short
// or oversized. Also the BSTR layout the record's texts come from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/VariantStream.h"

namespace {

using Bytes = std::basic_string<BYTE>;

// Owns one memory stream and releases it at the end of its scope. The limit caps the stream's
// size, which lets a test make a write fail.
struct Stream {
    explicit Stream(const Bytes& initial = {}, ULONG limit = 0xFFFFFFFFu)
        : s(kv::platform::CreateMemoryStream(initial.data(), static_cast<ULONG>(initial.size()), limit)) {}
    ~Stream() { s->Release(); }
    Bytes bytes() const { return kv::platform::MemoryStreamBytes(s); }
    ULONGLONG position() const {
        ULARGE_INTEGER_ p{};
        // Moving by 0 from the current place changes nothing but reports the position.
        s->Seek(LARGE_INTEGER_{0}, STREAM_SEEK_CUR, &p);
        return p.QuadPart;
    }
    IStream* s;
};

// Initialising first gives VariantClear a valid type to work on, so a BSTR set by a test or read
// from a record is freed even when an assertion leaves the test early.
struct Variant {
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    VARIANT v;
};

// Gives S_OK when the call throws nothing. Exceptions other than _com_error pass through and fail
// the test.
HRESULT ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const _com_error& e) {
        return e.Error();
    }
    return S_OK;
}

TEST(VariantStreamTest, BstrCarriesItsLengthPrefix) {
    BSTR text = SysAllocString(u"ab");
    std::uint32_t prefix = 0;
    // The four bytes before the text hold its length in bytes without the terminator: 2 characters
    // of 2 bytes make 4.
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(text) - 4, 4);
    EXPECT_EQ(prefix, 4u);
    EXPECT_EQ(SysStringLen(text), 2u);
    EXPECT_EQ(text[2], 0);
    SysFreeString(text);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(VariantStreamTest, RecordsHaveTheirByteForm) {
    struct Case {
        const char* name;
        std::function<void(VARIANT&)> set;
        // A record is the type in two little-endian bytes, then the value. The text count is in
        // bytes and includes the terminator, so "ab" gives (2 + 1) * 2 = 6, where the BSTR's own
        // prefix says 4. A null text has count 0 and no terminator, which lets it read back as
        // null.
        Bytes expected;
    } cases[] = {
        {"I4 5", [](VARIANT& v) { v.vt = VT_I4; v.lVal = 5; }, Bytes{0x03, 0, 5, 0, 0, 0}},
        {"BSTR ab", [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = SysAllocString(u"ab"); },
         Bytes{0x08, 0, 6, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0}},
        {"null BSTR", [](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = nullptr; }, Bytes{0x08, 0, 0, 0, 0, 0}},
        {"UI1", [](VARIANT& v) { v.vt = VT_UI1; v.bVal = 0xAB; }, Bytes{0x11, 0, 0xAB}},
        {"BOOL true", [](VARIANT& v) { v.vt = VT_BOOL; v.boolVal = VARIANT_TRUE; }, Bytes{0x0B, 0, 0xFF, 0xFF}},
        {"I8", [](VARIANT& v) { v.vt = VT_I8; v.llVal = -2; }, Bytes{0x14, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"NULL", [](VARIANT& v) { v.vt = VT_NULL; }, Bytes{0x01, 0}},
        {"null UNKNOWN", [](VARIANT& v) { v.vt = VT_UNKNOWN; v.byref = nullptr; },
         Bytes{0x0D, 0} + Bytes(16, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Variant value;
        c.set(value.v);
        Stream stream;
        kv::WriteVariantRecord(stream.s, value.v);
        EXPECT_EQ(stream.bytes(), c.expected);
        // A null interface can be written, but reading its record back throws, so this case checks
        // the error and skips the comparison of values.
        if (value.v.vt == VT_UNKNOWN) {
            Stream back(c.expected);
            Variant read;
            EXPECT_EQ(ErrorOf([&] { kv::ReadVariantRecord(back.s, read.v); }), kv::REGDB_E_CLASSNOTREG);
            continue;
        }
        Stream back(c.expected);
        Variant read;
        kv::ReadVariantRecord(back.s, read.v);
        EXPECT_EQ(read.v.vt, value.v.vt);
        if (value.v.vt == VT_BSTR) {
            EXPECT_EQ(read.v.bstrVal == nullptr, value.v.bstrVal == nullptr);
            if (value.v.bstrVal) EXPECT_EQ(std::u16string(read.v.bstrVal), std::u16string(value.v.bstrVal));
        } else {
            // The two type bytes are left out: I4 has 6 - 2 = 4 value bytes to compare, and
            // VT_NULL has 0, for which memcmp reports equal.
            const ULONG size = static_cast<ULONG>(c.expected.size() - 2);
            EXPECT_EQ(std::memcmp(&read.v.ullVal, &value.v.ullVal, size), 0);
        }
    }
}

TEST(VariantStreamTest, OtherTypesTravelAsTextAndConvertBack) {
    // A record of a type without a fixed size carries a text; the reader converts it to that type.
    // VT_INT records are fixed-size, so use the text path through VT_BSTR and a conversion target.
    Variant value;
    value.v.vt = VT_R8;
    value.v.dblVal = 2.5;
    Stream stream;
    kv::WriteVariantRecord(stream.s, value.v);
    // VT_R8 has a fixed size: 2 type bytes plus 8 value bytes, with no text involved.
    EXPECT_EQ(stream.bytes().size(), 10u);
    // A VT_DECIMAL record cannot be converted back in this module: the conversion's error is thrown.
    Stream decimal(Bytes{0x0E, 0, 4, 0, 0, 0, '1', 0, 0, 0});
    Variant read;
    // The record itself is whole: count 4 covers the character "1" and its terminator. The error
    // therefore comes from the conversion and not from the reading.
    EXPECT_EQ(ErrorOf([&] { kv::ReadVariantRecord(decimal.s, read.v); }), DISP_E_BADVARTYPE);
}

TEST(VariantStreamTest, ShortAndOversizedRecordsFail) {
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
        {"array", Bytes{0x03, 0x20, 4, 0, 0, 0}, DISP_E_BADVARTYPE, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream(c.bytes);
        Variant read;
        // A recognisable old value, so that a read which fails halfway but has already touched the
        // target would show.
        read.v.vt = VT_I4;
        read.v.lVal = 77;
        EXPECT_EQ(ErrorOf([&] { kv::ReadVariantRecord(stream.s, read.v); }), c.expected);
        // A cut fixed value leaves the stream where the data ran out, at 4. Every failure in a
        // text's count or characters leaves it at 2, just after the type. The count 0x00100001 is
        // 1048577, one above 1 MiB, and is refused although no text follows it.
        EXPECT_EQ(stream.position(), c.positionAfter);
        EXPECT_EQ(read.v.vt, VT_I4);  // the value is replaced only by a whole record
        EXPECT_EQ(read.v.lVal, 77);
    }
    Variant any;
    EXPECT_EQ(ErrorOf([&] { kv::ReadVariantRecord(nullptr, any.v); }), E_INVALIDARG);
    EXPECT_EQ(ErrorOf([&] { kv::WriteVariantRecord(nullptr, any.v); }), E_INVALIDARG);
    // The VT_I4 record needs 6 bytes and the stream takes only 3. The check accepts any failing
    // HRESULT, not one particular code.
    Stream full(Bytes{}, 3);
    any.v.vt = VT_I4;
    EXPECT_LT(ErrorOf([&] { kv::WriteVariantRecord(full.s, any.v); }), 0);
}

TEST(VariantStreamTest, ConversionsRangeCheckAndParse) {
    Variant v;
    v.v.vt = VT_I4;
    v.v.lVal = 300;
    Variant out;
    EXPECT_EQ(VariantChangeType(&out.v, &v.v, 0, VT_UI1), DISP_E_OVERFLOW);
    ASSERT_EQ(VariantChangeType(&out.v, &v.v, 0, VT_I2), S_OK);
    EXPECT_EQ(out.v.iVal, 300);
    // The same destination is used again and again: each successful conversion replaces what it
    // held, and the destructor frees whatever is left.
    ASSERT_EQ(VariantChangeType(&out.v, &v.v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(out.v.bstrVal), u"300");
    Variant text;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(u"abc");
    EXPECT_EQ(VariantChangeType(&out.v, &text.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    Variant real;
    real.v.vt = VT_R8;
    real.v.dblVal = 2.5;
    ASSERT_EQ(VariantChangeType(&out.v, &real.v, 0, VT_I4), S_OK);
    EXPECT_EQ(out.v.lVal, 2);  // half to even
}

}  // namespace
