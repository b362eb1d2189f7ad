// The PrintTicket handler's shared services and the advanced capabilities it reads out of a printer's
// PrintCapabilities and PrintTicket.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "capabilities/AdvancedCaps.h"
#include "capabilities/PrintTicket.h"
#include "capabilities/PrintTicketCodeTestSupport.h"
#include "foundation/PrinterHandle.h"
#include "platform/eventlog.h"
#include "platform/seh.h"
#include "tests/interface/eventlog.h"
#include "tests/interface/hglobal.h"
#include "tests/interface/modules.h"
#include "tests/interface/oleauto.h"
#include "tests/interface/prntvpt.h"
#include "tests/interface/spooler.h"

namespace {

using Kelvane::KVAutoconnect::Protocol::CParamSet;
namespace advcaps = kv::capabilities::advcaps;

// Each test picks a printer by name, lets a CPrintTicket fill a parameter set, and compares the
// set's text items and the log lines. The base class brings the wrapper, the file and log helpers
// and the choice of database library.
class PrintTicketAdvancedCapsTest : public kv::test::PrintTicketTestBase {
protected:
    // The set's text form with each item on its own, for readable comparisons.
    static std::vector<std::u16string> Items(const CParamSet& set) {
        // Without the header the text is just the children, each ended by a zero, and the loop
        // below cuts at these zeros. Text after the last zero would be left out. Items keep the
        // order in which the set holds them, so comparing whole vectors also checks that order.
        std::u16string text;
        set.ToString(text, false);
        std::vector<std::u16string> items;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find(u'\0', start)) != std::u16string::npos; start = end + 1)
            items.push_back(text.substr(start, end - start));
        return items;
    }
    static std::unique_ptr<CParamSet> NewSet() {
        auto set = std::make_unique<CParamSet>();
        advcaps::SetupAdvancedCapsTagMap(*set);
        return set;
    }
    // A printer whose driver hands out this PrintCapabilities document.
    void UseCapabilities(const std::string& body) {
        // Binds the two prefixes that the bodies use, psf for elements and psk for standard names.
        // Other prefixes, such as ns0001, may appear inside name attributes, where XML does not
        // require a declaration.
        WriteFile("caps.xml", std::string("<psf:PrintCapabilities xmlns:psf=\"") +
                                  std::string(kv::platform::printticket::kFrameworkNamespace) + "\" xmlns:psk=\"" +
                                  std::string(kv::platform::printticket::kKeywordsNamespace) + "\" version=\"1\">" + body +
                                  "</psf:PrintCapabilities>");
        // The printer to query afterwards is Laser. The file name must match the one written
        // above.
        kv::platform::spooler::ChangeDriver(u"Kelvane Laser PCL6",
                                            [](kv::platform::spooler::DriverSpec& d) { d.printCapabilitiesFile = u"caps.xml"; });
    }
};

TEST_F(PrintTicketAdvancedCapsTest, TheFinisherReportsEveryFinishingFeature) {
    CPrintTicket ticket;
    auto owned = NewSet();
    CParamSet& set = *owned;
    ASSERT_TRUE(ticket.GetAdvancedCaps(u"Finisher", set, u""));
    // In the order the documents name them: the capabilities (features, then parameter definitions),
    // then the printer's ticket.
    EXPECT_EQ(Items(set), (std::vector<std::u16string>{
                              u"12,3BD",   // secure print, punch, staple, bind, N-up, sheets, gutter, direction
                              u"32,111",   // StapleTopLeft, StapleDualLeft, SaddleStitch
                              u"42,14",    // the last staple option's sheet capacity, 20
                              u"22,5",     // LeftEdge, TopEdge
                              u"52,1A",    // BindLeft, BindTop, Booklet ("psk:None" is no binding)
                              u"92,6F",    // 1, 2, 4, 6, 9, 16 pages per sheet
                              u"A2,F",     // RightBottom, BottomRight, LeftBottom, BottomLeft
                              u"82,1770",  // gutter default 6000 (again from the ticket)
                              u"62,0",     // gutter minimum
                              u"72,7530",  // gutter maximum 30000
                              u"20,0",     // staple default None
                              u"10,0",     // punch default None
                              u"30,0",     // bind default None
                              u"40,1",     // one page per sheet
                              u"50,1",     // RightBottom
                          }));
    // The unknown binding is skipped without harm to the others, and it is logged once as a
    // warning rather than an error.
    const auto warnings = LogLinesWith(u"we found an unsupported value for BindCapabilties: 'psk:None'");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(u"_WRN_ "), std::u16string::npos);
}

