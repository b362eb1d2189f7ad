// Jobs sent by a remote side, printed through the real output: spooler documents in the data type
// the driver wants, PostScript and PDF files, and every failure aborting the document.
#include "PrintOutputTestSupport.h"
#include "protocol/PrintObj.h"
#include "tests/interface/spooldocs.h"
#include "tests/interface/spooler.h"

namespace kv::test {
namespace {

using namespace kv::remote;
namespace spooler = kv::platform::spooler;

class PrintOutputTest : public PrintOutputTestBase {};

TEST_F(PrintOutputTest, SpoolerJobLandsWholeInTheDataTypeOfItsDriver) {
    struct Case {
        const char* name;
        bool modern;
        bool driverQueryFails;
        const char16_t* dataType;
    };
    // The driver version picks the data type, and a driver that cannot be queried falls back to
    // RAW even for the version-4 printer.
    const Case cases[] = {
        {"version 3", false, false, u"RAW"},
        {"version 4", true, false, u"XPS_PASS"},
        {"driver query fails", true, true, u"RAW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Documents of earlier cases stay in the spooler's list, so each case counts from here and
        // looks at the last entry.
        const size_t before = spooler::SpooledDocuments().size();
        spooler::ResetCallCounts();
        if (c.driverQueryFails) spooler::FailCall(spooler::Call::GetPrinterDriver, ERROR_ACCESS_DENIED);
        JobInfo info;
        info.documentName = "Report";
        const std::vector<Bytes> parts = {Text("first packet, "), Text("second packet, "), Text("last")};
        // Four acknowledgements: one for the job record and one for each of the three packets.
        // SendJob has already checked the two for the header.
        EXPECT_EQ(Bytes(4, ACK_ACCEPTED), SendJob(c.modern ? modernId : classicId, info, parts));
        const auto docs = spooler::SpooledDocuments();
        ASSERT_EQ(before + 1, docs.size());
        EXPECT_EQ("completed", docs.back().status);
        EXPECT_EQ(c.dataType, docs.back().dataType);
        EXPECT_EQ(c.modern ? u"Modern" : u"Classic", docs.back().printer);
        EXPECT_EQ(u"Report", docs.back().document);
        EXPECT_EQ("first packet, second packet, last", FileText(docs.back().dataPath));
        // One printer handle per job, and it is given back.
        EXPECT_EQ(1u, spooler::CallCount(spooler::Call::OpenPrinter));
        EXPECT_EQ(1u, spooler::CallCount(spooler::Call::ClosePrinter));
        // Removes the injected driver failure, so it does not reach any later call.
        spooler::ClearFailures();
    }
}

TEST_F(PrintOutputTest, EmptyDocumentNameBecomesKelvaneJobAndCurrentPrinterIsUsed) {
    // A printer ID of -1 names no printer, so the job goes to the printer selected in the
    // configuration.
    services.config->UpdateValues([](ConfigurationValues& v) { v.SelectedPrinter = u"Modern"; });
    JobInfo info;
    info.documentName = "";
    EXPECT_EQ(Bytes(2, ACK_ACCEPTED), SendJob(-1, info, {Text("data")}));
    // A current printer that is not in the list: the first printer of the list.
    services.config->UpdateValues([](ConfigurationValues& v) { v.SelectedPrinter = u"Gone"; });
    EXPECT_EQ(Bytes(2, ACK_ACCEPTED), SendJob(-1, info, {Text("data")}));
    const auto docs = spooler::SpooledDocuments();
    ASSERT_EQ(2u, docs.size());
    EXPECT_EQ(u"Kelvane Job", docs[0].document);
    EXPECT_EQ(u"Modern", docs[0].printer);
    CPrinterInfo first;
    // GetNextAssoc is called once from the start position, so record is the first entry in the
    // list's own iteration order, the one the fallback has to pick.
    POSITION pos = list->GetPrinters().GetStartPosition();
    LONG id = 0;
    Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
    list->GetPrinters().GetNextAssoc(pos, id, record);
    EXPECT_EQ(record->m_name, docs[1].printer);
    // An unknown printer ID is refused before anything is spooled.
    EXPECT_EQ((Bytes{ACK_ACCEPTED, ACK_NEGATIVE}), SendJob(4711, info, {Text("data")}));
    // The record was accepted and the packet refused, and the count of documents is still the two
    // from before.
    EXPECT_EQ(2u, spooler::SpooledDocuments().size());
}

TEST_F(PrintOutputTest, FailuresMidJobAbortTheDocument) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        // Only the last acknowledgement is compared, because the number of replies depends on how
        // far the job got before it failed.
        BYTE lastAck;
    };
    // Error 122 is ERROR_INSUFFICIENT_BUFFER. With a count of 2 the single retry fails as well and
    // the job is aborted; with a count of 1, after the loop, the retry succeeds.
    const Case cases[] = {
        {"write fails", [] { spooler::FailDocumentCall(spooler::DocCall::Write, ERROR_DISK_FULL, 1, 1); }, ACK_NEGATIVE},
        {"short write", [] { spooler::ShortWriteForTesting(2, 1); }, ACK_NEGATIVE},
        {"122 twice", [] { spooler::FailDocumentCall(spooler::DocCall::Write, ERROR_INSUFFICIENT_BUFFER, 2, 1); },
         ACK_NEGATIVE},
        {"end of document fails", [] { spooler::FailDocumentCall(spooler::DocCall::EndDoc, ERROR_DISK_FULL); },
         ACK_NEGATIVE},
        {"cancelled in the spooler", [] { spooler::FailDocumentCall(spooler::DocCall::Write, ERROR_PRINT_CANCELLED, 1, 1); },
         ACK_CANCELLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = spooler::SpooledDocuments().size();
        c.inject();
        const Bytes replies = SendJob(classicId, JobInfo{}, {Text("one"), Text("two"), Text("three")});
        // Must stop the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(c.lastAck, replies.back());
        const auto docs = spooler::SpooledDocuments();
        ASSERT_EQ(before + 1, docs.size());
        EXPECT_EQ("aborted", docs.back().status);
        // An aborted job must also give its document back, not just mark it.
        EXPECT_EQ(0u, spooler::OpenDocumentCount());
        // Clears what is left of the injected failure before the next case starts its own job.
        spooler::ClearDocumentFailures();
    }
    // Error 122 is retried once; the job then prints whole.
    spooler::FailDocumentCall(spooler::DocCall::Write, ERROR_INSUFFICIENT_BUFFER, 1, 1);
    EXPECT_EQ(Bytes(4, ACK_ACCEPTED), SendJob(classicId, JobInfo{}, {Text("one"), Text("two"), Text("three")}));
    const auto docs = spooler::SpooledDocuments();
    EXPECT_EQ("completed", docs.back().status);
    // The text shows that the retried block was written exactly once, neither lost nor doubled.
    EXPECT_EQ("onetwothree", FileText(docs.back().dataPath));
}

TEST_F(PrintOutputTest, ConnectionLostMidJobLeavesNoPrintedDocument) {
    {
        // The connection lives in its own block so that its destructor, which is what ends the job
        // here, has run before the documents are examined.
        HostConnection host;
        host.Send(EncodeHeader(std::to_string(classicId), CMD_SEND_PRINT_DATA_COMPREX));
        host.Send(EncodeJobInfo(JobInfo{}));
        host.Send(EncodePacket(1, Text("only the first half")));
        host.Receive();
    }  // the connection goes away without the last packet
    const auto docs = spooler::SpooledDocuments();
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ("aborted", docs[0].status);
}

TEST_F(PrintOutputTest, HeaderLinesTurnTheJobIntoAPdfFile) {
    JobInfo info;
    info.documentName = "Scan";
    // The two marker lines and the start of the PDF come in one packet. The lines go to the text
    // file, and everything from %PDF on goes to the PDF file, followed by the second packet.
    const std::string first = "#KVOGPS x\n%!KVOGPS y\n%PDF-1.4 body ";
    EXPECT_EQ(Bytes(3, ACK_ACCEPTED), SendJob(classicId, info, {Text(first), Text("rest %%EOF")}));
    EXPECT_TRUE(spooler::SpooledDocuments().empty());
    // A PDF is only stored. It is not put on the print list, unlike the PostScript files in the
    // marker test below.
    EXPECT_EQ(0u, CKVFilePrinter::PrintListCount());
    const auto pdf = TempDir() / "Scan.ps.pdf";
    const auto text = TempDir() / "Scan.ps.txt";
    EXPECT_EQ("%PDF-1.4 body rest %%EOF", FileText(pdf));
    EXPECT_EQ("#KVOGPS x\n%!KVOGPS y\n", FileText(text));
    // The plain .ps name serves only as the stem of the two other files and must not remain
    // itself.
    EXPECT_FALSE(std::filesystem::exists(TempDir() / "Scan.ps"));
    EXPECT_EQ(1u, LogLinesWith(u"PDF print job stored, see: <").size());
}

// The text file the log names holds this job's header lines, whatever was left under its name;
// a link left there is replaced, its target is never written.
TEST_F(PrintOutputTest, LeftoverTextFileIsReplacedByThisJobsHeaderLines) {
    // Lies beside the temporary folder, so a write that followed the link would change a file
    // outside it.
    const auto outside = TempDir().parent_path() / "outside.txt";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "stale file");
        // Each round has its own name, since the .ps.pdf left by the first would make
        // GetUniqueFileName move on to a numbered name and miss the prepared text file.
        const std::string name = link ? "Linked" : "Stale";
        const auto text = TempDir() / (name + ".ps.txt");
        // No job has run yet, so the folder may not exist, and the leftover file or link has to be
        // in place before the job starts.
        std::filesystem::create_directories(TempDir());
        std::ofstream(outside, std::ios::binary) << "keep me";
        if (link)
            std::filesystem::create_symlink(outside, text);
        else
            std::ofstream(text, std::ios::binary) << "#KVOGPS of an older job\n";
        JobInfo info;
        info.documentName = name;
        EXPECT_EQ(Bytes(2, ACK_ACCEPTED), SendJob(classicId, info, {Text("#KVOGPS new\n%PDF-1.4 body")}));
        // Checked separately because reading the text follows links: the right contents alone
        // would not show that the link was replaced.
        EXPECT_FALSE(std::filesystem::is_symlink(text));
        EXPECT_EQ("#KVOGPS new\n", FileText(text));
        EXPECT_EQ("keep me", FileText(outside));
    }
}

