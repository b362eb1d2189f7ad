// Part 6 of the property block: the advanced capabilities as the set's text form, written for the
// cache and cut down to a request's flags for the wire.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capabilities/AdvancedCaps.h"
#include "config/ConfigHost.h"
#include "platform/msgbox.h"
#include "printers/PrinterProperty.h"
#include "printers/PropertyTestSupport.h"
#include "protocol/KvView.h"
#include "tests/interface/modules.h"
#include "tests/interface/msgbox.h"

namespace {

using Kelvane::KVAutoconnect::Protocol::CParamSet;
namespace advcaps = kv::capabilities::advcaps;

// A stored part 6 with every group, the hole counts and the viewer's bit.
constexpr char16_t kStoredChars[] =
    u"12,BBD\0"                                                   // every feature bit and 0x800
    u"32,111\0" u"42,14\0" u"11,2D\0" u"20,0\0"                   // staple
    u"22,5\0" u"10,0\0" u"60,2\0" u"70,2\0"                       // punch and its hole counts
    u"52,1A\0" u"30,0\0" u"62,0\0" u"72,7530\0" u"82,1770\0"      // bind
    u"92,6F\0" u"40,1\0" u"A2,F\0" u"50,1\0";                      // N-up
// The length is passed because the text holds zeros, at which construction from a plain pointer
// would stop. The minus one drops just the literal's own terminator, so the zero that closes the
// last item stays.
const std::u16string kStored(kStoredChars, sizeof kStoredChars / 2 - 1);

// Cuts the text at its zeros, so "12,800\0" gives the single item "12,800". Characters behind the
// last zero are dropped: a result that lost its closing zero comes back one item short and fails
// the comparison.
std::vector<std::u16string> Items(const std::u16string& text) {
    std::vector<std::u16string> items;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(u'\0', start)) != std::u16string::npos; start = end + 1)
        items.push_back(text.substr(start, end - start));
    return items;
}

PropertyRequestOptions All() {
    PropertyRequestOptions o;
    o.Capability2 = o.SecurePrint = o.Punch = o.Staple = o.Bind = o.NUp = 1;
    return o;
}

class PrinterPropertyAdvancedCapsTest : public kv::test::PropertyTestBase {};

TEST_F(PrinterPropertyAdvancedCapsTest, TheWireFormIsTheParameterSetsTextForm) {
    // Header and value both in upper-case hexadecimal without leading zeros, as the set writes and
    // reads its text form: "<header>,<value>".
    CParamSet set;
    advcaps::SetupAdvancedCapsTagMap(set);
    set.SetInt32(advcaps::kAvailableCapabilities, 0x3BD);
    set.SetUInt8(advcaps::kNUpDirDefault, 8);
    std::u16string text;
    set.ToString(text, false);
    // 7 units for "12,3BD" and its zero, 5 for "50,8" and its zero.
    EXPECT_EQ(text, std::u16string(u"12,3BD\0" u"50,8\0", 12));
    CParamSet back;
    // The second set gets no tag map, so the text alone has to carry the values back. Header 12
    // went in as a signed number and is read as an unsigned one.
    back.FromString(text, false);
    EXPECT_EQ(back.GetUInt32(advcaps::kAvailableCapabilities), 0x3BDu);
    EXPECT_EQ(back.GetUInt8(advcaps::kNUpDirDefault), 8);
}

