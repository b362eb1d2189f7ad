// The TLS client layer of a print-job connection over SSPI / Schannel.
#include "protocol/KVClntSSL.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/DebugLog.h"
#include "platform/errors.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/osversion.h"
#include "platform/text.h"

namespace {

// Runs the client side of a TLS session through SSPI functions that are looked up at run time.
// IsSupportedOnOS must succeed first, as it loads the libraries and acquires credentials from a
// certificate in the system store. The caller then repeats Handshake, sending the collected output
// to the server and bringing back the reply, while m_state goes from 0 through 1 to 2. From there
// DecryptBuffer takes received bytes in chunks of whatever size. Handshake and decryption share
// m_pending, which keeps received bytes that Schannel has not used yet. The session class at the
// end adapts this to the engine's interface.
constexpr ULONG kRequestFlags = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;  // 0xC11C
// Failure result of DecryptBuffer and EncryptBuffer. In m_supported the same value means that
// loading the libraries has not been tried yet.
constexpr DWORD kFailed = 0xFFFFFFFFu;
constexpr DWORD kModuleNameChars = 512;
WCHAR kPackageName[] = u"Microsoft Unified Security Protocol Provider";

// Stores the export's address in target and reports whether it was found. F is taken from the
// pointer passed in and nothing checks it against the real function, so each member's type must
// match the export's signature and calling convention. The step through void (*)() is the form
// compilers accept without a warning about unrelated function types.
template <class F>
bool Resolve(HMODULE module, const char* name, F& target) {
    target = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return target != nullptr;
}

}  // namespace

// make_unique zeroes the handle, and DeleteContext relies on that to tell that no context exists
// yet. No library is loaded here; that waits for IsSupportedOnOS.
CKVClntSSL::CKVClntSSL(const std::u16string& certName, DWORD storeLocation)
    : m_context(std::make_unique<CtxtHandle>()), m_certName(certName), m_storeLocation(storeLocation) {}

// The order matters. The context and the credentials are released through m_sspi and the store
// through a crypt32 function, so the libraries may only be unloaded after all three are gone.
CKVClntSSL::~CKVClntSSL() {
    DeleteContext();
    FreeCredentials();
    if (m_certStore != nullptr && m_pfnCertCloseStore != nullptr) m_pfnCertCloseStore(m_certStore, 0);
    m_certStore = nullptr;
    UnloadSecurityLibs();
}

// Returns 1 when a handshake can start, otherwise 0. This is more than a query: it leaves m_sspi
// and m_credentials set, and StartClientHandshake refuses to run without them. It may be called
// again; the libraries are then kept and only the credentials are acquired anew.
DWORD CKVClntSSL::IsSupportedOnOS() {
    std::unique_ptr<WCHAR[]> moduleName(new (std::nothrow) WCHAR[kModuleNameChars]);
    if (!moduleName) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:52 [CKVClntSSL::IsSupportedOnOS] ", u"Module name allocation failed");
        return 0;
    }
    const DWORD chars = GetModuleFileNameW(nullptr, moduleName.get(), kModuleNameChars - 1);
    // On truncation GetModuleFileNameW returns the size it was given, here 511, so that value
    // cannot be told from a cut path and is refused.
    if (chars == 0 || chars == kModuleNameChars - 1) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:57 [CKVClntSSL::IsSupportedOnOS] ", u"GetModuleFileName failed with error %u.",
               GetLastError());
        return 0;
    }
    std::u16string_view path(moduleName.get(), chars);
    const size_t cut = path.find_last_of(u"\\/");  // POSIX paths cut at '/' as well
    const std::u16string_view fileName = cut == std::u16string_view::npos ? path : path.substr(cut + 1);
    // The version check applies only inside this host program; under other executables the code
    // goes straight on to the certificate name.
    if (kv::text::EqualsNoCase(fileName, u"mstsc.exe")) {
        KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:65 [CKVClntSSL::IsSupportedOnOS] ", u"Running as plugin of mstsc.exe.");
        OSVERSIONINFOEXW version{};
        version.dwOSVersionInfoSize = sizeof(version);
        // Version 6.1 is Windows 7 and Server 2008 R2. The parts are compared in order of weight,
        // so 6.0 is refused, while 10.0 passes on its major version although its minor version is
        // below 1.
        version.dwMajorVersion = 6;
        version.dwMinorVersion = 1;
        version.wServicePackMajor = 0;
        ULONGLONG mask = 0;
        mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
        mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
        mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
        if (!VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask)) {
            KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:76 [CKVClntSSL::IsSupportedOnOS] ",
                   u"Running on Windows Vista or Server 2008 -> reject SSL.");
            return 0;
        }
    }
    // The client certificate is found by this name, so without one there is nothing to search for.
    if (m_certName.empty()) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:82 [CKVClntSSL::IsSupportedOnOS] ", u"no certification name");
        return 0;
    }
    // The result is kept, so a failed load is remembered as 0 and not tried again by this object.
    if (m_supported == kFailed) m_supported = LoadSecurityLibsAndFunctions() ? 1 : 0;
    if (m_supported == 0) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:87 [CKVClntSSL::IsSupportedOnOS] ", u"SSL not supported on system");
        return 0;
    }
    // Releases the handle of an earlier successful call before its place is taken by a new one.
    FreeCredentials();
    m_credentials = std::make_unique<CredHandle>();
    if (CreateCredentials(m_certName, m_credentials.get()) != SEC_E_OK) {
        // No handle was acquired, so only the memory goes. Leaving the object in place would make
        // FreeCredentials hand an unacquired handle to SSPI later.
        m_credentials.reset();
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:94 [CKVClntSSL::IsSupportedOnOS] ", u"creating certificate failed");
        return 0;
    }
    return m_supported;
}

