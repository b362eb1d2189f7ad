// Certificate chains of the stand-in: built and judged by OpenSSL against the trusted roots of the
// certificate store (ROOT stores of both locations).
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/CertStoreInternal.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

// Builds a certificate's chain with OpenSSL and keeps the verdict until the caller frees it.
// CertGetCertificateChain gathers roots and intermediates, runs the verification and files a
// ChainImpl in the map behind Chains(), keyed by the address of its public part.
// CertVerifyCertificateChainPolicy finds that entry again, turns its trust bits into one policy
// error and then checks the server name against the leaf. CertFreeCertificateChain drops the
// entry. The map is shared by all threads, so g_chainLock is held around each use of it.
struct ChainImpl {
    // Callers hold a pointer to this member, so a ChainImpl must stay at one address while it is
    // registered.
    CERT_CHAIN_CONTEXT pub{};
    std::shared_ptr<const kv::platform::certs::CertEntry> leaf;
};

std::mutex g_chainLock;  // guards Chains()
// Call only with g_chainLock held, and keep it for as long as an iterator or reference into the
// map is in use.
std::map<const CERT_CHAIN_CONTEXT*, std::unique_ptr<ChainImpl>>& Chains() {
    static std::map<const CERT_CHAIN_CONTEXT*, std::unique_ptr<ChainImpl>> chains;
    return chains;
}

// A missing issuer yields two bits, untrusted root and partial chain, so whoever reads the status
// must test the partial chain first to tell the two cases apart.
DWORD TrustErrorOf(int verifyError) {
    switch (verifyError) {
    case X509_V_OK:
        return CERT_TRUST_NO_ERROR;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    default:
        // Self-signed untrusted certificates, bad purposes, malformed extensions: not trusted.
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
}

// Collects every problem of the chain instead of stopping at the first, as a chain context reports them all.
int CollectErrors(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        auto* status = static_cast<DWORD*>(X509_STORE_CTX_get_app_data(ctx));
        *status |= TrustErrorOf(X509_STORE_CTX_get_error(ctx));
    }
    // Going on after an error means X509_verify_cert can return 1 for a bad chain; the collected
    // status is what counts.
    return 1;
}

struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
    // Frees only the stack, not its certificates: those belong to the CertEntry objects.
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

}  // namespace

using namespace kv::platform::certs;

