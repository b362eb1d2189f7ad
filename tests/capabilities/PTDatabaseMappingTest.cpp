// The services of a selected printer definition: feature-name replacement, option-value tables and
// the namespaces of a new ticket's header.
#include <gtest/gtest.h>

#include "capabilities/PTDatabase.h"
#include "capabilities/PrintTicketCodeTestSupport.h"

namespace {

// Runs small hand-written printer definitions through a CPTDatabase and checks what the class
// derives from them: the two mapper texts, mapped option values and the header of a new ticket.
// Tests that need a definition begin with Select, which writes it to custom.xml, adds that file
// and selects driver "D". The mappers and AdjustOption then read the selected definition.
// GetHeaderWithAdjustedNamespaces also changes it: once a header has been built, replacements and
// value tables carry the prefix found in the printer's ticket, so the order of these calls
// matters.
class PTDatabaseMappingTest : public kv::test::PrintTicketTestBase {
protected:
    // Selects the definition of driver "D" with these children and namespace attributes.
    void Select(const std::string& children, const std::string& attributes = "") {
        // The attributes follow the closing quote of DriverName directly, so a caller has to begin
        // them with a blank, as in " xmlns:ns0000=...".
        const std::string text = "<kv:printerdef DriverName=\"D\"" + attributes + ">" + children + "</kv:printerdef>";
        // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on with its own
        // checks.
        ASSERT_TRUE(db.AddCustomDB(Wide(WriteFile("custom.xml", text)), true));
        CSearchData search;
        search.m_driverName = u"D";
        ASSERT_TRUE(db.SelectPrinterDef(&search));
    }
    // Google Test builds a new fixture for each test, so no definition or changed prefix carries
    // over from one test to the next.
    CPTDatabase db;
};

TEST_F(PTDatabaseMappingTest, ReplacersRenameTheStandardNamesOfTheTemplates) {
    // Four positions of a replacer are covered: directly in a capability, in a nested capability
    // with tags in mixed case, with a name the templates hold only as a ParameterDef, and inside
    // an enumreplacer.
    Select(R"(<kv:cap name="Staple"><kv:replacer name="Feature:JobStapleAllDocuments">ns0000:Staple</kv:replacer></kv:cap>
              <KV:CAP name="Bind"><kv:cap name="Inner"><KV:Replacer name="ParameterDef:JobBindAllDocumentsGutter">ns0000:Gutter</KV:Replacer></kv:cap></KV:CAP>
              <kv:cap name="Security"><kv:replacer name="ParameterDef:JobKVSecurePrint">ns0000:Pin</kv:replacer>
                <kv:replacer name="Feature:JobKVSecurePrint">ns0000:Nothing</kv:replacer></kv:cap>
              <kv:cap name="Punch"><kv:enumreplacer name="Options:JobHolePunch"><kv:replacer name="Feature:JobHolePunch">ns0000:Never</kv:replacer></kv:enumreplacer></kv:cap>)");
    // Each mapper is fetched just once, because the warning counted at the end of the test is
    // written once for each of these two calls.
    const std::u16string caps = db.GetCapabilitiesMapper();
    const std::u16string ticket = db.GetTicketMapper();
    EXPECT_NE(caps.find(u"<psf:Feature name=\"ns0000:Staple\">"), std::u16string::npos);
    EXPECT_NE(ticket.find(u"<psf:Feature name=\"ns0000:Staple\">"), std::u16string::npos);
    // Nested at any depth, names compared without regard to case.
    EXPECT_NE(caps.find(u"<psf:ParameterDef name=\"ns0000:Gutter\">"), std::u16string::npos);
    // One ParameterDef replacer serves both templates: the capabilities text has the name in a
    // ParameterDef element, the ticket text in a ParameterInit element.
    EXPECT_NE(ticket.find(u"<psf:ParameterInit name=\"ns0000:Gutter\">"), std::u16string::npos);
    EXPECT_NE(caps.find(u"<psf:ParameterDef name=\"ns0000:Pin\">"), std::u16string::npos);
    EXPECT_NE(ticket.find(u"<psf:ParameterInit name=\"ns0000:Pin\">"), std::u16string::npos);
    // Other prefixes are never rewritten; replacers inside a value table are not applied.
    EXPECT_NE(caps.find(u"ns0000:JobSimpleSecurePrint"), std::u16string::npos);
    EXPECT_NE(caps.find(u"<psf:Feature name=\"psk:JobHolePunch\">"), std::u16string::npos);
    // JobKVSecurePrint is in the templates as a parameter, not as a feature, so the "Feature:"
    // replacer of the Security capability finds nothing to rename and is reported.
    EXPECT_EQ(LogLinesWith(u"Warning! Replacement from MapperDB not found in original mapper: <psf:Feature name=\"psk:JobKVSecurePrint\"").size(),
              2u);  // once per template
}

TEST_F(PTDatabaseMappingTest, ReplaceNoCaseKeepsTheReplacementsCaseAndNeverSearchesItAgain) {
    // The text is edited in place, so it is input and output at once; count is the number of
    // replacements that the call returns.
    struct Case {
        std::u16string text, search, replacement, result;
        int count;
    };
    // In the second case the search goes on behind the inserted text: "aXa" becomes "AXAXA", which
    // itself matches "axa", yet the count stays at 2. Searching the inserted text again would find
    // new matches without end. The third case shows that an empty replacement deletes the match.
    const Case cases[] = {
        {u"<PSF:feature NAME=\"PSK:JobHolePunch\">", u"<psf:Feature name=\"psk:JobHolePunch\"", u"<psf:Feature name=\"Ns0:P\"",
         u"<psf:Feature name=\"Ns0:P\">", 1},
        {u"aXa aXa", u"axa", u"AXAXA", u"AXAXA AXAXA", 2},  // the inserted text holds the search text
        {u"abc", u"b", u"", u"ac", 1},
        {u"abc", u"x", u"y", u"abc", 0},
    };
    // Each case is copied, since ReplaceNoCase changes the text and the table is const.
    for (Case c : cases) {
        EXPECT_EQ(CPTDatabase::ReplaceNoCase(c.text, c.search, c.replacement), c.count);
        EXPECT_EQ(c.text, c.result);
    }
}

TEST_F(PTDatabaseMappingTest, AFaultyReplacerIsLoggedAndAnEmptyOneStillGivesAMapper) {
    // The first name has no colon and the second has nothing in front of it; both give the same
    // error. The third is well formed but has no replacement text.
    Select(R"(<kv:replacer name="NoColon">x</kv:replacer><kv:replacer name=":JobHolePunch">x</kv:replacer>
              <kv:replacer name="Feature:JobHolePunch"></kv:replacer>)");
    const std::u16string caps = db.GetCapabilitiesMapper();
    EXPECT_EQ(ErrorLinesWith(u"syntax error in MapperDB, could not find ':' in replacer: NoColon"), 1u);
    EXPECT_EQ(ErrorLinesWith(u"syntax error in MapperDB, could not find ':' in replacer: :JobHolePunch"), 1u);
    // The replacer without text is applied like the others, so the feature is left with an empty
    // name instead of keeping its standard one.
    EXPECT_NE(caps.find(u"<psf:Feature name=\"\">"), std::u16string::npos);
}

TEST_F(PTDatabaseMappingTest, OptionValuesMapThroughTheirCapabilitysTable) {
    // The first capability has a table for other options, then two tables whose names differ only
    // in letter case, so a lookup has to pass the first and search both of the others. A second
    // "Staple", an unexpected "Fold" and the "NUp" table follow.
    Select(R"(<kv:cap name="staple">
                <kv:enumreplacer name="Options:Other"><kv:enumvalue name="psk:StapleTopLeft">wrong</kv:enumvalue></kv:enumreplacer>
                <kv:enumreplacer name="options:jobstaplealldocuments"><kv:enumvalue name="psk:StapleTopLeft">ns0000:Corner</kv:enumvalue></kv:enumreplacer>
                <kv:enumreplacer name="Options:JobStapleAllDocuments"><kv:enumvalue name="psk:StapleDualLeft">ns0000:Two</kv:enumvalue></kv:enumreplacer>
              </kv:cap>
              <kv:cap name="Staple"><kv:enumreplacer name="Options:JobStapleAllDocuments"><kv:enumvalue name="psk:SaddleStitch">ns0000:Saddle</kv:enumvalue></kv:enumreplacer></kv:cap>
              <kv:cap name="Fold"/>
              <kv:cap name="NUp"><kv:enumreplacer name="Options:PresentationDirection"><kv:enumvalue name="psk:TopLeft">ns0000:TL</kv:enumvalue></kv:enumreplacer></kv:cap>)");
    // The placeholder picks the capability and its table. With toStandard false a standard value
    // becomes the printer's own; with true the same table is read backwards.
    struct Case {
        const char16_t* placeholder;
        const char16_t* value;
        bool toStandard;
        const char16_t* mapped;
    };
    // For example, TStapleDefault with psk:StapleTopLeft skips "Options:Other", which would give
    // "wrong", and finds ns0000:Corner in the next table. A value that no consulted table holds
    // comes back unchanged, as psk:SaddleStitch does.
    const Case cases[] = {
        {u"TStapleDefault", u"psk:StapleTopLeft", false, u"ns0000:Corner"},
        {u"tstaplecapabilities", u"NS0000:CORNER", true, u"psk:StapleTopLeft"},  // ignoring case
        {u"TStapleDefault", u"psk:StapleDualLeft", false, u"ns0000:Two"},      // the second table of that name
        {u"TStapleDefault", u"psk:SaddleStitch", false, u"psk:SaddleStitch"},  // the second "Staple" is not consulted
        {u"TNUpDirDefault", u"psk:TopLeft", false, u"ns0000:TL"},
        {u"TNUpDirection", u"ns0000:TL", true, u"psk:TopLeft"},
        {u"TPunchDefault", u"psk:LeftEdge", false, u"psk:LeftEdge"},  // no table for punching
        {u"TNUpDefault", u"psk:TopLeft", false, u"psk:TopLeft"},      // not a placeholder of the table
    };
    for (const Case& c : cases)
        EXPECT_EQ(db.AdjustOption(c.placeholder, c.value, c.toStandard), c.mapped) << kv::text::ToUtf8(c.placeholder);
    // Only a lower bound is checked here and for the next warning, because the loop above makes
    // eight lookups in the same definition.
    EXPECT_GE(ErrorLinesWith(u"unexpected capability name in <kv:printerdef> of DB: Fold"), 1u);
    EXPECT_GE(LogLinesWith(u"Warning. We found a <kv:enumreplacer name='Options:Other'> that does not match the desired "
                           u"'Options:JobStapleAllDocuments'")
                  .size(),
              1u);
}

// Kept as a narrow string because it is joined into the definition's text; the tickets are UTF-16
// and take it through FromUtf8.
const std::string kPrinterUri = "http://schemas.kelvane.com/printing/finisher-ps";

// The element is empty and ends in "/>", so a header that copied this ending would already be
// closed. The prefixes xsd and xs share one URI, and both have to reach the header.
std::u16string WellKnown() {
    return u"<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
           u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           u"xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\"/>";
}

// The psf prefix is declared in every ticket built here; ownNamespaces adds further declarations
// or none. The default body holds psk:X, a marker that shows whether content of the ticket gets
// into the header.
std::u16string PrinterTicket(const std::u16string& ownNamespaces, const std::u16string& body = u"<psf:Feature name=\"psk:X\"/>") {
    return u"<?xml version=\"1.0\"?><psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" " +
           ownNamespaces + u" version=\"1\">" + body + u"</psf:PrintTicket>";
}

TEST_F(PTDatabaseMappingTest, TheHeaderTakesThePrintersPrefixForTheDriversNamespace) {
    // The definition binds ns0000 to the same URI that the printer's ticket below binds to ns0001,
    // so the two differ only in the prefix.
    Select(R"(<kv:cap name="Staple"><kv:replacer name="Feature:JobStapleAllDocuments">ns0000:Staple</kv:replacer>
              <kv:enumreplacer name="Options:JobStapleAllDocuments"><kv:enumvalue name="psk:StapleTopLeft">ns0000:Corner</kv:enumvalue></kv:enumreplacer></kv:cap>)",
           " xmlns:ns0000=\"" + kPrinterUri + "\"");
    // This call has to come before the mapper and AdjustOption checks below, since it is what
    // moves the selected definition from ns0000 to ns0001.
    const std::u16string header =
        db.GetHeaderWithAdjustedNamespaces(PrinterTicket(u"xmlns:ns0001=\"" + kv::text::FromUtf8(kPrinterUri) + u"\""), WellKnown());
    EXPECT_EQ(header.find(u"xmlns:ns0000"), std::u16string::npos);
    // The ticket declares the namespace in double quotes and the header has it in single quotes,
    // so a search for the ticket's own spelling would fail.
    EXPECT_NE(header.find(u"xmlns:ns0001='" + kv::text::FromUtf8(kPrinterUri) + u"'"), std::u16string::npos);
    for (const char16_t* wellKnown : {u"xmlns:xsi=", u"xmlns:xsd=", u"xmlns:xs=", u"xmlns:psk="})
        EXPECT_NE(header.find(wellKnown), std::u16string::npos) << kv::text::ToUtf8(wellKnown);
    EXPECT_EQ(header.substr(header.size() - 1), u">");
    EXPECT_EQ(header.find(u"/>"), std::u16string::npos);  // left open for the features
    EXPECT_EQ(header.find(u"psk:X"), std::u16string::npos);
    // Later replacements and value tables use the printer's prefix.
    EXPECT_NE(db.GetCapabilitiesMapper().find(u"<psf:Feature name=\"ns0001:Staple\">"), std::u16string::npos);
    EXPECT_EQ(db.AdjustOption(u"TStapleDefault", u"psk:StapleTopLeft", false), u"ns0001:Corner");
    // The blanks at both ends belong to the result and are compared too.
    EXPECT_EQ(db.GetNamespaces(), u" xmlns:ns0001='" + kv::text::FromUtf8(kPrinterUri) + u"' ");
}

