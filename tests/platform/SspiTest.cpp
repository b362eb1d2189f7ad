// The certificate store, the Schannel stand-in's record handling and the version check.
#include <gtest/gtest.h>

#include "foundation/LogTestSupport.h"
#include "platform/certstore.h"
#include "platform/osversion.h"
#include "platform/sspi.h"
#include "tests/interface/osversion.h"
#include "tests/protocol/TlsTestSupport.h"

namespace kv::test {
namespace {

using namespace kv::test::tls;

// Gives each test a fresh state folder, where the store files go, and a certificate authority of
// its own that signs the certificates the test makes.
class SspiTest : public ::testing::Test {
protected:
    SspiTest() : ca(MakeCert("Store CA", nullptr, true)) {}
    TestStateFolder state;
    Cert ca;
};

// Runs from the refusals to a store with one certificate. The order matters: the open-existing and
// empty-store checks need the folder without certificate files, so these are written afterwards.
TEST_F(SspiTest, SystemStoreOpensReadOnlyFromItsFolder) {
    SetLastError(0);
    // Without the read-only flag the open is refused, whatever the store holds.
    EXPECT_EQ(nullptr, CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    const DWORD readOnly = CERT_STORE_READONLY_FLAG | CERT_SYSTEM_STORE_CURRENT_USER;
    // The open-existing flag turns a store that has no folder yet into an error; without the flag
    // the same store opens and is empty, as the next call shows.
    EXPECT_EQ(nullptr, CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, readOnly | CERT_STORE_OPEN_EXISTING_FLAG, u"MY"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    HCERTSTORE empty = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, readOnly, u"MY");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(nullptr, CertEnumCertificatesInStore(empty, nullptr));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_NOT_FOUND), GetLastError());
    EXPECT_TRUE(CertCloseStore(empty, 0));

    const Cert user = MakeCert("Ann Example", &ca, false);
    WriteFile(StoreFile(false, "my", "ann.pem"), user.CertPem() + user.KeyPem());  // folder case does not matter
    WriteFile(StoreFile(false, "my", "notes.txt"), user.CertPem());                // only .pem files count
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, readOnly | CERT_STORE_OPEN_EXISTING_FLAG, u"MY");
    ASSERT_NE(nullptr, store);
    // The subject search takes part of the name and ignores case, so "ann ex" finds "Ann Example".
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, u"ann ex", nullptr);
    ASSERT_NE(nullptr, found);
    WCHAR name[64] = {};
    // The returned length counts the terminating null: 11 characters of "Ann Example" and 1 make
    // 12. For the issuer, "Store CA" gives 8 + 1 = 9.
    EXPECT_EQ(12u, CertGetNameStringW(found, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64));
    EXPECT_EQ(std::u16string(u"Ann Example"), name);
    EXPECT_EQ(9u, CertGetNameStringW(found, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, 64));
    // Passing found as the previous context continues the search after it and also frees it, so it
    // must not be used or freed again.
    EXPECT_EQ(nullptr, CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, found));  // one entry
    EXPECT_TRUE(CertCloseStore(store, 0));
}

// The FILETIME values are low part first, so the period runs from tick 1000 to tick 2000. The
// result is the side on which the time falls: 999 gives -1, 1500 gives 0 and 2001 gives 1.
TEST_F(SspiTest, TimeValidityComparesWithTheCertificatesPeriod) {
    CERT_INFO info{};
    info.NotBefore = FILETIME{1000, 0};
    info.NotAfter = FILETIME{2000, 0};
    const FILETIME before{999, 0}, inside{1500, 0}, after{2001, 0};
    EXPECT_EQ(-1, CertVerifyTimeValidity(&before, &info));
    EXPECT_EQ(0, CertVerifyTimeValidity(&inside, &info));
    EXPECT_EQ(1, CertVerifyTimeValidity(&after, &info));
    EXPECT_EQ(1, CertVerifyTimeValidity(nullptr, &info));  // now is long after 1601
}