// Loads both libraries and looks up every function the class calls; one missing export makes the
// whole load fail. Libraries loaded before a failure stay loaded until the destructor calls
// UnloadSecurityLibs. m_sspi is assigned last, so other methods can take a non-null value as proof
// that everything before it succeeded.
BOOL CKVClntSSL::LoadSecurityLibsAndFunctions() {
    const WCHAR* securityName = u"Secur32.dll";
    m_securityLib = LoadLibraryW(securityName);
    if (m_securityLib == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:104 [CKVClntSSL::LoadSecurityLibsAndFunctions] ", u"Error 0x%x loading %s.",
               GetLastError(), securityName);
        return FALSE;
    }
    // Logs and returns FALSE in one expression, so each lookup below can fail in a single
    // statement.
    const auto fail = [](const WCHAR* message) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:109 [CKVClntSSL::LoadSecurityLibsAndFunctions] ", u"%s", message);
        return FALSE;
    };
    m_cryptoLib = LoadLibraryW(u"crypt32.dll");
    if (m_cryptoLib == nullptr) return fail(u"loading CertOpenSystemStore() failed");
    if (!Resolve(m_cryptoLib, "CertOpenStore", m_pfnCertOpenStore)) return fail(u"loading CertOpenStore() failed");
    if (!Resolve(m_cryptoLib, "CertOpenSystemStoreW", m_pfnCertOpenSystemStore))
        return fail(u"loading CertOpenSystemStore() failed");
    if (!Resolve(m_cryptoLib, "CertCloseStore", m_pfnCertCloseStore)) return fail(u"loading CertCloseStore() failed");
    if (!Resolve(m_cryptoLib, "CertFindCertificateInStore", m_pfnCertFindCertificateInStore))
        return fail(u"loading CertFindCertificateInStore() failed");
    if (!Resolve(m_cryptoLib, "CertFreeCertificateContext", m_pfnCertFreeCertificateContext))
        return fail(u"loading CertFreeCertificateContext() failed");
    if (!Resolve(m_securityLib, "InitSecurityInterfaceW", m_pfnInitSecurityInterface))
        return fail(u"loading InitSecurityInterface() failed");
    if (!Resolve(m_cryptoLib, "CertVerifyTimeValidity", m_pfnCertVerifyTimeValidity))
        return fail(u"loading m_pfnCertVerifyTimeValidity() failed");
    if (!Resolve(m_cryptoLib, "CertEnumCertificatesInStore", m_pfnCertEnumCertificatesInStore))
        return fail(u"loading m_pfnCertEnumCertificatesInStore() failed");
    if (!Resolve(m_cryptoLib, "CertGetNameStringW", m_pfnCertGetNameString))
        return fail(u"loading m_pfnCertGetNameString() failed");
    // The server check cannot be left out, so its functions are as necessary as the others.
    if (!Resolve(m_cryptoLib, "CertGetCertificateChain", m_pfnCertGetCertificateChain))
        return fail(u"loading CertGetCertificateChain() failed");
    if (!Resolve(m_cryptoLib, "CertVerifyCertificateChainPolicy", m_pfnCertVerifyCertificateChainPolicy))
        return fail(u"loading CertVerifyCertificateChainPolicy() failed");
    if (!Resolve(m_cryptoLib, "CertFreeCertificateChain", m_pfnCertFreeCertificateChain))
        return fail(u"loading CertFreeCertificateChain() failed");
    // Returns a table of function pointers that belongs to the library. The SSPI calls of this
    // class go through it, and it must not be used after the library is unloaded.
    m_sspi = m_pfnInitSecurityInterface();
    if (m_sspi == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:139 [CKVClntSSL::LoadSecurityLibsAndFunctions] ",
               u"Error 0x%x reading security interface.", GetLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL CKVClntSSL::OpenCertStore() {
    // The store stays open for the life of the object, so repeated calls of IsSupportedOnOS search
    // the same handle.
    if (m_certStore != nullptr) return TRUE;
    // Only the value 1 selects the machine's store; all other values mean the store of the current
    // user.
    const DWORD location = m_storeLocation == 1 ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    // Opening read-only works for accounts that may not change the machine's store. The
    // open-existing flag makes a missing store an error instead of creating an empty one.
    m_certStore = m_pfnCertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG | location, u"MY");
    if (m_certStore == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:151 [CKVClntSSL::OpenCertStore] ",
               u"Error 0x%x returned by CertOpenSystemStore", GetLastError());
        return FALSE;
    }
    return TRUE;
}