TEST_F(PTDatabaseMappingTest, TheHeaderCasesOfNamespaces) {
    Select("<kv:cap name=\"Security\"/>", " xmlns:ns0000=\"" + kPrinterUri + "\"");
    // Only well-known namespaces in the printer's ticket: the definition's is added as it is.
    std::u16string header = db.GetHeaderWithAdjustedNamespaces(PrinterTicket(u""), WellKnown());
    // With no prefix of the printer's own to adopt, the definition keeps ns0000, and this is
    // logged as an error although a header is still returned.
    EXPECT_NE(header.find(u"xmlns:ns0000='" + kv::text::FromUtf8(kPrinterUri) + u"'"), std::u16string::npos);
    EXPECT_EQ(ErrorLinesWith(u"no user name space found in printer xml, adding name space from mapper as it is: xmlns:ns0000="), 1u);
    // Two namespaces of the printer's own: the first is used, the second ignored.
    header = db.GetHeaderWithAdjustedNamespaces(PrinterTicket(u"xmlns:ns0001=\"urn:a\" xmlns:ns0002=\"urn:b\""), WellKnown());
    EXPECT_EQ(ErrorLinesWith(u"Multiple unknown name spaces found in printer XML! ignoring: xmlns:ns0002=urn:b"), 1u);
    // Only the prefix is taken from the ticket. It bound ns0001 to "urn:a", but the result pairs
    // ns0001 with the definition's URI, so the prefix is not chosen by comparing URIs.
    EXPECT_EQ(db.GetNamespaces(), u" xmlns:ns0001='" + kv::text::FromUtf8(kPrinterUri) + u"' ");
    // A ticket written as an empty element stays open; a separate closing tag goes.
    header = db.GetHeaderWithAdjustedNamespaces(PrinterTicket(u"", u""), WellKnown());
    // The empty body makes the ticket a start tag followed at once by its closing tag; the header
    // has to stop after the start tag.
    EXPECT_EQ(header.find(u"</psf:PrintTicket>"), std::u16string::npos);
    EXPECT_EQ(header.back(), u'>');
}