// The driver's own option names must end up as the same values as the standard ones: Corner,
// TwoLeft and Saddle give 111, just as StapleTopLeft, StapleDualLeft and SaddleStitch do for
// Finisher.
TEST_F(PrintTicketAdvancedCapsTest, TheDatabaseMapsADriversOwnNames) {
    UseLibrary(kv::test::ShippedDatabaseLibrary());
    CPrintTicket ticket;
    auto owned = NewSet();
    CParamSet& set = *owned;
    ASSERT_TRUE(ticket.GetAdvancedCaps(u"Booklet", set, u""));
    const std::vector<std::u16string> items = Items(set);
    // Looks items up regardless of position, as this test fixes only the place of the mask, which
    // comes first.
    auto has = [&](const std::u16string& item) { return std::find(items.begin(), items.end(), item) != items.end(); };
    EXPECT_TRUE(has(u"32,111")) << "ns0000:StapleMode with Corner, TwoLeft, Saddle";
    EXPECT_TRUE(has(u"22,5")) << "TwoHolesLeft, TwoHolesTop";
    // The limits are hexadecimal in the items: 3E8 is 1000, 4E20 is 20000 and 1388 is 5000.
    EXPECT_TRUE(has(u"62,3E8") && has(u"72,4E20") && has(u"82,1388")) << "ns0000:GutterWidth 1000 to 20000, 5000";
    EXPECT_TRUE(has(u"A2,3") && has(u"50,2")) << "the driver's directions, DownThenAcross";
    EXPECT_TRUE(has(u"20,0") && has(u"30,5") && has(u"40,2")) << "Off, Booklet, 2 pages";
    EXPECT_EQ(items.front(), u"12,3BD");
}

// The first pass reads a printer without finishing features, the second hides the library. Both
// succeed with a mask of 0, so a caller cannot tell them apart by the result; only the log shows
// the difference.
TEST_F(PrintTicketAdvancedCapsTest, APlainPrinterOrNoLibraryGivesOnlyTheZeroMask) {
    for (bool hidden : {false, true}) {
        kv::platform::HideModuleForTesting(u"prntvpt.dll", hidden);
        // Each pass needs a wrapper of its own, so that the state of an earlier library load does
        // not carry over into the pass where the module is hidden.
        CPTWrapper fresh;
        SetPTWrapper(&fresh);
        CPrintTicket ticket;
        auto owned = NewSet();
        CParamSet& set = *owned;
        EXPECT_TRUE(ticket.GetAdvancedCaps(u"Laser", set, u""));
        EXPECT_EQ(Items(set), std::vector<std::u16string>{u"12,0"});
        // The fixture's wrapper must be put back before this pass ends, because `fresh` is
        // destroyed there and the handler would be left with a dangling pointer.
        SetPTWrapper(&wrapper);
    }
    EXPECT_EQ(ErrorLinesWith(u"could not load prntvpt.dll"), 2u);  // the capabilities, then the ticket
    EXPECT_EQ(LogLinesWith(u"[CPrintTicket::GetPrintCapabilities]").size(), 0u);  // the wrapper's line says it
    CPrintTicket ticket;
    auto owned = NewSet();
    CParamSet& set = *owned;
    // Starts from a mask other than 0 to show that a call refused for its null printer name still
    // resets the mask.
    set.SetInt32(advcaps::kAvailableCapabilities, 7);
    EXPECT_FALSE(ticket.GetAdvancedCaps(nullptr, set, u""));
    EXPECT_EQ(Items(set), std::vector<std::u16string>{u"12,0"});
}

