#pragma once
// The TLS client of one print-job connection: the client side of a Schannel handshake with a
// client certificate from the configured certificate store, then record decryption and
// encryption. Loads "Secur32.dll" and "crypt32.dll" at run time and takes every function it uses
// from them. Used by the UI thread only, through the connection's engine; takes no lock.
#include <memory>
#include <string>
#include <vector>

#include "platform/certstore.h"
#include "platform/sspi.h"
#include "platform/types.h"
#include "protocol/ProtoTls.h"

class CKVClntSSL {
public:
    // storeLocation 1: the local machine's "MY" store; any other value: the current user's.
    CKVClntSSL(const std::u16string& certName, DWORD storeLocation);
    ~CKVClntSSL();
    CKVClntSSL(const CKVClntSSL&) = delete;
    CKVClntSSL& operator=(const CKVClntSSL&) = delete;

    // 1 when TLS can be offered (libraries loaded once, credentials built anew each call), else 0.
    DWORD IsSupportedOnOS();
    // One handshake step. 1: send what was appended to output (unless the state became 2); 0:
    // the handshake failed. inputLength in: the bytes at input; out: the count of bytes that
    // followed the handshake, moved to the start of input (the caller processes them next), or 0.
    // Incomplete messages are kept until complete; no single TLS record above 18437 bytes is taken.
    DWORD Handshake(BYTE* input, DWORD& inputLength, std::vector<BYTE>& output);
    // 0 not started, 1 handshake running, 2 established.
    DWORD GetState() const { return m_state; }
    // Decrypts at most one record from the pending bytes plus input (length 0: pending bytes only).
    // 0: done, plain holds the record's data (none when it carried none); 1: more bytes needed;
    // 0xFFFFFFFF: failure. A failed record ends the session; its bytes are not kept.
    DWORD DecryptBuffer(const BYTE* input, DWORD length, std::unique_ptr<BYTE[]>& plain, DWORD& plainLength);
    // The message as consecutive records of at most the stream's maximum message size each, in
    // one buffer. 0: done; any other value: failure (an SSPI status or 0xFFFFFFFF).
    DWORD EncryptBuffer(const BYTE* input, DWORD length, std::unique_ptr<BYTE[]>& record, DWORD& recordLength);

private:
    BOOL LoadSecurityLibsAndFunctions();
    SECURITY_STATUS CreateCredentials(const std::u16string& certName, CredHandle* credentials);
    DWORD StartClientHandshake(DWORD& inputLength, std::vector<BYTE>& output);
    DWORD ContinueClientHandshake(BYTE* input, DWORD& inputLength, std::vector<BYTE>& output);
    SECURITY_STATUS ContinueHandshakeLoop(BYTE* input, DWORD& inputLength, std::vector<BYTE>& output);
    SECURITY_STATUS ContinueDecrypting(const BYTE* input, DWORD length, std::unique_ptr<BYTE[]>& plain,
                                       DWORD& plainLength);
    BOOL CheckServerCertificate();
    BOOL IsCertNameMatching(PCCERT_CONTEXT certificate);
    BOOL OpenCertStore();
    void DeleteContext();
    void FreeCredentials();
    void UnloadSecurityLibs();
    // Appends a token to output; false (logged) when it cannot be stored.
    bool AppendToken(const SecBuffer& token, std::vector<BYTE>& output);

    using PfnCertOpenStore = HCERTSTORE (*)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*);
    using PfnCertOpenSystemStoreW = HCERTSTORE (*)(HCRYPTPROV_LEGACY, LPCWSTR);
    using PfnCertCloseStore = BOOL (*)(HCERTSTORE, DWORD);
    using PfnCertFindCertificateInStore = PCCERT_CONTEXT (*)(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT);
    using PfnCertFreeCertificateContext = BOOL (*)(PCCERT_CONTEXT);
    using PfnCertGetNameStringW = DWORD (*)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD);
    using PfnCertEnumCertificatesInStore = PCCERT_CONTEXT (*)(HCERTSTORE, PCCERT_CONTEXT);
    using PfnCertVerifyTimeValidity = LONG (*)(const FILETIME*, PCERT_INFO);
    using PfnCertGetCertificateChain = BOOL (*)(HCERTCHAINENGINE, PCCERT_CONTEXT, const FILETIME*, HCERTSTORE,
                                                PCERT_CHAIN_PARA, DWORD, void*, PCCERT_CHAIN_CONTEXT*);
    using PfnCertVerifyCertificateChainPolicy = BOOL (*)(LPCSTR, PCCERT_CHAIN_CONTEXT, PCERT_CHAIN_POLICY_PARA,
                                                         PCERT_CHAIN_POLICY_STATUS);
    using PfnCertFreeCertificateChain = void (*)(PCCERT_CHAIN_CONTEXT);

    DWORD m_state = 0;
    DWORD m_supported = 0xFFFFFFFFu;  // not decided before the first load
    HMODULE m_securityLib = nullptr;
    HMODULE m_cryptoLib = nullptr;
    std::unique_ptr<CtxtHandle> m_context;
    std::unique_ptr<CredHandle> m_credentials;
    std::u16string m_certName;
    DWORD m_addInput = 1;
    std::vector<BYTE> m_pending;
    DWORD m_storeLocation = 0;
    PSecurityFunctionTableW m_sspi = nullptr;
    HCERTSTORE m_certStore = nullptr;
    SCHANNEL_CRED m_schannelCred{};
    PfnCertOpenStore m_pfnCertOpenStore = nullptr;
    PfnCertOpenSystemStoreW m_pfnCertOpenSystemStore = nullptr;
    PfnCertCloseStore m_pfnCertCloseStore = nullptr;
    PfnCertFindCertificateInStore m_pfnCertFindCertificateInStore = nullptr;
    PfnCertFreeCertificateContext m_pfnCertFreeCertificateContext = nullptr;
    PfnCertGetNameStringW m_pfnCertGetNameString = nullptr;
    PfnCertEnumCertificatesInStore m_pfnCertEnumCertificatesInStore = nullptr;
    PfnCertVerifyTimeValidity m_pfnCertVerifyTimeValidity = nullptr;
    PfnCertGetCertificateChain m_pfnCertGetCertificateChain = nullptr;
    PfnCertVerifyCertificateChainPolicy m_pfnCertVerifyCertificateChainPolicy = nullptr;
    PfnCertFreeCertificateChain m_pfnCertFreeCertificateChain = nullptr;
    INIT_SECURITY_INTERFACE_W m_pfnInitSecurityInterface = nullptr;
};

namespace kv::proto {
// The engine's session over one CKVClntSSL; installed as the engine's TLS factory.
std::unique_ptr<IProtoTlsSession> CreateKVClntSSLSession(const std::u16string& certName, DWORD certStore);
}  // namespace kv::proto