TEST_F(PTDatabaseMappingTest, BrokenTicketsGiveNoHeaderAndTheirTextIsNotLogged) {
    // ParameterInit is opened and not closed, which makes a ticket with this body malformed. The
    // second call below adds the closing tag, so that it fails for its root element instead.
    const std::u16string secret = u"<psf:ParameterInit name=\"psk:JobKVSecurePrint\"><psf:Value>MQAyADMANAA=</psf:Value>";
    EXPECT_EQ(db.GetHeaderWithAdjustedNamespaces(PrinterTicket(u"", secret), WellKnown()), u"");  // not closed
    EXPECT_EQ(ErrorLinesWith(u"XML parsing error for header of printer XML. error text: \""), 1u);
    EXPECT_EQ(db.GetHeaderWithAdjustedNamespaces(u"<psf:PrintCapabilities>" + secret + u"</psf:ParameterInit></psf:PrintCapabilities>",
                                                 WellKnown()),
              u"");
    EXPECT_EQ(ErrorLinesWith(u"header of printer XML does not contain PrintTicket node."), 1u);
    // Here the printer's ticket is well formed and the well-known text is broken, which has an
    // error line of its own.
    EXPECT_EQ(db.GetHeaderWithAdjustedNamespaces(PrinterTicket(u""), u"<psf:PrintTicket><a></b></psf:PrintTicket>"), u"");
    EXPECT_EQ(ErrorLinesWith(u"XML parsing error for XML of well known name spaces."), 1u);
    // Checked last, so that it covers the lines written by all three failing calls.
    EXPECT_TRUE(LogLinesWith(u"MQAyADMANAA=").empty());
}

}  // namespace