BOOL CertGetCertificateChain(HCERTCHAINENGINE /*engine*/, PCCERT_CONTEXT context, const FILETIME* time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA chainPara, DWORD /*flags*/, void* /*reserved*/,
                             PCCERT_CHAIN_CONTEXT* chainContext) {
    std::shared_ptr<const CertEntry> leaf = EntryOf(context);
    if (leaf == nullptr || chainContext == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *chainContext = nullptr;
    const auto roots = LoadTrustedRoots();
    auto intermediates = LoadIntermediates();
    if (additionalStore != nullptr) {
        // Each context goes back in as the previous one, which by the API's contract releases it.
        // The shared entry keeps the certificate alive after that.
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(additionalStore, nullptr); c != nullptr;
             c = CertEnumCertificatesInStore(additionalStore, c)) {
            if (auto entry = EntryOf(c)) intermediates.push_back(std::move(entry));
        }
    }

    std::unique_ptr<X509_STORE, StoreDeleter> trust(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StoreDeleter> untrusted(sk_X509_new_null());
    // Declared last and so destroyed first, because the context refers to the store and the stack.
    std::unique_ptr<X509_STORE_CTX, StoreDeleter> ctx(X509_STORE_CTX_new());
    if (!trust || !untrusted || !ctx) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    for (const auto& root : roots) X509_STORE_add_cert(trust.get(), root->cert);
    // The pushed pointers are borrowed; leaf and intermediates are declared before the stack and
    // outlive it.
    for (X509* c : leaf->chain) sk_X509_push(untrusted.get(), c);
    for (const auto& entry : intermediates) sk_X509_push(untrusted.get(), entry->cert);
    // Must precede X509_STORE_CTX_init, which takes the callback over from the store.
    X509_STORE_set_verify_cb(trust.get(), CollectErrors);
    if (X509_STORE_CTX_init(ctx.get(), trust.get(), leaf->cert, untrusted.get()) != 1) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    DWORD status = CERT_TRUST_NO_ERROR;
    // Must follow the init, which resets the application data, and precede the verification, whose
    // callback writes through this pointer.
    X509_STORE_CTX_set_app_data(ctx.get(), &status);
    if (time != nullptr) {
        const ULONGLONG ticks = (static_cast<ULONGLONG>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
        // FILETIME counts 100 ns steps from 1601, time_t seconds from 1970. For example,
        // 116444736000000000 ticks are 11644473600 seconds, which gives time 0. Without a time,
        // OpenSSL uses the current one.
        X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(ticks / 10000000ULL) - 11644473600LL);
    }
    if (chainPara != nullptr) {
        const CERT_ENHKEY_USAGE& usage = chainPara->RequestedUsage.Usage;
        for (DWORD i = 0; i < usage.cUsageIdentifier && usage.rgpszUsageIdentifier != nullptr; ++i) {
            // With this purpose set, a certificate not meant for servers fails verification;
            // TrustErrorOf maps that to an untrusted root.
            if (usage.rgpszUsageIdentifier[i] != nullptr &&
                std::strcmp(usage.rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
                X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
        }
    }
    // Covers a failure that never reached the callback, which would otherwise leave the status at
    // no error.
    if (X509_verify_cert(ctx.get()) != 1 && status == CERT_TRUST_NO_ERROR)
        status = TrustErrorOf(X509_STORE_CTX_get_error(ctx.get()));

    auto chain = std::make_unique<ChainImpl>();
    chain->pub.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    chain->pub.TrustStatus.dwErrorStatus = status;
    chain->leaf = std::move(leaf);
    // Moving the unique_ptr into the map does not move the object, so this address stays valid
    // until the chain is freed.
    const CERT_CHAIN_CONTEXT* key = &chain->pub;
    {
        std::lock_guard<std::mutex> guard(g_chainLock);
        Chains()[key] = std::move(chain);
    }
    *chainContext = key;
    // TRUE means that a chain was judged, not that it is trusted; the verdict is in TrustStatus.
    return TRUE;
}

BOOL CertVerifyCertificateChainPolicy(LPCSTR policyOid, PCCERT_CHAIN_CONTEXT chainContext,
                                      PCERT_CHAIN_POLICY_PARA policyPara, PCERT_CHAIN_POLICY_STATUS policyStatus) {
    // The SSL policy is a small number in pointer form, not a string, so it is compared as a
    // pointer and must not be read.
    if (policyOid != CERT_CHAIN_POLICY_SSL || policyStatus == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<const CertEntry> leaf;
    DWORD trust = 0;
    {
        std::lock_guard<std::mutex> guard(g_chainLock);
        // The pointer is only looked up, not dereferenced, so an unknown or freed chain ends in an
        // error.
        auto it = Chains().find(chainContext);
        if (it == Chains().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The shared copy keeps the leaf usable below even if another thread frees the chain once
        // the lock is gone.
        leaf = it->second->leaf;
        trust = it->second->pub.TrustStatus.dwErrorStatus;
    }
    policyStatus->dwError = 0;
    policyStatus->lChainIndex = -1;
    policyStatus->lElementIndex = -1;
    // The first match wins, so the order ranks the problems: an expired certificate under an
    // unknown root reports the root, and expiry shows only when it is the sole problem.
    if ((trust & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0)
        policyStatus->dwError = TRUST_E_CERT_SIGNATURE;
    else if ((trust & CERT_TRUST_IS_PARTIAL_CHAIN) != 0)
        policyStatus->dwError = CERT_E_CHAINING;
    else if ((trust & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0 || (trust & ~CERT_TRUST_IS_NOT_TIME_VALID) != 0)
        policyStatus->dwError = CERT_E_UNTRUSTEDROOT;
    else if ((trust & CERT_TRUST_IS_NOT_TIME_VALID) != 0)
        policyStatus->dwError = CERT_E_EXPIRED;
    if (policyStatus->dwError == 0 && policyPara != nullptr && policyPara->pvExtraPolicyPara != nullptr) {
        const auto* ssl = static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(policyPara->pvExtraPolicyPara);
        if (ssl->pwszServerName != nullptr && ssl->pwszServerName[0] != 0) {
            const std::string host = kv::text::ToUtf8(ssl->pwszServerName);
            // The name may be a host name or an IP address in text form. Anything but 1, errors
            // included, counts as no match.
            if (X509_check_host(leaf->cert, host.c_str(), host.size(), 0, nullptr) != 1 &&
                X509_check_ip_asc(leaf->cert, host.c_str(), 0) != 1)
                policyStatus->dwError = CERT_E_CN_NO_MATCH;
        }
    }
    if (policyStatus->dwError != 0) policyStatus->lChainIndex = policyStatus->lElementIndex = 0;
    return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chainContext) {
    std::lock_guard<std::mutex> guard(g_chainLock);
    // Erasing an unknown or null pointer does nothing.
    Chains().erase(chainContext);
}
