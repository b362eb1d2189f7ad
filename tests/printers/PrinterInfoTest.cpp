// The printer record: its archive form byte for byte, class and driver in one text, copies, and the
// driver details read from the spooler.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/framework/MemFile.h"
#include "printers/PrinterInfo.h"
#include "printers/PrinterTestSupport.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;

namespace {

// A wide text as archived: 0xFF, 0xFFFE, a one-byte length, then UTF-16LE.
void AppendText(std::vector<BYTE>& out, const std::u16string& text) {
    // The length counts UTF-16 units, not bytes, and is cut to one byte, so this suits only short
    // texts; from 255 units on, CArchive uses a longer length form. The text "x" becomes FF FE FF
    // 01 78 00.
    out.insert(out.end(), {0xFF, 0xFE, 0xFF, static_cast<BYTE>(text.size())});
    for (char16_t c : text) out.insert(out.end(), {static_cast<BYTE>(c & 0xFF), static_cast<BYTE>(c >> 8)});
}
void AppendDword(std::vector<BYTE>& out, DWORD v) {
    // Lowest byte first: 0x0A0B0C0D is appended as 0D 0C 0B 0A.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// The fields of the sample record, in archive order.
std::vector<BYTE> RecordFields(DWORD printerId) {
    // Built by hand rather than through CPrinterInfo, so the expected bytes don't depend on the
    // code under test. Fields carry no tags; their position alone identifies them, so the order
    // here must not change.
    std::vector<BYTE> out;
    AppendDword(out, 1);             // enabled
    AppendDword(out, printerId);     // printer ID
    AppendText(out, u"PCL5,D");      // class and driver
    AppendText(out, u"Office");      // name
    AppendText(out, u"e1");          // extra text 1
    // An empty text still takes its four header bytes, FF FE FF 00. Leaving it out would shift
    // every later field.
    AppendText(out, u"");            // extra text 2
    AppendDword(out, 0x0A0B0C0D);    // extra word
    AppendText(out, u"x");           // extra text 3
    AppendText(out, u"LPT1:");       // port
    return out;
}

// The first record of its class in an archive: the new-class tag, schema, name length and name.
std::vector<BYTE> RecordFixture(WORD schema) {
    // Both words are low byte first. The schema's high byte is fixed at zero, so only values up to
    // 255 fit; 0x0C is the 12 letters of the class name, which follows without a terminator.
    std::vector<BYTE> out = {0xFF, 0xFF, static_cast<BYTE>(schema), 0x00, 0x0C, 0x00};
    for (char c : std::string("CPrinterInfo")) out.push_back(static_cast<BYTE>(c));
    const std::vector<BYTE> fields = RecordFields(7);
    out.insert(out.end(), fields.begin(), fields.end());
    return out;
}

// Must agree with RecordFields(7) field by field. Extra text 2 stays unset to cover the empty
// text, and the fields after the port hold values that would break the byte comparison if they
// were ever archived.
CPrinterInfo SampleRecord() {
    CPrinterInfo info;
    info.m_enabled = 1;
    info.m_printerId = 7;
    info.m_class = u"PCL5";
    info.m_driver = u"D";
    info.m_name = u"Office";
    info.m_extraText1 = u"e1";
    info.m_extraWord = 0x0A0B0C0D;
    info.m_extraText3 = u"x";
    info.m_port = u"LPT1:";
    info.m_vendorName = u"not archived";
    info.m_parameter = u"not archived";
    info.m_virtual = 1;
    return info;
}

std::vector<BYTE> Store(const std::vector<const CPrinterInfo*>& records) {
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    // All records go through one archive because the table of known classes belongs to it; with an
    // archive each, the second record would repeat the full class header. The pointers must differ
    // too, since an object already stored is written as a mere reference.
    for (const CPrinterInfo* r : records) ar.WriteObject(r);
    return std::vector<BYTE>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

std::unique_ptr<CPrinterInfo> LoadOne(const std::vector<BYTE>& bytes) {
    CMemFile file;
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    // Writing left the position at the end, where loading would find nothing to read.
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    // ReadObject creates the record on the heap and hands it to the caller, so the unique_ptr
    // takes ownership.
    return std::unique_ptr<CPrinterInfo>(static_cast<CPrinterInfo*>(ar.ReadObject(RUNTIME_CLASS(CPrinterInfo))));
}

}  // namespace

class PrinterInfoTest : public kv::test::PrinterTestBase {};

TEST_F(PrinterInfoTest, TheArchiveFormMatchesTheFixtureByteForByte) {
    const CPrinterInfo first = SampleRecord();
    CPrinterInfo second = SampleRecord();
    second.m_printerId = 8;
    const std::vector<BYTE> bytes = Store({&first, &second});
    std::vector<BYTE> expected = RecordFixture(1);
    // A set high bit marks a class reference: 0x8000 | 1 is 0x8001, stored low byte first as 01
    // 80. The index is 1 because 0 stands for a null object.
    expected.insert(expected.end(), {0x01, 0x80});  // later record: a reference to class index 1
    const std::vector<BYTE> secondFields = RecordFields(8);
    expected.insert(expected.end(), secondFields.begin(), secondFields.end());
    EXPECT_EQ(expected, bytes);

    // Loads the handmade bytes, not those just stored, so an error made alike in writing and
    // reading can't cancel itself out.
    const auto back = LoadOne(RecordFixture(1));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(1u, back->m_enabled);
    EXPECT_EQ(7, back->m_printerId);
    EXPECT_EQ(u"PCL5", back->m_class);
    EXPECT_EQ(u"D", back->m_driver);
    EXPECT_EQ(u"Office", back->m_name);
    EXPECT_EQ(u"e1", back->m_extraText1);
    EXPECT_EQ(u"", back->m_extraText2);
    EXPECT_EQ(0x0A0B0C0Du, back->m_extraWord);
    EXPECT_EQ(u"x", back->m_extraText3);
    EXPECT_EQ(u"LPT1:", back->m_port);
    EXPECT_EQ(u"", back->m_vendorName);
    EXPECT_EQ(0u, back->m_virtual);
    EXPECT_TRUE(LogLinesWith(u"_ERR_").empty());
}

TEST_F(PrinterInfoTest, ClassAndDriverShareOneTextSplitAtTheFirstComma) {
    struct Case {
        std::u16string cls, driver, stored, readClass, readDriver;
    };
    // The comma is written only when there is a driver. Reading splits at the first one, so commas
    // in a driver name survive, while a class containing one comes back changed: "A,B" without a
    // driver returns as class A and driver B.
    const Case cases[] = {
        {u"PCL5", u"", u"PCL5", u"PCL5", u""},
        {u"A,B", u"", u"A,B", u"A", u"B"},
        {u"PCL5", u"Driver X, second edition", u"PCL5,Driver X, second edition", u"PCL5",
         u"Driver X, second edition"},
        {u"", u"D", u",D", u"", u"D"},
    };
    for (const Case& c : cases) {
        CPrinterInfo info;
        info.m_class = c.cls;
        info.m_driver = c.driver;
        const auto bytes = Store({&info});
        // The search includes the length header, so a longer text can't pass by accident: "PCL5"
        // needs length byte 4, while "PCL5," would carry 5.
        std::vector<BYTE> text;
        AppendText(text, c.stored);
        EXPECT_TRUE(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end()) << kv::test::Narrow(c.stored);
        const auto back = LoadOne(bytes);
        EXPECT_EQ(c.readClass, back->m_class);
        EXPECT_EQ(c.readDriver, back->m_driver);
    }
}

TEST_F(PrinterInfoTest, ALaterSchemaIsReadInTheFirstOrderAndLoggedOnce) {
    // This fixture differs from the schema 1 bytes in the schema number alone. The checks reach
    // the port, the last field, to show that the whole record is still read despite the logged
    // error.
    const auto back = LoadOne(RecordFixture(2));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(u"Office", back->m_name);
    EXPECT_EQ(u"LPT1:", back->m_port);
    EXPECT_EQ(u"D", back->m_driver);
    EXPECT_EQ(1u, ErrorLinesWith(u"[CPrinterInfo::Serialize] printer infos from remote client are stored in an "
                                 u"unknown version! Stop reading from archive"));
}

TEST_F(PrinterInfoTest, ATruncatedRecordThrowsTheArchiveException) {
    std::vector<BYTE> bytes = RecordFixture(1);
    // The last text, "LPT1:", takes 4 header and 10 character bytes. Dropping three leaves its
    // header whole but only 7 of the 10 bytes it promises, so reading runs out inside the text.
    bytes.resize(bytes.size() - 3);
    try {
        LoadOne(bytes);
        // Without this line a load that doesn't throw would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (CArchiveException* e) {
        EXPECT_EQ(CArchiveException::endOfFile, e->m_cause);
        // MFC exceptions are thrown as pointers, and the handler that ends them must release them
        // through Delete().
        e->Delete();
    }
}

TEST_F(PrinterInfoTest, CopiesTakeEveryFieldButTheLastUse) {
    CPrinterInfo source = SampleRecord();
    source.m_lastUse = 1234;
    source.m_statusHigh = 3;
    source.m_propertiesCached = 1;
    CPrinterInfo target;
    // The target starts with its own last use, so the three outcomes can be told apart: 99 is
    // kept, 1234 would be copied and 0 would be reset.
    target.m_lastUse = 99;
    target = source;
    EXPECT_EQ(99u, target.m_lastUse);
    EXPECT_EQ(u"not archived", target.m_vendorName);
    EXPECT_EQ(u"not archived", target.m_parameter);
    EXPECT_EQ(3u, target.m_statusHigh);
    EXPECT_EQ(1u, target.m_virtual);
    // A newly constructed copy has no earlier last use to keep, so it starts at 0 instead of
    // taking 1234.
    const CPrinterInfo copy(source);
    EXPECT_EQ(0u, copy.m_lastUse);
    EXPECT_EQ(u"Office", copy.m_name);
    EXPECT_EQ(1u, copy.m_propertiesCached);
}

TEST_F(PrinterInfoTest, DriverDetailsComeFromTheSpooler) {
    WritePrinters(kv::test::kSamplePrinters);
    CPrinterInfo info;
    info.m_name = u"Office";
    ASSERT_TRUE(info.UpdatePrinterDriverInfo());
    EXPECT_EQ(u"Kelvane", info.m_vendorName);
    EXPECT_EQ(u"kelvane_laser", info.m_hardwareId);
    EXPECT_EQ(1u, TraceLinesWith(u"Found vendor name 'Kelvane' for 'Office'."));
    EXPECT_EQ(1u, TraceLinesWith(u"Found hardware ID 'kelvane_laser' for 'Office'."));
    EXPECT_EQ(spooler::CallCount(spooler::Call::OpenPrinter), spooler::CallCount(spooler::Call::ClosePrinter));

    // The same record is reused on purpose: it still holds "Kelvane" from the call above, so the
    // empty vendor name proves that a failed update clears the old value.
    info.m_name = u"Gone";
    EXPECT_FALSE(info.UpdatePrinterDriverInfo());
    EXPECT_EQ(u"", info.m_vendorName);
    EXPECT_EQ(1u, ErrorLinesWith(u"Could not open printer to retrieve manufacturer name: 'Gone'"));

    info.m_name = u"Office";
    // Counting starts afresh so that the ClosePrinter check below covers just the failing update.
    spooler::ResetCallCounts();
    spooler::FailCall(spooler::Call::GetPrinterDriver, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(info.UpdatePrinterDriverInfo());
    EXPECT_EQ(1u, ErrorLinesWith(u"GetPrinterDriver for Vendor failed with error 5."));
    EXPECT_EQ(u"", info.m_hardwareId);
    EXPECT_EQ(1u, spooler::CallCount(spooler::Call::ClosePrinter));  // closed on the failure path too
}

TEST_F(PrinterInfoTest, ADriverInformationSizeOfAMillionBytesIsRefused) {
    WritePrinters(kv::test::kSamplePrinters);
    // Sizes are even (UTF-16 texts), so 999,998 is the largest accepted size the spooler can report.
    for (const DWORD target : {999998u, 1000000u}) {
        // Removes the padding of the previous pass before the base size is measured; otherwise the
        // second pass would start from 999,998 bytes and add far too little text.
        ASSERT_TRUE(spooler::ChangeDriver(u"KV Laser", [](spooler::DriverSpec& d) { d.helpFile.clear(); }));
        HANDLE h = nullptr;
        std::u16string name = u"Office";
        ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
        DWORD base = 0;
        // Called without a buffer, this fails by design and reports the needed size, so the return
        // value is ignored.
        GetPrinterDriverW(h, nullptr, 8, nullptr, 0, &base);
        ASSERT_TRUE(spooler::ChangeDriver(u"KV Laser", [&](spooler::DriverSpec& d) {
            // Each character adds two bytes. With a base of 1,000, say, reaching 999,998 takes
            // 499,499 characters.
            d.helpFile.assign((target - base) / 2, u'h');
        }));
        DWORD needed = 0;
        GetPrinterDriverW(h, nullptr, 8, nullptr, 0, &needed);
        ClosePrinter(h);
        // Guards the test itself: if the padding missed the target, the check below would no
        // longer sit on the boundary.
        ASSERT_EQ(target, needed);
        CPrinterInfo info;
        info.m_name = u"Office";
        EXPECT_EQ(target < 1000000u, info.UpdatePrinterDriverInfo() != FALSE) << target;
    }
    // One line over both passes, so the accepted size logged no refusal.
    EXPECT_EQ(1u, ErrorLinesWith(u"GetPrinterDriver for Vendor returned invalid printer info size 1000000."));
}
