// Job finishing options as delta PrintTickets, and the virtual printer prepared from a set of
// advanced capabilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "capabilities/AdvancedCaps.h"
#include "capabilities/CipherKeys.h"
#include "capabilities/PrintTicket.h"
#include "capabilities/PrintTicketCodeTestSupport.h"
#include "foundation/PrinterHandle.h"
#include "tests/interface/modules.h"
#include "tests/interface/prntvpt.h"
#include "tests/interface/spooler.h"

namespace {

using Kelvane::KVAutoconnect::Protocol::CParamSet;
namespace advcaps = kv::capabilities::advcaps;

// A DEVMODE of the virtual printer driver with a KVEX block, as the driver fills it.
struct JobDevMode {
    // The buffer is 1252 bytes: 220 for the public DEVMODEW and 1032 for the driver's private
    // part. The KVEX block starts the private part at 220, its size field of 527 follows at 224,
    // and the second mark, KVPD, lies 1024 bytes into the private part at 1244. FindKvexBlock is
    // expected to refuse the DEVMODE once the size, the mark or either length is off, so these
    // numbers have to change together.
    JobDevMode() : bytes(220 + 1032, 0) {
        DEVMODEW dm = kv::platform::spooler::DefaultDevMode(u"Virtual");
        dm.dmDriverExtra = 1032;
        std::memcpy(bytes.data(), &dm, sizeof dm);
        std::memcpy(bytes.data() + 220, "KVEX", 4);
        const DWORD size = 527;
        std::memcpy(bytes.data() + 224, &size, 4);
        std::memcpy(bytes.data() + 1244, "KVPD", 4);
    }
    // The reference points into the byte buffer, so a write through it changes what DevMode() and
    // bytes.data() hand out. It stays good only while the vector is not resized.
    KvexBlock& Block() { return *reinterpret_cast<KvexBlock*>(bytes.data() + 220); }
    const DEVMODEW* DevMode() const { return reinterpret_cast<const DEVMODEW*>(bytes.data()); }
    // The PIN as the driver stores it: UTF-8, zero-padded, eight XTEA blocks with the PIN key.
    void SetPin(const std::string& utf8) {
        // The zero fill is the padding: "1234" occupies four bytes and the other 60 go into the
        // cipher as zeros. Longer input is cut at 64 bytes, the size of the eight blocks, even if
        // that splits a UTF-8 character.
        BYTE plain[64] = {};
        std::memcpy(plain, utf8.data(), std::min<std::size_t>(utf8.size(), 64));
        for (int i = 0; i < 64; i += 8)
            kv::capabilities::XteaEncipherBlock(plain + i, Block().pin + i, kv::capabilities::SecurePrintKey());
        // The flag is added to those already there. A test that assigns flags with = has to do so
        // before it calls SetPin, or the secure print flag is lost again.
        Block().flags |= kKvexSecurePrint;
    }
    std::vector<BYTE> bytes;
};

class PrintTicketJobOptionsTest : public kv::test::PrintTicketTestBase {
protected:
    // The printer's current DEVMODE, as the print path would hand it over.
    std::vector<BYTE> PrinterDevMode(const char16_t* printer) {
        // This ticket object serves only to read the DEVMODE. Each test applies its options with a
        // separate CPrintTicket, so validity and PIN state start fresh there.
        CPrintTicket ticket;
        CPrinterHandle handle;
        EXPECT_TRUE(handle.Open(nullptr, printer, 0));
        std::vector<BYTE> devMode;
        EXPECT_TRUE(ticket.GetCurrentlySetDevMode(printer, handle, devMode));
        return devMode;
    }
    // What a DEVMODE says, as the printer's own ticket.
    std::string TicketOf(const char16_t* printer, std::vector<BYTE>& devMode) {
        // The DEVMODE is turned back into a ticket by the PrintTicket library, so a test sees what
        // really arrived in the printer's settings and not merely what the delta ticket asked for.
        // The provider is closed before returning because tests check afterwards that the count of
        // open providers is zero.
        HPTPROVIDER provider = nullptr;
        EXPECT_EQ(S_OK, PTOpenProvider(printer, 1, &provider));
        auto* dm = reinterpret_cast<DEVMODEW*>(devMode.data());
        IStream* out = kv::test::NewStream();
        EXPECT_EQ(S_OK, PTConvertDevModeToPrintTicket(provider, dm->dmSize + dm->dmDriverExtra, dm, kPTJobScope, out));
        const std::string text = kv::test::StreamText(out);
        out->Release();
        PTCloseProvider(provider);
        return text;
    }
    // The default name must match the printer whose DEVMODE is passed; a test for another printer
    // gives its name explicitly. The last argument is the real length of the buffer, independent
    // of the sizes the DEVMODE itself states.
    bool Apply(CPrintTicket& ticket, const JobDevMode& job, std::vector<BYTE>& printer, const char16_t* name = u"Finisher") {
        return ticket.HandleAdvancedCapabilities(name, job.DevMode(), job.bytes.size(), nullptr,
                                                 reinterpret_cast<DEVMODEW*>(printer.data()), printer.size());
    }
};

// The table changes one property at a time from a DEVMODE that qualifies, so each refusal has a
// single cause. The second half then sends a refused DEVMODE through the whole apply path.
TEST_F(PrintTicketJobOptionsTest, OnlyAVirtualPrinterDevModeQualifies) {
    struct Case {
        const char* what;
        std::function<void(JobDevMode&)> change;
        std::size_t length;  // 0: the whole DEVMODE
        bool qualifies;
    };
    // The refused values sit just beside the limits where that is possible: 526 against a block
    // size of 527, and 1031 against a private part of 1032. In the last row the DEVMODE is intact
    // but the caller reports 1000 bytes, fewer than the 1252 its own fields add up to.
    const Case cases[] = {
        {"as the driver writes it", [](JobDevMode&) {}, 0, true},
        {"a block of 526 bytes", [](JobDevMode& j) { j.Block().size = 526; }, 0, false},
        {"an older DEVMODE", [](JobDevMode& j) { reinterpret_cast<DEVMODEW*>(j.bytes.data())->dmSize = 156; }, 0, false},
        {"no driver mark", [](JobDevMode& j) { j.bytes[1244] = 'X'; }, 0, false},
        {"a private part too small", [](JobDevMode& j) { reinterpret_cast<DEVMODEW*>(j.bytes.data())->dmDriverExtra = 1031; }, 0, false},
        {"a buffer shorter than the DEVMODE says", [](JobDevMode&) {}, 1000, false},
    };
    for (const Case& c : cases) {
        // A new job for each row keeps one row's damage out of the next.
        JobDevMode job;
        c.change(job);
        EXPECT_EQ(FindKvexBlock(job.DevMode(), c.length ? c.length : job.bytes.size()) != nullptr, c.qualifies) << c.what;
    }
    // A DEVMODE that does not qualify leaves everything as it was and is no failure.
    JobDevMode job;
    job.Block().size = 526;
    // Stapling is requested on purpose. If the block of 526 bytes were accepted, the printer's
    // DEVMODE would be at risk of changing and the byte comparison below could show it. The
    // provider count covers the other side: nothing may be left open on this early way out.
    job.Block().flags = kKvexStaple;
    std::vector<BYTE> printer = PrinterDevMode(u"Finisher");
    const std::vector<BYTE> before = printer;
    CPrintTicket ticket;
    EXPECT_TRUE(Apply(ticket, job, printer));
    EXPECT_EQ(printer, before);
    EXPECT_EQ(kv::platform::printticket::OpenProviderCount(), 0u);
}

// The block holds codes, not page counts: code 3 stands for 4 pages per sheet and code 7 for 16.
// When both flags are set, the direction feature is written inside the pages feature, before its
// closing tag, which the exact text comparison pins down.
TEST_F(PrintTicketJobOptionsTest, NUpWritesPagesAndANestedDirection) {
    CPrintTicket ticket;
    JobDevMode job;
    job.Block().flags = kKvexPagesPerSheet | kKvexDirection;
    job.Block().pagesPerSheet = 3;
    job.Block().direction = 8;
    std::string text;
    EXPECT_TRUE(ticket.BuildDeltaTicketNUp(job.Block(), text));
    EXPECT_EQ(text,
              "<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\">\n"
              "  <psf:Option>\n      <psf:ScoredProperty name=\"psk:PagesPerSheet\">\n"
              "        <psf:Value xsi:type=\"xsd:integer\">4</psf:Value>\n      </psf:ScoredProperty>\n  </psf:Option>\n"
              "<psf:Feature name=\"psk:PresentationDirection\">\n    <psf:Option name=\"psk:TopLeft\"/>\n</psf:Feature>\n"
              "</psf:Feature>\n");
    struct Case {
        BYTE code;
        const char* value;
        bool known;
    };
    // Codes 0 and 1 both give one page per sheet. The unknown code 9 still produces the element,
    // with an empty value, so the caller has to go by the false result and not by whether text was
    // written.
    for (const Case c : {Case{0, ">1<", true}, Case{1, ">1<", true}, Case{7, ">16<", true}, Case{9, "><", false}}) {
        job.Block().flags = kKvexPagesPerSheet;
        job.Block().pagesPerSheet = c.code;
        text.clear();
        EXPECT_EQ(ticket.BuildDeltaTicketNUp(job.Block(), text), c.known);
        EXPECT_NE(text.find(c.value), std::string::npos) << int(c.code);
    }
    EXPECT_EQ(ErrorLinesWith(u"Unknown option for NUP.uSheetsPerPage: 9"), 1u);
    // Assigning the flags drops the pages option, so the failure can only come from the direction.
    // Code 0 is no valid direction, although 0 is accepted as a page code.
    job.Block().flags = kKvexDirection;
    job.Block().direction = 0;
    text.clear();
    EXPECT_FALSE(ticket.BuildDeltaTicketNUp(job.Block(), text));
    EXPECT_EQ(ErrorLinesWith(u"Unknown option for NUp.PresentationDirection: 0"), 1u);
}

// The builder appends to the text it is given and looks at the header already in it. The ns0000
// element may appear only if that prefix is declared, since an undeclared prefix would make the
// ticket malformed XML. The psk element is written in both cases.
TEST_F(PrintTicketJobOptionsTest, SecurePrintElementsDependOnTheHeadersNamespaces) {
    CPrintTicket ticket;
    JobDevMode job;
    job.Block().flags = kKvexSecurePrint;  // 64 zero bytes: no PIN
    std::string text = "<psf:PrintTicket xmlns:psk=\"k\">\n";
    EXPECT_TRUE(ticket.BuildDeltaTicketSecurePrint(job.Block(), text));
    EXPECT_EQ(text.find("ns0000:JobSimpleSecurePrint"), std::string::npos);
    EXPECT_NE(text.find("<psf:ParameterInit name=\"psk:JobKVSecurePrint\">\n\t\t<psf:Value xsi:type=\"xsd:string\"></psf:Value>"),
              std::string::npos);
    EXPECT_FALSE(ticket.IsPinGiven());
    // From here a PIN is present. The text is assigned anew below, so elements from the first call
    // cannot satisfy the second set of checks. The header spells the prefix NS0000 while the
    // element uses ns0000: the search for the declaration ignores case.
    job.SetPin("1234");
    text = "<psf:PrintTicket xmlns:NS0000=\"d\">\n";
    EXPECT_TRUE(ticket.BuildDeltaTicketSecurePrint(job.Block(), text));
    // "1234" as UTF-16LE in Base64, in both elements.
    EXPECT_NE(text.find("\"ns0000:JobSimpleSecurePrint\">\n\t\t<psf:Value xsi:type=\"xsd:string\">MQAyADMANAA=</psf:Value>"),
              std::string::npos);
    EXPECT_NE(text.find("\"psk:JobKVSecurePrint\">\n\t\t<psf:Value xsi:type=\"xsd:string\">MQAyADMANAA=</psf:Value>"),
              std::string::npos);
    // The ticket object remembers the encoded form, not the digits. "1234" becomes the eight bytes
    // 31 00 32 00 33 00 34 00, which Base64 turns into twelve characters ending in one padding
    // sign.
    EXPECT_EQ(ticket.GetPinSent(), u"MQAyADMANAA=");
    EXPECT_TRUE(ticket.IsPinGiven());
}

// This is the full path: the block's codes become a delta ticket, the ticket is merged with the
// printer's own, and the result is written back over the caller's DEVMODE buffer.
TEST_F(PrintTicketJobOptionsTest, OptionsAndThePinReachThePrintersDevMode) {
    JobDevMode job;
    job.Block().flags = kKvexStaple | kKvexBinding | kKvexBindingGutter | kKvexHolePunch;
    job.Block().staple = 5;   // StapleDualLeft
    job.Block().binding = 4;  // BindTop
    job.Block().bindingGutter = 1500;
    job.Block().holePunch = 3;  // TopEdge
    job.SetPin("1234");
    std::vector<BYTE> printer = PrinterDevMode(u"Finisher");
    CPrintTicket ticket;
    ASSERT_TRUE(Apply(ticket, job, printer));
    EXPECT_TRUE(ticket.IsValid());
    const std::string after = TicketOf(u"Finisher", printer);
    EXPECT_NE(after.find("<psf:Option name=\"psk:StapleDualLeft\">"), std::string::npos);
    EXPECT_NE(after.find("<psf:Option name=\"psk:BindTop\">"), std::string::npos);
    EXPECT_NE(after.find("<psf:Option name=\"psk:TopEdge\"/>"), std::string::npos);
    EXPECT_NE(after.find(">1500</psf:Value>"), std::string::npos);
    EXPECT_NE(after.find(">MQAyADMANAA=</psf:Value>"), std::string::npos);
    // Both counts are taken after the conversion back, so they cover the apply call and the helper
    // together. Every DEVMODE the library handed out must have been released and every provider
    // closed.
    EXPECT_EQ(kv::platform::printticket::UnreleasedDevModeCount(), 0u);
    EXPECT_EQ(kv::platform::printticket::OpenProviderCount(), 0u);
    // The PIN and its encoded form never reach the log, at any level.
    EXPECT_TRUE(LogLinesWith(u"1234").empty());
    EXPECT_TRUE(LogLinesWith(u"MQAyADMANAA=").empty());
}

// Secure printing is all or nothing. If the PIN is lost in the merge, the job has to fail, because
// otherwise it would print without waiting for a PIN.
TEST_F(PrintTicketJobOptionsTest, APinTheDriverDropsFailsAndLeavesThePrinterAlone) {
    JobDevMode job;
    job.Block().flags = kKvexStaple;
    job.Block().staple = 1;
    job.SetPin("98765");
    // The merge itself still succeeds here and merely loses this one parameter. The loss can
    // therefore be noticed only by looking for the PIN in the merged result, not from a return
    // code.
    kv::platform::printticket::DropParameterInMergeForTesting(u"psk:JobKVSecurePrint");
    std::vector<BYTE> printer = PrinterDevMode(u"Finisher");
    const std::vector<BYTE> before = printer;
    CPrintTicket ticket;
    EXPECT_FALSE(Apply(ticket, job, printer));
    EXPECT_FALSE(ticket.IsValid());
    EXPECT_EQ(ErrorLinesWith(u"PIN code was not accepted"), 1u);
    EXPECT_EQ(printer, before);  // not even the stapling went in
    EXPECT_TRUE(LogLinesWith(u"98765").empty());
}

// The cipher has no checksum, so a wrong key or a damaged block shows up only as bytes that are
// not valid UTF-8. Error 1113 is the Windows code ERROR_NO_UNICODE_TRANSLATION. The job fails
// before the printer's DEVMODE is touched.
TEST_F(PrintTicketJobOptionsTest, APinThatCannotBeReadFailsTheJob) {
    JobDevMode job;
    job.SetPin("\xFF\xFE\x31");  // not UTF-8: a damaged block or another key gives such bytes
    std::vector<BYTE> printer = PrinterDevMode(u"Finisher");
    const std::vector<BYTE> before = printer;
    CPrintTicket ticket;
    EXPECT_FALSE(Apply(ticket, job, printer));
    EXPECT_EQ(ErrorLinesWith(u"could not convert UTF8-PIN to WideChars (error: 1113)"), 1u);
    EXPECT_EQ(printer, before);
}

TEST_F(PrintTicketJobOptionsTest, FailuresOfTheLibraryOrTheSizesAreFailures) {
    JobDevMode job;
    job.Block().flags = kKvexHolePunch;
    job.Block().holePunch = 1;
    {
        // The plain printer's DEVMODE has no room for the driver's private part of the result.
        std::vector<BYTE> small = PrinterDevMode(u"Finisher");
        // The stated size drops to 220 + 16 = 236 bytes, while the ticket's DEVMODE needs 1276.
        // The comparison uses the DEVMODE's own fields, as the buffer behind it keeps its length.
        reinterpret_cast<DEVMODEW*>(small.data())->dmDriverExtra = 16;
        CPrintTicket ticket;
        EXPECT_FALSE(Apply(ticket, job, small));
        EXPECT_EQ(ErrorLinesWith(u"Advanced settings could not be applied! PrintTicket-Devmode and original printer-devmode do not "
                                 u"have the same size! (ticket-size: 1276  original size: 236)"),
                  1u);
    }
    {
        // Only the merge is told to fail, so opening the provider and building the delta ticket
        // still run. The log must then hold the library error as an exception text, and the ticket
        // entry must show the word Hidden after its heading.
        kv::platform::printticket::FailCall(kv::platform::printticket::Call::MergeAndValidatePrintTicket, E_FAIL);
        std::vector<BYTE> printer = PrinterDevMode(u"Finisher");
        CPrintTicket ticket;
        EXPECT_FALSE(Apply(ticket, job, printer));
        EXPECT_EQ(ErrorLinesWith(u"exception in HandleAdvancedCapabilities: 'Error when merging print tickets'"), 1u);
        EXPECT_EQ(LogLinesWith(u"Ticket to be merged:\nHidden").size(), 1u);
    }
    {
        // Without the library nothing can be applied: that is not success.
        kv::platform::HideModuleForTesting(u"prntvpt.dll");
        // The wrapper is created after the library is hidden, so that it is one that never had the
        // library available. The fixture's own wrapper was built earlier and would not show this
        // case.
        CPTWrapper fresh;
        SetPTWrapper(&fresh);
        // This runs while the library is hidden and its expectations still have to hold: reading
        // the current DEVMODE must not depend on the PrintTicket library.
        std::vector<BYTE> printer = PrinterDevMode(u"Finisher");
        CPrintTicket ticket;
        EXPECT_FALSE(Apply(ticket, job, printer));
        // The fixture's wrapper goes back in before the local one leaves its scope, so no pointer
        // to a destroyed object stays installed.
        SetPTWrapper(&wrapper);
    }
}

TEST_F(PrintTicketJobOptionsTest, ADriversOwnNamesGoIntoTheDeltaTicket) {
    // The fixture hides the database library, so it must be made findable before the options are
    // applied. With it, staple code 1 becomes option Corner of the driver's feature
    // ns0000:StapleMode, and the gutter of 3000 goes to the parameter ns0000:GutterWidth instead
    // of a psk name.
    UseLibrary(kv::test::ShippedDatabaseLibrary());
    JobDevMode job;
    job.Block().flags = kKvexStaple | kKvexBindingGutter | kKvexBinding;
    job.Block().staple = 1;  // StapleTopLeft: the driver's Corner
    job.Block().binding = 2;
    job.Block().bindingGutter = 3000;
    std::vector<BYTE> printer = PrinterDevMode(u"Booklet");
    CPrintTicket ticket;
    ASSERT_TRUE(Apply(ticket, job, printer, u"Booklet"));
    const std::string after = TicketOf(u"Booklet", printer);
    EXPECT_NE(after.find("<psf:Feature name=\"ns0000:StapleMode\">\n    <psf:Option name=\"ns0000:Corner\">"), std::string::npos);
    EXPECT_NE(after.find("<psf:ParameterInit name=\"ns0000:GutterWidth\">\n    <psf:Value xsi:type=\"xsd:integer\">3000<"),
              std::string::npos);
}

// ---- the virtual printer ----

std::unique_ptr<CParamSet> Capabilities(const std::vector<std::pair<UINT, int>>& ints32, bool withAngle) {
    // The staple default of 5 and the pages default of 3 are in each set, while other tags are
    // there only if the test passes them. What is left out matters as much as what is given, since
    // a missing tag leads to a deleted printer value or a cleared flag.
    auto set = std::make_unique<CParamSet>();
    advcaps::SetupAdvancedCapsTagMap(*set);
    set->SetInt32(advcaps::kAvailableCapabilities, 0x3BD);
    for (const auto& [tag, value] : ints32) set->SetInt32(tag, value);
    set->SetUInt8(advcaps::kStapleDefault, 5);
    set->SetUInt8(advcaps::kNUpDefault, 3);
    if (withAngle) set->SetUInt16(advcaps::kStapleAngle, 45);
    return set;
}

// The names come back in the order the printer holds them, so comparing the list also checks the
// order in which values were written. The printer has to exist in the fake spooler.
std::vector<std::u16string> DataNames(const char16_t* printer) {
    std::vector<std::u16string> names;
    const auto found = kv::platform::spooler::FindPrinter(printer);
    for (const auto& v : found->printerData) names.push_back(v.name);
    return names;
}

TEST_F(PrintTicketJobOptionsTest, TheVirtualPrinterTakesDefaultsAndPrinterData) {
    // A value the set lacks is deleted; one that was never there is no failure.
    kv::platform::spooler::ChangePrinter(u"Virtual", [](kv::platform::spooler::PrinterSpec& p) {
        // BindCaps is planted because the set below has no binding tag: the value must be gone
        // afterwards. The other missing tags cover deleting a value that never existed.
        p.printerData.push_back({u"BindCaps", 4, {1, 0, 0, 0}});
    });
    CPrintTicket ticket;
    // With no DEVMODE given, the printer's stored default is the one that changes.
    ASSERT_TRUE(ticket.InitKVOGFromCaps(
        u"Virtual", Capabilities({{advcaps::kPunchCapabilities, 5}, {advcaps::kStapleMax, 50}, {advcaps::kNUpPossibilities, 0x6F}}, false),
        nullptr, 0));
    EXPECT_EQ(DataNames(u"Virtual"), (std::vector<std::u16string>{u"OptionsExCapabilities", u"PunchCaps", u"StapleMax", u"NUpPossibilities"}));
    const auto stored = kv::platform::spooler::FindPrinter(u"Virtual");
    ASSERT_EQ(stored->driverExtra.size(), 1032u);
    KvexBlock block;
    // The stored private part has no public DEVMODEW in front of it, so the block lies at offset 0
    // here and not at 220.
    std::memcpy(&block, stored->driverExtra.data(), sizeof block);
    // Each flag follows from a tag: staple from the default 5, staple sheets from the maximum of
    // 50, pages from the default 3. The angle flag is missing because the set was made without an
    // angle.
    EXPECT_EQ(DWORD{block.flags}, kKvexStaple | kKvexStapleSheets | kKvexPagesPerSheet);  // copies: the record is packed
    EXPECT_EQ(block.staple, 5);
    EXPECT_EQ(DWORD{block.stapleSheets}, 50u);
    EXPECT_EQ(block.pagesPerSheet, 3);
}

TEST_F(PrintTicketJobOptionsTest, AGivenDevModeIsChangedInPlaceAndAFailingValueStopsTheWalk) {
    JobDevMode devMode;
    devMode.Block().flags = kKvexSecurePrint | kKvexStapleAngle;
    devMode.Block().stapleAngle = 90;
    // The name is spelled in another case than the value StapleCaps, which registry-style names
    // allow. The set has no staple capabilities, so the call that fails is a deletion.
    kv::platform::spooler::FailPrinterDataForTesting(u"stapleCAPS", ERROR_ACCESS_DENIED);
    CPrintTicket ticket;
    EXPECT_FALSE(ticket.InitKVOGFromCaps(u"Virtual", Capabilities({{advcaps::kPunchCapabilities, 5}}, false),
                                         reinterpret_cast<DEVMODEW*>(devMode.bytes.data()), devMode.bytes.size()));
    // The DEVMODE has its new flags although the call failed, so it is changed before the walk
    // over the printer data begins. The staple sheets flag is absent because this set has no
    // maximum.
    EXPECT_EQ(DWORD{devMode.Block().flags}, kKvexStaple | kKvexPagesPerSheet);  // no PIN, no angle: the set has none
    EXPECT_EQ(WORD{devMode.Block().stapleAngle}, 90);                          // the field stays
    EXPECT_TRUE(kv::platform::spooler::FindPrinter(u"Virtual")->driverExtra.empty());  // the stored default stays
    // Values written before the failing one stay; nothing is rolled back. Err=5 in the log is
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(DataNames(u"Virtual"), (std::vector<std::u16string>{u"OptionsExCapabilities", u"PunchCaps"}));
    EXPECT_EQ(ErrorLinesWith(u"Delete- or SetPrinterData for StapleCaps failed err=5"), 1u);
    EXPECT_EQ(ErrorLinesWith(u"exception in HandleAdvancedCapabilities: Delete- or SetPrinterData for StapleCaps failed"), 1u);
}

TEST_F(PrintTicketJobOptionsTest, APrinterWithoutTheJobOptionsRecordIsNoVirtualPrinter) {
    CPrintTicket ticket;
    // Finisher exists but its DEVMODE has no KVEX block. The refusal has to come before the first
    // printer value is written, which the empty printer data proves. An unknown printer fails
    // earlier still, when it is opened.
    EXPECT_FALSE(ticket.InitKVOGFromCaps(u"Finisher", Capabilities({}, true), nullptr, 0));
    EXPECT_EQ(ErrorLinesWith(u"Printer 'Finisher' does not have a KVOG-DEVMODE-EX. Can not set advanced capabilities."), 1u);
    EXPECT_TRUE(kv::platform::spooler::FindPrinter(u"Finisher")->printerData.empty());
    EXPECT_FALSE(ticket.InitKVOGFromCaps(u"Nobody", Capabilities({}, true), nullptr, 0));
    EXPECT_EQ(ErrorLinesWith(u"exception in HandleAdvancedCapabilities: OpenPrinter failed"), 1u);
}

}  // namespace