TEST_F(PrinterPropertyAdvancedCapsTest, EachFlagKeepsItsGroup) {
    std::u16string out;
    ASSERT_TRUE(CPrinterProperty::GetClearCapabilitiesString(kStored, All(), out));
    EXPECT_EQ(out, kStored);
    struct Case {
        const char* what;
        BYTE PropertyRequestOptions::*flag;
        std::vector<std::u16string> items;
    };
    // Clearing a flag changes the bits of item 12 as well as the group's own items. Punch takes
    // 0x4 from 0xBBD, leaving BB9, and drops 22 and 10. Staple takes 0x88, leaving B35, and drops
    // 32, 42, 11 and 20. Secure print takes 0x1, leaving BBC, and has no further items. The hole
    // counts 60 and 70 stay in all three.
    const Case cases[] = {
        {"no punch: the hole counts stay", &PropertyRequestOptions::Punch,
         {u"12,BB9", u"32,111", u"42,14", u"11,2D", u"20,0", u"60,2", u"70,2", u"52,1A", u"30,0", u"62,0", u"72,7530", u"82,1770",
          u"92,6F", u"40,1", u"A2,F", u"50,1"}},
        {"no staple", &PropertyRequestOptions::Staple,
         {u"12,B35", u"22,5", u"10,0", u"60,2", u"70,2", u"52,1A", u"30,0", u"62,0", u"72,7530", u"82,1770", u"92,6F", u"40,1",
          u"A2,F", u"50,1"}},
        {"no secure print", &PropertyRequestOptions::SecurePrint,
         {u"12,BBC", u"32,111", u"42,14", u"11,2D", u"20,0", u"22,5", u"10,0", u"60,2", u"70,2", u"52,1A", u"30,0", u"62,0",
          u"72,7530", u"82,1770", u"92,6F", u"40,1", u"A2,F", u"50,1"}},
    };
    for (const Case& c : cases) {
        // Starts from the full set again, so that exactly one flag is off in each case.
        PropertyRequestOptions options = All();
        options.*c.flag = 0;
        ASSERT_TRUE(CPrinterProperty::GetClearCapabilitiesString(kStored, options, out)) << c.what;
        EXPECT_EQ(Items(out), c.items) << c.what;
    }
    // Relies on a newly made request having its flags at zero. 0xBBD without the features' 0x3BD
    // is 0x800.
    PropertyRequestOptions none;
    ASSERT_TRUE(CPrinterProperty::GetClearCapabilitiesString(kStored, none, out));
    EXPECT_EQ(Items(out), (std::vector<std::u16string>{u"12,800", u"60,2", u"70,2"}));  // the viewer's bit survives
}

TEST_F(PrinterPropertyAdvancedCapsTest, AStoredPartThatDoesNotValidateIsNotSent) {
    std::u16string out = u"old";
    // An empty text has no item 12 to look up, so this fails with another message than the two
    // texts below.
    EXPECT_FALSE(CPrinterProperty::GetClearCapabilitiesString(u"", All(), out));
    EXPECT_EQ(ErrorLinesWith(u"exception in GetClearCapabilitiesString: Specified parameter not found in parameter set."), 1u);
    // Three items of five units each. Header 22 comes twice, and a repeated header makes the text
    // invalid.
    EXPECT_FALSE(CPrinterProperty::GetClearCapabilitiesString(std::u16string(u"12,0\0" u"22,1\0" u"22,2\0", 15), All(), out));
    // Header 12 is fine here; it is C2, a header the stored text above does not use, that fails
    // the validation.
    EXPECT_FALSE(CPrinterProperty::GetClearCapabilitiesString(std::u16string(u"12,0\0" u"C2,1\0", 10), All(), out));
    EXPECT_EQ(ErrorLinesWith(u"exception in GetClearCapabilitiesString: CPrinterCapabilities_Bitmasks did not validate."), 2u);
}

// A viewer library object that is asked on the properties' worker road.
class RecordingViewer : public kv::config::IViewerLibrary {
public:
    // The value 1 is only a marker that is not null; nothing may call into it as a module.
    HMODULE GetModuleHandle() override { return loaded ? reinterpret_cast<HMODULE>(1) : nullptr; }
    BOOL Load(LPCWSTR) override { return FALSE; }
    // Loading succeeds just when the extended interface is there, and the name is noted either
    // way, so a test can count the attempts.
    BOOL LoadOnceWithoutMessages(LPCWSTR name) override {
        quietLoads.push_back(name);
        loaded = extended;
        return loaded;
    }
    BOOL HasExtendedInterface() const override { return extended; }
    bool extended = false;
    bool loaded = false;
    std::vector<std::u16string> quietLoads;
};