TEST_F(PrintOutputTest, PostScriptMarkerMovesTheJobToAPsFileForTheViewer) {
    JobInfo info;
    info.documentName = "Drawing";
    // Without the line feed the marker line stays in the data.
    EXPECT_EQ(Bytes(2, ACK_ACCEPTED), SendJob(classicId, info, {Text("#KVOGPS no line end")}));
    EXPECT_EQ(Bytes(2, ACK_ACCEPTED), SendJob(classicId, info, {Text("#KVOGPS a\n%!PS-Adobe")}));
    EXPECT_TRUE(spooler::SpooledDocuments().empty());
    // Both jobs carry the same document name, so the second file gets _1. The first keeps its
    // marker text as data; the second has lost its marker line and starts at %!PS.
    EXPECT_EQ("#KVOGPS no line end", FileText(TempDir() / "Drawing.ps"));
    EXPECT_EQ("%!PS-Adobe", FileText(TempDir() / "Drawing_1.ps"));
    // Both PostScript files are listed for the viewer, even the one whose marker had no line end.
    EXPECT_EQ(2u, CKVFilePrinter::PrintListCount());
    // A first block shorter than the marker is plain data.
    EXPECT_EQ(Bytes(2, ACK_ACCEPTED), SendJob(classicId, info, {Text("#KV")}));
    // This is the only one of the three jobs that reached the spooler, with its three bytes
    // unchanged.
    const auto docs = spooler::SpooledDocuments();
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ("#KV", FileText(docs[0].dataPath));
}