// Compares the certificate's display name with m_certName exactly, including case.
BOOL CKVClntSSL::IsCertNameMatching(PCCERT_CONTEXT certificate) {
    WCHAR name[256] = {};
    const DWORD got = m_pfnCertGetNameString(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_DISABLE_IE4_UTF8_FLAG,
                                             nullptr, name, static_cast<DWORD>(std::size(name)));
    // The returned count includes the terminating zero, so 1 means no name. For "Client7" it is 8,
    // and 7 characters are compared.
    return got > 1 && m_certName == std::u16string_view(name, got - 1);
}

SECURITY_STATUS CKVClntSSL::CreateCredentials(const std::u16string& /*certName*/, CredHandle* credentials) {
    if (!OpenCertStore()) return SEC_E_NO_CREDENTIALS;
    PCCERT_CONTEXT found = nullptr;
    // Each enumeration call frees the certificate passed in as the previous one, so skipped
    // certificates need no release. Leaving the loop early ends that, and the match then belongs
    // to this method.
    for (PCCERT_CONTEXT c = m_pfnCertEnumCertificatesInStore(m_certStore, nullptr); c != nullptr;
         c = m_pfnCertEnumCertificatesInStore(m_certStore, c)) {
        // A null time means now, and 0 means inside the validity period. With an expired and a
        // renewed certificate of the same name, the expired one is passed over and the renewed one
        // is found.
        if (IsCertNameMatching(c) && m_pfnCertVerifyTimeValidity(nullptr, c->pCertInfo) == 0) {
            found = c;
            break;
        }
    }
    if (found == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:175 [CKVClntSSL::CreateCredentials] ",
               u"Error 0x%x returned by CertEnumCertificatesInStore", GetLastError());
        return SEC_E_NO_CREDENTIALS;
    }
    m_schannelCred = SCHANNEL_CRED{};
    m_schannelCred.dwVersion = SCHANNEL_CRED_VERSION;
    m_schannelCred.cCreds = 1;
    // Points at a local variable, so the pointer is only good until this method returns and is
    // cleared further down.
    m_schannelCred.paCred = &found;
    // Zero leaves the choice of protocol versions to Schannel and the system's settings.
    m_schannelCred.grbitEnabledProtocols = 0;
    // Manual validation: the server is judged here once the handshake completes (CheckServerCertificate).
    m_schannelCred.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    TimeStamp expiry{};
    const SECURITY_STATUS status = m_sspi->AcquireCredentialsHandleW(nullptr, kPackageName, SECPKG_CRED_OUTBOUND, nullptr,
                                                                     &m_schannelCred, nullptr, nullptr, credentials, &expiry);
    if (status != SEC_E_OK)
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:190 [CKVClntSSL::CreateCredentials] ",
               u"Error 0x%x returned by AcquireCredentialsHandle", static_cast<DWORD>(status));
    m_schannelCred.paCred = nullptr;  // the local array ends here; Schannel has taken what it needs
    // Releases the reference kept from the enumeration, after a failed acquire as well as after a
    // successful one.
    m_pfnCertFreeCertificateContext(found);
    return status;
}

// Returns 1 when the step went well and 0 when the handshake failed. A result of 1 does not mean
// finished: the caller sends what was added to output and goes on until the state is 2. After that
// there is nothing left to negotiate, and a further call returns 0.
DWORD CKVClntSSL::Handshake(BYTE* input, DWORD& inputLength, std::vector<BYTE>& output) {
    switch (m_state) {
    case 0:
        return StartClientHandshake(inputLength, output);
    case 1:
        return ContinueClientHandshake(input, inputLength, output);
    default:
        return 0;
    }
}

