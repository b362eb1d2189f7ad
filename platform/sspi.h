#pragma once
// The security support provider interface of the stand-in ("Secur32.dll"), with Win32 names,
// layouts and SECURITY_STATUS values. One package is provided: Schannel ("Microsoft Unified
// Security Protocol Provider"), client side only, over OpenSSL memory BIOs. Callers load the
// module at run time and take the function table from InitSecurityInterfaceW, as on Windows.
//
// What the Schannel stand-in does:
//  - TLS 1.2 only. The handshake of TLS 1.3 ends with a client flight, and an SSPI caller that
//    treats SEC_E_OK with no output as "established" would never finish it.
//  - Records travel exactly as TLS puts them on the wire; no framing of its own.
//  - The client certificate comes from the SCHANNEL_CRED (one certificate with its private key,
//    a context of the stand-in's certificate store, see certstore.h). SCH_CRED_MANUAL_CRED_VALIDATION
//    leaves the server check to the caller (the remote certificate is available through
//    QueryContextAttributesW); without it the server chain is verified against the trusted roots
//    of the certificate store, and a failure ends the handshake with SEC_E_UNTRUSTED_ROOT.
//  - No renegotiation: a server's request for one is refused by TLS itself.
#include "platform/types.h"

using SECURITY_STATUS = LONG;
using SEC_WCHAR = WCHAR;

constexpr SECURITY_STATUS SEC_E_OK = 0;
constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
constexpr SECURITY_STATUS SEC_I_CONTEXT_EXPIRED = 0x00090317;
constexpr SECURITY_STATUS SEC_I_INCOMPLETE_CREDENTIALS = 0x00090320;
constexpr SECURITY_STATUS SEC_I_RENEGOTIATE = 0x00090321;
constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = static_cast<SECURITY_STATUS>(0x80090300u);
constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = static_cast<SECURITY_STATUS>(0x80090301u);
constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = static_cast<SECURITY_STATUS>(0x80090302u);
constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = static_cast<SECURITY_STATUS>(0x80090304u);
constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = static_cast<SECURITY_STATUS>(0x80090305u);
constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = static_cast<SECURITY_STATUS>(0x80090308u);
constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = static_cast<SECURITY_STATUS>(0x8009030Eu);
constexpr SECURITY_STATUS SEC_E_MESSAGE_ALTERED = static_cast<SECURITY_STATUS>(0x8009030Fu);
constexpr SECURITY_STATUS SEC_E_INCOMPLETE_MESSAGE = static_cast<SECURITY_STATUS>(0x80090318u);
constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = static_cast<SECURITY_STATUS>(0x80090321u);
constexpr SECURITY_STATUS SEC_E_WRONG_PRINCIPAL = static_cast<SECURITY_STATUS>(0x80090322u);
constexpr SECURITY_STATUS SEC_E_UNTRUSTED_ROOT = static_cast<SECURITY_STATUS>(0x80090325u);
constexpr SECURITY_STATUS SEC_E_ILLEGAL_MESSAGE = static_cast<SECURITY_STATUS>(0x80090326u);
constexpr SECURITY_STATUS SEC_E_DECRYPT_FAILURE = static_cast<SECURITY_STATUS>(0x80090330u);
constexpr SECURITY_STATUS SEC_E_INVALID_PARAMETER = static_cast<SECURITY_STATUS>(0x8009035Du);

constexpr ULONG SECPKG_CRED_OUTBOUND = 2;
constexpr ULONG SECURITY_NATIVE_DREP = 0x10;

constexpr ULONG ISC_REQ_REPLAY_DETECT = 0x00000004;
constexpr ULONG ISC_REQ_SEQUENCE_DETECT = 0x00000008;
constexpr ULONG ISC_REQ_CONFIDENTIALITY = 0x00000010;
constexpr ULONG ISC_REQ_ALLOCATE_MEMORY = 0x00000100;
constexpr ULONG ISC_REQ_EXTENDED_ERROR = 0x00004000;
constexpr ULONG ISC_REQ_STREAM = 0x00008000;
constexpr ULONG ISC_RET_REPLAY_DETECT = 0x00000004;
constexpr ULONG ISC_RET_SEQUENCE_DETECT = 0x00000008;
constexpr ULONG ISC_RET_CONFIDENTIALITY = 0x00000010;
constexpr ULONG ISC_RET_ALLOCATED_MEMORY = 0x00000100;
constexpr ULONG ISC_RET_EXTENDED_ERROR = 0x00004000;
constexpr ULONG ISC_RET_STREAM = 0x00008000;