// Asks for at least 6.1. The parts are compared as one version, not one by one: 10.0 passes
// although its minor number 0 is below 1, and 5.2 fails although its minor number 2 is above it.
TEST_F(SspiTest, MinimumVersionComparesTheWholeVersion) {
    OSVERSIONINFOEXW wanted{};
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 1;
    // Each call adds the condition for one field to the mask it is given, so the result must be
    // passed on to the next call.
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    const DWORD types = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
    struct Case {
        DWORD major, minor;
        BOOL result;
    } cases[] = {{10, 0, TRUE}, {6, 1, TRUE}, {6, 2, TRUE}, {6, 0, FALSE}, {5, 2, FALSE}};
    for (const Case& c : cases) {
        kv::platform::SetOsVersionForTesting(c.major, c.minor);
        EXPECT_EQ(c.result, VerifyVersionInfoW(&wanted, types, mask)) << c.major << "." << c.minor;
    }
    // Takes back the version of the last case, 5.2, which later tests would otherwise see.
    kv::platform::SetOsVersionForTesting(0, 0);
}

// The records of a handshake reach the provider cut anywhere; a record cut short is never consumed.
TEST_F(SspiTest, IncompleteHandshakeRecordIsLeftToTheCaller) {
    const Cert server = MakeCert("srv", &ca, false);
    TlsServer remote(server, ca);
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    // With manual validation the provider leaves checking the server's certificate to the caller,
    // so the test's own authority need not be known to it.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    CredHandle credential{};
    WCHAR package[] = u"Microsoft Unified Security Protocol Provider";
    ASSERT_EQ(SEC_E_OK, AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr,
                                                  nullptr, &credential, nullptr));
    CtxtHandle context{};
    // The buffer starts out null because ISC_REQ_ALLOCATE_MEMORY makes the provider allocate the
    // token; the test has to release it with FreeContextBuffer.
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out{SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    const ULONG flags = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    // The first call has no context and no input. It creates the context and puts the client's
    // opening message into token.
    ASSERT_EQ(SEC_I_CONTINUE_NEEDED, InitializeSecurityContextW(&credential, nullptr, nullptr, flags, 0, 0, nullptr, 0,
                                                                &context, &out, &attributes, nullptr));
    remote.Feed(Bytes(static_cast<BYTE*>(token.pvBuffer), static_cast<BYTE*>(token.pvBuffer) + token.cbBuffer));
    FreeContextBuffer(token.pvBuffer);
    Bytes flight = remote.Take();
    // Makes sure that the header bytes read below exist.
    ASSERT_GT(flight.size(), 10u);

    // A TLS record starts with a header of 5 bytes whose last two hold the body length, high byte
    // first. Bytes 0x00 0x5A, for example, mean a body of 90 and a record of 95 bytes.
    const size_t firstRecord = 5 + ((flight[3] << 8) | flight[4]);
    struct Case {
        size_t given;
        SECURITY_STATUS status;
        ULONG secondType;
        size_t secondCount;
    } cases[] = {
        {3, SEC_E_INCOMPLETE_MESSAGE, SECBUFFER_MISSING, 2},
        {firstRecord - 1, SEC_E_INCOMPLETE_MESSAGE, SECBUFFER_MISSING, 1},
        {firstRecord + 2, SEC_I_CONTINUE_NEEDED, SECBUFFER_EXTRA, 2},  // the first record taken, the rest handed back
    };
    // Each case passes the flight from its first byte again. That works because the two short
    // cases consume nothing; the case that takes a whole record has to come last. With 3 bytes
    // given, 2 are missing to complete the header of 5.
    for (const Case& c : cases) {
        SecBuffer in[2] = {{static_cast<ULONG>(c.given), SECBUFFER_TOKEN, flight.data()}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        // out still points to token, so clearing it here readies the output for the next call.
        token = SecBuffer{0, SECBUFFER_TOKEN, nullptr};
        EXPECT_EQ(c.status, InitializeSecurityContextW(&credential, &context, nullptr, flags, 0, 0, &inDesc, 0, nullptr,
                                                       &out, &attributes, nullptr))
            << c.given;
        EXPECT_EQ(c.secondType, in[1].BufferType);
        EXPECT_EQ(c.secondCount, in[1].cbBuffer);
        EXPECT_EQ(0u, token.cbBuffer);  // nothing to send before the server's flight is complete
        FreeContextBuffer(token.pvBuffer);
    }
    // The first deletion must make the handle invalid, which the second one checks. The context
    // goes before the credential it was made from.
    EXPECT_EQ(SEC_E_OK, DeleteSecurityContext(&context));
    EXPECT_EQ(SEC_E_INVALID_HANDLE, DeleteSecurityContext(&context));
    EXPECT_EQ(SEC_E_OK, FreeCredentialsHandle(&credential));
}

}  // namespace
}  // namespace kv::test