// Copies a token that SSPI allocated to the end of output; freeing the token stays with the
// caller. An empty token is fine, since not every step has something to send. Running out of
// memory is turned into a false result, because an exception would skip the caller's
// FreeContextBuffer.
bool CKVClntSSL::AppendToken(const SecBuffer& token, std::vector<BYTE>& output) {
    if (token.cbBuffer == 0 || token.pvBuffer == nullptr) return true;
    try {
        const BYTE* bytes = static_cast<const BYTE*>(token.pvBuffer);
        output.insert(output.end(), bytes, bytes + token.cbBuffer);
        return true;
    } catch (const std::bad_alloc&) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:214 [CKVClntSSL::AppendToken] ", u"Error %d writing data\n",
               static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
        return false;
    }
}

// Produces the first message to the server. There is no server data yet, so the input buffer and
// the existing context are null and m_context receives the new one. The reported input length
// becomes 0.
DWORD CKVClntSSL::StartClientHandshake(DWORD& inputLength, std::vector<BYTE>& output) {
    if (m_sspi == nullptr || !m_credentials) return 0;  // only after a successful IsSupportedOnOS
    SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outToken};
    ULONG attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status =
        m_sspi->InitializeSecurityContextW(m_credentials.get(), nullptr, nullptr, kRequestFlags, 0, SECURITY_NATIVE_DREP,
                                           nullptr, 0, m_context.get(), &outDesc, &attributes, &expiry);
    // A first step that works still needs the server's answer, so every status other than
    // "continue" is a failure, including plain success.
    if (status != SEC_I_CONTINUE_NEEDED) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:230 [CKVClntSSL::StartClientHandshake] ",
               u"Error %d returned by InitializeSecurityContext (1)\n", status);
        return 0;
    }
    const bool appended = AppendToken(outToken, output);
    // The request flags let SSPI allocate the token, so it is freed here whether or not the copy
    // worked.
    if (outToken.pvBuffer != nullptr) m_sspi->FreeContextBuffer(outToken.pvBuffer);
    if (!appended) {
        // The context already exists although its first message is lost; it is dropped so that a
        // new start does not overwrite a live handle.
        DeleteContext();
        return 0;
    }
    // Set last, so every failure above leaves the state at 0.
    m_state = 1;
    inputLength = 0;
    return 1;
}

// Turns the status of ContinueHandshakeLoop into 1 or 0 and decides when the handshake is
// complete. On completion inputLength may be above 0: that many bytes at the front of input are
// still encrypted and belong to DecryptBuffer.
DWORD CKVClntSSL::ContinueClientHandshake(BYTE* input, DWORD& inputLength, std::vector<BYTE>& output) {
    const size_t before = output.size();
    const SECURITY_STATUS status = ContinueHandshakeLoop(input, inputLength, output);
    if (status == SEC_E_OK) {
        // The output is only ever appended to and may hold earlier bytes, so growth is measured
        // instead of testing for empty: 40 bytes before and 40 after means nothing new to send.
        if (output.size() == before) {
            // Must come before the state becomes 2, because DecryptBuffer accepts data only in
            // that state.
            if (!CheckServerCertificate()) {
                DeleteContext();
                return 0;
            }
            KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:254 [CKVClntSSL::ContinueClientHandshake] ", u"READY_FOR_DECRYPTION");
            m_state = 2;
            return 1;
        }
        KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:258 [CKVClntSSL::ContinueClientHandshake] ",
               u"More Data to Send in ContinueClientHandshake (%d)", static_cast<int>(output.size() - before));
        return 1;
    }
    // These statuses only ask for more from the server. What was received is used up or kept in
    // m_pending, so the caller is told that nothing is left in its buffer.
    if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_INCOMPLETE_CREDENTIALS) {
        KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:263 [CKVClntSSL::ContinueClientHandshake] ",
               u"ContinueHandshakeLoop %x(Cont, IncMessage Credntialss", static_cast<DWORD>(status));
        inputLength = 0;
        return 1;
    }
    KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:268 [CKVClntSSL::ContinueClientHandshake] ", u"ContinueHandshakeLoop %x \n",
           static_cast<DWORD>(status));
    if (status < 0) DeleteContext();
    // Without this, bytes of the failed exchange would be put in front of whatever arrives next.
    m_pending.clear();
    inputLength = 0;
    return 0;
}