constexpr ULONG SECBUFFER_VERSION = 0;
constexpr ULONG SECBUFFER_EMPTY = 0;
constexpr ULONG SECBUFFER_DATA = 1;
constexpr ULONG SECBUFFER_TOKEN = 2;
constexpr ULONG SECBUFFER_MISSING = 4;
constexpr ULONG SECBUFFER_EXTRA = 5;
constexpr ULONG SECBUFFER_STREAM_TRAILER = 6;
constexpr ULONG SECBUFFER_STREAM_HEADER = 7;
constexpr ULONG SECBUFFER_ALERT = 17;

constexpr ULONG SECPKG_ATTR_STREAM_SIZES = 4;
constexpr ULONG SECPKG_ATTR_REMOTE_CERT_CONTEXT = 0x53;

// Schannel credentials.
constexpr DWORD SCHANNEL_CRED_VERSION = 4;
constexpr DWORD SCH_CRED_NO_DEFAULT_CREDS = 0x00000010;
constexpr DWORD SCH_CRED_MANUAL_CRED_VALIDATION = 0x00000008;
inline constexpr const WCHAR* UNISP_NAME_W = u"Microsoft Unified Security Protocol Provider";

struct CERT_CONTEXT;  // certstore.h
using PCCERT_CONTEXT = const CERT_CONTEXT*;
struct _HMAPPER;

struct SCHANNEL_CRED {
    DWORD dwVersion;
    DWORD cCreds;
    PCCERT_CONTEXT* paCred;
    void* hRootStore;  // HCERTSTORE; not used by the stand-in
    DWORD cMappers;
    _HMAPPER** aphMappers;
    DWORD cSupportedAlgs;
    DWORD* palgSupportedAlgs;  // ALG_ID
    DWORD grbitEnabledProtocols;
    DWORD dwMinimumCipherStrength;
    DWORD dwMaximumCipherStrength;
    DWORD dwSessionLifespan;
    DWORD dwFlags;
    DWORD dwCredFormat;
};

struct SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
};
using PSecHandle = SecHandle*;
using CredHandle = SecHandle;
using PCredHandle = PSecHandle;
using CtxtHandle = SecHandle;
using PCtxtHandle = PSecHandle;

struct SECURITY_INTEGER {
    ULONG LowPart;
    LONG HighPart;
};
using TimeStamp = SECURITY_INTEGER;
using PTimeStamp = TimeStamp*;

struct SecBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    void* pvBuffer;
};
using PSecBuffer = SecBuffer*;

struct SecBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    PSecBuffer pBuffers;
};
using PSecBufferDesc = SecBufferDesc*;

struct SecPkgContext_StreamSizes {
    ULONG cbHeader;
    ULONG cbTrailer;
    ULONG cbMaximumMessage;
    ULONG cBuffers;
    ULONG cbBlockSize;
};

using SEC_GET_KEY_FN = void (*)(void* arg, void* principal, ULONG keyVer, void** key, SECURITY_STATUS* status);

using ACQUIRE_CREDENTIALS_HANDLE_FN_W = SECURITY_STATUS (*)(SEC_WCHAR* principal, SEC_WCHAR* package, ULONG credentialUse,
                                                            void* logonId, void* authData, SEC_GET_KEY_FN getKeyFn,
                                                            void* getKeyArgument, PCredHandle credential,
                                                            PTimeStamp expiry);
