// CVar: typed assignment and cached reads, element access with write-back, resizing,
// comparisons, the read-only switch and the flat interface.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "foundation/Var.h"
#include "platform/framework/Exceptions.h"
#include "support/ComTestObjects.h"

namespace {

// Runs a callable and gives back the HRESULT of the COM error it throws. A call that throws
// nothing gives S_OK, which the ChangeType test relies on to show success.
constexpr auto ErrorOf = &kv::test::ComErrorOf;

// A null pointer must not reach the u16string constructor, so it becomes the marker "<null>". That
// also keeps a null BSTR apart from an empty text, which the SetCount test needs for newly added
// elements.
std::u16string Text(const CVar& v) {
    const LPCWSTR text = static_cast<LPCWSTR>(v);
    return text != nullptr ? std::u16string(text) : u"<null>";
}

// A VT_ARRAY of texts "a", "b", "c", ...
CVar TextArray(int count) {
    CVar v;
    v.SetCount(VT_BSTR, count);
    // The assignment goes through the element object, which writes the text back into the array.
    // The sum u'a' + i is an int, hence the cast: i = 2 gives the text "c".
    for (int i = 0; i < count; ++i) v.GetAt(i) = std::u16string(1, static_cast<char16_t>(u'a' + i));
    return v;
}

TEST(VarTest, AssignmentsGiveTheirVariantTypes) {
    CVar v;
    struct Case {
        std::function<void(CVar&)> assign;
        VARTYPE vt;
    } cases[] = {
        {[](CVar& x) { x = true; }, VT_BOOL},
        {[](CVar& x) { x = 'x'; }, VT_I1},
        {[](CVar& x) { x = static_cast<unsigned char>(1); }, VT_UI1},
        {[](CVar& x) { x = static_cast<short>(1); }, VT_I2},
        {[](CVar& x) { x = static_cast<unsigned short>(1); }, VT_UI2},
        {[](CVar& x) { x = 1; }, VT_I4},
        {[](CVar& x) { x = 1L; }, VT_I4},
        {[](CVar& x) { x = 1u; }, VT_UI4},
        {[](CVar& x) { x = 1UL; }, VT_UI4},
        {[](CVar& x) { x = 1.0f; }, VT_R4},
        {[](CVar& x) { x = 1.0; }, VT_R8},
        {[](CVar& x) { x = CY{{10000, 0}}; }, VT_CY},
        {[](CVar& x) { x = SYSTEMTIME{2000, 1, 0, 1, 0, 0, 0, 0}; }, VT_DATE},
        {[](CVar& x) { x = u"text"; }, VT_BSTR},
        {[](CVar& x) { x = "narrow"; }, VT_BSTR},
    };
    // One CVar serves all the cases, so each assignment must also replace the value and type left
    // by the case before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        c.assign(v);
        EXPECT_EQ(v.vt, c.vt);
    }
    v = true;
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    // 0x100000000 is 2 to the power 32, one more than even an unsigned 32-bit value can hold, so
    // the value is refused instead of losing its top bits.
    EXPECT_EQ(ErrorOf([&] { v = 0x100000000L; }), DISP_E_OVERFLOW);  // a long does not fit VT_I4
    // The third SYSTEMTIME field is the day of the week and the fourth the day, so this is 30
    // February 2001, a date that does not exist.
    EXPECT_EQ(ErrorOf([&] { v = SYSTEMTIME{2001, 2, 0, 30, 0, 0, 0, 0}; }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(v.vt, VT_EMPTY);  // the old value was cleared before the conversion
    // A null text still gives a VT_BSTR, one with a null pointer, and not VT_EMPTY. Code that
    // reads bstrVal must therefore expect null.
    v = static_cast<LPCWSTR>(nullptr);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.bstrVal, nullptr);
}

TEST(VarTest, ReadsConvertOnceAndRangeCheckNarrowTypes) {
    CVar v;
    v = 300;
    // 300 is above 255 and so fails as an unsigned char, and it also fails as a char, but it fits
    // a short. The failed reads leave the value usable for the conversions that follow.
    EXPECT_EQ(ErrorOf([&] { (void)static_cast<unsigned char>(v); }), DISP_E_OVERFLOW);
    EXPECT_EQ(static_cast<short>(v), 300);
    EXPECT_EQ(ErrorOf([&] { (void)static_cast<char>(v); }), DISP_E_OVERFLOW);
    EXPECT_EQ(Text(v), u"300");
    EXPECT_STREQ(static_cast<LPCSTR>(v), "300");
    EXPECT_TRUE(v.Cache.flags & CVar::kCacheBstr);
    const LPCWSTR first = static_cast<LPCWSTR>(v);
    EXPECT_EQ(static_cast<LPCWSTR>(v), first);  // the cached text, not a new conversion
    v = 2.5;
    EXPECT_EQ(v.Cache.flags, 0u);  // every change empties the cache
    // 2.5 lies halfway between two integers and goes to the even one, 2, for signed and unsigned
    // reads alike.
    EXPECT_EQ(static_cast<int>(v), 2);
    EXPECT_EQ(static_cast<unsigned int>(v), 2u);
    EXPECT_TRUE(static_cast<bool>(v));
    // CY counts ten-thousandths, so 2.5 is stored as 2.5 * 10000 = 25000.
    EXPECT_EQ(static_cast<CY>(v).int64, 25000);
    v = u"caf\u00e9";
    EXPECT_STREQ(static_cast<LPCSTR>(v), "caf\xe9");  // the ANSI code page
    EXPECT_EQ(ErrorOf([&] { (void)static_cast<int>(v); }), DISP_E_TYPEMISMATCH);
    EXPECT_FALSE(v.Cache.flags & CVar::kCacheI4);  // a failed read leaves its flag clear
    EXPECT_EQ(ErrorOf([&] { (void)static_cast<SAFEARRAY*>(v); }), DISP_E_TYPEMISMATCH);

    const SYSTEMTIME when{2020, 2, 0, 29, 13, 14, 15, 0};
    v = when;
    const SYSTEMTIME back = static_cast<SYSTEMTIME>(v);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wSecond, 15);
    const FILETIME file = static_cast<FILETIME>(v);
    CVar fromFile;
    fromFile = file;
    // The dates are compared as exact doubles, so the way through FILETIME and back must not shift
    // the value at all. The time used has zero milliseconds.
    EXPECT_EQ(fromFile.date, v.date);
}

