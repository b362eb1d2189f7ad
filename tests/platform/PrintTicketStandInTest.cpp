// The PrintTicket stand-in: memory streams over movable blocks, the disk file, named resources of
// companion libraries, and "prntvpt.dll" with the Print Schema provider behind it.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/PrintTicketTestSupport.h"
#include "platform/SpoolerTestSupport.h"
#include "platform/framework/DiskFile.h"
#include "platform/modules.h"
#include "platform/resourcelib.h"
#include "platform/seh.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/interface/hglobal.h"
#include "tests/interface/oleauto.h"
#include "tests/interface/prntvpt.h"
#include "tests/interface/resourcelib.h"
#include "tests/interface/spooler.h"

namespace {

namespace ptree = boost::property_tree;
using kv::test::NewStream;
using kv::test::StreamText;

// ---- streams over movable blocks ----

TEST(HGlobalStreamTest, TheBlockHoldsExactlyTheBytesWrittenAndGoesWithTheLastRelease) {
    // The count is taken first and compared at the end, so the check depends only on the block
    // made here and not on blocks that may already be alive.
    const std::size_t before = kv::platform::LiveHGlobalCountForTesting();
    IStream* stream = NewStream("<psf:PrintTicket/>");
    ASSERT_NE(stream, nullptr);
    HGLOBAL block = nullptr;
    ASSERT_EQ(S_OK, GetHGlobalFromStream(stream, &block));
    EXPECT_EQ(GlobalSize(block), 18u);  // no rounding up: readers take the size as the text's length
    EXPECT_EQ(StreamText(stream), "<psf:PrintTicket/>");
    // The stream starts with one reference, so AddRef makes two: the first Release returns 1 and
    // leaves the block alone, the second returns 0 and frees it, because NewStream creates the
    // stream with TRUE for delete-on-release.
    stream->AddRef();
    EXPECT_EQ(stream->Release(), 1u);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(kv::platform::LiveHGlobalCountForTesting(), before);
    EXPECT_EQ(GlobalSize(block), 0u);  // the handle of a freed block is refused
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HGlobalStreamTest, AStreamOverACallersBlockLeavesItAndReadsItsBytes) {
    // GHND gives a movable, zeroed block, so its handle has to go through GlobalLock to get a
    // pointer, and each lock is paired with an unlock.
    const HGLOBAL block = GlobalAlloc(GHND, 4);
    ASSERT_NE(block, nullptr);
    std::memcpy(GlobalLock(block), "abcd", 4);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    // FALSE leaves ownership of the block with the caller. That is why the block still has its
    // size of 4 after the stream's last Release and must be freed by hand below.
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(block, FALSE, &stream));
    char read[8] = {};
    ULONG got = 0;
    // A short read is a success code, not an error: 8 bytes are asked for, the block holds 4, so
    // the call returns S_FALSE with got = 4. Callers have to use the count and not just test for
    // S_OK.
    EXPECT_EQ(S_FALSE, stream->Read(read, sizeof read, &got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(read, got), "abcd");
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(GlobalSize(block), 4u);
    // GlobalFree returns null when it worked and the handle itself when it did not, so the two
    // results below mean freed and refused.
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block);  // a second free is refused, not a double free
}

TEST(HGlobalStreamTest, InjectedFailuresAndForeignStreams) {
    // With these arguments one creation succeeds and the next one fails: first gets a stream,
    // second stays null with E_OUTOFMEMORY.
    kv::platform::FailStreamCreationForTesting(1, 1);
    IStream* first = nullptr;
    IStream* second = nullptr;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &first));
    EXPECT_EQ(E_OUTOFMEMORY, CreateStreamOnHGlobal(nullptr, TRUE, &second));
    EXPECT_EQ(second, nullptr);
    kv::platform::SetStreamWriteLimitForTesting(3);
    // The count starts at 9 so that the 0 checked below can only come from the call. A write of 4
    // bytes against a limit of 3 is refused whole; the 3 bytes that would fit are not written in
    // part.
    ULONG written = 9;
    EXPECT_EQ(STG_E_MEDIUMFULL, first->Write("abcd", 4, &written));
    EXPECT_EQ(written, 0u);
    kv::platform::ResetHGlobalForTesting();
    first->Release();
    IStream* other = kv::platform::CreateMemoryStream();
    // A non-null start value shows that the failing call itself clears the handle. The stream from
    // CreateMemoryStream is not built over a movable block, so there is no handle to give.
    HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(E_INVALIDARG, GetHGlobalFromStream(other, &block));
    EXPECT_EQ(block, nullptr);
    other->Release();
}

// ---- the disk file ----

