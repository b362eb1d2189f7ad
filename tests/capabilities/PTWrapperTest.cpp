// The wrapper of the system PrintTicket library: loading once, missing library or entry points,
// the guarded capabilities call and unloading.
#include "capabilities/PTWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "capabilities/PrintTicketCodeTestSupport.h"
#include "platform/seh.h"
#include "tests/interface/modules.h"
#include "tests/interface/prntvpt.h"

namespace {

// Drives the wrapper through platform hooks that can hide the library or one entry point, raise a
// fault inside the capabilities call or make unloading fail. The tests set a hook before the step
// it affects, then call Connect, Disconnect or the seven forwarding methods and compare results,
// load counts and log lines. One shared helper makes the seven calls in a fixed order, so a test
// can tell by position which entry points were reachable.
class PTWrapperTest : public kv::test::PrintTicketTestBase {
protected:
    // Counts attempts rather than successes: a load that failed is in the list too, which is why
    // the test without the library expects 2.
    static size_t LibraryLoads() {
        const auto calls = kv::platform::LoadLibraryCallsForTesting();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), u"prntvpt.dll"));
    }
    // Every forwarding method with harmless arguments, in the order of the entry points.
    static std::vector<HRESULT> CallAll(CPTWrapper& w, HPTPROVIDER provider) {
        DEVMODEW dm = kv::platform::spooler::DefaultDevMode(u"Finisher");
        IStream* a = kv::test::NewStream();
        IStream* b = kv::test::NewStream();
        ULONG size = 0;
        PDEVMODEW out = nullptr;
        // Positions: 0 open, 1 close, 2 capabilities, 3 DEVMODE to ticket, 4 ticket to DEVMODE, 5
        // merge, 6 release. The tests index by these, so a call inserted in the middle shifts
        // their expectations.
        std::vector<HRESULT> results;
        // A provider of its own is opened and closed here, so the one passed in stays open and
        // remains the caller's to close.
        HPTPROVIDER opened = nullptr;
        results.push_back(w.PTOpenProvider(u"Finisher", 1, &opened));
        results.push_back(w.PTCloseProvider(opened));
        results.push_back(w.PTGetPrintCapabilities(provider, nullptr, a, nullptr));
        results.push_back(w.PTConvertDevModeToPrintTicket(provider, sizeof dm, &dm, kPTJobScope, b));
        const LARGE_INTEGER_ start{0};
        // The conversion above wrote the ticket to b; without going back to the start, the next
        // call would read from behind it. The same holds for the second rewind, after the ticket
        // has been read.
        b->Seek(start, STREAM_SEEK_SET, nullptr);
        results.push_back(w.PTConvertPrintTicketToDevMode(provider, b, kUserDefaultDevmode, kPTJobScope, &size, &out, nullptr));
        b->Seek(start, STREAM_SEEK_SET, nullptr);
        results.push_back(w.PTMergeAndValidatePrintTicket(provider, b, nullptr, kPTJobScope, a, nullptr));
        results.push_back(w.PTReleaseMemory(out));
        a->Release();
        b->Release();
        return results;
    }
};

TEST_F(PTWrapperTest, ConnectLoadsTheLibraryOnce) {
    EXPECT_EQ(wrapper.Connect(), 0u);
    EXPECT_EQ(wrapper.Connect(), 0u);
    EXPECT_EQ(LibraryLoads(), 1u);
    EXPECT_EQ(LogLinesWith(u"all required functions successfully loaded from prntvpt.dll").size(), 1u);
    HPTPROVIDER provider = nullptr;
    ASSERT_EQ(wrapper.PTOpenProvider(u"Finisher", 1, &provider), S_OK);
    const auto results = CallAll(wrapper, provider);
    EXPECT_EQ(results[0], S_OK);
    EXPECT_EQ(results[3], S_OK);
    EXPECT_EQ(results[5], S_PT_NO_CONFLICT);
    EXPECT_EQ(wrapper.PTCloseProvider(provider), S_OK);
}