TEST_F(PrintOutputTest, RemoteDocumentNamesStayInsideTheTemporaryFolder) {
    struct Case {
        const char* document;
        const char* file;
    };
    // Device names get an underscore in front, even with an extension as in com1.txt. Separators,
    // control characters and a trailing dot or space each become an underscore, so "../x" turns
    // into the single name ".._x" and no longer climbs a folder.
    const Case cases[] = {
        {"NUL", "_NUL.ps"},      {"../x", ".._x.ps"},        {"com1.txt", "_com1.txt.ps"},
        {"a\tb\x01", "a_b_.ps"}, {"trailing. ", "trailing__.ps"}, {"/etc/passwd", "_etc_passwd.ps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        JobInfo info;
        // This flag alone sends the job to a .ps file; the data has no marker line.
        info.flags = JOB_POSTSCRIPT_FILE;
        info.documentName = c.document;
        EXPECT_EQ(Bytes(2, ACK_ACCEPTED), SendJob(classicId, info, {Text("%!PS")}));
        EXPECT_EQ("%!PS", FileText(TempDir() / c.file));
    }
    for (const auto& file : TempFiles()) EXPECT_EQ(TempDir(), file.parent_path());
}

TEST_F(PrintOutputTest, NamesAndHeaderLinesNeverCarryOverToTheNextJob) {
    // One output object serves both jobs, without a connection in between, so anything it kept
    // from the first would show up in the second.
    CPrinterObj output;
    ASSERT_EQ(0u, output.OpenPrintStream(classicId, u"alice", u"First", PRINTOBJ_KIND_SPOOLER));
    const std::string pdf = "#KVOGPS one\n%!KVOGPS two\n%PDF-1.4";
    ASSERT_EQ(0u, output.WritePrintStream(reinterpret_cast<const BYTE*>(pdf.data()), static_cast<DWORD>(pdf.size()), 1, 1));
    output.ClosePrintStream();
    // Null names and only a first header line this time.
    ASSERT_EQ(0u, output.OpenPrintStream(classicId, nullptr, nullptr, PRINTOBJ_KIND_SPOOLER));
    // With only one header line, a second line kept from the first job would appear in the text
    // file as "%!KVOGPS two".
    const std::string second = "#KVOGPS three\n%PDF-1.5";
    ASSERT_EQ(0u, output.WritePrintStream(reinterpret_cast<const BYTE*>(second.data()),
                                          static_cast<DWORD>(second.size()), 1, 1));
    output.ClosePrintStream();
    EXPECT_EQ("#KVOGPS one\n%!KVOGPS two\n", FileText(TempDir() / "First.ps.txt"));
    // A null document name gives an empty stem, so the files are called just ".ps.txt" and
    // ".ps.pdf". A name kept from the first job would put them under "First" instead.
    EXPECT_EQ("#KVOGPS three\n", FileText(TempDir() / ".ps.txt"));
    EXPECT_EQ("%PDF-1.5", FileText(TempDir() / ".ps.pdf"));
}

TEST(FilePrinterNameTest, UniqueNamesReplaceForbiddenCharactersAndCount) {
    TestStateFolder folder;
    const std::filesystem::path dir = folder.Dir() / "names";
    std::filesystem::create_directories(dir);
    // The folder is put in front of the name as it stands, so it has to end with the separator.
    const std::u16string base = kv::text::FromUtf8(dir.string()) + u"/";
    auto name = [&](const char16_t* doc) { return CKVFilePrinter::GetUniqueFileName(doc, base.c_str(), u"ps"); };
    EXPECT_EQ(base + u"a_b_c.ps", name(u"a/b:c"));
    std::ofstream(dir / "a_b_c.ps") << "x";
    EXPECT_EQ(base + u"a_b_c_1.ps", name(u"a/b:c"));
    // A name also counts as taken when only its .ps.pdf exists. With a_b_c.ps and a_b_c_1.ps.pdf
    // present, the next free name is a_b_c_2.ps.
    std::ofstream(dir / "a_b_c_1.ps.pdf") << "x";
    EXPECT_EQ(base + u"a_b_c_2.ps", name(u"a/b:c"));
    EXPECT_EQ(base + u"x_y_z_w_v_u_t.ps", name(u"x\\y*z?w\"v<u>t"));
    EXPECT_EQ(base + u"pipe_.ps", name(u"pipe|"));
    EXPECT_EQ(base + u".ps", name(nullptr));
    // The 500 characters are cut to kMaxNameChars; the 3 added are the length of ".ps".
    EXPECT_EQ(base.size() + CKVFilePrinter::kMaxNameChars + 3, name(std::u16string(500, u'n').c_str()).size());
    // The marker is matched without regard to case but must be complete, with its closing dollar
    // sign.
    EXPECT_TRUE(CKVFilePrinter::IsMarkerName(u"$kvog$"));
    EXPECT_FALSE(CKVFilePrinter::IsMarkerName(u"$KVOG"));
    EXPECT_FALSE(CKVFilePrinter::IsFilePrinter(u"$KVOG$"));
}

}  // namespace
}  // namespace kv::test