// A gutter is kept only if its maximum is greater than its minimum, compared as unsigned numbers.
// Equal limits (10 and 10) and a missing maximum both fail this, while a maximum of 50 without a
// minimum passes.
TEST_F(PrintTicketAdvancedCapsTest, AnInvalidGutterIsRemoved) {
    struct Case {
        const char* limits;
        bool kept;
    };
    const Case cases[] = {
        {R"(<psf:Property name="psf:MinValue"><psf:Value>10</psf:Value></psf:Property>
            <psf:Property name="psf:MaxValue"><psf:Value>10</psf:Value></psf:Property>)", false},
        {R"(<psf:Property name="psf:MinValue"><psf:Value>10</psf:Value></psf:Property>)", false},
        {R"(<psf:Property name="psf:MaxValue"><psf:Value>50</psf:Value></psf:Property>)", true},
        {R"(<psf:Property name="psf:MinValue"><psf:Value>-1</psf:Value></psf:Property>
            <psf:Property name="psf:MaxValue"><psf:Value>50</psf:Value></psf:Property>)", false},  // as unsigned, -1 is the larger
    };
    for (const Case& c : cases) {
        UseCapabilities(std::string("<psf:ParameterDef name=\"psk:JobBindAllDocumentsGutter\">") + c.limits + "</psf:ParameterDef>");
        CPrintTicket ticket;
        auto owned = NewSet();
        CParamSet& set = *owned;
        ticket.GetAdvancedCaps(u"Laser", set, u"");
        // The capability bit and the maximum must agree: a bit without limits, or limits without
        // the bit, would leave the set contradicting itself.
        EXPECT_EQ((advcaps::AvailableCapabilities(set) & advcaps::kGutterBit) != 0, c.kept) << c.limits;
        EXPECT_EQ(set.HasInt32(advcaps::kBindGutterMax), c.kept) << c.limits;
        // Checks the minimum only for refused gutters, since the accepted case defines none.
        EXPECT_FALSE(!c.kept && set.HasInt32(advcaps::kBindGutterMin));
    }
    // Only the first case has both limits at 10. The other refused cases log different numbers, so
    // exactly one line matches.
    EXPECT_EQ(ErrorLinesWith(u"Disabling gutter because of invalid definition in the printer capabilities (min allowed gutter: 10 max allowed gutter: 10"),
              1u);
}

// The feature is recognised by the part of its name after the prefix, so ns0001:JobHolePunch
// counts as hole punching. Option values are compared with their prefix, and ns0001:TopEdge is
// refused although psk:TopEdge is known.
TEST_F(PrintTicketAdvancedCapsTest, TemplateElementsMatchUnderAnyPrefixButOptionsMustBeStandard) {
    UseCapabilities(R"(<psf:Feature name="ns0001:JobHolePunch"><psf:Option name="psk:LeftEdge"/><psf:Option name="ns0001:TopEdge"/>
                       <psf:Option/></psf:Feature>)");
    CPrintTicket ticket;
    auto owned = NewSet();
    CParamSet& set = *owned;
    ticket.GetAdvancedCaps(u"Laser", set, u"");
    // Just the bit for LeftEdge. With psk:TopEdge accepted as well, the value would be 5, as it is
    // for Finisher.
    EXPECT_EQ(set.GetUInt32(advcaps::kPunchCapabilities), 0x1u);
    EXPECT_EQ(ErrorLinesWith(u"we found an unsupported value for PunchCapabilities: 'ns0001:TopEdge'"), 1u);
    // An option without a name is treated as an empty value: it is logged and skipped, and the
    // options before it stay.
    EXPECT_EQ(ErrorLinesWith(u"we found an unsupported value for PunchCapabilities: ''"), 1u);  // no name attribute
}