TEST_F(PTWrapperTest, WithoutTheLibraryEveryCallGivesInvalidHandle) {
    kv::platform::HideModuleForTesting(u"prntvpt.dll");
    EXPECT_EQ(wrapper.Connect(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(ErrorLinesWith(u"could not load prntvpt.dll - no support for print tickets"), 1u);
    // 6 is the value of ERROR_INVALID_HANDLE, passed on as it is. As an HRESULT it is positive, so
    // SUCCEEDED would accept it; compare the exact value.
    EXPECT_EQ(CallAll(wrapper, nullptr), std::vector<HRESULT>(7, 6));
    EXPECT_EQ(wrapper.Connect(), ERROR_MOD_NOT_FOUND);  // a failed load is tried again
    EXPECT_EQ(LibraryLoads(), 2u);
    EXPECT_FALSE(wrapper.IsLoaded());
}

TEST_F(PTWrapperTest, AMissingEntryPointDisablesItAndTheOnesAfterIt) {
    kv::platform::HideProcForTesting(u"prntvpt.dll", "PTConvertDevModeToPrintTicket");
    EXPECT_EQ(wrapper.Connect(), ERROR_PROC_NOT_FOUND);
    // Zero from a repeated Connect tells that the library is loaded, not that all entry points
    // were found.
    EXPECT_EQ(wrapper.Connect(), 0u);  // the library stays loaded
    EXPECT_EQ(LibraryLoads(), 1u);
    HPTPROVIDER provider = nullptr;
    ASSERT_EQ(wrapper.PTOpenProvider(u"Finisher", 1, &provider), S_OK);
    const auto results = CallAll(wrapper, provider);
    EXPECT_EQ(results[0], S_OK);
    EXPECT_EQ(results[1], S_OK);
    EXPECT_EQ(results[2], S_OK);
    // The hidden function is at position 3, so 7 - 3 = 4 results give 6, although only one name
    // was hidden.
    EXPECT_EQ(std::vector<HRESULT>(results.begin() + 3, results.end()), std::vector<HRESULT>(4, 6));
    EXPECT_EQ(wrapper.PTCloseProvider(provider), S_OK);
}

TEST_F(PTWrapperTest, BeforeConnectNothingIsCalledAndDisconnectHasNothingToFree) {
    EXPECT_EQ(CallAll(wrapper, nullptr), std::vector<HRESULT>(7, 6));
    EXPECT_EQ(LibraryLoads(), 0u);
    EXPECT_EQ(wrapper.Disconnect(), 0u);
    EXPECT_FALSE(wrapper.IsLoaded());
}

TEST_F(PTWrapperTest, ADriverFaultInsideTheCapabilitiesCallGives713AndOneErrorLine) {
    ASSERT_EQ(wrapper.Connect(), 0u);
    HPTPROVIDER provider = nullptr;
    ASSERT_EQ(wrapper.PTOpenProvider(u"Finisher", 1, &provider), S_OK);
    // Armed after the provider has been opened, just before the one call that is meant to fault.
    kv::platform::printticket::CrashInPrintCapabilitiesForTesting(EXCEPTION_ACCESS_VIOLATION);
    IStream* out = kv::test::NewStream();
    EXPECT_EQ(wrapper.PTGetPrintCapabilities(provider, nullptr, out, nullptr), 713);
    const auto lines = LogLinesWith(u"EXCEPTION");
    // Has to stop the test on failure, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(u"_ERR_ PTWrapper:"), std::u16string::npos);
    EXPECT_NE(lines[0].find(u"[CPTWrapper::PTGetPrintCapabilities] m_pPTGetPrintCapabilities EXCEPTION', ExceptionCode = 0xc0000005."),
              std::u16string::npos);
    out->Release();
    wrapper.PTCloseProvider(provider);
}

TEST_F(PTWrapperTest, AFailedUnloadIsLoggedAndTheWrapperIsClearedAnyway) {
    ASSERT_EQ(wrapper.Connect(), 0u);
    kv::platform::FailFreeLibraryForTesting(u"prntvpt.dll", ERROR_INVALID_HANDLE);
    EXPECT_EQ(wrapper.Disconnect(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ErrorLinesWith(u"error occured when freeing prntvpt.dll: 6"), 1u);
    EXPECT_FALSE(wrapper.IsLoaded());
    EXPECT_EQ(CallAll(wrapper, nullptr), std::vector<HRESULT>(7, 6));
}

}  // namespace
