// The stand-in pieces the host relies on: the framework thread object, activation contexts, the
// process token's groups and the SID calls.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/actctx.h"
#include "platform/framework/WinThread.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/sids.h"
#include "tests/interface/actctx.h"
#include "tests/interface/sids.h"

namespace {

// Counts runs of ReturnParameter; atomic because the started thread writes it while the test reads
// it.
std::atomic<int> g_ran{0};

// Hands its parameter back as the exit code, so a test can choose a value, here 7, and look for it
// after the thread has ended.
UINT ReturnParameter(LPVOID parameter) {
    ++g_ran;
    return static_cast<UINT>(reinterpret_cast<ULONG_PTR>(parameter));
}

TEST(WinThreadTest, SuspendedThreadRunsOnlyAfterResumeAndKeepsItsExitCode) {
    g_ran = 0;
    CWinThread thread(&ReturnParameter, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(7)));
    // The object lives on the stack and its m_hThread is read after the thread has ended, so it
    // must not delete itself.
    thread.m_bAutoDelete = FALSE;
    ASSERT_TRUE(thread.CreateThread(CREATE_SUSPENDED));
    EXPECT_NE(thread.m_nThreadID, 0u);
    // The thread was created suspended, so this short wait has to run out with the counter still
    // at 0.
    EXPECT_EQ(WaitForSingleObject(thread.m_hThread, 20), WAIT_TIMEOUT);
    EXPECT_EQ(g_ran.load(), 0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.m_hThread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    thread.ResumeThread();
    ASSERT_EQ(WaitForSingleObject(thread.m_hThread, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread.m_hThread, &code));
    EXPECT_EQ(code, 7u);
}

// Keeps WaitForRelease looping until the test sets it, so the thread cannot end before the test
// has changed m_bAutoDelete.
std::atomic<bool> g_release{false};
UINT WaitForRelease(LPVOID) {
    while (!g_release.load()) Sleep(1);
    return 3;
}

TEST(WinThreadTest, AutoDeleteSetWhileSuspendedDecidesAtTheEnd) {
    g_release = false;
    CWinThread* thread = AfxBeginThread(&WaitForRelease, nullptr);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    HANDLE handle = nullptr;
    // A handle of the test's own: once the thread may delete its object, m_hThread can no longer
    // be read, but the duplicate still serves for the wait and the exit code.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread->m_hThread, GetCurrentProcess(), &handle, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // The owner gives the object up while the thread is held: it must delete itself at its end.
    thread->SuspendThread();
    // The loop in WaitForRelease could end now, but the thread is suspended. The short sleep gives
    // a thread that was not really held the time to finish while m_bAutoDelete is still FALSE,
    // which would leave the object undeleted.
    g_release = true;
    Sleep(5);
    thread->m_bAutoDelete = TRUE;
    // From here on the thread may delete the object at any moment, so `thread` must not be used
    // again.
    thread->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(code, 3u);
    CloseHandle(handle);  // the object itself is gone; LeakSanitizer would report it otherwise
}

TEST(ActivationContextTest, TheModuleContextIsQueriedActivatedAndReleasedThroughKernel32) {
    // Starts the reference count and the list of calls afresh, as both are compared with exact
    // numbers below.
    kv::platform::ResetActivationContextsForTesting();
    HMODULE kernel = GetModuleHandleW(u"KERNEL32.dll");
    ASSERT_NE(kernel, nullptr);
    for (const char* name : {"QueryActCtxW", "AddRefActCtx", "ReleaseActCtx", "ActivateActCtx", "DeactivateActCtx"})
        EXPECT_NE(GetProcAddress(kernel, name), nullptr) << name;
    ACTIVATION_CONTEXT_BASIC_INFORMATION info{};
    SIZE_T written = 0;
    // Only its address matters: a static variable lies inside this module, and the query finds the
    // module's context from an address within it.
    static const int inModule = 0;
    // The size given is 4 bytes, less than the structure needs, so the call must fail and name the
    // reason.
    EXPECT_FALSE(QueryActCtxW(QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS, const_cast<int*>(&inModule), nullptr,
                              ActivationContextBasicInformation, &info, 4, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // With the no-addref flag the query takes no reference, so the count of 1 checked below comes
    // from AddRefActCtx alone and one ReleaseActCtx brings it back to 0.
    ASSERT_TRUE(QueryActCtxW(QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS | QUERY_ACTCTX_FLAG_NO_ADDREF,
                             const_cast<int*>(&inModule), nullptr, ActivationContextBasicInformation, &info,
                             sizeof(info), &written));
    EXPECT_EQ(written, sizeof(info));
    AddRefActCtx(info.hActCtx);
    EXPECT_EQ(kv::platform::ActivationContextReferences(), 1);
    ULONG_PTR cookie = 0;
    EXPECT_TRUE(ActivateActCtx(info.hActCtx, &cookie));
    EXPECT_TRUE(DeactivateActCtx(0, cookie));
    ReleaseActCtx(info.hActCtx);
    EXPECT_EQ(kv::platform::ActivationContextReferences(), 0);
    // The two queries, the failed one included, then add, activate, deactivate and release: 6
    // calls.
    EXPECT_EQ(kv::platform::ActivationContextCalls().size(), 6u);
}

TEST(TokenGroupsTest, AdministratorsGroupIsListedOnlyWhenTheTokenHoldsIt) {
    kv::platform::ResetTokenGroupsForTesting();
    PSID admins = nullptr;
    // Builds the SID from two sub-authorities, the built-in domain and the administrators alias;
    // the six zeros after them are unused places. FreeSid gives it back at the end.
    ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
    // Asks twice, as is usual for data of variable length: the first call has no buffer and fails
    // but reports the size, the second fills a buffer of that size.
    auto holdsAdmins = [&]() {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        DWORD size = 0;
        EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        // Elements of ULONG_PTR give the buffer the alignment that the pointers in TOKEN_GROUPS
        // need. The extra element makes up for the division rounding down: with 8-byte elements,
        // 20 bytes give 20 / 8 + 1 = 3 elements, 24 bytes.
        std::vector<ULONG_PTR> storage(size / sizeof(ULONG_PTR) + 1);
        EXPECT_TRUE(GetTokenInformation(token, TokenGroups, storage.data(), size, &size));
        CloseHandle(token);
        const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(storage.data());
        bool found = false;
        for (DWORD i = 0; i < groups->GroupCount; ++i) found = found || EqualSid(groups->Groups[i].Sid, admins);
        return found;
    };
    EXPECT_FALSE(holdsAdmins());
    kv::platform::SetProcessTokenAdministratorForTesting(true);
    EXPECT_TRUE(holdsAdmins());

    WCHAR name[32], domain[32];
    DWORD nameChars = 32, domainChars = 32;
    SID_NAME_USE use{};
    ASSERT_TRUE(LookupAccountSidW(nullptr, admins, name, &nameChars, domain, &domainChars, &use));
    EXPECT_EQ(std::u16string(name), u"Administrators");
    EXPECT_EQ(std::u16string(domain), u"BUILTIN");
    kv::platform::SetAccountLookupFailureForTesting(ERROR_NONE_MAPPED);
    // The counts go in as buffer sizes and come back as the lengths of the names, so they must be
    // set to 32 again before the next call.
    nameChars = domainChars = 32;
    EXPECT_FALSE(LookupAccountSidW(nullptr, admins, name, &nameChars, domain, &domainChars, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
    // The group setting belongs to the whole process, so it is put back for tests that run later.
    kv::platform::ResetTokenGroupsForTesting();
    FreeSid(admins);
}

}  // namespace