// Feeds the pending bytes and the new input to Schannel, and repeats while Schannel asks to
// continue and already has further bytes at hand. Tokens for the server are added to output along
// the way. On SEC_E_OK inputLength tells how many unused bytes were put back into input; an
// incomplete message leaves everything in m_pending for the next call.
SECURITY_STATUS CKVClntSSL::ContinueHandshakeLoop(BYTE* input, DWORD& inputLength, std::vector<BYTE>& output) {
    // The caller's buffer holds inputLength bytes; bytes handed back must fit in it.
    const DWORD capacity = input != nullptr ? inputLength : 0;
    SECURITY_STATUS status = SEC_E_OK;
    for (;;) {
        // The status starts as SEC_E_OK, so the caller's bytes are added on the first pass. Later
        // passes run with SEC_I_CONTINUE_NEEDED and skip this, otherwise the same bytes would be
        // added twice.
        if (status != SEC_I_CONTINUE_NEEDED) {
            if (m_addInput != 0) {
                if (input != nullptr && inputLength > 0) m_pending.insert(m_pending.end(), input, input + inputLength);
            } else {
                m_addInput = 1;
            }
        }
        std::vector<BYTE> taken;
        // Moving the bytes to a local vector keeps the memory Schannel points into stable while
        // m_pending is filled again below.
        taken.swap(m_pending);
        // The second buffer starts out empty; Schannel changes its type to SECBUFFER_EXTRA when
        // bytes remain after the message it used.
        SecBuffer inBuffers[2] = {{static_cast<ULONG>(taken.size()), SECBUFFER_TOKEN, taken.data()},
                                  {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outToken{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outToken};
        ULONG attributes = 0;
        TimeStamp expiry{};
        status = m_sspi->InitializeSecurityContextW(m_credentials.get(), m_context.get(), nullptr, kRequestFlags, 0,
                                                    SECURITY_NATIVE_DREP, &inDesc, 0, nullptr, &outDesc, &attributes,
                                                    &expiry);
        // A failed step can still yield a token, marked by the extended error flag: the TLS alert
        // that tells the server why. It goes to output like a normal token.
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
            (status < 0 && (attributes & ISC_RET_EXTENDED_ERROR) != 0)) {
            const bool appended = AppendToken(outToken, output);
            if (outToken.pvBuffer != nullptr) m_sspi->FreeContextBuffer(outToken.pvBuffer);
            if (!appended) {
                DeleteContext();
                return SEC_E_INTERNAL_ERROR;
            }
        } else if (outToken.pvBuffer != nullptr) {
            m_sspi->FreeContextBuffer(outToken.pvBuffer);
        }
        // The unused bytes are the last ones of taken, and only their count is read. Of 300 bytes
        // with 80 extra, those from offset 220 on remain. The size check keeps that subtraction
        // from going below zero.
        const bool extra = inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 &&
                           inBuffers[1].cbBuffer <= taken.size();
        const size_t extraCount = extra ? inBuffers[1].cbBuffer : 0;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            // The whole input is kept, since Schannel needs the message from its beginning once
            // the rest has arrived.
            m_pending.swap(taken);
            return status;
        }
        if (status == SEC_E_OK) {
            KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:318 [CKVClntSSL::ContinueHandshakeLoop] ", u"Handshake was successful");
            // Bytes after the final handshake message are already session data. They can outnumber
            // the caller's buffer: with 200 bytes pending and 100 passed in, 120 extra bytes do
            // not fit into 100.
            if (extraCount > 0 && extraCount <= capacity) {
                std::memmove(input, taken.data() + taken.size() - extraCount, extraCount);
                inputLength = static_cast<DWORD>(extraCount);
            } else {
                // Bytes that do not fit back in the caller's buffer stay pending; decryption starts with them.
                if (extraCount > 0) m_pending.assign(taken.end() - static_cast<std::ptrdiff_t>(extraCount), taken.end());
                inputLength = 0;
            }
            return SEC_E_OK;
        }
        if (status < 0) {
            KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:330 [CKVClntSSL::ContinueHandshakeLoop] ",
                   u"Error 0x%x returned by InitializeSecurityContext (2)\n", static_cast<DWORD>(status));
            return status;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            m_addInput = 0;
            return SEC_I_CONTINUE_NEEDED;
        }
        // The server's next message, or a part of it, is already here. Going round again uses it
        // at once; returning would make the caller wait for data that may have come already.
        if (extraCount > 0) {
            m_pending.assign(taken.end() - static_cast<std::ptrdiff_t>(extraCount), taken.end());
            if (status == SEC_I_CONTINUE_NEEDED) continue;
        }
        return status;
    }
}

