/*
 * Compares printer property blocks byte for byte with expected ones put together here from a
 * length word, two more words and UTF-16 text. Request() builds a block for a printer of the test
 * spooler, while trays, papers, resolutions and duplex come from a fake reader that the fixture
 * installs before a test and removes afterwards. ExtractPropertyParts() is given hand-made blocks
 * and cuts them down to what the request's flags select. The compressed PPD form keeps the three
 * leading words but has a mark and zlib data where the text would be.
 */
#include "printers/PrinterProperty.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "printers/PrinterCapabilityReader.h"
#include "printers/PropertyTestSupport.h"
#include "tests/interface/gdi.h"
#include "tests/interface/spooler.h"

namespace {

// The bytes of UTF-16 text, with "\0" written where the text has U+0000.
std::vector<BYTE> Units(std::u16string_view text) {
    std::vector<BYTE> bytes(text.size() * 2);
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// Copies the value in the machine's own byte order, the same way Block() lays down its words.
std::vector<BYTE> Dword(DWORD v) {
    std::vector<BYTE> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// A block: the length word, then the given words and parts.
std::vector<BYTE> Block(DWORD second, DWORD duplex, std::u16string_view parts) {
    const std::vector<BYTE> text = Units(parts);
    std::vector<BYTE> block(12 + text.size());
    // The length word counts what follows it, not itself: 8 bytes for the two other words plus the
    // text. Six empty parts are 24 bytes of text, so the word is 32 and the whole block 36 bytes.
    const DWORD words[3] = {static_cast<DWORD>(8 + text.size()), second, duplex};
    std::memcpy(block.data(), words, sizeof words);
    if (!text.empty()) std::memcpy(block.data() + 12, text.data(), text.size());
    return block;
}

std::vector<BYTE> Bytes(const CAdvMemFile& file) {
    // A file without content returns here, before its buffer pointer is used.
    if (file.GetLength() == 0) return {};
    return std::vector<BYTE>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void Fill(CAdvMemFile& file, const std::vector<BYTE>& bytes) {
    // Earlier content has to go first, so that the file holds exactly the given bytes afterwards.
    file.SetLength(0);
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
}

// An empty part is two zeros, so six of them make twelve units. The length is written out because
// a view made from the pointer alone would end at the first zero.
constexpr std::u16string_view kSixEmptyParts{u"\0\0\0\0\0\0\0\0\0\0\0\0", 12};

// A capability reader with fixed answers; counts its calls.
class FakeReader : public IPrinterCapabilityReader {
public:
    // Static because the installed factory makes a new reader whenever one is asked for; a count
    // kept in the object would be lost with it.
    static inline int calls = 0;
    static inline bool failProps = false;
    // The answers repeat tray ID 7 and paper ID 9 on purpose. The block stars both trays but only
    // the first of the two papers, and the test below depends on that difference.
    BOOL GetPrinterProps(LPCWSTR, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                         std::vector<std::u16string>* resolutions, DWORD* duplex, DWORD*, DWORD*) override {
        // Counted before the failure switch is looked at, so a failed query counts too.
        ++calls;
        if (failProps) return FALSE;
        *trays = {Tray{7, u"Auto"}, Tray{1, u"Tray 1"}, Tray{7, u"Auto again"}};
        CKVPaperInfo a4(9, 2100, 2970, u"A4");
        a4.SetArea(42, 42, 2016, 2886);
        papers->Add(a4);
        CKVPaperInfo again(9, 2100, 2970, u"A4 again");
        // One negative number is enough to drop the whole area from the written paper.
        again.SetArea(-1, 5, 5, 5);
        papers->Add(again);
        // No area is set for this paper, and it is written as "0,0,0,0", unlike the negative one,
        // which has none.
        papers->Add(1, 2159, 2794, u"Letter");
        *resolutions = {u"600", u"300"};
        *duplex = 1;
        return TRUE;
    }
    // The defaults are matched to the full lists by tray ID, paper ID and resolution text. The
    // names are left empty here because the block takes them from GetPrinterProps().
    BOOL GetPrinterDefaultProps(LPCWSTR, std::vector<Tray>* trays, CKVPaperInfoList* papers,
                                std::vector<std::u16string>* resolutions, DWORD* duplex, DWORD*, DWORD*) override {
        ++calls;
        trays->push_back(Tray{7, u""});
        papers->Add(9, 2100, 2970, u"");
        resolutions->push_back(u"600");
        *duplex = 1;
        return TRUE;
    }
    BOOL GetDuplexCapability(DWORD* duplex, LPCWSTR, LPCWSTR) override {
        *duplex = 1;
        return TRUE;
    }
};

class PrinterPropertyTest : public kv::test::PropertyTestBase {
protected:
    // Sets the static state back first, since it outlives the test that changed it.
    PrinterPropertyTest() {
        FakeReader::calls = 0;
        FakeReader::failProps = false;
        InstallPrinterCapabilityReader([] { return std::unique_ptr<IPrinterCapabilityReader>(new FakeReader); });
    }
    ~PrinterPropertyTest() override { InstallPrinterCapabilityReader(nullptr); }
};

TEST_F(PrinterPropertyTest, FullBlockIsWrittenToTheByte) {
    CPrinterProperty property;
    ASSERT_TRUE(property.Request(u"Office Laser", 0, nullptr));
    static constexpr char16_t kParts[] =
        // trays: every tray with the default ID is starred
        u"*7,Auto\0" u"1,Tray 1\0" u"*7,Auto again\0" u"\0"
        // papers: only the first default carries the star; a negative area value drops the area
        u"*9,2100,2970,A4\u00B6" u"42,42,2016,2886\0" u"9,2100,2970,A4 again\0"
        u"1,2159,2794,Letter\u00B6" u"0,0,0,0\0" u"\0"
        u"*600\0" u"300\0" u"\0"
        // comment, and one blank for the empty location
        u"Second floor\0" u" \0" u"\0"
        // DEVMODE colour, then mono/colour NUMCOLORS, BITSPIXEL, PLANES
        u"1\0" u"2,-1,1,24,1,1\0" u"\0"
        // advanced capabilities: without the PrintTicket library only "AvailableCapabilities" 0
        u"12,0\0\0";
    // Takes off the literal's own terminator; the two zeros that end the last part are written out
    // in the literal.
    const std::u16string_view parts(kParts, sizeof kParts / 2 - 1);
    // Duplex capability with a one-sided default: the duplex word is 2.
    EXPECT_EQ(Bytes(property.GetFile()), Block(6, 2, parts));
    // The request must have released whatever device contexts it opened.
    EXPECT_EQ(kv::platform::gdi::OpenDeviceContextCount(), 0u);
}

TEST_F(PrinterPropertyTest, EmptyPropsQueriesNothing) {
    for (BYTE advanced : {0, 1}) {
        PropertyRequestOptions options;
        options.EmptyProps = 1;
        // EmptyProps wins over an advanced flag: with Punch set, part 6 still comes back empty and
        // no error is expected.
        options.Punch = advanced;
        CPrinterProperty property;
        ASSERT_TRUE(property.Request(u"Office Laser", 0, &options));
        const std::vector<BYTE> bytes = Bytes(property.GetFile());
        EXPECT_EQ(bytes.size(), 36u);
        EXPECT_EQ(bytes, Block(6, 1, kSixEmptyParts));
    }
    // Covers both rounds, so neither of them may have asked the reader for anything.
    EXPECT_EQ(FakeReader::calls, 0);
}

TEST_F(PrinterPropertyTest, FailuresLeaveNoHalfBlock) {
    {
        FakeReader::failProps = true;
        CPrinterProperty property;
        EXPECT_FALSE(property.Request(u"Office Laser", 0, nullptr));
        EXPECT_EQ(property.GetFile().GetLength(), 0u);
        EXPECT_EQ(ErrorLinesWith(u"GetPrinterProps failed!"), 1u);
        // The blocks below need a working reader again to get as far as the errors they are about.
        FakeReader::failProps = false;
    }
    {
        // The capability query works, but the printer is gone by the time the block is written.
        CPrinterProperty property;
        EXPECT_FALSE(property.Request(u"Nowhere", 0, nullptr));
        EXPECT_EQ(property.GetFile().GetLength(), 0u);
        // 1801 is the Windows error for an invalid printer name.
        EXPECT_EQ(ErrorLinesWith(u"OpenPrinter 'Nowhere' failed with error 1801."), 1u);
    }
    {
        CPrinterProperty property;
        EXPECT_FALSE(property.Request(nullptr, 0, nullptr));
    }
    {
        // A printer whose level-2 information is 1,000,000 bytes or more is refused before anything is
        // allocated for it.
        kv::platform::spooler::ChangePrinter(u"Office Laser", [](kv::platform::spooler::PrinterSpec& p) {
            // 500,000 units of two bytes are 1,000,000 bytes, so the comment alone reaches the
            // limit.
            p.comment = std::u16string(500000, u'c');
        });
        CPrinterProperty property;
        EXPECT_FALSE(property.Request(u"Office Laser", 0, nullptr));
        EXPECT_EQ(property.GetFile().GetLength(), 0u);
        EXPECT_EQ(ErrorLinesWith(u"GetPrinter returned invalid printer info size "), 1u);
    }
}

TEST_F(PrinterPropertyTest, ExtractKeepsWhatTheFlagsSelect) {
    // One letter stands for each list: trays, papers, resolutions, then comment and location
    // together in part 4, colour, and advanced capabilities. Every item ends with a zero, and a
    // second zero ends the part.
    static constexpr char16_t kStored[] = u"T\0\0P\0\0R\0\0C\0L\0\0K\0\0A\0\0";
    const std::u16string_view stored(kStored, sizeof kStored / 2 - 1);
    CAdvMemFile block;
    // The duplex word 4, in contrast, must arrive unchanged in the output.
    Fill(block, Block(99, 4, stored));  // the stored part count is not used
    struct Case {
        const char* name;
        PropertyRequestOptions options;
        std::u16string_view expected;
    };
    // EmptyProps drops the trays, papers and resolutions but does not stop Comments from selecting
    // part 4. With EmptyProps off, those three parts are kept without a flag of their own. No
    // request here sets an advanced flag, so the "A" is never sent.
    PropertyRequestOptions none, comments, all;
    none.EmptyProps = 1;
    comments.EmptyProps = 1;
    comments.Comments = 1;
    all.Comments = all.Color = 1;
    static constexpr char16_t kComments[] = u"\0\0\0\0\0\0C\0L\0\0\0\0\0\0";
    static constexpr char16_t kAll[] = u"T\0\0P\0\0R\0\0C\0L\0\0K\0\0\0\0";
    const Case cases[] = {
        {"nothing", none, kSixEmptyParts},
        {"comments only", comments, {kComments, sizeof kComments / 2 - 1}},
        {"all but advanced", all, {kAll, sizeof kAll / 2 - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAdvMemFile out;
        ASSERT_TRUE(CPrinterProperty::ExtractPropertyParts(block, &out, c.options));
        EXPECT_EQ(Bytes(out), Block(6, 4, c.expected));
    }
}

TEST_F(PrinterPropertyTest, ExtractOfAdvancedCapsSendsPart6Empty) {
    CAdvMemFile block;
    Fill(block, Block(6, 1, kSixEmptyParts));
    PropertyRequestOptions punch;
    punch.Punch = 1;
    CAdvMemFile out;
    // The stored part 6 is empty, so cutting it down to the punch flag fails. That costs only this
    // part: the error is logged, the part is sent empty and the extraction still succeeds.
    ASSERT_TRUE(CPrinterProperty::ExtractPropertyParts(block, &out, punch));
    EXPECT_EQ(Bytes(out), Block(6, 1, kSixEmptyParts));
    EXPECT_EQ(ErrorLinesWith(u"GetClearCapabilitiesString failed"), 1u);
}

TEST_F(PrinterPropertyTest, ExtractNeverReadsPastTheBlock) {
    PropertyRequestOptions all;
    all.Comments = all.Color = 1;
    {
        // Part 1 is cut off by the end of the data: it is closed, and the rest counts as empty.
        CAdvMemFile block;
        // Part 1 has its item's zero but not the second one that would end the part.
        std::vector<BYTE> bytes = Block(6, 1, std::u16string_view(u"ab\0", 3));
        bytes.push_back(0x41);  // an odd trailing byte is not a code unit
        Fill(block, bytes);
        CAdvMemFile out;
        ASSERT_TRUE(CPrinterProperty::ExtractPropertyParts(block, &out, all));
        // One zero is added to close part 1, then two for each of the five parts that were not
        // there.
        static constexpr char16_t kExpected[] = u"ab\0\0\0\0\0\0\0\0\0\0\0\0";
        std::vector<BYTE> expected = Block(6, 1, std::u16string_view(kExpected, sizeof kExpected / 2 - 1));
        EXPECT_EQ(Bytes(out), expected);
    }
    {
        CAdvMemFile empty;
        CAdvMemFile out;
        Fill(out, {1, 2, 3});
        EXPECT_FALSE(CPrinterProperty::ExtractPropertyParts(empty, &out, all));
        // A failed extraction from an empty source leaves the target's old content alone.
        EXPECT_EQ(Bytes(out), (std::vector<BYTE>{1, 2, 3}));
    }
    {
        CAdvMemFile shortBlock;
        // Six bytes: the length word is complete, but the second word breaks off halfway.
        Fill(shortBlock, {8, 0, 0, 0, 6, 0});
        CAdvMemFile out;
        EXPECT_FALSE(CPrinterProperty::ExtractPropertyParts(shortBlock, &out, all));
        EXPECT_EQ(out.GetLength(), 0u);
        EXPECT_EQ(ErrorLinesWith(u"Reading printer props from mem stream failed."), 1u);
    }
}

TEST_F(PrinterPropertyTest, DuplexWordRaisesOneSidedDefaultOnly) {
    struct Case {
        DWORD defaultDuplex, capability, word;
    };
    // Only a default of 1 together with the capability becomes 2. A default of 8 or 4 passes
    // through, whatever the capability says.
    for (const Case c : {Case{1, 0, 1}, Case{1, 1, 2}, Case{8, 1, 8}, Case{4, 0, 4}}) {
        PrinterPropEntry entry(u"p", 0);
        entry.defaultDuplex = c.defaultDuplex;
        entry.duplexCapability = c.capability;
        EXPECT_EQ(CPrinterProperty::DuplexWord(entry), c.word);
        // The raised value is also stored in the entry, so later readers of the entry see 2 and
        // not 1.
        EXPECT_EQ(entry.defaultDuplex, c.word);
    }
}

TEST_F(PrinterPropertyTest, ZippedPpdBlockCarriesTheCompressedFile) {
    PropertyRequestOptions options;
    options.EmptyProps = 1;
    CPrinterProperty missing;
    // The second argument 1 asks for the PPD block. The file has not been created yet, so opening
    // it fails.
    EXPECT_FALSE(missing.Request(u"Office Laser", 1, &options));
    EXPECT_EQ(ErrorLinesWith(u"could not open '"), 1u);

    const std::filesystem::path ppd = folder.Dir() / "logs" / "KVPS.ppd";
    std::filesystem::create_directories(ppd.parent_path());
    // Leaves an empty file behind; the temporary stream closes it at the end of the statement.
    std::ofstream(ppd, std::ios::binary).flush();
    CPrinterProperty empty;
    EXPECT_FALSE(empty.Request(u"Office Laser", 1, &options));  // nothing to compress

    const std::string content = "*PPD-Adobe: \"4.3\"\n*ModelName: \"Office Laser\"\n";
    // The temporary closes here as well, so the content is complete on disk before Request() reads
    // it.
    std::ofstream(ppd, std::ios::binary) << content;
    CPrinterProperty property;
    ASSERT_TRUE(property.Request(u"Office Laser", 1, &options));
    const std::vector<BYTE> bytes = Bytes(property.GetFile());
    // 12 bytes for the three words and 5 for the mark come before the zlib data, of which there
    // must be at least one byte.
    ASSERT_GT(bytes.size(), 17u);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 4), Dword(static_cast<DWORD>(bytes.size() - 4)));
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 4, bytes.begin() + 12), std::vector<BYTE>(8, 0));
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 17), "KVPPD");
    std::vector<BYTE> inflated(content.size() + 16);
    // zlib takes the buffer's size in this variable and puts the real length into it, so the 16
    // spare bytes do not end up in the comparison.
    uLongf inflatedLength = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &inflatedLength, bytes.data() + 17, static_cast<uLong>(bytes.size() - 17)), Z_OK);
    EXPECT_EQ(std::string(inflated.begin(), inflated.begin() + static_cast<std::ptrdiff_t>(inflatedLength)), content);
}

TEST_F(PrinterPropertyTest, CompressReservesTheClassicBufferAndCopesWithTinyInput) {
    EXPECT_EQ(CPrinterProperty::CompressCapacity(100), 122u);
    // zlib's header and checksum make the result longer than a single byte of input, so the buffer
    // has to be larger than what goes in.
    const BYTE one = 'x';
    BYTE* out = nullptr;
    DWORD outLength = 0;
    ASSERT_TRUE(CPrinterProperty::CompressData(&one, 1, &out, &outLength));
    // The buffer is handed over to the caller, who frees it with delete[].
    delete[] out;
    // No input is a failure, as with the empty PPD file above.
    EXPECT_FALSE(CPrinterProperty::CompressData(&one, 0, &out, &outLength));
}

}  // namespace