// Feeds single values straight to the mapping step, without XML or a printer. An accepted value
// sets its capability bit and its own item; a refused one normally leaves the mask at 0 and logs a
// line.
TEST_F(PrintTicketAdvancedCapsTest, ValuesAreMappedByTheirTargetsRules) {
    struct Case {
        const char16_t* target;
        const char16_t* value;
        std::vector<std::u16string> items;  // the set afterwards
        const char16_t* line;               // logged, or null
    };
    // Staple capabilities differ from the rest: even the unknown psk:Wire sets bit 8 and an item
    // of 0, so only the log tells it from psk:None. Numbers follow the C library: leading blanks,
    // a plus sign and trailing text are accepted, so " +16 pages" is 16 and gives bit 40. Values
    // outside 32 bits are refused with errno 34, the range error, and the message quotes the
    // clamped number.
    const Case cases[] = {
        {u"TPunchDefault", u"psk:RightEdge", {u"12,4", u"10,2"}, nullptr},
        {u"TPunchDefault", u"psk:Middle", {u"12,0"}, u"we found an unsupported value for PunchDefault: 'psk:Middle'"},
        {u"TStapleCapabilities", u"psk:None", {u"12,8", u"32,0"}, nullptr},
        {u"TStapleCapabilities", u"psk:Wire", {u"12,8", u"32,0"}, u"we found an unsupported value for StapleCapabilties: 'psk:Wire'"},
        {u"TNUpPossibilities", u"3", {u"12,0"}, u"we found an unsupported value for NUpPossibilities: '3'"},
        {u"TNUpPossibilities", u" +16 pages", {u"12,20", u"92,40"}, nullptr},
        {u"TNUpDefault", u"4", {u"12,20", u"40,3"}, nullptr},
        {u"TNUpDefault", u"99999999999", {u"12,0"},
         u"NUp-default does not appear to be a valid integer: '99999999999' (integer: 2147483647; errno: 34)"},
        {u"TBindMaxGutter", u"abc", {u"12,100", u"72,0"}, nullptr},  // no digits: 0, as the C library reads it
        {u"TBindGutter", u"-2147483649", {u"12,0"},
         u"value for JobBindAllDocumentsGutter does not appear to be a valid integer: '-2147483649' (unused integer: -2147483648; errno: 34)"},
        {u"TStapleSheets", u"30", {u"12,80", u"42,1E"}, nullptr},
        {u"TNUpDirDefault", u"psk:Center", {u"12,0"}, u"we found an unsupported value for NUpDefault: 'psk:Center'"},
        {u"TNUpDirection", u"psk:TopLeft", {u"12,200", u"A2,80"}, nullptr},
        {u"TBindDefault", u"psk:Bale", {u"12,10", u"30,D"}, nullptr},
        {u"TSomething", u"x", {u"12,0"}, u"we found a value for an unknown target: 'TSomething'"},
    };
    for (const Case& c : cases) {
        CPrintTicket ticket;
        auto owned = NewSet();
        CParamSet& set = *owned;
        // The mask is created first, so it is the first item in every expected list and shows as
        // 12,0 when a value is refused.
        set.SetInt32(advcaps::kAvailableCapabilities, 0);
        ticket.MapValueToCapabilities(c.target, c.value, set);
        EXPECT_EQ(Items(set), c.items) << kv::text::ToUtf8(c.target) << " " << kv::text::ToUtf8(c.value);
        // A null line means that the case makes no claim about the log.
        if (c.line != nullptr) {
            EXPECT_EQ(LogLinesWith(c.line).size(), 1u) << kv::text::ToUtf8(c.line);
        }
    }
    CPrintTicket ticket;
    auto owned = NewSet();
    CParamSet& set = *owned;
    // The secure print value goes into the ticket object instead of the set. The call returns
    // false although the value was taken, so callers must fetch it with GetPinReadBack.
    EXPECT_FALSE(ticket.MapValueToCapabilities(u"TSecurePrint", u"secret", set));
    EXPECT_EQ(ticket.GetPinReadBack(), u"secret");
}