using FREE_CREDENTIALS_HANDLE_FN = SECURITY_STATUS (*)(PCredHandle credential);
using INITIALIZE_SECURITY_CONTEXT_FN_W = SECURITY_STATUS (*)(PCredHandle credential, PCtxtHandle context,
                                                             SEC_WCHAR* targetName, ULONG contextReq, ULONG reserved1,
                                                             ULONG targetDataRep, PSecBufferDesc input, ULONG reserved2,
                                                             PCtxtHandle newContext, PSecBufferDesc output,
                                                             ULONG* contextAttr, PTimeStamp expiry);
using DELETE_SECURITY_CONTEXT_FN = SECURITY_STATUS (*)(PCtxtHandle context);
using QUERY_CONTEXT_ATTRIBUTES_FN_W = SECURITY_STATUS (*)(PCtxtHandle context, ULONG attribute, void* buffer);
using FREE_CONTEXT_BUFFER_FN = SECURITY_STATUS (*)(void* buffer);
using ENCRYPT_MESSAGE_FN = SECURITY_STATUS (*)(PCtxtHandle context, ULONG qop, PSecBufferDesc message, ULONG sequenceNo);
using DECRYPT_MESSAGE_FN = SECURITY_STATUS (*)(PCtxtHandle context, PSecBufferDesc message, ULONG sequenceNo, ULONG* qop);

constexpr ULONG SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION = 1;

// The function table in its Windows order; entries the stand-in does not provide are null.
struct SecurityFunctionTableW {
    ULONG dwVersion;
    void* EnumerateSecurityPackagesW;
    void* QueryCredentialsAttributesW;
    ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandleW;
    FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
    void* Reserved2;
    INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContextW;
    void* AcceptSecurityContext;
    void* CompleteAuthToken;
    DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
    void* ApplyControlToken;
    QUERY_CONTEXT_ATTRIBUTES_FN_W QueryContextAttributesW;
    void* ImpersonateSecurityContext;
    void* RevertSecurityContext;
    void* MakeSignature;
    void* VerifySignature;
    FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
    void* QuerySecurityPackageInfoW;
    void* Reserved3;
    void* Reserved4;
    void* ExportSecurityContext;
    void* ImportSecurityContextW;
    void* AddCredentialsW;
    void* Reserved8;
    void* QuerySecurityContextToken;
    ENCRYPT_MESSAGE_FN EncryptMessage;
    DECRYPT_MESSAGE_FN DecryptMessage;
    void* SetContextAttributesW;
};
using PSecurityFunctionTableW = SecurityFunctionTableW*;
using INIT_SECURITY_INTERFACE_W = PSecurityFunctionTableW (*)();

// The entry points of "Secur32.dll" (also reachable directly, as the import library offers them).
// Limits: a handshake or record input is checked record by record against the TLS record limit
// (5 + 18432 bytes); a larger declared record fails with SEC_E_ILLEGAL_MESSAGE.
PSecurityFunctionTableW InitSecurityInterfaceW();
SECURITY_STATUS AcquireCredentialsHandleW(SEC_WCHAR* principal, SEC_WCHAR* package, ULONG credentialUse, void* logonId,
                                          void* authData, SEC_GET_KEY_FN getKeyFn, void* getKeyArgument,
                                          PCredHandle credential, PTimeStamp expiry);
SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential);
SECURITY_STATUS InitializeSecurityContextW(PCredHandle credential, PCtxtHandle context, SEC_WCHAR* targetName,
                                           ULONG contextReq, ULONG reserved1, ULONG targetDataRep, PSecBufferDesc input,
                                           ULONG reserved2, PCtxtHandle newContext, PSecBufferDesc output,
                                           ULONG* contextAttr, PTimeStamp expiry);
SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context);
SECURITY_STATUS QueryContextAttributesW(PCtxtHandle context, ULONG attribute, void* buffer);
SECURITY_STATUS FreeContextBuffer(void* buffer);
SECURITY_STATUS EncryptMessage(PCtxtHandle context, ULONG qop, PSecBufferDesc message, ULONG sequenceNo);
SECURITY_STATUS DecryptMessage(PCtxtHandle context, PSecBufferDesc message, ULONG sequenceNo, ULONG* qop);