TEST(DiskFileTest, OpenFailuresAreReportedOrRaisedWithTheWindowsError) {
    kv::test::SpoolerFolder folder;
    const std::u16string missing = kv::text::FromUtf8((folder.Dir() / "missing.xml").string());
    CDiskFile file;
    CFileException error;
    // Open reports failure through its return value and fills in the exception object passed by
    // the caller. The constructor that takes a path has no return value and throws instead, with
    // the same cause.
    EXPECT_FALSE(file.Open(missing.c_str(), CFile::modeRead | CFile::typeBinary, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_lOsError, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    try {
        CDiskFile raising(missing.c_str(), CFile::modeRead);
        // Reached only if the constructor returns normally; without this line a constructor that
        // stopped throwing would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
        // MFC style exceptions are thrown as pointers, so the handler owns the object and has to
        // release it with Delete.
        e->Delete();
    }
}

TEST(DiskFileTest, WritesAndReadsWholeFiles) {
    kv::test::SpoolerFolder folder;
    const std::u16string path = kv::text::FromUtf8((folder.Dir() / "db.bin").string());
    {
        // The inner scope ends the writer's life before the file is opened again, so the reader
        // sees a closed, complete file.
        CDiskFile out(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
        out.Write("0123456789", 10);
        out.Close();
    }
    CDiskFile in(path.c_str(), CFile::modeRead | CFile::shareDenyWrite);
    EXPECT_EQ(in.GetLength(), 10u);
    char bytes[16] = {};
    // The buffer is larger than the file: 16 bytes are asked for and 10 come back. The next read
    // returns 0, so the end of the file is signalled by the count and not by an exception.
    EXPECT_EQ(in.Read(bytes, sizeof bytes), 10u);
    EXPECT_EQ(std::string(bytes, 10), "0123456789");
    EXPECT_EQ(in.Read(bytes, sizeof bytes), 0u);
}

// ---- named resources ----

const unsigned char kVersionBytes[4] = {1, 0, 1, 0};
const unsigned char kDataBytes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
// The two entries spell the type as "XML" and "xml" and the second name in mixed case on purpose,
// so that a lookup of "XML_DATA" under "XML" succeeds only if both parts are compared without
// regard to case.
const KvNamedResource kEntries[] = {
    {u"XML", u"XML_VERSION", kVersionBytes, sizeof kVersionBytes},
    {u"xml", u"Xml_Data", kDataBytes, sizeof kDataBytes},
};
// The 2 is the number of entries and has to change together with kEntries. The table, its entries
// and their bytes have static storage, which matters because LockResource hands out a pointer
// straight into kDataBytes and not to a copy.
const KvNamedResourceTable kTable = {kKvNamedResourceTableVersion, 2, kEntries};

class NamedResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration has to come before LoadLibraryW, which finds the module by this name. The
        // table is data, but exports are held as FARPROC, hence the cast.
        kv::platform::RegisterSystemModule(u"KvResourceTest.dll",
                                           {{kKvNamedResourceTableSymbol, reinterpret_cast<FARPROC>(&kTable)}});
        module = LoadLibraryW(u"KvResourceTest.dll");
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        // The fault settings are not tied to the module handle, so they are reset here to keep a
        // fault from one test out of the next.
        kv::platform::ResetResourceFailuresForTesting();
        FreeLibrary(module);
    }
    HMODULE module = nullptr;
};

TEST_F(NamedResourceTest, BlocksAreFoundByTypeAndNameAndReadInPlace) {
    const HRSRC found = FindResourceW(module, u"XML_DATA", u"XML");  // names without regard to case
    ASSERT_NE(found, nullptr);
    const HGLOBAL loaded = LoadResource(module, found);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(LockResource(loaded), static_cast<const void*>(kDataBytes));
    EXPECT_EQ(SizeofResource(module, found), 6u);

    // The last error tells three misses apart: a known type without that name, a type that no
    // entry has, and a module that exports no table. Each GetLastError follows its call directly,
    // before another call can change the value.
    EXPECT_EQ(FindResourceW(module, u"XML_OTHER", u"XML"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceW(module, u"XML_DATA", u"BIN"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    const HMODULE withoutTable = LoadLibraryW(u"Kernel32.dll");
    EXPECT_EQ(FindResourceW(withoutTable, u"XML_DATA", u"XML"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    EXPECT_EQ(LoadResource(withoutTable, found), nullptr);  // a block of another module
    FreeLibrary(withoutTable);
}

TEST_F(NamedResourceTest, EachStepCanBeMadeToFail) {
    using kv::platform::ResourceStep;
    // One round per step: the step that is made to fail, and the error it must leave behind.
    struct Case {
        ResourceStep step;
        DWORD error;
    };
    for (const Case c : {Case{ResourceStep::Find, ERROR_RESOURCE_NAME_NOT_FOUND}, Case{ResourceStep::Load, ERROR_NOT_ENOUGH_MEMORY},
                         Case{ResourceStep::Lock, ERROR_INVALID_HANDLE}, Case{ResourceStep::Sizeof, ERROR_INVALID_DATA}}) {
        kv::platform::FailResourceStepForTesting(c.step, c.error);
        // Cleared so that an error left by the previous round cannot satisfy the check below.
        SetLastError(0);
        const HRSRC found = FindResourceW(module, u"XML_VERSION", u"XML");
        // Each later step runs only when the one before it gave a result. With Load failing, for
        // example, loaded is null, Lock and Sizeof are skipped, size stays 0, and the last error
        // is still the one set by Load.
        const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
        const void* locked = loaded != nullptr ? LockResource(loaded) : nullptr;
        const DWORD size = locked != nullptr ? SizeofResource(module, found) : 0;
        EXPECT_EQ(size, 0u) << static_cast<int>(c.step);
        EXPECT_EQ(GetLastError(), c.error) << static_cast<int>(c.step);
        EXPECT_NE(SizeofResource(module, FindResourceW(module, u"XML_VERSION", u"XML")), 0u);  // only once
    }
}

// ---- the Print Schema provider ----

class PrintTicketProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The printers are written before any provider is opened, since PTOpenProvider looks up
        // both the printer and its driver.
        folder.WritePrinters(kv::test::FinishingPrinters());
        kv::platform::printticket::ResetForTesting();
    }
    void TearDown() override {
        kv::platform::printticket::ResetForTesting();
        // Providers are closed before the counts are read, so a count above zero means a leak. A
        // test that closes a provider itself must take it out of opened, and each DEVMODE a
        // conversion returned has to go back through PTReleaseMemory before the test ends.
        for (HPTPROVIDER p : opened) PTCloseProvider(p);
        EXPECT_EQ(kv::platform::printticket::OpenProviderCount(), 0u);
        EXPECT_EQ(kv::platform::printticket::UnreleasedDevModeCount(), 0u);
    }
    // Records the handle in opened so that TearDown closes it; tests using this helper need no
    // close of their own. The 1 is the interface version, and 2 is refused with E_INVALIDARG in a
    // test below.
    HPTPROVIDER Open(const char16_t* printer) {
        HPTPROVIDER provider = nullptr;
        EXPECT_EQ(S_OK, PTOpenProvider(printer, 1, &provider));
        opened.push_back(provider);
        return provider;
    }
    std::string Capabilities(HPTPROVIDER provider) {
        IStream* out = NewStream();
        BSTR error = nullptr;
        EXPECT_EQ(S_OK, PTGetPrintCapabilities(provider, nullptr, out, &error));
        EXPECT_EQ(error, nullptr);
        // The text is copied out before Release, because the last release frees the block that
        // holds it. The helpers below keep the same order.
        const std::string text = StreamText(out);
        out->Release();
        return text;
    }
    std::string DefaultTicket(HPTPROVIDER provider) {
        // The DEVMODE is Finisher's whichever provider is passed, so this helper and Merge are
        // meant for a provider of that printer. Only the public part is passed: the size given is
        // that of the plain structure, with no private driver data behind it.
        DEVMODEW dm = kv::platform::spooler::DefaultDevMode(u"Finisher");
        IStream* out = NewStream();
        EXPECT_EQ(S_OK, PTConvertDevModeToPrintTicket(provider, sizeof dm, &dm, kPTJobScope, out));
        const std::string text = StreamText(out);
        out->Release();
        return text;
    }
    // Merges a delta into the default ticket: the result code and the merged ticket.
    std::pair<HRESULT, std::string> Merge(HPTPROVIDER provider, const std::string& delta, std::u16string* error = nullptr) {
        // The base ticket is built anew for each call, so one merge cannot influence the next.
        // Building it also calls PTConvertDevModeToPrintTicket, which matters to tests that inject
        // a failure into that call.
        IStream* base = NewStream(DefaultTicket(provider));
        IStream* change = NewStream(delta);
        IStream* result = NewStream();
        BSTR message = nullptr;
        const HRESULT hr = PTMergeAndValidatePrintTicket(provider, base, change, kPTJobScope, result, &message);
        // The message is copied before SysFreeString releases it. It may be null, which becomes an
        // empty string here and which SysFreeString accepts.
        if (error != nullptr) *error = message != nullptr ? std::u16string(message) : std::u16string();
        SysFreeString(message);
        const std::string text = StreamText(result);
        base->Release();
        change->Release();
        result->Release();
        return {hr, text};
    }

    kv::test::SpoolerFolder folder;
    std::vector<HPTPROVIDER> opened;
};

// Wraps body in a complete ticket whose root declares psf, psk, xsi and xsd, so a test writes only
// the features or parameters it is about. Further prefixes go in through moreNamespaces. Delta("")
// is a valid ticket that asks for nothing, used where the result should come from the base alone.
std::string Delta(const std::string& body, const std::string& moreNamespaces = {}) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<psf:PrintTicket xmlns:psf=\"") +
           std::string(kv::platform::printticket::kFrameworkNamespace) + "\" xmlns:psk=\"" +
           std::string(kv::platform::printticket::kKeywordsNamespace) +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" " +
           moreNamespaces + " version=\"1\">" + body + "</psf:PrintTicket>";
}

// Boost keeps the attributes of an element in a child called "<xmlattr>". An element without
// attributes has no such child and get_child throws, so elements that may lack them need
// get_child_optional. The reference points into node, which has to outlive it.
const ptree::ptree& Attrs(const ptree::ptree& node) { return node.get_child("<xmlattr>"); }

std::string ValueOf(const ptree::ptree& property) { return property.get<std::string>("psf:Value"); }

TEST_F(PrintTicketProviderTest, CapabilitiesOfTheFinisherFollowThePrintSchema) {
    std::istringstream in(Capabilities(Open(u"Finisher")));
    ptree::ptree doc;
    ptree::read_xml(in, doc);
    const auto& root = doc.get_child("psf:PrintCapabilities");
    EXPECT_EQ(Attrs(root).get<std::string>("xmlns:psf"),
              "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework");
    EXPECT_EQ(Attrs(root).get<std::string>("xmlns:psk"),
              "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords");
    EXPECT_EQ(Attrs(root).get<std::string>("xmlns:xsi"), "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_EQ(Attrs(root).get<std::string>("xmlns:xsd"), "http://www.w3.org/2001/XMLSchema");
    EXPECT_EQ(Attrs(root).get<std::string>("version"), "1");

    // Every PickOne feature with its options, nested features included.
    std::map<std::string, std::vector<std::string>> options;
    std::map<std::string, std::vector<std::string>> scored;  // "feature/option" -> scored properties
    // A std::function and not an auto lambda, because the body calls itself for nested features.
    // Results are stored under each feature's own name without its parent's, so
    // PresentationDirection is found directly although it sits inside the N-up feature.
    std::function<void(const ptree::ptree&)> walk = [&](const ptree::ptree& feature) {
        const std::string name = Attrs(feature).get<std::string>("name");
        bool pickOne = false;
        for (const auto& [key, child] : feature) {
            if (key == "psf:Property" && Attrs(child).get<std::string>("name") == "psf:SelectionType")
                pickOne = ValueOf(child) == "psk:PickOne";
            if (key == "psf:Option") {
                // An option may have no name attribute, as with the N-up options. It is then
                // recorded as an empty name, and its scored properties gather under "feature/",
                // which is the key checked for N-up below.
                const auto attrs = child.get_child_optional("<xmlattr>");
                const std::string option = attrs ? attrs->get<std::string>("name", "") : "";
                options[name].push_back(option);
                for (const auto& [k, sp] : child)
                    if (k == "psf:ScoredProperty")
                        scored[name + "/" + option].push_back(Attrs(sp).get<std::string>("name") + "=" +
                                                              sp.get<std::string>("psf:Value", "ref"));
            }
            if (key == "psf:Feature") walk(child);
        }
        EXPECT_TRUE(pickOne) << name;
        EXPECT_FALSE(options[name].empty()) << name;
    };
    // Parameter name, then property name, then value. Only direct children of the root are
    // searched for ParameterDef elements.
    std::map<std::string, std::map<std::string, std::string>> parameters;
    for (const auto& [key, child] : root) {
        if (key == "psf:Feature") walk(child);
        if (key == "psf:ParameterDef")
            for (const auto& [k, property] : child)
                if (k == "psf:Property")
                    parameters[Attrs(child).get<std::string>("name")][Attrs(property).get<std::string>("name")] = ValueOf(property);
    }
    using Names = std::vector<std::string>;
    EXPECT_EQ(options["psk:PageMediaSize"], (Names{"psk:ISOA4", "psk:NorthAmericaLetter"}));
    // The expected names follow the driver's bins in order: id 7, "Automatically Select", is
    // offered as the keyword psk:AutoSelect, while id 1, "Tray 1", has no keyword and becomes
    // ns0000:Bin1.
    EXPECT_EQ(options["psk:JobInputBin"], (Names{"psk:AutoSelect", "ns0000:Bin1"}));
    EXPECT_EQ(options["psk:JobDuplexAllDocumentsContiguously"],
              (Names{"psk:OneSided", "psk:TwoSidedLongEdge", "psk:TwoSidedShortEdge"}));
    EXPECT_EQ(options["psk:PageOutputColor"], (Names{"psk:Color", "psk:Monochrome"}));
    EXPECT_EQ(options["psk:JobStapleAllDocuments"],
              (Names{"psk:None", "psk:StapleTopLeft", "psk:StapleDualLeft", "psk:SaddleStitch"}));
    EXPECT_EQ(options["psk:JobHolePunch"], (Names{"psk:None", "psk:LeftEdge", "psk:TopEdge"}));
    EXPECT_EQ(options["psk:JobBindAllDocuments"], (Names{"psk:None", "psk:BindLeft", "psk:BindTop", "psk:Booklet"}));
    EXPECT_EQ(options["psk:JobNUpAllDocumentsContiguously"].size(), 6u);  // known by their pages per sheet
    EXPECT_EQ(options["psk:PresentationDirection"],
              (Names{"psk:RightBottom", "psk:BottomRight", "psk:LeftBottom", "psk:BottomLeft"}));
    // The vectors are compared in order, so this fixes the sequence of the scored properties as
    // well as their values: the sheet capacity of 50 first, then the angle of 45, both from the
    // driver's staple entry.
    EXPECT_EQ(scored["psk:JobStapleAllDocuments/psk:StapleTopLeft"], (Names{"psk:SheetCapacity=50", "psk:Angle=45"}));
    // "ref" is not text from the document. It is the fallback used when a scored property has no
    // psf:Value.
    EXPECT_EQ(scored["psk:JobBindAllDocuments/psk:BindLeft"], (Names{"psk:BindingGutter=ref"}));
    EXPECT_EQ(scored["psk:JobNUpAllDocumentsContiguously/"].size(), 6u);
    // The driver database gives paper sizes in tenths of a millimetre and the schema wants
    // microns, a factor of 100: A4 is 2100 by 2970 there and 210000 by 297000 here.
    EXPECT_EQ(scored["psk:PageMediaSize/psk:ISOA4"], (Names{"psk:MediaSizeWidth=210000", "psk:MediaSizeHeight=297000"}));

    // The limits and the default are the driver's own gutter numbers, 0, 30000 and 6000, carried
    // over unscaled. A missing parameter or property would be created empty by operator[], so the
    // comparison fails and nothing is thrown.
    auto& gutter = parameters["psk:JobBindAllDocumentsGutter"];
    EXPECT_EQ(gutter["psf:DataType"], "xsd:integer");
    EXPECT_EQ(gutter["psf:MinValue"], "0");
    EXPECT_EQ(gutter["psf:MaxValue"], "30000");
    EXPECT_EQ(gutter["psf:DefaultValue"], "6000");
    EXPECT_EQ(gutter["psf:UnitType"], "microns");
    EXPECT_EQ(parameters["psk:JobCopiesAllDocuments"]["psf:MinValue"], "1");
    EXPECT_EQ(parameters["psk:JobCopiesAllDocuments"]["psf:MaxValue"], "9999");
    EXPECT_EQ(parameters["psk:JobKVSecurePrint"]["psf:DataType"], "xsd:string");
    EXPECT_EQ(parameters["psk:JobKVSecurePrint"]["psf:MaxLength"], "256");
}

TEST_F(PrintTicketProviderTest, APlainDriverOffersNoFinishingAndNoPrivateDevModePart) {
    const std::string caps = Capabilities(Open(u"Laser"));
    EXPECT_EQ(caps.find("JobStapleAllDocuments"), std::string::npos);
    EXPECT_NE(caps.find("psk:TwoSidedLongEdge"), std::string::npos);
    // The closing quote is part of the search text, so only an option named exactly psk:Color
    // counts, not a longer name that starts the same way.
    EXPECT_EQ(caps.find("psk:Color\""), std::string::npos);  // a monochrome driver
    // An empty ticket changes nothing, so the duplex mode and the 2 copies checked below can only
    // come from the devmode entry of the Laser printer.
    IStream* ticket = NewStream(Delta(""));
    ULONG size = 0;
    PDEVMODEW dm = nullptr;
    EXPECT_EQ(S_OK, PTConvertPrintTicketToDevMode(opened.back(), ticket, kUserDefaultDevmode, kPTJobScope, &size, &dm, nullptr));
    ASSERT_NE(dm, nullptr);
    // 220 bytes is the public structure alone; a driver without finishing features gets no private
    // part behind it.
    EXPECT_EQ(size, 220u);
    EXPECT_EQ(dm->dmDriverExtra, 0u);
    EXPECT_EQ(dm->dmDuplex, DMDUP_VERTICAL);  // the printer's own DEVMODE is the base
    EXPECT_EQ(dm->dmCopies, 2);
    EXPECT_EQ(S_OK, PTReleaseMemory(dm));
    EXPECT_EQ(E_INVALIDARG, PTReleaseMemory(dm));  // never freed twice
    ticket->Release();
}

TEST_F(PrintTicketProviderTest, FinishingChoicesTravelThroughTheDevModesPrivatePart) {
    const HPTPROVIDER provider = Open(u"Finisher");
    const auto [hr, merged] = Merge(provider, Delta(R"(
      <psf:Feature name="psk:JobStapleAllDocuments"><psf:Option name="psk:StapleDualLeft"/></psf:Feature>
      <psf:Feature name="psk:JobNUpAllDocumentsContiguously"><psf:Option><psf:ScoredProperty name="psk:PagesPerSheet">
        <psf:Value xsi:type="xsd:integer">4</psf:Value></psf:ScoredProperty></psf:Option>
        <psf:Feature name="psk:PresentationDirection"><psf:Option name="psk:BottomLeft"/></psf:Feature></psf:Feature>
      <psf:ParameterInit name="psk:JobBindAllDocumentsGutter"><psf:Value xsi:type="xsd:integer">1200</psf:Value></psf:ParameterInit>
      <psf:ParameterInit name="psk:JobKVSecurePrint"><psf:Value xsi:type="xsd:string">MQAyADMANAA=</psf:Value></psf:ParameterInit>)"));
    // No conflict, because the driver offers each choice: the staple position and direction are in
    // its lists, 4 is one of its pages per sheet, and 1200 lies within its gutter range of 0 to
    // 30000.
    EXPECT_EQ(hr, S_PT_NO_CONFLICT);
    IStream* ticket = NewStream(merged);
    ULONG size = 0;
    PDEVMODEW dm = nullptr;
    ASSERT_EQ(S_OK, PTConvertPrintTicketToDevMode(provider, ticket, kUserDefaultDevmode, kPTJobScope, &size, &dm, nullptr));
    ticket->Release();
    EXPECT_EQ(size, 220u + kv::platform::printticket::DriverExtraSize(true));
    // The two size fields have to add up to the size returned, since converting back takes that
    // size and refuses one that does not fit the DEVMODE, as the last check of this test shows.
    EXPECT_EQ(dm->dmSize + dm->dmDriverExtra, size);

    IStream* back = NewStream();
    ASSERT_EQ(S_OK, PTConvertDevModeToPrintTicket(provider, size, dm, kPTJobScope, back));
    const std::string again = StreamText(back);
    back->Release();
    // A comparison of whole texts, so the provider has to write features and parameters in the
    // same order and form each time, not just with the same meaning.
    EXPECT_EQ(again, merged);  // the DEVMODE keeps every choice of the ticket
    // This option ends in ">" and the next in "/>" because StapleDualLeft has a sheet capacity in
    // the driver's data and so contains a scored property, while BottomLeft has no content.
    EXPECT_NE(again.find("<psf:Option name=\"psk:StapleDualLeft\">"), std::string::npos);
    EXPECT_NE(again.find("<psf:Option name=\"psk:BottomLeft\"/>"), std::string::npos);
    EXPECT_NE(again.find(">1200</psf:Value>"), std::string::npos);
    EXPECT_NE(again.find(">MQAyADMANAA=</psf:Value>"), std::string::npos);
    PTReleaseMemory(dm);

    DEVMODEW wrongSize = kv::platform::spooler::DefaultDevMode(u"Finisher");
    IStream* unused = NewStream();
    // The size passed is 224, 4 more than the structure, which has no private part to account for
    // the difference.
    EXPECT_EQ(E_INVALIDARG, PTConvertDevModeToPrintTicket(provider, sizeof wrongSize + 4, &wrongSize, kPTJobScope, unused));
    unused->Release();
}

TEST_F(PrintTicketProviderTest, MergingMakesTheTicketViable) {
    const HPTPROVIDER provider = Open(u"Finisher");
    const std::string ns = std::string(kv::platform::printticket::kKeywordsNamespace);
    // A null inResult or notInResult skips that check, for cases where only the presence or only
    // the absence of a text is of interest.
    struct Case {
        const char* what;
        std::string delta;
        HRESULT result;
        const char* inResult;  // must be in the merged ticket
        const char* notInResult;
    };
    // Merging repairs a ticket and does not reject it: an option not offered gives way to one that
    // is, an unknown feature is left out, a gutter of 99999 is cut to the maximum of 30000, and a
    // secure-print value of 257 characters, one over the limit, is dropped whole. Each repair
    // turns the result into S_PT_CONFLICT_RESOLVED. The second case shows that prefixes are
    // matched by namespace: k: is bound to the keywords' URI and comes back as psk:.
    const Case cases[] = {
        {"an offered option", Delta(R"(<psf:Feature name="psk:JobHolePunch"><psf:Option name="psk:TopEdge"/></psf:Feature>)"),
         S_PT_NO_CONFLICT, "<psf:Option name=\"psk:TopEdge\"/>", nullptr},
        {"another prefix for the keywords",
         Delta(R"(<psf:Feature name="k:JobHolePunch"><psf:Option name="k:LeftEdge"/></psf:Feature>)", "xmlns:k=\"" + ns + "\""),
         S_PT_NO_CONFLICT, "<psf:Option name=\"psk:LeftEdge\"/>", nullptr},
        {"an option not offered", Delta(R"(<psf:Feature name="psk:JobHolePunch"><psf:Option name="psk:RightEdge"/></psf:Feature>)"),
         S_PT_CONFLICT_RESOLVED, "<psf:Option name=\"psk:None\"/>", "RightEdge"},
        {"a feature not offered", Delta(R"(<psf:Feature name="psk:JobRotate"><psf:Option name="psk:On"/></psf:Feature>)"),
         S_PT_CONFLICT_RESOLVED, nullptr, "JobRotate"},
        {"a gutter beyond its maximum",
         Delta(R"(<psf:ParameterInit name="psk:JobBindAllDocumentsGutter"><psf:Value xsi:type="xsd:integer">99999</psf:Value></psf:ParameterInit>)"),
         S_PT_CONFLICT_RESOLVED, ">30000</psf:Value>", "99999"},
        {"a secure-print value too long",
         Delta("<psf:ParameterInit name=\"psk:JobKVSecurePrint\"><psf:Value xsi:type=\"xsd:string\">" + std::string(257, 'A') +
               "</psf:Value></psf:ParameterInit>"),
         S_PT_CONFLICT_RESOLVED, nullptr, "JobKVSecurePrint\">"},
    };
    for (const Case& c : cases) {
        const auto [hr, merged] = Merge(provider, c.delta);
        EXPECT_EQ(hr, c.result) << c.what;
        if (c.inResult) {
            EXPECT_NE(merged.find(c.inResult), std::string::npos) << c.what << "\n" << merged;
        }
        if (c.notInResult) {
            EXPECT_EQ(merged.find(c.notInResult), std::string::npos) << c.what << "\n" << merged;
        }
    }
}

TEST_F(PrintTicketProviderTest, InvalidTicketsAreReportedWithAText) {
    const HPTPROVIDER provider = Open(u"Finisher");
    std::u16string error;
    EXPECT_EQ(Merge(provider, "<psf:PrintTicket", &error).first, E_DELTA_PRINTTICKET_FORMAT);
    EXPECT_NE(error.find(u"delta PrintTicket is not valid"), std::u16string::npos);
    // The prefix occurs only inside an attribute value, so this is well-formed XML; the provider
    // has to check such names against the declared namespaces itself.
    EXPECT_EQ(Merge(provider, Delta("<psf:Feature name=\"nope:X\"/>"), &error).first, E_DELTA_PRINTTICKET_FORMAT);
    EXPECT_NE(error.find(u"undeclared namespace prefix 'nope'"), std::u16string::npos);
    // The elements are never closed, so the text is malformed as well. Getting the message about
    // depth shows that nesting is judged first.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    EXPECT_EQ(Merge(provider, deep, &error).first, E_DELTA_PRINTTICKET_FORMAT);  // refused before it is parsed
    EXPECT_NE(error.find(u"nested too deeply"), std::u16string::npos);

    // The root is a capabilities element, not a ticket. A bad base gives E_PRINTTICKET_FORMAT, a
    // code of its own, so a caller can tell which of the two tickets was at fault.
    IStream* base = NewStream("<psf:PrintCapabilities xmlns:psf=\"x\"/>");
    IStream* result = NewStream();
    BSTR message = nullptr;
    EXPECT_EQ(E_PRINTTICKET_FORMAT, PTMergeAndValidatePrintTicket(provider, base, nullptr, kPTJobScope, result, &message));
    EXPECT_NE(message, nullptr);
    SysFreeString(message);
    base->Release();
    result->Release();
}

TEST_F(PrintTicketProviderTest, ProvidersNeedAKnownPrinterAndDriver) {
    HPTPROVIDER provider = nullptr;
    EXPECT_EQ(PTOpenProvider(u"Nobody", 1, &provider), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(PTOpenProvider(u"Finisher", 2, &provider), E_INVALIDARG);
    // The printer stays but its driver name now leads nowhere. The lower-case "laser" still finds
    // the printer, otherwise the error would be the one for an invalid printer name.
    kv::platform::spooler::ChangePrinter(u"Laser", [](kv::platform::spooler::PrinterSpec& p) { p.driver = u"Gone"; });
    EXPECT_EQ(PTOpenProvider(u"laser", 1, &provider), HRESULT_FROM_WIN32(ERROR_UNKNOWN_PRINTER_DRIVER));
    EXPECT_EQ(provider, nullptr);
    provider = Open(u"Finisher");
    EXPECT_EQ(S_OK, PTCloseProvider(provider));
    // The provider was closed by hand above, so it must leave the list or TearDown would close it
    // a second time.
    opened.clear();
    IStream* out = NewStream();
    EXPECT_EQ(E_HANDLE, PTGetPrintCapabilities(provider, nullptr, out, nullptr));
    out->Release();
}

TEST_F(PrintTicketProviderTest, InjectedFailuresCrashesAndDroppedParameters) {
    using kv::platform::printticket::Call;
    kv::platform::printticket::FailCall(Call::OpenProvider, E_ACCESSDENIED);
    HPTPROVIDER provider = nullptr;
    EXPECT_EQ(PTOpenProvider(u"Finisher", 1, &provider), E_ACCESSDENIED);
    // Opening works again right away: the injected failure was used up by the one call above.
    provider = Open(u"Finisher");

    kv::platform::printticket::CrashInPrintCapabilitiesForTesting(EXCEPTION_ACCESS_VIOLATION);
    IStream* out = NewStream();
    // The simulated driver crash arrives as a C++ exception of type StructuredException that
    // carries the Windows code, which lets an ordinary catch stand in for a structured handler.
    try {
        PTGetPrintCapabilities(provider, nullptr, out, nullptr);
        ADD_FAILURE() << "the driver did not crash";
    } catch (const kv::platform::StructuredException& e) {
        EXPECT_EQ(e.code, EXCEPTION_ACCESS_VIOLATION);
    }
    EXPECT_EQ(S_OK, PTGetPrintCapabilities(provider, nullptr, out, nullptr));  // once
    out->Release();

    // The parameter vanishes while the merge still returns S_PT_NO_CONFLICT, so the result code
    // does not reveal the loss; a caller has to look for the parameter in the merged ticket.
    kv::platform::printticket::DropParameterInMergeForTesting(u"psk:JobKVSecurePrint");
    const std::string pin =
        R"(<psf:ParameterInit name="psk:JobKVSecurePrint"><psf:Value xsi:type="xsd:string">MQA=</psf:Value></psf:ParameterInit>)";
    auto merged = Merge(provider, Delta(pin));
    EXPECT_EQ(merged.first, S_PT_NO_CONFLICT);
    EXPECT_EQ(merged.second.find("JobKVSecurePrint"), std::string::npos);
    kv::platform::printticket::DropParameterInMergeForTesting(u"");
    kv::platform::printticket::AlterParameterInMergeForTesting(u"psk:JobKVSecurePrint", u"OTHER");
    merged = Merge(provider, Delta(pin));
    EXPECT_NE(merged.second.find(">OTHER</psf:Value>"), std::string::npos);

    // The injected result may also be a success code. An empty delta conflicts with nothing, so
    // S_PT_CONFLICT_RESOLVED can only come from the injection.
    kv::platform::printticket::FailCall(Call::MergeAndValidatePrintTicket, S_PT_CONFLICT_RESOLVED);
    EXPECT_EQ(Merge(provider, Delta("")).first, S_PT_CONFLICT_RESOLVED);
    // Set after the last Merge on purpose: Merge builds its base ticket through this same call and
    // would use up the failure.
    kv::platform::printticket::FailCall(Call::ConvertDevModeToPrintTicket, E_FAIL);
    DEVMODEW dm = kv::platform::spooler::DefaultDevMode(u"Finisher");
    out = NewStream();
    EXPECT_EQ(E_FAIL, PTConvertDevModeToPrintTicket(provider, sizeof dm, &dm, kPTJobScope, out));
    out->Release();
}

TEST_F(PrintTicketProviderTest, ADriverCanNameItsOwnCapabilitiesDocument) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the provider reads it.
    std::ofstream(folder.Dir() / "finisher-caps.xml") << "<psf:PrintCapabilities/>";
    kv::platform::spooler::ChangeDriver(u"Kelvane Finisher PS", [](kv::platform::spooler::DriverSpec& d) {
        d.printCapabilitiesFile = u"finisher-caps.xml";
    });
    // The document comes back exactly as it stands in the file, with nothing generated from the
    // driver's other settings.
    EXPECT_EQ(Capabilities(Open(u"Finisher")), "<psf:PrintCapabilities/>");
}

TEST(PrintersJsonFinishingTest, MistakesNameThePlaceAndTheWrittenFormReadsBack) {
    kv::test::SpoolerFolder folder;
    struct Case {
        const char* finishing;
        const char* message;
    };
    // Each message is a fragment of the expected error text, enough to show the place or the rule.
    // Examples: a name without a prefix is refused, as is the prefix "vendor"; min 10 with max 5
    // breaks the order of the gutter limits; and 500 lies above the upper bound of 256.
    const Case cases[] = {
        {R"({"staple": {"options": ["StapleTopLeft"]}})", "drivers[0].finishing.staple.options[0]: expected a name like"},
        {R"({"staple": {"options": ["vendor:Corner"]}})", "expected a name like \"psk:None\" or \"ns0000:Name\""},
        {R"({"holePunch": {"options": ["psk:None"], "default": "psk:LeftEdge"}})", "finishing.holePunch.default: not one of"},
        {R"({"binding": {"options": ["psk:None"], "gutter": {"min": 10, "max": 5}}})", "expected min <= default <= max"},
        {R"({"nup": {"pagesPerSheet": [1, 2, 2]}})", "a second option of this number"},
        {R"({"securePrint": {"maxLength": 500}})", "number out of range 1 to 256"},
        {R"({"prefix": "psk"})", "expected a prefix of letters and digits"},
    };
    for (const Case& c : cases) {
        const std::string json = std::string(R"({"drivers": [{"name": "D", "finishing": )") + c.finishing + "}]}";
        EXPECT_FALSE(kv::platform::spooler::LoadFromText(json, "printers.json")) << c.finishing;
        EXPECT_NE(kv::platform::spooler::LastLoadError().find(c.message), std::string::npos)
            << kv::platform::spooler::LastLoadError();
    }
    ASSERT_TRUE(kv::platform::spooler::LoadFromText(kv::test::FinishingPrinters(), "printers.json"));
    // The driver is looked up once before saving and again after reloading, so the second lookup
    // reflects what was written out and read back.
    const auto before = kv::platform::spooler::FindDriver(u"Kelvane Booklet BX");
    ASSERT_TRUE(kv::platform::spooler::SaveToFile());
    ASSERT_TRUE(kv::platform::spooler::Reload());
    const auto after = kv::platform::spooler::FindDriver(u"Kelvane Booklet BX");
    ASSERT_TRUE(before && after);
    const auto& f = after->finishing;
    EXPECT_EQ(f.namespaceUri, before->finishing.namespaceUri);
    EXPECT_EQ(f.staple.feature, u"ns0000:StapleMode");
    ASSERT_EQ(f.staple.options.size(), 4u);
    EXPECT_EQ(f.staple.options[1].sheetCapacity, 20u);
    EXPECT_EQ(f.gutter.parameter, u"ns0000:GutterWidth");
    EXPECT_EQ(f.gutter.defaultValue, 5000);
    EXPECT_EQ(f.nup.pagesPerSheet, (std::vector<DWORD>{1, 2, 4}));
    // The defaults are kept as positions in their lists, not as values: the JSON says 2 pages,
    // which is index 1 of {1, 2, 4}, and "ns0000:DownThenAcross" is index 1 of the two directions.
    EXPECT_EQ(f.nup.defaultPages, 1u);
    EXPECT_EQ(f.nup.defaultDirection, 1u);
    EXPECT_EQ(f.securePrint.parameters, std::vector<std::u16string>{u"ns0000:JobSimpleSecurePrint"});
    EXPECT_EQ(f.securePrint.maxLength, 64u);
}

}  // namespace