TEST_F(PrintTicketAdvancedCapsTest, TheSecurePrintValueNeverReachesTheTrace) {
    // Level 8 traces every tag and every value mapped, but not this one.
    std::u16string ticketXml =
        u"<psf:PrintTicket><psf:ParameterInit name=\"psk:JobKVSecurePrint\"><psf:Value xsi:type=\"xsd:string\">"
        u"MQAyADMANAA=</psf:Value></psf:ParameterInit></psf:PrintTicket>";
    CPrintTicket ticket;
    auto owned = NewSet();
    CParamSet& set = *owned;
    ASSERT_TRUE(ticket.ParseAndMapXML(ticketXml, ticket.GetDatabase().GetTicketMapper(), set));
    EXPECT_EQ(ticket.GetPinReadBack(), u"MQAyADMANAA=");
    // The HIDDEN line proves that tracing was on and reached this value. Without it, the search
    // for the value below would also come up empty with tracing switched off.
    EXPECT_GE(LogLinesWith(u"trying to map value: HIDDEN -> 'TSecurePrint'").size(), 1u);
    EXPECT_TRUE(LogLinesWith(u"MQAyADMANAA=").empty());
    // The end tag does not match its start tag, so the parser fails and the call reports it by its
    // result and an error line.
    EXPECT_FALSE(ticket.ParseAndMapXML(u"<a></b>", ticket.GetDatabase().GetTicketMapper(), set));
    EXPECT_EQ(ErrorLinesWith(u"XML parsing error:\nerror text: \""), 1u);
}

// An access violation inside the driver must not take the process down. It is turned into a false
// result, one log line for the failed read and one event log entry that names the printer.
TEST_F(PrintTicketAdvancedCapsTest, ADriverCrashInTheLibraryIsLoggedAndReportedToTheEventLog) {
    kv::platform::printticket::CrashInPrintCapabilitiesForTesting(EXCEPTION_ACCESS_VIOLATION);
    CPrintTicket ticket;
    std::u16string xml = u"old";
    EXPECT_FALSE(ticket.GetPrintCapabilities(u"Finisher", xml));
    EXPECT_EQ(ErrorLinesWith(u"could not read print capabilities for printer 'Finisher'"), 1u);
    const auto events = kv::platform::ReadEventLogForTesting();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
    // Checked with ASSERT because the next line indexes the first string.
    ASSERT_EQ(events[0].strings.size(), 1u);
    EXPECT_EQ(events[0].strings[0], u"Printer driver of printer 'Finisher' crashed when reading print ticket. "
                                    u"(Hint: add printer driver to BlockProperties value in registry.)");
}

// GetCStringFromIStream takes over the caller's reference and releases it. The same text must come
// out whether the stream holds UTF-8 or UTF-16.
TEST_F(PrintTicketAdvancedCapsTest, StreamsAreReadOnceAndReleasedOnce) {
    CPrintTicket ticket;
    const std::string utf16 = kv::test::Utf16File(u"<x>\u00FC</x>");
    for (const std::string& bytes : {std::string("<x>\xC3\xBC</x>"), utf16}) {
        IStream* stream = kv::test::NewStream(bytes);
        // Without this second reference the stream could be gone after the read, and the Release
        // below would touch freed memory. That Release returning 0 proves that the reader gave up
        // exactly one reference.
        stream->AddRef();  // the reader takes over one reference
        std::u16string text;
        EXPECT_TRUE(ticket.GetCStringFromIStream(stream, u"unused", text));
        EXPECT_EQ(text, u"<x>\u00FC</x>");
        EXPECT_EQ(stream->Release(), 0u);  // ours was the last one left
    }
    // A stream of another kind, whose content the reader cannot get at. The call fails and also
    // empties the output, so no old text is mistaken for a result.
    IStream* foreign = kv::platform::CreateMemoryStream("<x/>", 4);
    std::u16string text = u"old";
    // The message contains percent signs on purpose: used as a format string, it would make the
    // logger look for arguments that do not exist.
    EXPECT_FALSE(ticket.GetCStringFromIStream(foreign, u"could not access 100% of 'P%s'", text));
    EXPECT_EQ(text, u"");
    EXPECT_EQ(ErrorLinesWith(u"could not access 100% of 'P%s'"), 1u);  // written as it stands
}