// Judges the certificate the server presented: a chain is built for it, then checked under the SSL
// policy. The credentials ask for manual validation, so Schannel does not do this itself. Each
// failure is logged and gives FALSE.
BOOL CKVClntSSL::CheckServerCertificate() {
    PCCERT_CONTEXT server = nullptr;
    // On success this hands over a reference to the certificate, which is freed at the end of the
    // method.
    SECURITY_STATUS status = m_sspi->QueryContextAttributesW(m_context.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server);
    if (status != SEC_E_OK || server == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:349 [CKVClntSSL::CheckServerCertificate] ",
               u"no server certificate: 0x%x", static_cast<DWORD>(status));
        return FALSE;
    }
    // Asks for a chain whose certificates allow use for server authentication.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof(chainPara);
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    BOOL passed = FALSE;
    // The null time means now. The certificate's own store is passed as an additional source,
    // because it holds the intermediate certificates the server sent along.
    if (!m_pfnCertGetCertificateChain(nullptr, server, nullptr, server->hCertStore, &chainPara, 0, nullptr, &chain)) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:362 [CKVClntSSL::CheckServerCertificate] ",
               u"CertGetCertificateChain failed: 0x%x", GetLastError());
    } else {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof(ssl);
        // States which side is being judged; the policy applies different rules to client
        // certificates.
        ssl.dwAuthType = AUTHTYPE_SERVER;
        CERT_CHAIN_POLICY_PARA policy{sizeof(CERT_CHAIN_POLICY_PARA), 0, &ssl};
        CERT_CHAIN_POLICY_STATUS result{};
        result.cbSize = sizeof(result);
        // The return value only tells whether the check could be carried out. The verdict is in
        // result.dwError, so both have to be tested.
        if (!m_pfnCertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result)) {
            KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:372 [CKVClntSSL::CheckServerCertificate] ",
                   u"CertVerifyCertificateChainPolicy failed: 0x%x", GetLastError());
        } else if (result.dwError != 0) {
            KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:375 [CKVClntSSL::CheckServerCertificate] ",
                   u"server certificate rejected: 0x%x", result.dwError);
        } else {
            passed = TRUE;
        }
        m_pfnCertFreeCertificateChain(chain);
    }
    m_pfnCertFreeCertificateContext(server);
    return passed;
}

// Returns 0 when a record was decrypted, 1 when more bytes are needed, and kFailed otherwise. One
// call decrypts at most one record, and further records stay in m_pending. After a 0 the caller
// should therefore ask again with a length of 0 until it gets 1, or data already received would
// wait for the next network read.
DWORD CKVClntSSL::DecryptBuffer(const BYTE* input, DWORD length, std::unique_ptr<BYTE[]>& plain, DWORD& plainLength) {
    plain.reset();
    plainLength = 0;
    if (m_state != 2) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:390 [CKVClntSSL::DecryptBuffer] ", u"Not ready for decrypting");
        return kFailed;
    }
    // Null is refused even with a length of 0, so asking for pending bytes alone still takes a
    // valid pointer.
    if (input == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:394 [CKVClntSSL::DecryptBuffer] ", u"Wrong argument, no encryption started");
        return kFailed;
    }
    const SECURITY_STATUS status = ContinueDecrypting(input, length, plain, plainLength);
    if (status == SEC_E_OK) return 0;
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:400 [CKVClntSSL::DecryptBuffer] ", u"SSLincomplete, collected: %lu",
               static_cast<DWORD>(m_pending.size()));
        return 1;
    }
    if (status == SEC_I_CONTEXT_EXPIRED || status == SEC_I_RENEGOTIATE)
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:405 [CKVClntSSL::DecryptBuffer] ", u"DecryptMessage failed with %x",
               static_cast<DWORD>(status));
    else
        KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:408 [CKVClntSSL::DecryptBuffer] ", u"DecryptMessage failed with %x",
               static_cast<DWORD>(status));
    return kFailed;
}

// Adds the input to m_pending and tries to decrypt the first record in it. Two records of 500
// bytes arriving together give the first one's text now, while the second one's 500 bytes return
// to m_pending for the next call.
SECURITY_STATUS CKVClntSSL::ContinueDecrypting(const BYTE* input, DWORD length, std::unique_ptr<BYTE[]>& plain,
                                               DWORD& plainLength) {
    if (m_sspi == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:416 [CKVClntSSL::ContinueDecrypting] ", u"SSPI not set");
        return static_cast<SECURITY_STATUS>(kFailed);
    }
    if (length > 0) m_pending.insert(m_pending.end(), input, input + length);
    // With nothing to decrypt, the answer is the same as for a partial record, and Schannel is not
    // called.
    if (m_pending.empty()) return SEC_E_INCOMPLETE_MESSAGE;
    std::vector<BYTE> taken;
    taken.swap(m_pending);
    // Schannel needs four buffers: the first carries the input, and on return they describe
    // header, data, trailer and any extra bytes. Decryption works in place, so the results point
    // into taken and must be copied before it goes away.
    SecBuffer buffers[4] = {{static_cast<ULONG>(taken.size()), SECBUFFER_DATA, taken.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = m_sspi->DecryptMessage(m_context.get(), &desc, 0, nullptr);
    if (status != SEC_E_OK) {
        // Only an incomplete record is worth keeping: after any other status the session is over,
        // and keeping its bytes would only pile up every later chunk behind them.
        if (status == SEC_E_INCOMPLETE_MESSAGE) m_pending.swap(taken);
        return status;
    }
    bool dataTaken = false;
    for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && !dataTaken) {
            dataTaken = true;
            // A record may carry no data; plain then stays null with length 0, and the result is
            // still success.
            if (b.cbBuffer > 0 && b.pvBuffer != nullptr) {
                plain.reset(new BYTE[b.cbBuffer]);
                std::memcpy(plain.get(), b.pvBuffer, b.cbBuffer);
                plainLength = b.cbBuffer;
            }
        } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0 && b.pvBuffer != nullptr) {
            const BYTE* bytes = static_cast<const BYTE*>(b.pvBuffer);
            m_pending.insert(m_pending.end(), bytes, bytes + b.cbBuffer);
        }
    }
    return SEC_E_OK;
}

