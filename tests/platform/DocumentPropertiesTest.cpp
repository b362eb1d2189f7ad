// DocumentPropertiesW of the spooler stand-in: size, output, merge of an input DEVMODE, errors, and the
// switch that makes a driver crash.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/docproperties.h"
#include "platform/modules.h"
#include "platform/msgbox.h"
#include "platform/seh.h"
#include "SpoolerTestSupport.h"
#include "tests/interface/docproperties.h"
#include "tests/interface/spooler.h"

namespace {

namespace spooler = kv::platform::spooler;

// Each test starts from the sample printers and a reset of the process-wide test state, and resets
// that state again afterwards, so a crash switch left on by a failed test cannot reach the next
// one.
class DocumentPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.WritePrinters(kv::test::kSamplePrinters);
        // The first test checks an exact call count, which holds only if calls from earlier tests
        // have been cleared.
        spooler::ResetDocumentPropertiesForTesting();
    }
    void TearDown() override { spooler::ResetDocumentPropertiesForTesting(); }
    kv::test::SpoolerFolder m_folder;
};

TEST_F(DocumentPropertiesTest, GivesThePrintersDevModeMergedWithTheInput) {
    WCHAR office[] = u"Office";
    // Mode 0 with no buffers is the size query: the positive result is the number of bytes a
    // caller must provide for the DEVMODE.
    EXPECT_EQ(static_cast<LONG>(sizeof(DEVMODEW)), DocumentPropertiesW(nullptr, nullptr, office, nullptr, nullptr, 0));
    DEVMODEW out{};
    ASSERT_EQ(IDOK, DocumentPropertiesW(nullptr, nullptr, office, &out, nullptr, DM_OUT_BUFFER));
    EXPECT_EQ(DMORIENT_LANDSCAPE, out.dmOrientation);  // the printer's own DEVMODE from printers.json
    EXPECT_EQ(2, out.dmCopies);

    // Only the fields the input names, and only those inside its dmSize, are taken.
    DEVMODEW in = out;
    in.dmFields = DM_COPIES | DM_DUPLEX | DM_MEDIATYPE;
    in.dmCopies = 5;
    in.dmDuplex = DMDUP_HORIZONTAL;
    in.dmMediaType = 77;
    in.dmOrientation = DMORIENT_PORTRAIT;  // not named in dmFields
    // dmMediaType lies after dmICMMethod in the structure, so this size leaves it outside: the 77
    // is ignored although DM_MEDIATYPE is set, and merged keeps 0. Copies and duplex lie before
    // the cut and are taken.
    in.dmSize = static_cast<WORD>(offsetof(DEVMODEW, dmICMMethod));  // an older, shorter DEVMODE
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(office, &printer, nullptr));
    DEVMODEW merged{};
    ASSERT_EQ(IDOK, DocumentPropertiesW(nullptr, printer, office, &merged, &in, DM_IN_BUFFER | DM_OUT_BUFFER));
    EXPECT_EQ(5, merged.dmCopies);
    EXPECT_EQ(DMDUP_HORIZONTAL, merged.dmDuplex);
    EXPECT_EQ(DMORIENT_LANDSCAPE, merged.dmOrientation);
    EXPECT_EQ(0u, merged.dmMediaType);
    // The output describes a full DEVMODE and does not inherit the shortened size of the input.
    EXPECT_EQ(sizeof(DEVMODEW), merged.dmSize);
    // The printer itself is not changed.
    ASSERT_EQ(IDOK, DocumentPropertiesW(nullptr, printer, office, &out, nullptr, DM_OUT_BUFFER));
    EXPECT_EQ(2, out.dmCopies);
    ClosePrinter(printer);
    // The four calls are the size query, the two plain outputs and the merge.
    EXPECT_EQ(4u, spooler::DocumentPropertiesCallCount());
}

TEST_F(DocumentPropertiesTest, ErrorsOfTheCall) {
    WCHAR missing[] = u"Nowhere";
    WCHAR office[] = u"Office";
    DEVMODEW out{};
    struct Case {
        const char* what;
        HANDLE printer;
        LPWSTR name;
        PDEVMODEW output;
        DWORD mode;
        DWORD error;
    };
    // Each row spoils one thing only, so the error code can be tied to it. The loop passes no
    // input DEVMODE, which is what makes the DM_IN_BUFFER row fail.
    const Case cases[] = {
        {"unknown printer", nullptr, missing, &out, DM_OUT_BUFFER, ERROR_INVALID_PRINTER_NAME},
        {"not a printer handle", reinterpret_cast<HANDLE>(0x1234), office, &out, DM_OUT_BUFFER, ERROR_INVALID_HANDLE},
        {"no output buffer", nullptr, office, nullptr, DM_OUT_BUFFER, ERROR_INVALID_PARAMETER},
        {"no input buffer", nullptr, office, &out, DM_IN_BUFFER | DM_OUT_BUFFER, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that the code left by the previous row cannot satisfy the check.
        SetLastError(0);
        EXPECT_GT(0, DocumentPropertiesW(nullptr, c.printer, c.name, c.output, nullptr, c.mode));
        EXPECT_EQ(c.error, GetLastError());
    }
    // The checks up to StartService are EXPECTs, which do not leave the test, so the service is
    // started again even when one fails.
    spooler::StopService();
    EXPECT_GT(0, DocumentPropertiesW(nullptr, nullptr, office, &out, nullptr, DM_OUT_BUFFER));
    EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE, GetLastError());
    spooler::StartService();
}

TEST_F(DocumentPropertiesTest, CrashSwitchThrowsTheExceptionCodeForThatDriverOnly) {
    WCHAR office[] = u"Office";
    WCHAR label[] = u"Label";
    // The switch is set as "KV LASER" and cleared below as "KV Laser", so the driver name must
    // match without regard to case.
    spooler::CrashDriverInDocumentPropertiesForTesting(u"KV LASER", EXCEPTION_INT_DIVIDE_BY_ZERO);
    try {
        DocumentPropertiesW(nullptr, nullptr, office, nullptr, nullptr, 0);
        ADD_FAILURE() << "the driver did not crash";
    } catch (const kv::platform::StructuredException& crash) {
        EXPECT_EQ(EXCEPTION_INT_DIVIDE_BY_ZERO, crash.code);
    }
    EXPECT_EQ(static_cast<LONG>(sizeof(DEVMODEW)), DocumentPropertiesW(nullptr, nullptr, label, nullptr, nullptr, 0));
    // Code 0 turns the crash off again, and the same printer answers the size query as before.
    spooler::CrashDriverInDocumentPropertiesForTesting(u"KV Laser", 0);
    EXPECT_EQ(static_cast<LONG>(sizeof(DEVMODEW)), DocumentPropertiesW(nullptr, nullptr, office, nullptr, nullptr, 0));
    // Found where the system's code looks for it.
    HMODULE winspool = LoadLibraryW(u"Winspool.drv");
    EXPECT_EQ(kv::platform::ToFarProc(&DocumentPropertiesW), GetProcAddress(winspool, "DocumentPropertiesW"));
    FreeLibrary(winspool);
}

}  // namespace