TEST(VarTest, InterfacesAreReferencedWhileHeldAndCached) {
    auto* object = new kv::test::TestObject;
    {
        CVar v;
        v = static_cast<IDispatch*>(object);
        // The object starts with the test's own reference; the CVar adds the second one.
        EXPECT_EQ(object->refs, 2u);
        // The pointer is borrowed: its reference belongs to the cache slot, so the test does not
        // release it. A Release here would upset the counts checked below.
        IUnknown* unknown = static_cast<IUnknown*>(v);
        EXPECT_NE(unknown, nullptr);
        EXPECT_EQ(object->refs, 3u);  // the cache slot's reference
        v = static_cast<IDispatch*>(object);  // the pointer already held: only a notification
        EXPECT_EQ(object->refs, 2u);          // which let the cached reference go
        v = 1;
        EXPECT_EQ(object->refs, 1u);
        // The CVar still holds the object when the scope ends, so the count of 1 checked after the
        // block shows that the destructor gives its reference back.
        v = static_cast<IUnknown*>(static_cast<IDispatch*>(object));
    }
    EXPECT_EQ(object->refs, 1u);
    object->Release();
}

TEST(VarTest, ElementAccessWritesBackAndMarksEveryParent) {
    CVar array = TextArray(3);
    CVar& element = array.GetAt(2);
    EXPECT_EQ(Text(element), u"c");
    EXPECT_FALSE(element.Modified);
    // The array holds texts, so the integer is converted to the array's element type: the element
    // stays VT_BSTR and reads "7". Reading it beforehand had not marked it as modified.
    element = 7;
    EXPECT_TRUE(element.Modified);
    EXPECT_TRUE(array.Modified);
    EXPECT_EQ(&array.GetAt(2), &element);  // one element object, reused
    EXPECT_EQ(element.vt, VT_BSTR);
    EXPECT_EQ(Text(element), u"7");

    // An array of variants holding an array: a change deep down reaches the top.
    CVar outer;
    outer.SetCount(VT_VARIANT, 1);
    // The cast picks assignment from a VARIANT, so the element takes the whole array as its value.
    // The temporary is gone after this statement, yet the elements are still used below.
    outer.GetAt(0) = static_cast<const VARIANT&>(TextArray(2));
    CVar& inner = outer.GetAt(0);
    inner.GetAt(1) = u"z";
    EXPECT_EQ(Text(outer.GetAt(0).GetAt(1)), u"z");

    EXPECT_EQ(ErrorOf([&] { array.GetAt(-1); }), DISP_E_BADINDEX);
    EXPECT_EQ(ErrorOf([&] { array.GetAt(3); }), DISP_E_BADINDEX);
}

