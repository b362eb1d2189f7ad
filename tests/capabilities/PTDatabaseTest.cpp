// The mapping database: where its text comes from and which printer definition a driver selects.
#include "capabilities/PTDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "capabilities/PrintTicketCodeTestSupport.h"

namespace {

using kv::test::FakeDatabaseLibrary;

// Loads definitions from a custom file, from an XML file beside the resource library and from the
// library itself, and checks which one a driver name selects. The definitions carry a Source
// attribute that tells them apart, and "-" stands for none. Selected runs one complete pass with a
// database of its own, so its calls share only the log, in which lines add up over a test. Other
// tests hold a CPTDatabase themselves, to look at its text or at its state when nothing is
// selected.
class PTDatabaseTest : public kv::test::PrintTicketTestBase {
protected:
    // The definition the driver selects from a custom file holding `text`; its Source attribute, or
    // "-" when none was selected.
    std::u16string Selected(const std::string& text, const std::u16string& driver) {
        CPTDatabase db;
        // EXPECT_TRUE is used because the ASSERT macros return without a value and so cannot stand
        // in a function that returns a string.
        EXPECT_TRUE(db.AddCustomDB(Wide(WriteFile("custom.xml", text)), true));
        CSearchData search;
        search.m_driverName = driver;
        // The result is not used, since a search that selects nothing can also return true; the
        // Source attribute read next tells the difference.
        db.SelectPrinterDef(&search);
        const WCHAR* source = db.GetSelectedDefinition().GetAttrValue(u"Source");
        // The pointer is turned into a string before db goes out of scope, so the result does not
        // depend on the database's lifetime.
        return source != nullptr ? source : u"-";
    }
    // The caller passes the whole attribute with its name, blanks and quotes, which lets a test
    // vary how the start tag is written.
    static std::string Definition(const std::string& driverAttribute, const std::string& source) {
        return "<kv:printerdef " + driverAttribute + " Source=\"" + source + "\"><kv:cap name=\"Staple\"/></kv:printerdef>";
    }
};

TEST_F(PTDatabaseTest, TheCustomFileComesFirstThenTheFileBesideTheLibraryThenTheLibrary) {
    // A copy of the shipped library in the test's folder, with the XML file beside it.
    const auto library = folder.Dir() / "RUZurerUzuzir.dll";
    // The file beside the library is looked for in the library's own folder, so a copy lets the
    // test add and remove that file without touching the shipped library's folder.
    std::filesystem::copy_file(kv::test::ShippedDatabaseLibrary(), library);
    UseLibrary(library);
    const std::string driver = "DriverName=\"Kelvane Booklet BX\"";
    struct Case {
        bool side;
        bool custom;
        const char16_t* selected;
    };
    // Each round adds one source in front of the last: the library alone, then the file beside it,
    // then the custom file as well.
    for (const Case c : {Case{false, false, u"-"}, Case{true, false, u"side"}, Case{true, true, u"custom"}}) {
        // Clears what an earlier round wrote. In the first round there is no such file, which
        // std::filesystem::remove does not treat as an error.
        std::filesystem::remove(folder.Dir() / "RUZurerUzuzir.XML");
        if (c.side) WriteFile("RUZurerUzuzir.XML", Definition(driver, "side"));
        CPTDatabase db;
        db.LoadDB();
        // The custom file is added after LoadDB and still wins, so its text has to be searched
        // before the text already loaded.
        if (c.custom) db.AddCustomDB(Wide(WriteFile("custom.xml", Definition(driver, "custom"))), true);
        CSearchData search;
        // The search starts from the printer's name, "Booklet", and gets the driver's name from
        // it; the definitions are matched by the driver.
        ASSERT_TRUE(search.GetSearchDataFromPrinter(u"Booklet"));
        EXPECT_EQ(search.m_driverName, u"Kelvane Booklet BX");
        ASSERT_TRUE(db.SelectPrinterDef(&search));
        const WCHAR* source = db.GetSelectedDefinition().GetAttrValue(u"Source");
        // In the library-only round "-" means that the selected definition has no Source
        // attribute, not that nothing was selected.
        EXPECT_EQ(source != nullptr ? std::u16string(source) : u"-", c.selected);
        // The library's own definition is in the text either way.
        EXPECT_NE(db.GetDatabaseText().find(u"http://schemas.kelvane.com/printing/booklet-bx"), std::u16string::npos);
    }
}

TEST_F(PTDatabaseTest, TheDriverNameIsMatchedAsTheStartTagWritesIt) {
    struct Case {
        const char* attribute;
        const char16_t* driver;
        const char16_t* selected;
    };
    // The name is matched together with its attribute, the equals sign and both double quotes.
    // "Kelvane Booklet" therefore does not match a tag for "Kelvane Booklet BX", because a blank
    // follows where the closing quote is expected.
    const Case cases[] = {
        {"DriverName=\"Kelvane Booklet BX\"", u"Kelvane Booklet BX", u"x"},
        {"drivername=\"KELVANE booklet bx\"", u"Kelvane Booklet BX", u"x"},   // letter case does not count
        {"DriverName = \"Kelvane Booklet BX\"", u"Kelvane Booklet BX", u"-"},  // blanks around "="
        {"DriverName='Kelvane Booklet BX'", u"Kelvane Booklet BX", u"-"},      // single quotes
        {"DriverName=\"Kelvane Booklet BX\"", u"Kelvane Booklet", u"-"},       // a prefix of the name
        {"DriverName=\"Kelvane Booklet\"", u"Kelvane Booklet BX", u"-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Selected(Definition(c.attribute, "x"), c.driver), c.selected) << c.attribute << " / " << kv::text::ToUtf8(c.driver);
    // Four of the six cases select nothing, and each of them writes this line.
    EXPECT_GE(LogLinesWith(u"no printerdef matched").size(), 4u);
}

TEST_F(PTDatabaseTest, TheFirstDefinitionWinsAndBrokenOnesAreReported) {
    // Both definitions match driver "D"; the order in the text decides.
    EXPECT_EQ(Selected(Definition("DriverName=\"D\"", "first") + Definition("DriverName=\"D\"", "second"), u"D"), u"first");
    // The start tag matches, but no closing printerdef tag follows, so the definition has no end
    // and is not selected.
    EXPECT_EQ(Selected("<kv:printerdef DriverName=\"D\"><kv:cap name=\"Staple\">", u"D"), u"-");
    EXPECT_EQ(ErrorLinesWith(u"Error in XML, did not find closing tag of printerdef-tag"), 1u);
    // The text begins with the attribute itself, so the search back from the match finds no start
    // of a tag.
    EXPECT_EQ(Selected("DriverName=\"D\"></kv:printerdef>", u"D"), u"-");
    EXPECT_EQ(ErrorLinesWith(u"Error in XML, did not find start of printerdef-tag"), 1u);
    // The mismatched tags are inside the definition. Source stands on the start tag, which is read
    // before the error, so its value is still there.
    EXPECT_EQ(Selected("<kv:printerdef DriverName=\"D\" Source=\"bad\"><kv:cap></kv:x></kv:printerdef>", u"D"), u"bad");
    EXPECT_EQ(ErrorLinesWith(u"XML parsing error for printerdef XML. error text: \""), 1u);  // what was built stays
}

TEST_F(PTDatabaseTest, NoSearchDataOrNoDriverSelectsNothingAndTheMappersStayTemplates) {
    CPTDatabase db;
    EXPECT_TRUE(db.AddCustomDB(Wide(WriteFile("custom.xml", Definition("DriverName=\"\"", "empty"))), true));
    // Selecting nothing is not a failure: the result is true for a null pointer, and the log line
    // says why there is no selection.
    EXPECT_TRUE(db.SelectPrinterDef(nullptr));
    EXPECT_EQ(LogLinesWith(u"Warning, No printerdef selected because searchdata is empty").size(), 1u);
    CSearchData search;
    EXPECT_TRUE(db.SelectPrinterDef(&search));
    EXPECT_FALSE(db.HasSelectedDefinition());
    // The definition can be asked for without a selection and is then an element without a name,
    // so this call needs no check beforehand.
    EXPECT_EQ(db.GetSelectedDefinition().name, u"");
    EXPECT_EQ(db.GetCapabilitiesMapper(), std::u16string(CPTDatabase::kCapabilitiesTemplate));
    EXPECT_EQ(db.GetTicketMapper(), std::u16string(CPTDatabase::kTicketTemplate));
    // The two sizes pin the length of the built-in templates; a deliberate change to a template's
    // text has to be followed here.
    EXPECT_EQ(db.GetCapabilitiesMapper().size(), 1487u);
    EXPECT_EQ(db.GetTicketMapper().size(), 1417u);
    EXPECT_EQ(db.AdjustOption(u"TStapleDefault", u"psk:None", false), u"psk:None");
    EXPECT_EQ(db.GetNamespaces(), u"");
}

TEST_F(PTDatabaseTest, LibraryAndFileProblemsLeaveTheDatabaseAsItWas) {
    {
        // UseLibrary has not been called yet in this block, so LoadDB finds nothing to load. It
        // returns true all the same and leaves the text empty.
        CPTDatabase db;  // no library at all
        EXPECT_TRUE(db.LoadDB());
        EXPECT_EQ(db.GetDatabaseText(), u"");
        EXPECT_TRUE(db.AddCustomDB(u"", true));
        EXPECT_EQ(LogLinesWith(u"No file name given to load custom DB from.").size(), 1u);
        // A named file that cannot be opened gives false, unlike the call above, where the missing
        // name only leads to a log line.
        EXPECT_FALSE(db.AddCustomDB(Wide(folder.Dir() / "missing.xml"), true));
        EXPECT_EQ(LogLinesWith(u"could not open '").size(), 1u);
        EXPECT_EQ(db.GetDatabaseText(), u"");
    }
    // A library whose path does not end in ".DLL": nothing is looked for beside it.
    const auto library = folder.Dir() / "ptdb.bin";
    std::filesystem::copy_file(kv::test::ShippedDatabaseLibrary(), library);
    // The file has the library's stem and would match the driver, so its text would show up below
    // if it were looked for.
    WriteFile("ptdb.XML", Definition("DriverName=\"Kelvane Booklet BX\"", "side"));
    UseLibrary(library);
    CPTDatabase db;
    EXPECT_TRUE(db.LoadDB());
    // The log names the library by its resolved path, so the expected path is made canonical in
    // case the test folder is reached through a link.
    EXPECT_EQ(ErrorLinesWith(u"Unexpected file name of the XML DB: '" + Wide(std::filesystem::canonical(library)) + u"'"), 1u);
    EXPECT_EQ(db.GetDatabaseText().find(u"Source=\"side\""), std::u16string::npos);
    // The unexpected file name only rules out the file beside the library; the library's own text
    // is still loaded.
    EXPECT_NE(db.GetDatabaseText().find(u"Kelvane Booklet BX"), std::u16string::npos);
}

TEST_F(PTDatabaseTest, CustomFilesAreReadInTheirEncoding) {
    const std::u16string definition = u"<kv:printerdef DriverName=\"K\u00FCche\" Source=\"s\"/>";
    CPTDatabase utf16;
    ASSERT_TRUE(utf16.AddCustomDB(Wide(WriteFile("u16.xml", kv::test::Utf16File(definition))), true));
    EXPECT_EQ(utf16.GetDatabaseText(), definition);
    CPTDatabase utf8;
    ASSERT_TRUE(utf8.AddCustomDB(Wide(WriteFile("u8.xml", "\xEF\xBB\xBF" + kv::text::ToUtf8(definition))), false));
    EXPECT_EQ(utf8.GetDatabaseText(), u"\uFEFF" + definition);  // the mark stays and harms nothing
    // The count is 2 because the log is shared by both databases of this test.
    EXPECT_EQ(LogLinesWith(u"successfully opened '").size(), 2u);
}

}  // namespace
