// Spooler documents: what lands in the spool folder, the data-type rules of the drivers, injected
// short writes and failures, aborted documents, job owners, and a large job's memory.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <boost/json.hpp>

#include "KernelTestSupport.h"
#include "SpoolerTestSupport.h"
#include "platform/logon.h"
#include "platform/spooldocs.h"
#include "platform/text.h"
#include "tests/interface/logon.h"
#include "tests/interface/security.h"
#include "tests/interface/spooldocs.h"
#include "tests/interface/spooler.h"

namespace kv::test {
namespace {

using namespace kv::platform::spooler;

// Drives the document calls of the spooler (open, start, write, end or abort, close) against a
// folder of its own, then checks what SpooledDocuments reports and what the data files hold. The
// helpers wrap the Windows calls, whose strings must be writable, and leave the last error for the
// test to read. Document, logon and token state is shared by the process, so it is reset around
// each test. Some tests let a child process write into the same folder, to show what a killed or
// failing writer leaves behind.
class SpoolerDocumentsTest : public ::testing::Test {
protected:
    SpoolerDocumentsTest() {
        folder.WritePrinters(kSamplePrinters);
        ResetDocumentsForTesting();
    }
    // This body runs before the member folder is destroyed, so open documents are dropped while
    // their spool folder still exists.
    ~SpoolerDocumentsTest() override {
        ResetDocumentsForTesting();
        kv::platform::ResetLogonForTesting();
        kv::platform::ResetTokensForTesting();
    }