TEST(VarTest, ScalarsAreElementZeroAndGrowWhenAsked) {
    CVar scalar;
    scalar = 5;
    EXPECT_EQ(&scalar.GetAt(0), &scalar);
    EXPECT_EQ(ErrorOf([&] { scalar.GetAt(1); }), DISP_E_BADINDEX);
    scalar.AutoGrow = true;
    // Growing turns the scalar into an array of variants: the old 5 becomes element 0 and keeps
    // its type VT_I4, and the new element 1 starts as VT_EMPTY. Without AutoGrow the same index
    // was refused above.
    CVar& second = scalar.GetAt(1);
    EXPECT_EQ(scalar.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(scalar.GetCount(), 2u);
    EXPECT_EQ(second.vt, VT_EMPTY);
    EXPECT_EQ(scalar.GetAt(0).vt, VT_I4);
    EXPECT_EQ(scalar.GetAt(0).lVal, 5);
    CVar empty;
    EXPECT_EQ(empty.GetCount(), 0u);
}

TEST(VarTest, FlatIndexVariesDimensionOneFastest) {
    const SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 0}};
    SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
    for (LONG a = 0; a < 2; ++a)
        for (LONG b = 0; b < 3; ++b) {
            const LONG at[] = {a, b};
            // Each value spells out its own indices, tens for the first and units for the second:
            // a = 1, b = 2 stores 12.
            LONG value = a * 10 + b;
            SafeArrayPutElement(grid, at, &value);
        }
    CVar v(grid);
    // The source array is destroyed before the first read, so the CVar must hold a copy of its
    // own.
    SafeArrayDestroy(grid);
    EXPECT_EQ(v.GetCount(), 6u);
    // With 2 elements in the first dimension, flat index 3 = 1 + 1 * 2 means a = 1, b = 1, value
    // 11. Index 5 = 1 + 2 * 2 gives 12, and index 1 gives 10.
    EXPECT_EQ(static_cast<int>(v.GetAt(3)), 11);
    EXPECT_EQ(static_cast<int>(v.GetAt(5)), 12);
    EXPECT_EQ(static_cast<int>(v.GetAt(1)), 10);
    EXPECT_EQ(ErrorOf([&] { v.SetCount(VT_I4, 8); }), E_FAIL);  // only one dimension resizes
}

