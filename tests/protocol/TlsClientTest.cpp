// A connection switched to TLS by CMD_START_ENCRYPTION, against an in-process TLS server.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/modules.h"
#include "platform/text.h"
#include "protocol/KVClntSSL.h"
#include "protocol/ProtoTls.h"
#include "tests/interface/modules.h"
#include "tests/interface/msgbox.h"
#include "tests/interface/sspi.h"
#include "tests/protocol/ProtoTestSupport.h"
#include "tests/protocol/TlsTestSupport.h"

namespace kv::test {
namespace {

using namespace kv::test::tls;
using kv::remote::EncodeHeader;

Bytes U32(DWORD v) {
    return Bytes{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

class TlsClientTest : public ProtoTestBase {
protected:
    TlsClientTest()
        : ca(MakeCert("KV Test CA", nullptr, true)),
          server(MakeCert("kv-server", &ca, false)),
          client(MakeCert("KV Client", &ca, false)) {
        kv::platform::LinkSecurityModules();
        kv::proto::SetProtoTlsFactory(&kv::proto::CreateKVClntSSLSession);
        WriteFile(StoreFile(false, "ROOT", "ca.pem"), ca.CertPem());
        WriteFile(StoreFile(false, "MY", "client.pem"), client.CertPem() + client.KeyPem());
        Configure(u"KV Client", 0);
    }
    ~TlsClientTest() override { kv::proto::SetProtoTlsFactory(nullptr); }
    void Configure(const std::u16string& name, DWORD store) {
        services.config->UpdateValues([&](ConfigurationValues& v) {
            v.CertName = name;
            v.CertStore = store;
        });
    }
    static bool LogHas(const char16_t* text) {
        const auto log = ReadLogText(std::filesystem::path(kv::platform::StateDir()) / "kvclnt.log");
        return log.find(text) != std::u16string::npos;
    }
    std::unique_ptr<HostConnection> Open() {
        auto host = std::make_unique<HostConnection>();
        EXPECT_EQ(Bytes{0}, host->Receive());
        return host;
    }
    // CMD_START_ENCRYPTION, its ack in clear, then the handshake until the server is done.
    void Handshake(HostConnection& host, TlsServer& remote) {
        host.Send(EncodeHeader("0", CMD_START_ENCRYPTION));
        Bytes reply = host.Receive();
        ASSERT_FALSE(reply.empty());
        ASSERT_EQ(ACK_ACCEPTED, reply[0]);
        ASSERT_EQ(PROTO_SSLHANDSHAKE, host.State());
        Bytes toServer(reply.begin() + 1, reply.end());
        for (int round = 0; round < 10 && !remote.Established(); ++round) {
            ASSERT_TRUE(remote.Feed(toServer));
            host.Send(remote.Take());
            toServer = host.Receive();
            if (host.State() == PROTO_CMDERR) return;
        }
    }

    Cert ca, server, client;
};

TEST_F(TlsClientTest, SecondHeaderInsideTlsIsAnsweredEncrypted) {
    TlsServer remote(server, ca);
    auto host = Open();
    Handshake(*host, remote);
    ASSERT_TRUE(remote.Established());
    EXPECT_TRUE(remote.ClientSentCertificate());
    EXPECT_EQ(PROTO_WAITSSLHEADER, host->State());

    // The header in one record, fed in pieces of 7 bytes: the record is collected until complete.
    host->Send(remote.Encrypt(EncodeHeader("0", CMD_GET_CONF_CHANGES_NOTIFY)), 7);
    const Bytes records = host->Receive();
    EXPECT_EQ(Concat({Ack(1), U32(0)}), remote.Decrypt(records));
    EXPECT_EQ(PROTO_WAITFORHEADER, host->State());
}

TEST_F(TlsClientTest, ApplicationDataBehindTheLastHandshakeMessageAndTwoRecordsInOneChunk) {
    TlsServer remote(server, ca);
    auto host = Open();
    // The header split over two records, both sent in the chunk that ends the handshake.
    const Bytes header = EncodeHeader("0", CMD_GET_CONF_CHANGES_NOTIFY);
    // Records can only be made once the server is established.
    host->Send(EncodeHeader("0", CMD_START_ENCRYPTION));
    Bytes reply = host->Receive();
    ASSERT_EQ(ACK_ACCEPTED, reply.at(0));
    Bytes toServer(reply.begin() + 1, reply.end());
    while (!remote.Established()) {
        ASSERT_TRUE(remote.Feed(toServer));
        Bytes flight = remote.Take();
        if (remote.Established()) {
            const Bytes first = remote.Encrypt(Bytes(header.begin(), header.begin() + 20));
            const Bytes second = remote.Encrypt(Bytes(header.begin() + 20, header.end()));
            flight.insert(flight.end(), first.begin(), first.end());
            flight.insert(flight.end(), second.begin(), second.end());
        }
        host->Send(flight);  // chunks of 512 bytes: the server's first flight is cut across them
        toServer = host->Receive();
        ASSERT_NE(PROTO_CMDERR, host->State());
    }
    EXPECT_EQ(Concat({Ack(1), U32(0)}), remote.Decrypt(toServer));
    EXPECT_EQ(PROTO_WAITFORHEADER, host->State());
}

TEST_F(TlsClientTest, UntrustedOrExpiredServerCertificateEndsTheHandshake) {
    const Cert otherCa = MakeCert("Other CA", nullptr, true);
    const Cert untrusted = MakeCert("kv-server", &otherCa, false);
    const Cert expired = MakeCert("kv-server", &ca, false, -10, -1);
    for (const Cert* bad : {&untrusted, &expired}) {
        TlsServer remote(*bad, ca);
        auto host = Open();
        Handshake(*host, remote);
        EXPECT_TRUE(remote.Established());  // TLS itself went through; the layer's own check refused
        EXPECT_EQ(PROTO_CMDERR, host->State());
    }
    EXPECT_TRUE(LogHas(u"server certificate rejected: 0x800b010a"));  // CERT_E_CHAINING: no trusted issuer
    EXPECT_TRUE(LogHas(u"server certificate rejected: 0x800b0101"));  // CERT_E_EXPIRED
    EXPECT_TRUE(LogHas(u"SSLHandshake: error occured"));
}

TEST_F(TlsClientTest, CorruptRecordIsDroppedWithoutReply) {
    TlsServer remote(server, ca);
    auto host = Open();
    Handshake(*host, remote);
    ASSERT_EQ(PROTO_WAITSSLHEADER, host->State());
    Bytes record = remote.Encrypt(EncodeHeader("0", CMD_GET_CONF_CHANGES_NOTIFY));
    record[record.size() / 2] ^= 0x55;
    host->Send(record);
    EXPECT_TRUE(host->Receive().empty());
    EXPECT_EQ(PROTO_WAITSSLHEADER, host->State());
    EXPECT_TRUE(LogHas(u"decrypting failed"));
}

TEST_F(TlsClientTest, NoClientCertificateRefusesEncryption) {
    Configure(u"", 0);
    auto unnamed = Open();
    unnamed->Send(EncodeHeader("0", CMD_START_ENCRYPTION));
    EXPECT_EQ(Bytes{ACK_REFUSED}, unnamed->Receive());

    Configure(u"kv client", 0);  // the name is compared with its case
    auto wrongCase = Open();
    wrongCase->Send(EncodeHeader("0", CMD_START_ENCRYPTION));
    EXPECT_EQ(Bytes{ACK_REFUSED}, wrongCase->Receive());
}

// The certificate chosen for the configured name and store, seen from the layer itself.
TEST_F(TlsClientTest, CertificateChoiceByNameValidityAndStore) {
    const Cert expired = MakeCert("Machine Client", &ca, false, -10, -1);
    const Cert valid = MakeCert("Machine Client", &ca, false);
    const Cert keyless = MakeCert("Keyless", &ca, false);
    WriteFile(StoreFile(true, "MY", "a-expired.pem"), expired.CertPem() + expired.KeyPem());
    WriteFile(StoreFile(true, "MY", "c-keyless.pem"), keyless.CertPem());
    struct Case {
        const char16_t* name;
        DWORD store;
        DWORD supported;
    } cases[] = {
        {u"KV Client", 0, 1},       // the user's store
        {u"KV Client", 1, 0},       // not in the machine's store
        {u"Machine Client", 1, 0},  // only an expired one yet
        {u"Machine Client", 0, 0},  // the user's store has none
        {u"Keyless", 1, 0},         // no private key: no credentials
    };
    for (const Case& c : cases) {
        CKVClntSSL ssl(c.name, c.store);
        EXPECT_EQ(c.supported, ssl.IsSupportedOnOS()) << kv::text::ToUtf8(c.name) << " store " << c.store;
    }
    WriteFile(StoreFile(true, "MY", "b-valid.pem"), valid.CertPem() + valid.KeyPem());
    CKVClntSSL machine(u"Machine Client", 1);
    EXPECT_EQ(1u, machine.IsSupportedOnOS());  // the expired one is skipped, the next valid one taken
    EXPECT_EQ(1u, machine.IsSupportedOnOS());  // credentials are rebuilt on every call
}

// The engine's session as the factory made it, so that a test can hand it a message of its own.
kv::proto::IProtoTlsSession* g_lastSession = nullptr;
std::unique_ptr<kv::proto::IProtoTlsSession> RecordingFactory(const std::u16string& certName, DWORD certStore) {
    auto session = kv::proto::CreateKVClntSSLSession(certName, certStore);
    g_lastSession = session.get();
    return session;
}

// A reply longer than one TLS record (a long printer list, a property block) goes as several
// records, one after the other, and the remote side reads it back whole.
TEST_F(TlsClientTest, MessageLongerThanOneRecordGoesAsConsecutiveRecords) {
    kv::proto::SetProtoTlsFactory(&RecordingFactory);
    TlsServer remote(server, ca);
    auto host = Open();
    Handshake(*host, remote);
    ASSERT_EQ(PROTO_WAITSSLHEADER, host->State());
    ASSERT_NE(nullptr, g_lastSession);
    for (const size_t size : {size_t{16384}, size_t{16385}, size_t{40000}}) {
        SCOPED_TRACE(size);
        Bytes message(size);
        for (size_t i = 0; i < size; ++i) message[i] = static_cast<BYTE>(i * 7 + 3);
        Bytes records;
        ASSERT_EQ(0, g_lastSession->EncryptBuffer(message.data(), static_cast<DWORD>(size), records));
        size_t count = 0;
        for (size_t at = 0; at + 5 <= records.size(); at += 5 + (records[at + 3] << 8 | records[at + 4])) ++count;
        EXPECT_EQ((size + 16383) / 16384, count);
        EXPECT_EQ(message, remote.Decrypt(records));
    }
    g_lastSession = nullptr;
}

// ---- the session shared by the UI thread and a user message's box thread ----

// A session that passes bytes through unchanged and notes whether an encryption ever ran while a
// decryption was still inside it. A slow decryption waits (at most half a second) for an
// encryption to begin, so that an unguarded one shows.
class OverlapSession final : public kv::proto::IProtoTlsSession {
public:
    DWORD GetState() const override { return established ? 2 : 1; }
    BOOL Handshake(BYTE*, DWORD& inputCount, std::vector<BYTE>&) override {
        inputCount = 0;
        established = true;
        return TRUE;
    }
    LONG DecryptBuffer(const BYTE* data, DWORD length, std::vector<BYTE>& out) override {
        if (data == nullptr || length == 0) return 1;
        std::unique_lock<std::mutex> lock(m_lock);
        inDecrypt = true;
        const int before = encryptions;
        if (slow)
            m_encryptBegan.wait_for(lock, std::chrono::milliseconds(500), [&] { return encryptions > before; });
        out.assign(data, data + length);
        inDecrypt = false;
        return 0;
    }
    LONG EncryptBuffer(const BYTE* data, DWORD length, std::vector<BYTE>& out) override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++encryptions;
        if (inDecrypt) overlapped = true;
        m_encryptBegan.notify_all();
        out.assign(data, data + length);
        return 0;
    }

    bool established = false;
    std::atomic<bool> slow{false};
    std::atomic<bool> inDecrypt{false};  // also read by the test's answering thread
    int encryptions = 0;                 // guarded by m_lock
    bool overlapped = false;             // guarded by m_lock

private:
    std::mutex m_lock;
    std::condition_variable m_encryptBegan;
};

OverlapSession* g_overlapSession = nullptr;
std::unique_ptr<kv::proto::IProtoTlsSession> OverlapFactory(const std::u16string&, DWORD) {
    auto session = std::make_unique<OverlapSession>();
    g_overlapSession = session.get();
    return session;
}

class TlsSessionUseTest : public ProtoTestBase {
protected:
    TlsSessionUseTest() { kv::proto::SetProtoTlsFactory(&OverlapFactory); }
    ~TlsSessionUseTest() override {
        kv::proto::SetProtoTlsFactory(nullptr);
        g_overlapSession = nullptr;
    }
};

TEST_F(TlsSessionUseTest, MessageBoxAcknowledgementNeverEncryptsDuringADecryption) {
    kv::platform::SetMessageBoxBlocking(true);
    HostConnection host;
    EXPECT_EQ(Bytes{0}, host.Receive());
    host.Send(EncodeHeader("0", CMD_START_ENCRYPTION));
    EXPECT_EQ(Bytes{ACK_ACCEPTED}, host.Receive());
    ASSERT_EQ(PROTO_WAITSSLHEADER, host.State());  // the stand-in session's handshake is its first step
    ASSERT_NE(nullptr, g_overlapSession);
    host.Send(EncodeHeader("0", CMD_SEND_MESSAGE, 2, 0));
    host.Send(Bytes{'H', 'i'});
    ASSERT_TRUE(kv::platform::WaitForOpenMessageBoxes(1, 1000));
    EXPECT_EQ(Bytes{ACK_ACCEPTED}, host.Receive());

    // The user presses OK while the UI thread is decrypting the next chunk.
    g_overlapSession->slow = true;
    std::thread user([] {
        while (!g_overlapSession->inDecrypt) std::this_thread::yield();
        kv::platform::AnswerMessageBox(IDOK);
    });
    host.Send(Bytes{1, 2, 3});
    user.join();
    EXPECT_TRUE(CProto::WaitForMessageBoxThreads(1000));
    EXPECT_FALSE(g_overlapSession->overlapped);
    EXPECT_EQ(Bytes{ACK_ACCEPTED}, host.Receive());  // the box's acknowledgement, once
}

TEST_F(TlsClientTest, MissingSystemLibraryRefusesEncryption) {
    kv::platform::ResetModulesForTesting();
    CKVClntSSL unnamed(u"", 0);
    EXPECT_EQ(0u, unnamed.IsSupportedOnOS());
    EXPECT_TRUE(kv::platform::LoadLibraryCallsForTesting().empty());  // refused before any library is loaded

    kv::platform::HideProcForTesting(u"crypt32.dll", "CertGetNameStringW");
    CKVClntSSL ssl(u"KV Client", 0);
    EXPECT_EQ(0u, ssl.IsSupportedOnOS());
    kv::platform::HideProcForTesting(u"crypt32.dll", "CertGetNameStringW", false);
    EXPECT_EQ(0u, ssl.IsSupportedOnOS());  // the outcome of the first load stands for the object's life
    kv::platform::ResetModulesForTesting();
}

}  // namespace
}  // namespace kv::test
