#pragma once
// The Schannel stand-in's credential and context objects, shared by the handshake and the message
// functions. Handles carry an id that is looked up in a table, never a pointer that is followed.
#include <openssl/ssl.h>

#include <cstddef>
#include <memory>

#include "platform/sspi.h"

namespace kv::platform::sspi {

// The largest TLS record on the wire: 5-byte head and at most 2^14 + 2048 bytes of ciphertext.
constexpr size_t kRecordHeader = 5;
constexpr size_t kMaxRecordBody = 16384 + 2048;
constexpr ULONG kMaxMessage = 16384;
constexpr ULONG kStreamHeader = 5;
// Room for every TLS 1.2 record expansion behind the header: explicit IV or nonce, MAC or tag, padding.
constexpr ULONG kStreamTrailer = 96;

struct Credential {
    SSL_CTX* ctx = nullptr;
    ~Credential() { SSL_CTX_free(ctx); }
};

struct Context {
    std::shared_ptr<Credential> credential;
    SSL* ssl = nullptr;  // owns both BIOs
    BIO* in = nullptr;   // records from the peer
    BIO* out = nullptr;  // records for the peer
    bool established = false;
    bool failed = false;
    ~Context() { SSL_free(ssl); }
};

std::shared_ptr<Context> FindContext(PCtxtHandle handle);

// The declared size of the record at data (5-byte head read); 0 when fewer than 5 bytes are there.
size_t RecordSize(const BYTE* data, size_t length);

}  // namespace kv::platform::sspi