TEST(VarTest, SetCountConvertsWhatItKeeps) {
    CVar v;
    v = u"12";
    // The scalar becomes element 0, converted from "12" to 12, and the added integers are 0. Going
    // back to VT_BSTR below turns 12 into "12" again, while the added text is a null BSTR.
    v.SetCount(VT_I4, 3);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(static_cast<int>(v.GetAt(0)), 12);
    EXPECT_EQ(static_cast<int>(v.GetAt(2)), 0);
    v.SetCount(1);  // resized in place
    EXPECT_EQ(v.GetCount(), 1u);
    v.SetCount(VT_BSTR, 2);
    EXPECT_EQ(Text(v.GetAt(0)), u"12");
    EXPECT_EQ(Text(v.GetAt(1)), u"<null>");

    CVar text;
    text = u"abc";
    // "abc" cannot become an integer, so the resize fails as a whole and the old text stays in
    // place.
    EXPECT_EQ(ErrorOf([&] { text.SetCount(VT_I4, 3); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Text(text), u"abc");
    EXPECT_EQ(ErrorOf([&] { text.SetCount(VT_I8, 1); }), DISP_E_BADVARTYPE);
    EXPECT_EQ(ErrorOf([&] { text.SetCount(VT_I4, -1); }), E_INVALIDARG);
}

TEST(VarTest, ComparisonsTakeArraysApartButNotMixedTypes) {
    CVar a = TextArray(3), b = TextArray(3), shorter = TextArray(2);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == shorter);
    b.GetAt(1) = u"x";
    EXPECT_TRUE(a != b);

    CVar i4, i2;
    i4 = 1;
    i2 = static_cast<short>(1);
    // Equality is false because the types differ, although both hold 1, and neither order holds
    // either. Ruling out both less-than and greater-than therefore does not prove two values
    // equal.
    EXPECT_FALSE(i4 == i2);
    EXPECT_FALSE(i4 < i2);
    EXPECT_FALSE(i4 > i2);
    CVar two;
    two = 2.0;
    EXPECT_TRUE(i4 < two);
    CVar big;
    // Read as a signed 32-bit value, 4000000000 would be -294967296 and would compare below 1.
    big = 4000000000u;  // compared as unsigned, not through a signed value
    CVar small;
    small = 1u;
    EXPECT_TRUE(big > small);
    CVar n1, n2;
    n1.GetVariant()->vt = VT_NULL;
    n2.GetVariant()->vt = VT_NULL;
    EXPECT_TRUE(n1 == n2);
    EXPECT_FALSE(n1 < n2);
    EXPECT_FALSE(n1 == i4);
}

TEST(VarTest, ReadOnlyRefusesEveryChangeButReads) {
    const CVar built = TextArray(2);
    CVar v(built);  // a copy starts unmodified
    v.ReadOnly = true;
    VARIANT other;
    VariantInit(&other);
    // Handing out the raw VARIANT counts as a change, since the caller could write through it. In
    // the last entry index 4 lies past the two elements, so the access would have to grow the
    // array.
    const std::function<void()> changes[] = {
        [&] { v = 1; },
        [&] { v = u"x"; },
        [&] { v = static_cast<const VARIANT&>(other); },
        [&] { v.Clear(); },
        [&] { v.ChangeType(VT_BSTR); },
        [&] { v.Attach(&other); },
        [&] { v.Detach(&other); },
        [&] { v.SetCount(VT_BSTR, 5); },
        [&] { v.GetVariant(); },
        [&] { v.GetAt(0) = u"y"; },  // the element object is read-only too
        [&] { v.AutoGrow = true; v.GetAt(4); },
    };
    for (const auto& change : changes) EXPECT_EQ(ErrorOf(change), E_ACCESSDENIED);
    EXPECT_EQ(Text(v.GetAt(1)), u"b");
    EXPECT_TRUE(v == TextArray(2));
    EXPECT_FALSE(v.Modified);
}

TEST(VarTest, AttachDetachAndChangeTypeMoveValues) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(u"moved");
    CVar v;
    v.Attach(&source);
    // Attach moves the text and empties the source, so the BSTR has a single owner and the test
    // does not free it through source.
    EXPECT_EQ(source.vt, VT_EMPTY);
    EXPECT_EQ(Text(v), u"moved");
    VARIANT target;
    VariantInit(&target);
    v.Detach(&target);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(std::u16string(target.bstrVal), u"moved");
    // Detach made the target the owner of the text. It has to be cleared before its type is
    // overwritten, or the BSTR would be lost.
    VariantClear(&target);
    target.vt = VT_I4;
    target.lVal = 5;
    v.ChangeType(VT_BSTR, &target);  // the source converted, the source left alone
    EXPECT_EQ(Text(v), u"5");
    EXPECT_EQ(target.vt, VT_I4);
    EXPECT_EQ(ErrorOf([&] { v.ChangeType(VT_I4); }), S_OK);
    EXPECT_EQ(v.lVal, 5);
    EXPECT_EQ(ErrorOf([&] { v.Attach(nullptr); }), E_INVALIDARG);
    EXPECT_EQ(ErrorOf([&] { v.Detach(nullptr); }), E_POINTER);
    v = u"17";
    v.ChangeType(VT_UI1);
    EXPECT_EQ(v.vt, VT_UI1);
    EXPECT_EQ(v.bVal, 17);
}

TEST(VarTest, ClassNameWideExtractionAndFlatInterface) {
    CVar v;
    EXPECT_TRUE(v.IsClass(u"CVar"));
    EXPECT_FALSE(v.IsClass(u"cvar"));
    EXPECT_EQ(ErrorOf([&] { v.IsClass(nullptr); }), E_INVALIDARG);

    std::basic_istringstream<WCHAR> in(u"  first second");
    in >> v;
    EXPECT_EQ(Text(v), u"first");
    in >> v >> v;
    EXPECT_EQ(Text(v), u"second");  // the failed third read left the value alone
    EXPECT_TRUE(in.fail());

    CVar* flat = CVar_Create();
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(CVar_SetBoolFromInt(flat, 2), flat);
    EXPECT_TRUE(CVar_GetBool(flat));
    CVar_SetCount(flat, VT_I2, 2);
    VARIANT* element = CVar_GetElementVariant(flat, 1);
    element->vt = VT_I2;
    element->iVal = 9;
    EXPECT_EQ(static_cast<int>(flat->GetAt(1)), 0);  // a change after GetVariant is not written back
    // Assigning through the element object writes back into the array, unlike the raw fields set
    // through the VARIANT pointer above.
    flat->GetAt(1) = static_cast<short>(9);
    EXPECT_EQ(static_cast<int>(flat->GetAt(1)), 9);
    EXPECT_TRUE(CVar_IsClass(flat, u"CVar"));
    EXPECT_EQ(CVar_Delete(flat), 0);
    EXPECT_EQ(CVar_Delete(nullptr), 0);
}

}  // namespace