    // A failed open is recorded without ending the test, and the null handle is returned to the
    // caller.
    HANDLE Open(const char16_t* name) {
        HANDLE h = nullptr;
        std::u16string n(name);
        EXPECT_TRUE(OpenPrinterW(n.data(), &h, nullptr));
        return h;
    }
    // Returns the job number, or 0 when the start is refused. A null dataType is passed on as
    // null, which asks for the printer's default; an empty string would be a different request.
    // The local strings must live until StartDocPrinterW returns, since info only points at them.
    static DWORD Start(HANDLE h, const char16_t* doc, const char16_t* dataType) {
        std::u16string d(doc);
        std::u16string t = dataType ? dataType : u"";
        DOC_INFO_1W info{d.data(), nullptr, dataType ? t.data() : nullptr};
        return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
    }
    static BOOL Write(HANDLE h, const std::string& bytes, DWORD* written) {
        return WritePrinter(h, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), written);
    }
    // Reads in binary so the bytes compare exactly; a file that cannot be opened gives an empty
    // string.
    static std::string DataOf(const SpooledDocument& doc) {
        std::ifstream in(doc.dataPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    SpoolerFolder folder;
};

TEST_F(SpoolerDocumentsTest, FinishedDocumentLandsWithItsMetadata) {
    HANDLE h = Open(u"Office");
    const DWORD job = Start(h, u"Quarterly report", u"RAW");
    ASSERT_NE(0u, job);
    ASSERT_TRUE(StartPagePrinter(h));
    DWORD written = 0;
    ASSERT_TRUE(Write(h, "hello ", &written));
    ASSERT_TRUE(Write(h, "spooler", &written));
    // The count is that of the last call alone: 7 for "spooler". The 6 and 7 bytes of both calls
    // add up to the 13 checked below.
    EXPECT_EQ(7u, written);
    ASSERT_TRUE(EndPagePrinter(h));
    // Open documents are visible as such, never as printed.
    auto docs = SpooledDocuments();
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ("spooling", docs[0].status);
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(ClosePrinter(h));

    docs = SpooledDocuments();
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ(job, docs[0].job);
    EXPECT_EQ(u"Office", docs[0].printer);
    EXPECT_EQ(u"Quarterly report", docs[0].document);
    EXPECT_EQ(u"RAW", docs[0].dataType);
    EXPECT_EQ(kv::platform::ProcessAccountName(), docs[0].owner);
    EXPECT_EQ(13u, docs[0].size);
    EXPECT_EQ(1u, docs[0].pages);
    EXPECT_EQ("completed", docs[0].status);
    EXPECT_EQ("hello spooler", DataOf(docs[0]));
}

TEST_F(SpoolerDocumentsTest, DataTypesFollowThePrinterAndItsDriverVersion) {
    struct Case {
        const char16_t* printer;
        const char16_t* dataType;  // null: the printer's default
        bool accepted;
        const char16_t* stored;
    };
    const Case cases[] = {
        {u"Office", u"RAW", true, u"RAW"},       {u"Office", u"NT EMF 1.008", true, u"NT EMF 1.008"},
        {u"Office", u"XPS_PASS", false, nullptr}, {u"Office", nullptr, true, u"RAW"},
        {u"Label", u"XPS_PASS", true, u"XPS_PASS"}, {u"Label", u"TEXT", false, nullptr},
    };
    // Every printer and data type pair starts a document of its own on a fresh handle. Accepted
    // documents pile up in the one folder, so the latest is taken from the end of the list.
    // XPS_PASS shows the difference between the printers: Office refuses it and Label takes it.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dataType ? "given" : "default"));
        HANDLE h = Open(c.printer);
        const DWORD job = Start(h, u"doc", c.dataType);
        EXPECT_EQ(c.accepted, job != 0);
        if (!c.accepted) {
            EXPECT_EQ(ERROR_INVALID_DATATYPE, GetLastError());
        }
        if (job != 0) {
            EXPECT_TRUE(EndDocPrinter(h));
            const auto docs = SpooledDocuments();
            ASSERT_FALSE(docs.empty());
            EXPECT_EQ(std::u16string(c.stored), docs.back().dataType);
        }
        ClosePrinter(h);
    }
}

TEST_F(SpoolerDocumentsTest, DocumentCallsKeepTheirOrder) {
    HANDLE h = Open(u"Office");
    DWORD written = 0;
    // No document has been started on the handle yet, so there is nothing to write to or to end.
    EXPECT_FALSE(Write(h, "x", &written));
    EXPECT_EQ(ERROR_SPL_NO_STARTDOC, GetLastError());
    EXPECT_FALSE(EndDocPrinter(h));
    ASSERT_NE(0u, Start(h, u"one", nullptr));
    // One handle carries one open document. The refused start leaves "one" open, which is why the
    // first abort succeeds and the second finds nothing.
    EXPECT_EQ(0u, Start(h, u"two", nullptr));
    EXPECT_EQ(ERROR_INVALID_PRINTER_STATE, GetLastError());
    EXPECT_TRUE(AbortPrinter(h));
    EXPECT_FALSE(AbortPrinter(h));
    ClosePrinter(h);
    // Handles of a stopped spooler are dead for documents too.
    h = Open(u"Office");
    ASSERT_NE(0u, Start(h, u"three", nullptr));
    // The same write fails in two ways: while the service is down the server is unavailable, and
    // once it is up again the handle belongs to the earlier run and is invalid. Opening the
    // printer anew would be needed to go on.
    StopService();
    EXPECT_FALSE(Write(h, "x", &written));
    EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE, GetLastError());
    StartService();
    EXPECT_FALSE(Write(h, "x", &written));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    ClosePrinter(h);
    const auto docs = SpooledDocuments();
    // The documents are "one" and "three"; the refused "two" left no entry. "three" was cut off by
    // the service stop and counts as aborted as well.
    ASSERT_EQ(2u, docs.size());
    EXPECT_EQ("aborted", docs[0].status);
    EXPECT_EQ("aborted", docs[1].status);
}

TEST_F(SpoolerDocumentsTest, AbortedOrUnendedDocumentsAreMarkedAborted) {
    HANDLE h = Open(u"Office");
    ASSERT_NE(0u, Start(h, u"aborted", nullptr));
    DWORD written = 0;
    ASSERT_TRUE(Write(h, "partial", &written));
    ASSERT_TRUE(AbortPrinter(h));
    // An abort ends the document, not the handle, so the next one starts on the same handle.
    ASSERT_NE(0u, Start(h, u"closed without end", nullptr));
    ASSERT_TRUE(Write(h, "partial", &written));
    // Closing succeeds with a document still open and aborts it, so no open document is left to
    // count.
    ASSERT_TRUE(ClosePrinter(h));
    EXPECT_EQ(0u, OpenDocumentCount());
    const auto docs = SpooledDocuments();
    ASSERT_EQ(2u, docs.size());
    for (const auto& doc : docs) EXPECT_EQ("aborted", doc.status) << kv::text::ToUtf8(doc.document);
}

// A writer process that dies without a word (kill -9) leaves its document "spooling"; the next
// start of a spooler tells it from one that is still being written and marks it aborted.
TEST_F(SpoolerDocumentsTest, DocumentsOfAKilledWriterAreAbortedWhenTheSpoolerStarts) {
    KernelChild writer(SupportProgramPath("kv_spooler_child"), folder.Dir().string(), {"spool", "Office", "partial"});
    ASSERT_TRUE(writer.Started());
    const std::string started = writer.ReadLine();
    // The child announces its job as "job N"; rfind with position 0 tests for that prefix, and
    // substr(4) skips it to reach the number.
    ASSERT_EQ(0u, started.rfind("job ", 0)) << started;
    const DWORD theirs = static_cast<DWORD>(std::stoul(started.substr(4)));
    // The printer handle is left open on purpose of the check: this document must still be in
    // progress when the spooler starts again in the same process.
    const DWORD ours = Start(Open(u"Office"), u"still open here", nullptr);
    ASSERT_NE(0u, ours);
    // What a writer that ran out of disk under the old rules left behind: a description cut to nothing.
    std::ofstream(folder.Dir() / "spool/job-90.json");
    std::ofstream(folder.Dir() / "spool/job-90.data") << "abc";

    // Joins status and size for one comparison. The size reads 0 while a document is spooling, and
    // becomes that of its data once it is aborted: 7 for "partial".
    auto statusOf = [](DWORD job) {
        for (const auto& doc : SpooledDocuments())
            if (doc.job == job) return doc.status + " " + std::to_string(doc.size);
        return std::string("(missing)");
    };
    // The reset alone starts nothing; looking up a printer makes the spooler read its model again,
    // and with it look over the documents in the folder.
    auto startSpooler = [] {
        ResetForTesting();
        EXPECT_TRUE(FindPrinter(u"Office"));
    };
    startSpooler();  // while both writers live
    EXPECT_EQ("spooling 0", statusOf(theirs));
    EXPECT_EQ("spooling 0", statusOf(ours));
    EXPECT_EQ("aborted 3", statusOf(90));

    writer.Kill();
    // Makes sure the writer really died by the signal before its document is judged.
    EXPECT_EQ(SIGKILL, writer.TermSignal());
    EXPECT_EQ("spooling 0", statusOf(theirs)) << "nothing is mended before the next start";
    startSpooler();
    EXPECT_EQ("aborted 7", statusOf(theirs));
    EXPECT_EQ("spooling 0", statusOf(ours));
    for (const auto& doc : SpooledDocuments()) {
        if (doc.job == theirs) {
            EXPECT_EQ("partial", DataOf(doc)) << "the partial data is kept";
        }
    }
    // The description mended by the start leaves no temporary file beside it.
    EXPECT_FALSE(std::filesystem::exists(folder.Dir() / ("spool/job-" + std::to_string(theirs) + ".json.tmp")));
}

// A file-size limit (RLIMIT_FSIZE) fails the write as a full disk does, instead of killing the
// writer with SIGXFSZ; the job is aborted with what was written and the next job prints.
TEST_F(SpoolerDocumentsTest, AFileSizeLimitFailsTheWriteAsAFullDiskAndTheWriterGoesOn) {
    // The child gets a limit of 100000 bytes and reports the error and the bytes of the failing
    // write, then the second job. That both lines arrive and it exits with 0 shows that it
    // outlived the limit.
    KernelChild writer(SupportProgramPath("kv_spooler_child"), folder.Dir().string(), {"limited", "100000", "Office"});
    ASSERT_TRUE(writer.Started());
    EXPECT_EQ("failed 112 100000", writer.ReadLine());  // ERROR_DISK_FULL
    const std::string second = writer.ReadLine();
    EXPECT_EQ(0, writer.ExitStatus());
    EXPECT_EQ(0, writer.TermSignal());
    ASSERT_EQ(0u, second.rfind("second ", 0)) << second;
    const auto docs = SpooledDocuments();
    ASSERT_EQ(2u, docs.size());
    EXPECT_EQ("aborted", docs[0].status);
    // The first document keeps exactly the bytes that fitted under the limit, and the second, of
    // 10 bytes, is complete.
    EXPECT_EQ(100000u, docs[0].size);
    EXPECT_EQ("completed", docs[1].status);
    EXPECT_EQ(10u, docs[1].size);
}

// A document that fills the disk still gets a description that parses: aborted, with its bytes.
TEST_F(SpoolerDocumentsTest, ADocumentThatFillsTheDiskIsDescribedAsAbortedWithItsBytes) {
    KernelChild writer(SupportProgramPath("kv_spooler_child"), folder.Dir().string(), {"full-disk", "256", "Office"});
    ASSERT_TRUE(writer.Started());
    const std::string failed = writer.ReadLine();
    const std::string description = writer.ReadLine();
    const int exitCode = writer.ExitStatus();
    // The exit code is looked at before the two lines are parsed, because a child that could not
    // mount its file system has no results to report.
    if (exitCode == 77) GTEST_SKIP() << "no small file system can be mounted here";
    ASSERT_EQ(0, exitCode);
    unsigned error = 0, written = 0;
    // Both numbers must be read, or the comparisons below would run on the zeros they start with.
    ASSERT_EQ(2, std::sscanf(failed.c_str(), "failed %u %u", &error, &written)) << failed;
    EXPECT_EQ(ERROR_DISK_FULL, error);
    EXPECT_GT(written, 64u * 1024);
    ASSERT_EQ(0u, description.rfind("json ", 0)) << description;
    boost::system::error_code ec;
    // Parsing with an error code turns a cut description into a failed check that prints the text,
    // instead of an exception. substr(5) skips the "json " in front.
    const boost::json::value meta = boost::json::parse(description.substr(5), ec);
    ASSERT_FALSE(ec) << "the description parses: " << description;
    EXPECT_EQ("aborted", meta.at("status").as_string());
    EXPECT_EQ(written, meta.at("size").to_number<unsigned>());
    EXPECT_EQ("Too large", meta.at("document").as_string());
}

TEST_F(SpoolerDocumentsTest, InjectedShortWritesAndFailures) {
    HANDLE h = Open(u"Office");
    ASSERT_NE(0u, Start(h, u"doc", nullptr));
    DWORD written = 0;
    // Lets one write pass, then cuts the next to 3 bytes: "first" is written whole and "second"
    // leaves "sec". A caller that looks only at the TRUE result would lose the rest.
    ShortWriteForTesting(3, 1);
    ASSERT_TRUE(Write(h, "first", &written));
    EXPECT_EQ(5u, written);
    ASSERT_TRUE(Write(h, "second", &written));  // the short one: TRUE, but only 3 bytes
    EXPECT_EQ(3u, written);
    // The failure is spent on one call: "third" writes nothing, and the "!" right after it
    // succeeds.
    FailDocumentCall(DocCall::Write, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(Write(h, "third", &written));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(0u, written);
    ASSERT_TRUE(Write(h, "!", &written));
    FailDocumentCall(DocCall::EndDoc, ERROR_DISK_FULL);
    EXPECT_FALSE(EndDocPrinter(h));  // a failed end leaves the document open, so it can be aborted
    EXPECT_EQ(1u, OpenDocumentCount());
    ASSERT_TRUE(AbortPrinter(h));
    ClosePrinter(h);
    const auto docs = SpooledDocuments();
    ASSERT_EQ(1u, docs.size());
    // What is kept is 5 bytes of "first", 3 of "second" and the "!"; the failed write left no
    // trace.
    EXPECT_EQ("firstsec!", DataOf(docs[0]));
    EXPECT_EQ("aborted", docs[0].status);
}

TEST_F(SpoolerDocumentsTest, JobsCanBeReadChangedAndCancelled) {
    HANDLE h = Open(u"Office");
    const DWORD job = Start(h, u"doc", nullptr);
    ASSERT_NE(0u, job);
    DWORD needed = 0;
    // The first call has no buffer and only asks for the size. It exceeds the structure itself
    // because the strings it points to are placed in the same buffer.
    EXPECT_FALSE(GetJobW(h, job, 2, nullptr, 0, &needed));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    ASSERT_GT(needed, sizeof(JOB_INFO_2W));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetJobW(h, job, 2, buffer.data(), needed, &needed));
    auto* info = reinterpret_cast<JOB_INFO_2W*>(buffer.data());
    EXPECT_EQ(job, info->JobId);
    EXPECT_EQ(std::u16string(u"doc"), info->pDocument);
    EXPECT_EQ(kv::platform::ProcessAccountName(), std::u16string(info->pUserName));
    std::u16string owner = u"alice";
    // The job is written back from the buffer it was read into, with two pointers replaced. owner
    // must stay alive until SetJobW has returned.
    info->pUserName = owner.data();
    info->pNotifyName = owner.data();
    ASSERT_TRUE(SetJobW(h, job, 2, buffer.data(), 0));
    // Level 0 with no data carries only the command. The open document is cancelled, so the next
    // write is refused with an error of its own.
    ASSERT_TRUE(SetJobW(h, job, 0, nullptr, JOB_CONTROL_CANCEL));
    DWORD written = 0;
    EXPECT_FALSE(Write(h, "late", &written));
    EXPECT_EQ(ERROR_PRINT_CANCELLED, GetLastError());
    // Ending a cancelled document succeeds, yet its status stays aborted rather than completed.
    EXPECT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    const auto docs = SpooledDocuments();
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ(u"alice", docs[0].owner);
    EXPECT_EQ(u"alice", docs[0].notifyName);
    // Changing the owner does not touch who submitted the job, so the two fields differ from here
    // on.
    EXPECT_EQ(kv::platform::ProcessAccountName(), docs[0].submittedBy);
    EXPECT_EQ("aborted", docs[0].status);
}

// Documents are written through to disk block by block: a large job costs its block, not its size.
TEST_F(SpoolerDocumentsTest, LargeDocumentIsNotHeldInMemory) {
    // Reads the resident size of this process in KiB. stoll skips the blanks after "VmRSS:" and
    // stops at the unit; 0 means the line was not found.
    auto residentKiB = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
        return 0LL;
    };
    HANDLE h = Open(u"Office");
    ASSERT_NE(0u, Start(h, u"big", nullptr));
    // The block is allocated and filled before the first measurement, so it counts on both sides
    // and drops out of the difference.
    std::vector<BYTE> block(1 << 20, 0x5A);
    const long long before = residentKiB();
    DWORD written = 0;
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(WritePrinter(h, block.data(), static_cast<DWORD>(block.size()), &written));
    const long long after = residentKiB();
    ASSERT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    // 1024 blocks of 1 MiB make 1 GiB on disk, while memory may grow by less than 64 MiB (64 *
    // 1024 KiB).
    EXPECT_LT(after - before, 64 * 1024);
    const auto docs = SpooledDocuments();
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ(1ull << 30, docs[0].size);
    std::error_code ignored;
    // With an error code, file_size returns the largest value on failure instead of throwing, so a
    // missing file fails the comparison.
    EXPECT_EQ(1ull << 30, std::filesystem::file_size(docs[0].dataPath, ignored));
}

}  // namespace
}  // namespace kv::test