TEST_F(PrintTicketAdvancedCapsTest, TheCurrentDevModeCarriesTheDriversPrivatePart) {
    CPrintTicket ticket;
    CPrinterHandle printer;
    ASSERT_TRUE(printer.Open(nullptr, u"Finisher", 0));
    std::vector<BYTE> devMode;
    ASSERT_TRUE(ticket.GetCurrentlySetDevMode(u"Finisher", printer, devMode));
    const auto* dm = reinterpret_cast<const DEVMODEW*>(devMode.data());
    EXPECT_EQ(dm->dmDriverExtra, kv::platform::printticket::DriverExtraSize(true));
    // 220 is the size of the public DEVMODEW structure. The driver's private bytes follow it, and
    // the buffer has another 0x20000 bytes beyond both, so its size must not be taken for the
    // length of the DEVMODE.
    EXPECT_EQ(devMode.size(), 220u + dm->dmDriverExtra + 0x20000u);
    // Setting a printer's default needs administrator access.
    EXPECT_FALSE(ticket.SetPrinterDefaultDevMode(u"Finisher", printer, reinterpret_cast<DEVMODEW*>(devMode.data())));
    // Error 5 is Windows' access denied.
    EXPECT_EQ(ErrorLinesWith(u"Could not set DEVMODE for printer 'Finisher' (error: 5)"), 1u);
    // An empty name is refused even though the printer handle is open and valid.
    EXPECT_FALSE(ticket.GetCurrentlySetDevMode(u"", printer, devMode));
}

TEST_F(PrintTicketAdvancedCapsTest, PrintersAreReadOnSeveralThreadsAtOnce) {
    // The cache workers and the property requests read different printers at the same time; they
    // share the wrapper, the database library and the stand-in.
    UseLibrary(kv::test::ShippedDatabaseLibrary());
    // Counted before the threads start, so that the last check sees only the memory blocks they
    // left behind.
    const std::size_t blocks = kv::platform::LiveHGlobalCountForTesting();
    // Sized up front: each thread writes its own element and the vector never grows, so no lock is
    // needed.
    std::vector<std::vector<std::u16string>> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. The reference captures are sound because every thread is joined before the results
        // are read.
        threads.emplace_back([&, i] {
            CPrintTicket ticket;
            auto owned = NewSet();
            ticket.GetAdvancedCaps(i % 2 == 0 ? u"Finisher" : u"Booklet", *owned, u"");
            results[i] = Items(*owned);
        });
    }
    for (auto& t : threads) t.join();
    // Even indexes read Finisher and odd ones Booklet, so results 2 and 4 must equal result 0, and
    // 3 and 5 must equal result 1.
    for (std::size_t i = 2; i < results.size(); ++i) EXPECT_EQ(results[i], results[i % 2]) << i;
    // Equal results could all be equally wrong, so one of them is also checked for the full mask.
    EXPECT_EQ(results[0].front(), u"12,3BD");
    // Every provider opened by a thread must be closed again by the time it ends.
    EXPECT_EQ(kv::platform::printticket::OpenProviderCount(), 0u);
    EXPECT_EQ(kv::platform::LiveHGlobalCountForTesting(), blocks);  // every stream freed its block
}

}  // namespace
