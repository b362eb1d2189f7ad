// The Schannel stand-in: credentials, the client handshake, context attributes, and the
// "Secur32.dll" module with its function table.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CertStoreInternal.h"
#include "platform/SspiInternal.h"
#include "platform/certstore.h"
#include "platform/modules.h"
#include "platform/text.h"

namespace kv::platform::sspi {
namespace {

constexpr ULONG_PTR kCredentialTag = 0x43524544;  // handle kinds, so a context is never taken for a credential
constexpr ULONG_PTR kContextTag = 0x43545854;

std::mutex g_lock;  // guards the tables and the id counter
// Both tables draw ids from this one counter, so a credential and a context don't share a number:
// the first handle gets 1, the next 2, whichever kind it is. Read and advanced under g_lock.
ULONG_PTR g_nextId = 1;
// Built on first use, so the table exists whatever the order of static initialisation. Hold g_lock
// for as long as the returned reference is used.
std::map<ULONG_PTR, std::shared_ptr<Credential>>& Credentials() {
    static std::map<ULONG_PTR, std::shared_ptr<Credential>> table;
    return table;
}
std::map<ULONG_PTR, std::shared_ptr<Context>>& Contexts() {
    static std::map<ULONG_PTR, std::shared_ptr<Context>> table;
    return table;
}

// Returns a shared pointer copied under the lock, so the credential outlives a
// FreeCredentialsHandle that runs in another thread meanwhile. A handle with another tag is turned
// down before the table is searched.
std::shared_ptr<Credential> FindCredential(PCredHandle handle) {
    if (handle == nullptr || handle->dwUpper != kCredentialTag) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Credentials().find(handle->dwLower);
    return it != Credentials().end() ? it->second : nullptr;
}

// Reading takes the bytes out of the memory BIO, so each flight of records is handed out once and
// the next call starts from an empty BIO.
std::vector<BYTE> DrainOutput(BIO* out) {
    std::vector<BYTE> bytes(static_cast<size_t>(BIO_ctrl_pending(out)));
    if (!bytes.empty()) BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// Hands the token to the caller's output buffer: allocated (ISC_REQ_ALLOCATE_MEMORY, freed with
// FreeContextBuffer) or copied into the caller's own buffer.
SECURITY_STATUS PutToken(const std::vector<BYTE>& token, ULONG request, PSecBufferDesc output) {
    // A missing output buffer is acceptable only when there is nothing to send; otherwise
    // handshake bytes would be lost silently.
    if (output == nullptr || output->cBuffers < 1 || output->pBuffers == nullptr) return token.empty() ? SEC_E_OK : SEC_E_INVALID_PARAMETER;
    SecBuffer& buffer = output->pBuffers[0];
    buffer.BufferType = SECBUFFER_TOKEN;
    if ((request & ISC_REQ_ALLOCATE_MEMORY) != 0) {
        // Cleared first, so that an empty token or a failed allocation leaves a null pointer and
        // size 0 instead of the caller's old values.
        buffer.pvBuffer = nullptr;
        buffer.cbBuffer = 0;
        if (token.empty()) return SEC_E_OK;
        // Must come from malloc, because FreeContextBuffer releases it with free.
        buffer.pvBuffer = std::malloc(token.size());
        if (buffer.pvBuffer == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
    } else if (buffer.pvBuffer == nullptr || buffer.cbBuffer < token.size()) {
        return SEC_E_BUFFER_TOO_SMALL;
    }
    if (!token.empty()) std::memcpy(buffer.pvBuffer, token.data(), token.size());
    // On entry cbBuffer was the capacity of the caller's own buffer; from here it is the token's
    // length. A 4096-byte buffer given a 200-byte token comes back with 200.
    buffer.cbBuffer = static_cast<ULONG>(token.size());
    return SEC_E_OK;
}

// Reports through the second input buffer how many bytes are left over or still needed; without
// such a buffer the report is dropped. The pointer is null, so the caller finds extra bytes by
// counting back from the end of the first buffer: 1000 bytes in with 200 extra means they start at
// offset 800.
void SetSecondBuffer(PSecBufferDesc input, ULONG type, ULONG count) {
    if (input != nullptr && input->cBuffers >= 2 && input->pBuffers != nullptr) {
        input->pBuffers[1].BufferType = type;
        input->pBuffers[1].cbBuffer = count;
        input->pBuffers[1].pvBuffer = nullptr;
    }
}

// The four stream flags are reported whether requested or not. Only the allocation flag is echoed,
// which relies on its request and return forms being the same bit.
ULONG ReturnedAttributes(ULONG request) {
    return ISC_RET_REPLAY_DETECT | ISC_RET_SEQUENCE_DETECT | ISC_RET_CONFIDENTIALITY | ISC_RET_STREAM |
           (request & ISC_REQ_ALLOCATE_MEMORY);
}

// Makes the client's first flight with no input from the peer. The context enters the table only
// after the token has reached the caller, so a failure on the way destroys it and gives out no
// handle.
SECURITY_STATUS StartHandshake(const std::shared_ptr<Credential>& credential, ULONG request, PCtxtHandle newContext,
                               PSecBufferDesc output, ULONG* attributes) {
    auto context = std::make_shared<Context>();
    context->credential = credential;
    context->ssl = SSL_new(credential->ctx);
    context->in = BIO_new(BIO_s_mem());
    context->out = BIO_new(BIO_s_mem());
    if (context->ssl == nullptr || context->in == nullptr || context->out == nullptr) {
        // Before SSL_set_bio the SSL object doesn't own the BIOs, and the Context destructor frees
        // only the SSL object, so they are released here. BIO_free accepts null.
        BIO_free(context->in);
        BIO_free(context->out);
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    // Ownership of both BIOs passes to the SSL object here; freeing them separately afterwards
    // would free them twice.
    SSL_set_bio(context->ssl, context->in, context->out);
    SSL_set_connect_state(context->ssl);
    const int result = SSL_do_handshake(context->ssl);
    // WANT_READ is the expected result: the ClientHello is written and the empty input BIO has no
    // answer yet.
    if (result != 1 && SSL_get_error(context->ssl, result) != SSL_ERROR_WANT_READ) return SEC_E_INTERNAL_ERROR;
    const SECURITY_STATUS put = PutToken(DrainOutput(context->out), request, output);
    if (put != SEC_E_OK) return put;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        newContext->dwLower = g_nextId++;
        newContext->dwUpper = kContextTag;
        Contexts()[newContext->dwLower] = std::move(context);
    }
    if (attributes != nullptr) *attributes = ReturnedAttributes(request);
    return SEC_I_CONTINUE_NEEDED;
}

// Feeds the peer's complete records one at a time, so that bytes behind the last handshake
// record (application data) stay with the caller as extra data, and a record cut short is left
// for the caller to complete.
SECURITY_STATUS ContinueHandshake(Context& context, ULONG request, PSecBufferDesc input, PSecBufferDesc output,
                                  ULONG* attributes) {
    if (input == nullptr || input->cBuffers < 1 || input->pBuffers == nullptr ||
        (input->pBuffers[0].cbBuffer > 0 && input->pBuffers[0].pvBuffer == nullptr))
        return SEC_E_INVALID_TOKEN;
    if (attributes != nullptr) *attributes = ReturnedAttributes(request);
    const BYTE* bytes = static_cast<const BYTE*>(input->pBuffers[0].pvBuffer);
    const size_t length = input->pBuffers[0].cbBuffer;
    // The handshake is over, so whatever the caller passes in is handed back whole as extra data
    // for DecryptMessage.
    if (context.established) {
        SetSecondBuffer(input, length > 0 ? SECBUFFER_EXTRA : SECBUFFER_EMPTY, static_cast<ULONG>(length));
        return SEC_E_OK;
    }
    if (context.failed) return SEC_E_INTERNAL_ERROR;
    size_t at = 0;
    bool done = false;
    bool fed = false;
    SECURITY_STATUS failure = SEC_E_OK;
    while (at < length) {
        const size_t record = RecordSize(bytes + at, length - at);
        // Fewer than five bytes remain, so the record's length can't be read yet.
        if (record == 0) break;
        // Tested before completeness, so a head that declares more than 5 + 16384 + 2048 = 18437
        // bytes fails at once instead of making the caller wait for the rest.
        if (record > kRecordHeader + kMaxRecordBody) {
            failure = SEC_E_ILLEGAL_MESSAGE;
            break;
        }
        if (record > length - at) break;
        BIO_write(context.in, bytes + at, static_cast<int>(record));
        at += record;
        fed = true;
        // SSL_get_error also looks at this thread's error queue, so an entry left by earlier work
        // could turn a plain WANT_READ into a failure.
        ERR_clear_error();
        const int result = SSL_do_handshake(context.ssl);
        if (result == 1) {
            done = true;
            break;
        }
        if (SSL_get_error(context.ssl, result) != SSL_ERROR_WANT_READ) {
            const long verify = SSL_get_verify_result(context.ssl);
            // A failed certificate check of whatever kind, an expired certificate included, is
            // reported as an untrusted root; other handshake errors become an illegal message.
            failure = verify != X509_V_OK ? SEC_E_UNTRUSTED_ROOT : SEC_E_ILLEGAL_MESSAGE;
            break;
        }
    }
    if (failure != SEC_E_OK) {
        // Lasting: later handshake calls and both message functions refuse this context.
        context.failed = true;
        // The alert TLS wrote is the extended error the caller may send to the peer.
        std::vector<BYTE> alert = DrainOutput(context.out);
        // The alert is passed on only if the caller asked for extended errors. Whether that works
        // or not, the handshake's own failure is what gets returned.
        if ((request & ISC_REQ_EXTENDED_ERROR) != 0 && !alert.empty() && PutToken(alert, request, output) == SEC_E_OK &&
            attributes != nullptr)
            *attributes |= ISC_RET_EXTENDED_ERROR;
        return failure;
    }
    // Not one whole record was there, so nothing was consumed and the caller must come back with
    // the same bytes plus more. With 3 bytes the report is 5 - 3 = 2 missing; with 60 bytes of a
    // record sized 105 it is 45.
    if (!fed) {
        const size_t record = RecordSize(bytes, length);
        SetSecondBuffer(input, SECBUFFER_MISSING,
                        static_cast<ULONG>(record == 0 ? kRecordHeader - length : record - length));
        return SEC_E_INCOMPLETE_MESSAGE;
    }
    // The token may be empty, for instance when the peer's flight is only partly in and TLS has
    // nothing to answer yet.
    const SECURITY_STATUS put = PutToken(DrainOutput(context.out), request, output);
    if (put != SEC_E_OK) return put;
    // Input of 300 bytes holding records of 105 and 150 and the start of a third stops at 255, so
    // 45 bytes are reported as extra and belong at the front of the next input.
    SetSecondBuffer(input, at < length ? SECBUFFER_EXTRA : SECBUFFER_EMPTY, static_cast<ULONG>(length - at));
    // EncryptMessage, DecryptMessage and the stream sizes query are refused until this is set.
    if (done) context.established = true;
    return done ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
}

}  // namespace

// The lock covers the lookup only, not later work on the context. The shared pointer keeps the
// context alive if it is deleted during a call.
std::shared_ptr<Context> FindContext(PCtxtHandle handle) {
    if (handle == nullptr || handle->dwUpper != kContextTag) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Contexts().find(handle->dwLower);
    return it != Contexts().end() ? it->second : nullptr;
}

// The body length is big-endian in bytes 3 and 4: 0x01 0x2C is 300, giving 305 with the head. A
// readable head yields at least 5, so 0 can only mean too few bytes. The result may exceed the
// length passed in; callers compare the two.
size_t RecordSize(const BYTE* data, size_t length) {
    if (length < kRecordHeader) return 0;
    return kRecordHeader + ((static_cast<size_t>(data[3]) << 8) | data[4]);
}

}  // namespace kv::platform::sspi

using namespace kv::platform::sspi;

// Turns the caller's settings into an SSL_CTX that each handshake with this credential starts
// from. Null authData is allowed and means no client certificate, with the server's chain
// verified.
SECURITY_STATUS AcquireCredentialsHandleW(SEC_WCHAR* /*principal*/, SEC_WCHAR* package, ULONG credentialUse,
                                          void* /*logonId*/, void* authData, SEC_GET_KEY_FN /*getKeyFn*/,
                                          void* /*getKeyArgument*/, PCredHandle credential, PTimeStamp expiry) {
    if (package == nullptr || credential == nullptr) return SEC_E_INVALID_PARAMETER;
    const std::u16string name(package);
    if (!kv::text::EqualsNoCase(name, UNISP_NAME_W) && !kv::text::EqualsNoCase(name, u"Schannel"))
        return SEC_E_SECPKG_NOT_FOUND;
    if ((credentialUse & SECPKG_CRED_OUTBOUND) == 0) return SEC_E_UNSUPPORTED_FUNCTION;  // client side only
    const auto* cred = static_cast<const SCHANNEL_CRED*>(authData);
    if (cred != nullptr && cred->dwVersion != SCHANNEL_CRED_VERSION) return SEC_E_INVALID_PARAMETER;

    // Owns the SSL_CTX from here on, so the early returns below release it.
    auto result = std::make_shared<Credential>();
    result->ctx = SSL_CTX_new(TLS_client_method());
    if (result->ctx == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
    // Equal lower and upper bounds leave TLS 1.2 as the only version, the one kStreamTrailer is
    // sized for.
    SSL_CTX_set_min_proto_version(result->ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(result->ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(result->ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(result->ctx, SSL_SESS_CACHE_OFF);
    if (cred != nullptr && cred->cCreds > 0) {
        if (cred->paCred == nullptr) return SEC_E_INVALID_PARAMETER;
        // Only the first certificate is used, even when cCreds is larger. It needs a private key,
        // since the client must prove it holds it.
        auto entry = kv::platform::certs::EntryOf(cred->paCred[0]);
        if (entry == nullptr || entry->key == nullptr) return SEC_E_NO_CREDENTIALS;
        if (SSL_CTX_use_certificate(result->ctx, entry->cert) != 1 || SSL_CTX_use_PrivateKey(result->ctx, entry->key) != 1)
            return SEC_E_NO_CREDENTIALS;
        // The add1 form takes a reference of its own, so the entry keeps its chain.
        for (X509* c : entry->chain) SSL_CTX_add1_chain_cert(result->ctx, c);
    }
    if (cred == nullptr || (cred->dwFlags & SCH_CRED_MANUAL_CRED_VALIDATION) == 0) {
        X509_STORE* store = SSL_CTX_get_cert_store(result->ctx);
        for (const auto& root : kv::platform::certs::LoadTrustedRoots()) X509_STORE_add_cert(store, root->cert);
        // With this mode a chain that leads to none of the loaded roots makes the handshake fail,
        // which ContinueHandshake reports as SEC_E_UNTRUSTED_ROOT.
        SSL_CTX_set_verify(result->ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(result->ctx, SSL_VERIFY_NONE, nullptr);  // the caller judges the server itself
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        credential->dwLower = g_nextId++;
        credential->dwUpper = kCredentialTag;
        Credentials()[credential->dwLower] = std::move(result);
    }
    // The largest positive 64-bit time, in effect no expiry.
    if (expiry != nullptr) *expiry = TimeStamp{0xFFFFFFFFu, 0x7FFFFFFF};
    return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential) {
    if (credential == nullptr || credential->dwUpper != kCredentialTag) return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(g_lock);
    // Contexts made from it keep what they need.
    return Credentials().erase(credential->dwLower) != 0 ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

// A null context starts a handshake and fills newContext. With a context given, the call continues
// that one: the credential isn't looked at and newContext isn't written, so the caller keeps using
// the first handle.
SECURITY_STATUS InitializeSecurityContextW(PCredHandle credential, PCtxtHandle context, SEC_WCHAR* /*targetName*/,
                                           ULONG contextReq, ULONG /*reserved1*/, ULONG /*targetDataRep*/,
                                           PSecBufferDesc input, ULONG /*reserved2*/, PCtxtHandle newContext,
                                           PSecBufferDesc output, ULONG* contextAttr, PTimeStamp expiry) {
    if (expiry != nullptr) *expiry = TimeStamp{0xFFFFFFFFu, 0x7FFFFFFF};
    if (context == nullptr) {
        std::shared_ptr<Credential> cred = FindCredential(credential);
        if (cred == nullptr) return SEC_E_INVALID_HANDLE;
        if (newContext == nullptr) return SEC_E_INVALID_PARAMETER;
        return StartHandshake(cred, contextReq, newContext, output, contextAttr);
    }
    std::shared_ptr<Context> existing = FindContext(context);
    if (existing == nullptr) return SEC_E_INVALID_HANDLE;
    return ContinueHandshake(*existing, contextReq, input, output, contextAttr);
}

SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context) {
    if (context == nullptr || context->dwUpper != kContextTag) return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(g_lock);
    // Erasing drops the table's reference; a call still working on the context holds its own until
    // it returns. A second delete of the same handle finds nothing and reports an invalid handle.
    return Contexts().erase(context->dwLower) != 0 ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS QueryContextAttributesW(PCtxtHandle handle, ULONG attribute, void* buffer) {
    std::shared_ptr<Context> context = FindContext(handle);
    if (context == nullptr) return SEC_E_INVALID_HANDLE;
    if (buffer == nullptr) return SEC_E_INVALID_PARAMETER;
    if (attribute == SECPKG_ATTR_STREAM_SIZES) {
        // Callers size their message buffers from these numbers: 5 bytes of header, up to 16384 of
        // data and 96 of trailer, 16485 together.
        if (!context->established) return SEC_E_INVALID_HANDLE;
        *static_cast<SecPkgContext_StreamSizes*>(buffer) =
            SecPkgContext_StreamSizes{kStreamHeader, kStreamTrailer, kMaxMessage, 4, 16};
        return SEC_E_OK;
    }
    if (attribute == SECPKG_ATTR_REMOTE_CERT_CONTEXT) {
        auto* out = static_cast<PCCERT_CONTEXT*>(buffer);
        *out = nullptr;
        // The get1 call returns a reference that is ours, and it passes to the entry. The chain
        // below is only borrowed from the session, hence the X509_up_ref for each certificate
        // kept.
        X509* peer = SSL_get1_peer_certificate(context->ssl);
        if (peer == nullptr) return SEC_E_NO_CREDENTIALS;
        auto entry = std::make_shared<kv::platform::certs::CertEntry>();
        entry->cert = peer;
        // The chain the server sent (after its own certificate) serves to build its path to a root.
        if (STACK_OF(X509)* sent = SSL_get_peer_cert_chain(context->ssl)) {
            for (int i = 0; i < sk_X509_num(sent); ++i) {
                X509* c = sk_X509_value(sent, i);
                // On the client side OpenSSL's list includes the server's own certificate, which
                // the entry already holds as cert.
                if (X509_cmp(c, peer) == 0) continue;
                X509_up_ref(c);
                entry->chain.push_back(c);
            }
        }
        *out = kv::platform::certs::NewCertContext(std::move(entry), nullptr, 0);
        return *out != nullptr ? SEC_E_OK : SEC_E_INSUFFICIENT_MEMORY;
    }
    return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS FreeContextBuffer(void* buffer) {
    std::free(buffer);
    return SEC_E_OK;
}

PSecurityFunctionTableW InitSecurityInterfaceW() {
    // Filled once, on the first call. Every caller gets the same table, which lives as long as the
    // program and must not be freed.
    static SecurityFunctionTableW table = [] {
        SecurityFunctionTableW t{};
        t.dwVersion = SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION;
        t.AcquireCredentialsHandleW = &AcquireCredentialsHandleW;
        t.FreeCredentialsHandle = &FreeCredentialsHandle;
        t.InitializeSecurityContextW = &InitializeSecurityContextW;
        t.DeleteSecurityContext = &DeleteSecurityContext;
        t.QueryContextAttributesW = &QueryContextAttributesW;
        t.FreeContextBuffer = &FreeContextBuffer;
        t.EncryptMessage = &EncryptMessage;
        t.DecryptMessage = &DecryptMessage;
        return t;
    }();
    return &table;
}

namespace {
using kv::platform::ToFarProc;
// Constructed during static initialisation, this registers the module's exports by name. A
// function added to the table above needs its own entry here to be found by name as well.
const kv::platform::SystemModuleRegistrar g_secur32(
    u"Secur32.dll", {{"InitSecurityInterfaceW", ToFarProc(&InitSecurityInterfaceW)},
                     {"AcquireCredentialsHandleW", ToFarProc(&AcquireCredentialsHandleW)},
                     {"FreeCredentialsHandle", ToFarProc(&FreeCredentialsHandle)},
                     {"InitializeSecurityContextW", ToFarProc(&InitializeSecurityContextW)},
                     {"DeleteSecurityContext", ToFarProc(&DeleteSecurityContext)},
                     {"QueryContextAttributesW", ToFarProc(&QueryContextAttributesW)},
                     {"FreeContextBuffer", ToFarProc(&FreeContextBuffer)},
                     {"EncryptMessage", ToFarProc(&EncryptMessage)},
                     {"DecryptMessage", ToFarProc(&DecryptMessage)}});
}  // namespace
