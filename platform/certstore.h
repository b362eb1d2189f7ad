#pragma once
// The certificate store of the stand-in ("crypt32.dll"), with Win32 names and semantics, read from
// PEM files in the state folder:
//
//   <state>/certstore/CurrentUser/<STORE>/*.pem    the current user's system store <STORE>
//   <state>/certstore/LocalMachine/<STORE>/*.pem   the local machine's system store <STORE>
//
// Store names are folder names compared without regard to case ("MY", "ROOT", "CA"). In a "MY"
// store each file holds one certificate, optionally followed by the certificates of its chain
// (sent along in a TLS handshake), and its private key (any PEM key form, unencrypted). In any
// other store every certificate of every file is one entry. The trusted roots are the
// certificates of the "ROOT" stores of both locations (as on Windows, the user's view includes
// the machine's). Files are read when the store is opened; a file that does not parse is skipped.
// Only ".pem" files are read, at most 256 per store and 1 MiB each; the rest are skipped.
#include "platform/sspi.h"
#include "platform/types.h"

using HCERTSTORE = void*;
using HCRYPTPROV_LEGACY = ULONG_PTR;
using HCERTCHAINENGINE = void*;

constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

// CertOpenStore providers (LPCSTR values that are small integers, as on Windows).
inline const char* const CERT_STORE_PROV_SYSTEM_W = reinterpret_cast<const char*>(static_cast<ULONG_PTR>(10));
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;

constexpr DWORD CERT_FIND_ANY = 0;
constexpr DWORD CERT_FIND_SUBJECT_STR_W = 0x00080007;

constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;
constexpr DWORD CERT_NAME_DISABLE_IE4_UTF8_FLAG = 0x00010000;

// The part of CERT_INFO the stand-in fills: the validity period (UTC). The rest of the Windows
// structure (serial number, issuer, subject blobs, public key info, extensions) is not modelled.
struct CERT_INFO {
    DWORD dwVersion;
    FILETIME NotBefore;
    FILETIME NotAfter;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;  // DER
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
};

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};
constexpr DWORD CERT_TRUST_NO_ERROR = 0x00000000;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x00000001;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x00000008;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x00000020;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x00010000;

constexpr DWORD USAGE_MATCH_TYPE_AND = 0;
constexpr DWORD USAGE_MATCH_TYPE_OR = 1;
inline constexpr const char* szOID_PKIX_KP_SERVER_AUTH = "1.3.6.1.5.5.7.3.1";

struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};
struct CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
};
struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
};
using PCERT_CHAIN_PARA = CERT_CHAIN_PARA*;

// The part of CERT_CHAIN_CONTEXT the stand-in fills: the trust status of the whole chain.
struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

inline const char* const CERT_CHAIN_POLICY_SSL = reinterpret_cast<const char*>(static_cast<ULONG_PTR>(4));
constexpr DWORD AUTHTYPE_CLIENT = 1;
constexpr DWORD AUTHTYPE_SERVER = 2;

struct SSL_EXTRA_CERT_CHAIN_POLICY_PARA {
    DWORD cbSize;
    DWORD dwAuthType;
    DWORD fdwChecks;
    WCHAR* pwszServerName;  // null: no name check
};
struct CERT_CHAIN_POLICY_PARA {
    DWORD cbSize;
    DWORD dwFlags;
    void* pvExtraPolicyPara;
};
using PCERT_CHAIN_POLICY_PARA = CERT_CHAIN_POLICY_PARA*;
struct CERT_CHAIN_POLICY_STATUS {
    DWORD cbSize;
    DWORD dwError;
    LONG lChainIndex;
    LONG lElementIndex;
    void* pvExtraPolicyStatus;
};
using PCERT_CHAIN_POLICY_STATUS = CERT_CHAIN_POLICY_STATUS*;

constexpr DWORD CERT_E_EXPIRED = 0x800B0101u;
constexpr DWORD CERT_E_UNTRUSTEDROOT = 0x800B0109u;
constexpr DWORD CERT_E_CN_NO_MATCH = 0x800B010Fu;
constexpr DWORD CERT_E_CHAINING = 0x800B010Au;
constexpr DWORD TRUST_E_CERT_SIGNATURE = 0x80096004u;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004u;

// Opens a system store (provider CERT_STORE_PROV_SYSTEM_W, para = the store name as WCHAR text)
// of CERT_SYSTEM_STORE_CURRENT_USER or CERT_SYSTEM_STORE_LOCAL_MACHINE. Only read-only use is
// modelled: without CERT_STORE_READONLY_FLAG the call fails with ERROR_ACCESS_DENIED. A missing
// store folder is an empty store, or ERROR_FILE_NOT_FOUND with CERT_STORE_OPEN_EXISTING_FLAG.
// Other providers: ERROR_CALL_NOT_IMPLEMENTED.
HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD encodingType, HCRYPTPROV_LEGACY cryptProv, DWORD flags,
                         const void* para);
// The current user's system store of that name.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR subsystemProtocol);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
// Each returned context is the caller's (CertFreeCertificateContext), and is freed when handed back
// as the previous context. The end of the store gives null with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
// CERT_FIND_ANY, or CERT_FIND_SUBJECT_STR_W: the text occurs in the subject name (any attribute
// value), without regard to case.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);
// CERT_NAME_SIMPLE_DISPLAY_TYPE: the subject's (CERT_NAME_ISSUER_FLAG: issuer's) common name, else
// its organizational unit, organization or e-mail address. Returns the characters written including
// the terminator (1 and an empty text when there is none); name null: the size needed.
DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara, LPWSTR name, DWORD nameSize);
// -1 before NotBefore, 1 after NotAfter, 0 inside; time null = now (GetSystemTimeAsFileTime).
LONG CertVerifyTimeValidity(const FILETIME* time, PCERT_INFO certInfo);
// Builds the chain of the certificate up to a trusted root (the ROOT stores), with the certificates
// that came with it (a server's handshake chain), the additional store and the "CA" stores as
// intermediates. Trust problems are reported in the chain's TrustStatus, not as a failure.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA chainPara, DWORD flags, void* reserved,
                             PCCERT_CHAIN_CONTEXT* chainContext);
// CERT_CHAIN_POLICY_SSL: dwError 0 when the chain ends in a trusted root and every certificate is
// time valid (and, given a server name, the leaf carries it); else CERT_E_UNTRUSTEDROOT,
// CERT_E_EXPIRED, TRUST_E_CERT_SIGNATURE, CERT_E_CHAINING or CERT_E_CN_NO_MATCH.
BOOL CertVerifyCertificateChainPolicy(LPCSTR policyOid, PCCERT_CHAIN_CONTEXT chainContext,
                                      PCERT_CHAIN_POLICY_PARA policyPara, PCERT_CHAIN_POLICY_STATUS policyStatus);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chainContext);