// Encrypts the input into one buffer of consecutive TLS records. The result is 0 on success,
// kFailed, or the SSPI status of the record that failed; record stays null in both failing cases.
DWORD CKVClntSSL::EncryptBuffer(const BYTE* input, DWORD length, std::unique_ptr<BYTE[]>& record, DWORD& recordLength) {
    record.reset();
    recordLength = 0;
    if (m_sspi == nullptr || input == nullptr) return kFailed;
    // The record sizes depend on the negotiated cipher, so they are asked from the context and not
    // fixed here.
    SecPkgContext_StreamSizes sizes{};
    if (m_sspi->QueryContextAttributesW(m_context.get(), SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK ||
        sizes.cbMaximumMessage == 0) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:459 [CKVClntSSL::EncryptBuffer] ", u"Couldn't get Sizes");
        return kFailed;
    }
    // A reply longer than one record (a printer list, a property block) goes as consecutive
    // records of at most the maximum message size each, in one buffer.
    const ULONGLONG pieces = length == 0 ? 1 : (static_cast<ULONGLONG>(length) + sizes.cbMaximumMessage - 1) / sizes.cbMaximumMessage;
    // Each record needs its own header and trailer. With a maximum message of 16384, a header of
    // 5, a trailer of 36 and 40000 bytes of input, there are 3 pieces and 3 * 41 + 40000 = 40123
    // bytes of room. The 64-bit arithmetic keeps the sum from wrapping before the limit is tested.
    const ULONGLONG room = pieces * (static_cast<ULONGLONG>(sizes.cbHeader) + sizes.cbTrailer) + length;
    if (room > 0xFFFFFFFFull) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:463 [CKVClntSSL::EncryptBuffer] ", u"message too large to encrypt");
        return kFailed;
    }
    KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:467 [CKVClntSSL::EncryptBuffer] ", u"size max: %lu", static_cast<DWORD>(room));
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[static_cast<size_t>(room)]());
    if (!buffer) {
        KV_LOG(KV_LOG_ERROR, u"..\\KVClntSSL:470 [CKVClntSSL::EncryptBuffer] ", u"No more free memory");
        return kFailed;
    }
    DWORD used = 0;
    DWORD at = 0;
    // The body runs at least once, so an empty input still gives one record, matching the single
    // piece counted above.
    do {
        // In the example the pieces are 16384, 16384 and 7232 bytes.
        const DWORD piece = std::min(length - at, static_cast<DWORD>(sizes.cbMaximumMessage));
        BYTE* slot = buffer.get() + used;
        // Encryption happens in place, so the plain text is first put where the record's data
        // belongs, right behind the header.
        std::memcpy(slot + sizes.cbHeader, input + at, piece);
        SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, slot},
                                {piece, SECBUFFER_DATA, slot + sizes.cbHeader},
                                {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, slot + sizes.cbHeader + piece},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = m_sspi->EncryptMessage(m_context.get(), 0, &desc, 0);
        KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:480 [CKVClntSSL::EncryptBuffer] ", u"Encryption result: %lu",
               static_cast<DWORD>(status));
        if (status != SEC_E_OK) return static_cast<DWORD>(status);
        const DWORD written = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        // The closing-up below relies on these bounds: header and trailer may shrink but not grow,
        // and the data keeps its length. They also keep used within the room allocated.
        if (buffers[0].cbBuffer > sizes.cbHeader || buffers[1].cbBuffer != piece || buffers[2].cbBuffer > sizes.cbTrailer)
            return kFailed;
        // A record shorter than the room kept for it is closed up, so the next one follows it directly.
        std::memmove(slot + buffers[0].cbBuffer, buffers[1].pvBuffer, buffers[1].cbBuffer);
        // The trailer moves after the data because its new place can overlap the data's old one.
        // With room for a header of 13 but only 5 used and 100 bytes of data, the data moves from
        // 13 to 5 and the trailer from 113 to 105.
        std::memmove(slot + buffers[0].cbBuffer + buffers[1].cbBuffer, buffers[2].pvBuffer, buffers[2].cbBuffer);
        used += written;
        at += piece;
    } while (at < length);
    recordLength = used;
    KV_LOG(KV_LOG_DETAIL, u"..\\KVClntSSL:484 [CKVClntSSL::EncryptBuffer] ", u"size real: %lu", recordLength);
    // Handed over only when every record succeeded, so the caller does not see a partly encrypted
    // reply.
    record = std::move(buffer);
    return static_cast<DWORD>(SEC_E_OK);
}