TEST_F(PrinterPropertyAdvancedCapsTest, TheViewersExtendedInterfaceAddsItsBit) {
    for (bool extended : {false, true}) {
        RecordingViewer viewer;
        viewer.extended = extended;
        kv::config::SetViewerLibrary(&viewer);
        // Two separate property objects share one viewer, which shows whether the second query
        // loads the library again.
        CPrinterProperty first, second;
        ASSERT_TRUE(first.GetAdvancedCapabilities(u"Office Laser"));
        ASSERT_TRUE(second.GetAdvancedCapabilities(u"Office Laser"));
        EXPECT_EQ(advcaps::AvailableCapabilities(second.GetAdvancedCapsSet()), extended ? 0x800u : 0u);
        // Once loaded, the viewer has a module handle and the second query does not load it again:
        // one entry. Without the interface the handle stays null, so both queries try: two
        // entries.
        EXPECT_EQ(viewer.quietLoads, std::vector<std::u16string>(extended ? 1 : 2, u"kvview.dll"));
        // The viewer is local to the loop body, so the global pointer has to go before it does.
        kv::config::SetViewerLibrary(nullptr);
    }
}

TEST_F(PrinterPropertyAdvancedCapsTest, AViewerThatFailsToLoadIsTriedOnceAndNeverShowsAMessage) {
    // The tests' viewer library with an entry point missing: a box on the UI thread, none here.
    kv::platform::HideProcForTesting(u"kvview.dll", "KVEMFCloseView");
    // The unnamed value of the App Paths key gives the full path of the tests' library. It is
    // stored with its closing zero, hence the unit added at the end.
    kv::test::WriteRegText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\kvview.dll", u"",
                           kv::text::FromUtf8(std::string(std::getenv("KV_TEST_BINARY_DIR") ? std::getenv("KV_TEST_BINARY_DIR") : ".") +
                                              "/tests/support/viewer/kvview.dll") +
                               u'\0');
    CKvView viewer;
    kv::platform::ResetMessageBoxesForTesting();
    EXPECT_FALSE(viewer.LoadOnceWithoutMessages(u"kvview.dll"));
    EXPECT_FALSE(viewer.LoadOnceWithoutMessages(u"kvview.dll"));
    EXPECT_EQ(LogLinesWith(u"KvView 'kvview.dll' does not support required interface.").size(), 1u);  // tried once
    EXPECT_TRUE(kv::platform::MessageBoxLog().empty());
    EXPECT_FALSE(viewer.Load(u"kvview.dll"));  // the UI thread's load tells the user
    EXPECT_EQ(kv::platform::MessageBoxLog().size(), 1u);
    kv::platform::ResetMessageBoxesForTesting();
}

TEST_F(PrinterPropertyAdvancedCapsTest, PartSixIsTheTextFormClosedByTwoZeros) {
    CPrinterProperty property;
    ASSERT_TRUE(property.WriteAdvancedCaps(u"Office Laser"));
    const BYTE* bytes = property.GetFile().GetBuffer();
    // The buffer holds bytes, so half its length is the number of UTF-16 units: 12 bytes are the 6
    // units of "12,0", one zero for the item and one for the part.
    const std::u16string written(reinterpret_cast<const char16_t*>(bytes), property.GetFile().GetLength() / 2);
    EXPECT_EQ(written, std::u16string(u"12,0\0\0", 6));
    EXPECT_EQ(LogLinesWith(u"generating 12 bytes of advanced caps starting with: 12,0 for printer Office Laser").size(), 1u);
    EXPECT_FALSE(property.WriteAdvancedCaps(nullptr));
}

}  // namespace
