#pragma once
// Shared between the certificate store and the Schannel stand-in: certificate contexts carry an
// OpenSSL certificate, its private key (from a "MY" store) and the chain that came with it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "platform/certstore.h"

namespace kv::platform::certs {

// One certificate as read from a file or received from a peer. Owns its OpenSSL objects.
struct CertEntry {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;      // null when the file had none
    std::vector<X509*> chain;     // further certificates of the same file / the peer's chain
    CertEntry() = default;
    CertEntry(const CertEntry&) = delete;
    CertEntry& operator=(const CertEntry&) = delete;
    ~CertEntry();
};

// A new context of the caller's (CertFreeCertificateContext). store may be null (a peer's certificate).
PCCERT_CONTEXT NewCertContext(std::shared_ptr<const CertEntry> entry, HCERTSTORE store, size_t index);
// The entry behind a context of ours; null for anything else (a pointer we did not hand out).
std::shared_ptr<const CertEntry> EntryOf(PCCERT_CONTEXT context);
// The trusted roots: every certificate of the ROOT stores of both locations.
std::vector<std::shared_ptr<const CertEntry>> LoadTrustedRoots();
// The intermediates any chain may use: every certificate of the CA stores of both locations.
std::vector<std::shared_ptr<const CertEntry>> LoadIntermediates();
// ASN.1 time to FILETIME (UTC); false when it cannot be read.
bool Asn1TimeToFileTime(const ASN1_TIME* time, FILETIME* out);

}  // namespace kv::platform::certs