// May be called at any time and repeatedly: an all-zero handle means that no context was created,
// and SSPI is then not called.
void CKVClntSSL::DeleteContext() {
    if (m_context && (m_context->dwLower != 0 || m_context->dwUpper != 0) && m_sspi != nullptr)
        m_sspi->DeleteSecurityContext(m_context.get());
    // A fresh zeroed handle, as the constructor made it: a later handshake starts clean.
    m_context = std::make_unique<CtxtHandle>();
}

void CKVClntSSL::FreeCredentials() {
    // A stored handle has been acquired, since IsSupportedOnOS drops one whose acquire failed.
    // This must run while the security library is still loaded.
    if (m_credentials && m_sspi != nullptr) m_sspi->FreeCredentialsHandle(m_credentials.get());
    m_credentials.reset();
}

// Context, credentials and store must be released before this, as their release functions live in
// these libraries.
void CKVClntSSL::UnloadSecurityLibs() {
    if (m_securityLib != nullptr) FreeLibrary(m_securityLib);
    if (m_cryptoLib != nullptr) FreeLibrary(m_cryptoLib);
    m_securityLib = m_cryptoLib = nullptr;
    // The table lies inside the unloaded library; null makes the checks in the other methods fail
    // instead of calling into it.
    m_sspi = nullptr;
}

namespace kv::proto {
namespace {

// The engine's view of one CKVClntSSL.
class CKVClntSSLSession final : public IProtoTlsSession {
public:
    CKVClntSSLSession(const std::u16string& certName, DWORD certStore) : m_ssl(certName, certStore) {}

    DWORD IsSupportedOnOS() override { return m_ssl.IsSupportedOnOS(); }
    DWORD GetState() const override { return m_ssl.GetState(); }
    // Both lengths and bytes pass through unchanged: after the call inputCount tells how many
    // bytes at the front of input are still to be decrypted.
    BOOL Handshake(BYTE* input, DWORD& inputCount, std::vector<BYTE>& output) override {
        return m_ssl.Handshake(input, inputCount, output) != 0 ? TRUE : FALSE;
    }
    LONG DecryptBuffer(const BYTE* data, DWORD length, std::vector<BYTE>& out) override {
        static const BYTE kNone = 0;  // a length of 0 asks for pending bytes only; the layer wants a pointer
        std::unique_ptr<BYTE[]> plain;
        DWORD plainLength = 0;
        // Null data forces the length to 0, so nothing is read beyond the single placeholder byte.
        const DWORD result = m_ssl.DecryptBuffer(data != nullptr ? data : &kNone, data != nullptr ? length : 0, plain, plainLength);
        // Without plain text both pointers are null and out becomes empty, so old contents do not
        // survive a failed or incomplete call.
        out.assign(plain.get(), plain.get() + (plain ? plainLength : 0));
        // As a signed value kFailed becomes -1, while 0 and 1 keep their meaning from the layer
        // below.
        return static_cast<LONG>(result);
    }
    LONG EncryptBuffer(const BYTE* data, DWORD length, std::vector<BYTE>& out) override {
        std::unique_ptr<BYTE[]> record;
        DWORD recordLength = 0;
        // Null data is passed on as it is and fails, even with a length of 0. Errors arrive as
        // negative numbers, either -1 or an SSPI error code.
        const DWORD result = m_ssl.EncryptBuffer(data, length, record, recordLength);
        out.assign(record.get(), record.get() + (record ? recordLength : 0));
        return static_cast<LONG>(result);
    }

private:
    CKVClntSSL m_ssl;
};

}  // namespace

// The caller owns the session. Creating it loads no library and opens no store, so problems with
// either first show in IsSupportedOnOS.
std::unique_ptr<IProtoTlsSession> CreateKVClntSSLSession(const std::u16string& certName, DWORD certStore) {
    return std::make_unique<CKVClntSSLSession>(certName, certStore);
}

}  // namespace kv::proto
