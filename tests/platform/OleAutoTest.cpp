// OLE Automation of the stand-in: conversions and comparisons with Windows rules, SAFEARRAY
// element ownership and resizing, dates, apartments and the stream persistence of objects.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/kernel.h"
#include "platform/oleauto.h"
#include "support/ComTestObjects.h"
#include "tests/interface/oleauto.h"

namespace {

// Checks the OLE Automation functions: variant conversion and comparison, dates, safe arrays,
// object persistence and per-thread COM initialisation. Most conversion tests put a double or a
// text into a variant, convert it with VariantChangeType and compare the typed member or the value
// turned back into text. This wrapper initialises its VARIANT and clears it at scope end, which
// frees owned texts and arrays and releases interfaces; copying is disabled because two wrappers
// would free the same content. Reference counts on a test object make ownership visible.
struct Variant {
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT v;
};

// Clears the old content first, so a variant can be reused without leaking its text. The variant
// must already be initialised, and it owns the new BSTR.
void SetText(VARIANT& v, const char16_t* text) {
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
}

// Returns marker texts instead of failing, so callers can tell a refused conversion ("<failed>")
// and a null BSTR ("<null>") from an empty text.
std::u16string AsText(const VARIANT& v, WORD flags = 0) {
    Variant out;
    const HRESULT hr = VariantChangeType(&out.v, &v, flags, VT_BSTR);
    if (FAILED(hr)) return u"<failed>";
    return out.v.bstrVal != nullptr ? std::u16string(out.v.bstrVal) : u"<null>";
}

// Builds a value of the wanted type by converting a double. The result is a plain VARIANT that
// nobody clears, so use this for types that hold no memory or reference, such as VT_R4, VT_CY or
// VT_DECIMAL.
VARIANT Scalar(VARTYPE vt, double value) {
    VARIANT v;
    VariantInit(&v);
    Variant source;
    source.v.vt = VT_R8;
    source.v.dblVal = value;
    EXPECT_EQ(VariantChangeType(&v, &source.v, 0, vt), S_OK);
    return v;
}

TEST(OleConversionTest, NumbersRoundHalfToEvenAndCheckTheirRange) {
    // Rounding comes before the range check, and halves go to the even neighbour. So 255.5 becomes
    // 256 and overflows VT_UI1, -0.5 becomes 0 and fits, and -0.6 becomes -1 and does not. VT_CY
    // stores ten-thousandths, so 1.5 is kept as 15000.
    struct Case {
        double value;
        VARTYPE to;
        HRESULT hr;
        LONGLONG expected;
    } cases[] = {
        {2.5, VT_I4, S_OK, 2},       {3.5, VT_I4, S_OK, 4},        {-2.5, VT_I2, S_OK, -2},
        {-3.5, VT_I8, S_OK, -4},     {255.4, VT_UI1, S_OK, 255},   {255.5, VT_UI1, DISP_E_OVERFLOW, 0},
        {-0.5, VT_UI1, S_OK, 0},     {-0.6, VT_UI1, DISP_E_OVERFLOW, 0}, {32767.0, VT_I2, S_OK, 32767},
        {32768.0, VT_I2, DISP_E_OVERFLOW, 0}, {-129.0, VT_I1, DISP_E_OVERFLOW, 0}, {4294967295.0, VT_UI4, S_OK, 4294967295LL},
        {2147483648.0, VT_I4, DISP_E_OVERFLOW, 0}, {1.5, VT_CY, S_OK, 15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " to " + std::to_string(c.to));
        Variant source, out;
        source.v.vt = VT_R8;
        source.v.dblVal = c.value;
        ASSERT_EQ(VariantChangeType(&out.v, &source.v, 0, c.to), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(out.v.vt, VT_EMPTY);  // a failed conversion leaves the target alone
            continue;
        }
        EXPECT_EQ(out.v.vt, c.to);
        LONGLONG got = 0;
        // Each type has its own union member, and reading a wider one could pick up bytes the
        // conversion did not set. The default case serves VT_I8.
        switch (c.to) {
        case VT_I1: got = out.v.cVal; break;
        case VT_UI1: got = out.v.bVal; break;
        case VT_I2: got = out.v.iVal; break;
        case VT_I4: got = out.v.lVal; break;
        case VT_UI4: got = out.v.ulVal; break;
        case VT_CY: got = out.v.cyVal.int64; break;
        default: got = out.v.llVal; break;
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(OleConversionTest, BooleansAreSixteenBitMinusOneOrZero) {
    Variant source, out;
    source.v.vt = VT_R8;
    source.v.dblVal = 0.25;
    // Any value other than zero is true. Rounding to an integer first would turn 0.25 into 0 and
    // give false.
    ASSERT_EQ(VariantChangeType(&out.v, &source.v, 0, VT_BOOL), S_OK);
    EXPECT_EQ(out.v.boolVal, VARIANT_TRUE);
    ASSERT_EQ(VariantChangeType(&out.v, &out.v, 0, VT_I4), S_OK);  // in place
    EXPECT_EQ(out.v.lVal, -1);
    ASSERT_EQ(VariantChangeType(&out.v, &out.v, 0, VT_BOOL), S_OK);
    ASSERT_EQ(VariantChangeType(&out.v, &out.v, 0, VT_UI2), DISP_E_OVERFLOW);  // -1 does not fit
    // The refused conversion had the same variant as source and target, and the variant still
    // holds its boolean. Without a flag true becomes "-1"; VARIANT_ALPHABOOL gives the word.
    EXPECT_EQ(AsText(out.v), u"-1");
    EXPECT_EQ(AsText(out.v, VARIANT_ALPHABOOL), u"True");
    for (auto [text, expected] : {std::pair{u"true", VARIANT_TRUE}, {u" False ", VARIANT_FALSE}, {u"0", VARIANT_FALSE},
                                  {u"-2", VARIANT_TRUE}}) {
        // The trace shows the length of the text, as a UTF-16 text cannot be streamed into the
        // message directly.
        SCOPED_TRACE(std::u16string(text).size());
        SetText(source.v, text);
        ASSERT_EQ(VariantChangeType(&out.v, &source.v, 0, VT_BOOL), S_OK);
        EXPECT_EQ(out.v.boolVal, expected);
    }
    SetText(source.v, u"True");
    EXPECT_EQ(VariantChangeType(&out.v, &source.v, 0, VT_I4), DISP_E_TYPEMISMATCH);  // words are for booleans only
}

TEST(OleConversionTest, TextsParseInTheUserLocaleForm) {
    // Comparing through text lets one table cover all target types. Some rows change on the way:
    // 2.5 rounds to the even 2, a double is written with 15 significant digits, and VT_CY keeps
    // four decimals, so 12345.67891 becomes 12345.6789. VT_DECIMAL has a 96-bit integer part, so
    // 2^96 - 1 fits and the next number overflows.
    struct Case {
        const char16_t* text;
        VARTYPE to;
        HRESULT hr;
        std::u16string back;  // the result converted to text
    } cases[] = {
        {u"  42 ", VT_I4, S_OK, u"42"},
        {u"1,234,567", VT_I4, S_OK, u"1234567"},
        {u"-1.5e3", VT_I2, S_OK, u"-1500"},
        {u"&HFF", VT_UI1, S_OK, u"255"},
        {u"9223372036854775807", VT_I8, S_OK, u"9223372036854775807"},
        {u"18446744073709551615", VT_UI8, S_OK, u"18446744073709551615"},
        {u"2.5", VT_I4, S_OK, u"2"},
        {u"0.1", VT_R8, S_OK, u"0.1"},
        {u"1.23456789012345678", VT_R8, S_OK, u"1.23456789012346"},
        {u"3.4028236e38", VT_R4, DISP_E_OVERFLOW, u""},
        {u"12345.67891", VT_CY, S_OK, u"12345.6789"},
        {u"79228162514264337593543950335", VT_DECIMAL, S_OK, u"79228162514264337593543950335"},
        {u"-0.0000000000000000000000000001", VT_DECIMAL, S_OK, u"-0.0000000000000000000000000001"},
        {u"1.50", VT_DECIMAL, S_OK, u"1.5"},
        {u"79228162514264337593543950336", VT_DECIMAL, DISP_E_OVERFLOW, u""},
        {u"abc", VT_I4, DISP_E_TYPEMISMATCH, u""},
        {u"1 2", VT_I4, DISP_E_TYPEMISMATCH, u""},
        {u"", VT_R8, DISP_E_TYPEMISMATCH, u""},
        {u"1e", VT_R8, DISP_E_TYPEMISMATCH, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.text).size());
        Variant source, out;
        SetText(source.v, c.text);
        ASSERT_EQ(VariantChangeType(&out.v, &source.v, 0, c.to), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(out.v.vt, c.to);
            EXPECT_EQ(AsText(out.v), c.back);
        }
    }
}

TEST(OleConversionTest, NumbersBecomeShortDecimalTexts) {
    EXPECT_EQ(AsText(Scalar(VT_R8, 0.1)), u"0.1");
    EXPECT_EQ(AsText(Scalar(VT_R8, 1e20)), u"1E+20");
    EXPECT_EQ(AsText(Scalar(VT_R8, -2.5e-5)), u"-2.5E-05");
    // The float nearest to 0.1 differs from the double, so writing it with the digits of a double
    // would show the error; the text must use the shorter precision of VT_R4.
    EXPECT_EQ(AsText(Scalar(VT_R4, 0.1)), u"0.1");
    EXPECT_EQ(AsText(Scalar(VT_CY, -3.25)), u"-3.25");
    EXPECT_EQ(AsText(Scalar(VT_DECIMAL, 2.5)), u"2.5");
    Variant empty;
    // An empty variant gives a real, zero-length BSTR; a null one would show as "<null>".
    EXPECT_EQ(AsText(empty.v), u"");
}

TEST(OleConversionTest, SpecialTypesConvertOnlyAsWindowsAllows) {
    Variant null, error, out;
    null.v.vt = VT_NULL;
    error.v.vt = VT_ERROR;
    error.v.scode = E_FAIL;
    EXPECT_EQ(VariantChangeType(&out.v, &null.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out.v, &error.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(VariantChangeType(&out.v, &error.v, 0, VT_ERROR), S_OK);
    EXPECT_EQ(out.v.scode, E_FAIL);
    // VT_VARIANT is not a valid target type at all, which is a different error from a valid type
    // that the value cannot reach.
    EXPECT_EQ(VariantChangeType(&out.v, &null.v, 0, VT_VARIANT), DISP_E_BADVARTYPE);
    Variant byRef;
    byRef.v.vt = VT_I4 | VT_BYREF;
    EXPECT_EQ(VariantChangeType(&out.v, &byRef.v, 0, VT_I4), DISP_E_BADVARTYPE);
    // No pointer was stored for the reference, so the type goes back to VT_EMPTY before the
    // destructor clears the variant.
    byRef.v.vt = VT_EMPTY;

    // Interfaces: the same object with a new reference, or asked for IDispatch.
    auto* object = new kv::test::TestObject(7);
    // This variant takes over the reference the object was created with, so the test needs no
    // Release of its own.
    Variant dispatch;
    dispatch.v.vt = VT_DISPATCH;
    dispatch.v.pdispVal = object;
    ASSERT_EQ(VariantChangeType(&out.v, &dispatch.v, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(object->refs, 2u);
    // Converting in place takes a reference for the new interface and drops the old one, so the
    // count stays at 2: one in dispatch, one in out.
    ASSERT_EQ(VariantChangeType(&out.v, &out.v, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.v.pdispVal, static_cast<IDispatch*>(object));
    EXPECT_EQ(object->refs, 2u);
    // The flag forbids reading the object's default property, which leaves no way to a text. The
    // failure leaves out untouched, so its reference is still there for VariantClear to drop.
    EXPECT_EQ(VariantChangeType(&out.v, &dispatch.v, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
    VariantClear(&out.v);
    EXPECT_EQ(object->refs, 1u);
}

TEST(OleConversionTest, DatesConvertAsLocaleTexts) {
    // Dates count days from 30 December 1899, with the time as a fraction: 12:30 PM adds 12.5 / 24
    // = 0.5208333. Before day zero the fraction still counts forward in time, so 6:00 on the day
    // before is -1.25, not -0.75. A value in day zero is written without a date, which is why
    // 12/30/1899 comes back as midnight.
    struct Case {
        const char16_t* text;
        double date;
        const char16_t* back;
    } cases[] = {
        {u"1/1/2000", 36526.0, u"1/1/2000"},
        {u"1/1/2000 12:30 PM", 36526.5208333333, u"1/1/2000 12:30:00 PM"},
        {u"6:00:00 AM", 0.25, u"6:00:00 AM"},
        {u"12/30/1899", 0.0, u"12:00:00 AM"},
        {u"12/29/1899 06:00:00", -1.25, u"12/29/1899 6:00:00 AM"},
        {u"2/29/99", 36220.0, u"<failed>"},  // 1999 is no leap year
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.text).size());
        Variant source, out;
        SetText(source.v, c.text);
        const HRESULT hr = VariantChangeType(&out.v, &source.v, 0, VT_DATE);
        if (std::u16string(c.back) == u"<failed>") {
            EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        // The table gives ten decimals, so an exact match is impossible. The tolerance of 1e-9
        // days is below a tenth of a millisecond.
        EXPECT_NEAR(out.v.date, c.date, 1e-9);
        EXPECT_EQ(AsText(out.v), c.back);
    }
}

TEST(OleDateTest, SystemTimesAndDaysConvertBothWays) {
    // The fields run year, month, day of week, day, hour, minute, second, millisecond. The day of
    // week is wrong on purpose of no effect here, and the 999 milliseconds are dropped rather than
    // rounded up.
    SYSTEMTIME t{1899, 12, 0, 29, 6, 0, 0, 999};
    DATE date = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&t, &date));
    EXPECT_DOUBLE_EQ(date, -1.25);  // the time is a positive distance also before day zero
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &back));
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wHour, 6);
    EXPECT_EQ(back.wMilliseconds, 0);
    EXPECT_EQ(back.wDayOfWeek, 5);  // a Friday
    // A tenth of a second before the end of day zero is nearer to midnight than to 23:59:59, so
    // the carry must run through to the date: the 30th becomes the 31st.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.1 / 86400, &back));  // rounds up to the next midnight
    EXPECT_EQ(back.wDay, 31);
    EXPECT_EQ(back.wHour, 0);
    // A day that does not exist is refused, not moved to 1 March. The year 99 below is refused as
    // well, although the text form accepts two digits.
    SYSTEMTIME bad{2001, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToVariantTime(&bad, &date));
    bad = {99, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToVariantTime(&bad, &date));
    // Day 2958465 is 31 December 9999, the last date a DATE can hold; this is the day after.
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &back));

    FILETIME file{};
    SYSTEMTIME noon{2020, 2, 0, 29, 12, 0, 1, 5};
    // FILETIME counts units of 100 nanoseconds, so the 5 milliseconds survive here. The day of
    // week is computed on the way back; the input says 0.
    ASSERT_TRUE(SystemTimeToFileTime(&noon, &file));
    ASSERT_TRUE(FileTimeToSystemTime(&file, &back));
    EXPECT_EQ(back.wYear, 2020);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wSecond, 1);
    EXPECT_EQ(back.wMilliseconds, 5);
    EXPECT_EQ(back.wDayOfWeek, 6);  // a Saturday
    // FILETIME starts on 1 January 1601, so this is one day too early.
    SYSTEMTIME early{1600, 12, 0, 31, 0, 0, 0, 0};
    // Clears the old error, so the code checked below must come from the failing call.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&early, &file));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(OleCompareTest, ValuesCompareAcrossTypes) {
    Variant i2, r8, text, other, empty, null;
    i2.v.vt = VT_I2;
    i2.v.iVal = 1;
    r8.v.vt = VT_R8;
    r8.v.dblVal = 1.0;
    null.v.vt = VT_NULL;
    EXPECT_EQ(VarCmp(&i2.v, &r8.v, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
    r8.v.dblVal = 1.5;
    EXPECT_EQ(VarCmp(&i2.v, &r8.v, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
    EXPECT_EQ(VarCmp(&empty.v, &i2.v, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
    // Null has no place in the order, so the comparison reports a result of its own instead of
    // less, equal or greater.
    EXPECT_EQ(VarCmp(&null.v, &i2.v, LOCALE_USER_DEFAULT, 0), VARCMP_NULL);
    SetText(text.v, u"abc");
    SetText(other.v, u"ABC");
    EXPECT_EQ(VarCmp(&text.v, &other.v, LOCALE_USER_DEFAULT, 0), VARCMP_LT);  // lower case first
    EXPECT_EQ(VarCmp(&text.v, &other.v, LOCALE_USER_DEFAULT, NORM_IGNORECASE), VARCMP_EQ);
    SetText(other.v, u"abd");
    EXPECT_EQ(VarCmp(&other.v, &text.v, LOCALE_USER_DEFAULT, 0), VARCMP_GT);
    EXPECT_EQ(VarCmp(&i2.v, &text.v, LOCALE_USER_DEFAULT, 0), VARCMP_LT);  // a number is less than a text
    EXPECT_EQ(VarCmp(&text.v, &empty.v, LOCALE_USER_DEFAULT, 0), VARCMP_GT);
    // Neither type owns memory, so plain VARIANTs are enough. 2.5 is exact in both, so equality
    // does not depend on rounding.
    VARIANT big = Scalar(VT_DECIMAL, 2.5);
    VARIANT cy = Scalar(VT_CY, 2.5);
    EXPECT_EQ(VarCmp(&big, &cy, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
    Variant array;
    array.v.vt = VT_ARRAY | VT_I4;
    array.v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    EXPECT_EQ(VarCmp(&array.v, &i2.v, LOCALE_USER_DEFAULT, 0), DISP_E_TYPEMISMATCH);
}

TEST(SafeArrayTest, ElementsOwnTheirTextsAndInterfaces) {
    // A bound is the element count followed by the lower bound: the first dimension has 2 elements
    // from 1, giving indexes 1 to 2, and the second has 3 from 0, giving 0 to 2. So {2, 1} lies
    // inside, and {0, 1} below is under the first lower bound.
    const SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 2u);
    LONG bound = 0;
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &bound), S_OK);
    EXPECT_EQ(bound, 2);
    // Dimensions are numbered from 1, and this array has two.
    EXPECT_EQ(SafeArrayGetLBound(array, 3, &bound), DISP_E_BADINDEX);

    const LONG at[] = {2, 1};
    BSTR text = SysAllocString(u"kept");
    // For texts and interfaces the pointer itself is passed, while numbers are passed by address,
    // as in the VT_I4 test below. SafeArrayGetElement takes the address of the receiving variable
    // in both cases, and the caller must free the text it gets.
    ASSERT_EQ(SafeArrayPutElement(array, at, text), S_OK);
    SysFreeString(text);  // the array holds its own copy
    BSTR read = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, at, &read), S_OK);
    EXPECT_EQ(std::u16string(read), u"kept");
    SysFreeString(read);
    const LONG outside[] = {0, 1};
    EXPECT_EQ(SafeArrayGetElement(array, outside, &read), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    // Destroying the original first shows that the copy has texts of its own; shared ones would be
    // gone by the next read.
    SafeArrayDestroy(array);
    ASSERT_EQ(SafeArrayGetElement(copy, at, &read), S_OK);
    EXPECT_EQ(std::u16string(read), u"kept");
    SysFreeString(read);
    SafeArrayDestroy(copy);

    auto* object = new kv::test::TestObject;
    SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    const LONG one[] = {1};
    // The step through IDispatch selects which IUnknown base is meant, as the object also
    // implements the persistence interface. The array adds a reference, so the count is 2 with the
    // creator's.
    ASSERT_EQ(SafeArrayPutElement(objects, one, static_cast<IUnknown*>(static_cast<IDispatch*>(object))), S_OK);
    EXPECT_EQ(object->refs, 2u);
    const SAFEARRAYBOUND smaller{1, 0};
    // Shrinking from two elements to one drops index 1, where the object was stored.
    ASSERT_EQ(SafeArrayRedim(objects, &smaller), S_OK);  // the dropped element lets its reference go
    EXPECT_EQ(object->refs, 1u);
    SafeArrayDestroy(objects);
    object->Release();

    EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
    // 65536 * 65536 is 2^32 elements, or 2^35 bytes for doubles. In 32 bits the element count
    // would wrap to 0, so the limit has to be checked before the product is cut.
    const SAFEARRAYBOUND huge[] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_R8, 2, huge), nullptr);  // more bytes than an array may take
}

TEST(SafeArrayTest, RedimKeepsElementsAndZeroesNewOnes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
    for (LONG i = 0; i < 2; ++i) {
        LONG value = 10 + i;
        ASSERT_EQ(SafeArrayPutElement(array, &i, &value), S_OK);
    }
    const SAFEARRAYBOUND larger{4, 0};
    ASSERT_EQ(SafeArrayRedim(array, &larger), S_OK);
    for (LONG i = 0; i < 4; ++i) {
        // Starts at -1, so a zero read from a new element must have been written by the call.
        LONG value = -1;
        ASSERT_EQ(SafeArrayGetElement(array, &i, &value), S_OK);
        EXPECT_EQ(value, i < 2 ? 10 + i : 0);
    }
    SafeArrayDestroy(array);
}

TEST(OlePersistenceTest, ObjectsTravelWithTheirClass) {
    // Stays in scope until after the load, which has to create the object from the class
    // identifier in the stream.
    kv::test::ScopedTestClass registered;
    auto* object = new kv::test::TestObject(0x01020304);
    IStream* stream = kv::platform::CreateMemoryStream();
    ASSERT_EQ(OleSaveToStream(object, stream), S_OK);
    const auto bytes = kv::platform::MemoryStreamBytes(stream);
    // 16 bytes of class identifier and 4 of the object's number. The first three fields of the
    // identifier are stored low byte first and the last eight bytes in order, so bytes 0, 4 and 8
    // begin Data1, Data2 and Data4. Byte 16 is the low byte of 0x01020304.
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(bytes[0], 0x52);  // the class identifier in its stored byte order
    EXPECT_EQ(bytes[4], 0x0E);
    EXPECT_EQ(bytes[8], 0x9E);
    EXPECT_EQ(bytes[16], 0x04);
    // Saving left the position at the end, so the load would find nothing without going back.
    stream->Seek(LARGE_INTEGER_{0}, STREAM_SEEK_SET, nullptr);
    IDispatch* loaded = nullptr;
    ASSERT_EQ(OleLoadFromStream(stream, IID_IDispatch, reinterpret_cast<void**>(&loaded)), S_OK);
    EXPECT_EQ(static_cast<kv::test::TestObject*>(loaded)->number, 0x01020304);
    loaded->Release();
    object->Release();
    stream->Release();

    IStream* empty = kv::platform::CreateMemoryStream();
    WriteClassStm(empty, CLSID_NULL);
    empty->Seek(LARGE_INTEGER_{0}, STREAM_SEEK_SET, nullptr);
    void* none = nullptr;
    EXPECT_EQ(OleLoadFromStream(empty, IID_IUnknown, &none), REGDB_E_CLASSNOTREG);
    // The failed load above has already consumed the 16 bytes of the identifier, so this one fails
    // on reading, before any class lookup.
    EXPECT_EQ(OleLoadFromStream(empty, IID_IUnknown, &none), STG_E_READFAULT);  // nothing left
    empty->Release();
}

TEST(ComApartmentTest, EachThreadCountsItsOwnApartment) {
    // Every successful call counts, S_FALSE included, while RPC_E_CHANGED_MODE does not. Two calls
    // succeed here, so the thread stays initialised after the first CoUninitialize and leaves its
    // apartment with the second.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    std::thread([] { EXPECT_FALSE(IsComInitializedOnThisThread()); }).join();
    CoUninitialize();
    EXPECT_TRUE(IsComInitializedOnThisThread());
    CoUninitialize();
    EXPECT_FALSE(IsComInitializedOnThisThread());
}

}  // namespace
