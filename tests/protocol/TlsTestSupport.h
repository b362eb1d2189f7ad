/*
 * Runs a TLS handshake by passing byte vectors by hand, with no socket and no thread. MakeCert
 * builds an issuer first and then the certificates it signs; their PEM text goes through WriteFile
 * to the path StoreFile gives, and the same Cert objects set up a TlsServer. The test then
 * alternates Feed and Take until Established is true, and uses Encrypt and Decrypt after that.
 */
#pragma once
// A TLS server in the test's own process, over OpenSSL memory BIOs, as the remote side of a
// connection; certificates made at test time and written into the state folder's certificate store.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace kv::test::tls {

using Bytes = std::vector<std::uint8_t>;

// Owns one reference to the key and one to the certificate. Copying is deleted because two owners
// would free the same pointers; a moved-from Cert holds nulls, which both free functions accept.
struct Cert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    Cert() = default;
    Cert(const Cert&) = delete;
    Cert& operator=(const Cert&) = delete;
    Cert(Cert&& o) noexcept : key(o.key), cert(o.cert) { o.key = nullptr; o.cert = nullptr; }
    ~Cert() {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
    std::string CertPem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        return Drain(bio);
    }
    std::string KeyPem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        return Drain(bio);
    }
    // Takes over bio and frees it. The text is copied first because data points into the BIO's own
    // buffer.
    static std::string Drain(BIO* bio) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<size_t>(n));
        BIO_free(bio);
        return text;
    }
};

// A certificate for commonName, signed by issuer (null: self-signed), valid from
// now + fromDays to now + toDays.
inline Cert MakeCert(const char* commonName, const Cert* issuer, bool ca, long fromDays = -1, long toDays = 30) {
    static long serial = 1;
    Cert c;
    c.key = EVP_EC_gen("P-256");
    c.cert = X509_new();
    // The encoded value 2 means X.509 version 3, which extensions require.
    X509_set_version(c.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.cert), serial++);
    // Offsets are in seconds from now: fromDays -10 and toDays -1 give a validity that ended 86400
    // seconds ago, so an expired certificate.
    X509_gmtime_adj(X509_getm_notBefore(c.cert), fromDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(c.cert), toDays * 86400L);
    X509_set_pubkey(c.cert, c.key);
    // This pointer is the certificate's own name object, so adding the entry changes the
    // certificate directly.
    X509_NAME* name = X509_get_subject_name(c.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(c.cert, issuer != nullptr ? X509_get_subject_name(issuer->cert) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer->cert : c.cert, c.cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    X509_add_ext(c.cert, ext, -1);
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers every field set above.
    X509_sign(c.cert, issuer != nullptr ? issuer->key : c.key, EVP_sha256());
    return c;
}

inline void WriteFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete on return.
    std::ofstream(file, std::ios::binary) << text;
}

// <state>/certstore/<CurrentUser|LocalMachine>/<store>/<file>
inline std::filesystem::path StoreFile(bool machine, const char* store, const char* file) {
    return std::filesystem::path(kv::platform::StateDir()) / "certstore" / (machine ? "LocalMachine" : "CurrentUser") /
           store / file;
}

// The remote side: a TLS server that asks for the client's certificate and checks it against ca.
class TlsServer {
public:
    TlsServer(const Cert& server, const Cert& ca) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, server.cert);
        SSL_CTX_use_PrivateKey(ctx_, server.key);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca.cert);
        // Without the second flag a client that sends no certificate would still complete the
        // handshake.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
        // The context takes over the list and its names, hence the duplicate.
        sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(ca.cert)));
        SSL_CTX_set_client_CA_list(ctx_, names);
        ssl_ = SSL_new(ctx_);
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        // From here ssl_ owns both BIOs, so the destructor frees only ssl_ and ctx_.
        SSL_set_bio(ssl_, in_, out_);
        SSL_set_accept_state(ssl_);
    }
    ~TlsServer() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    // Takes the client's bytes and runs the handshake; what the server sends back is in Take().
    bool Feed(const Bytes& bytes) {
        if (!bytes.empty()) BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
        // After the handshake the bytes just stay queued in in_ for a later Decrypt.
        if (SSL_is_init_finished(ssl_)) return true;
        const int r = SSL_do_handshake(ssl_);
        // Wanting more input is normal progress, as a flight may arrive in pieces; other errors
        // return false.
        return r == 1 || SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ;
    }
    bool Established() const { return SSL_is_init_finished(ssl_) != 0; }
    Bytes Take() {
        Bytes bytes(static_cast<size_t>(BIO_ctrl_pending(out_)));
        if (!bytes.empty()) BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
        return bytes;
    }
    // One record per call.
    Bytes Encrypt(const Bytes& plain) {
        SSL_write(ssl_, plain.data(), static_cast<int>(plain.size()));
        return Take();
    }
    // Every plain byte in the records the client sent.
    Bytes Decrypt(const Bytes& records) {
        BIO_write(in_, records.data(), static_cast<int>(records.size()));
        Bytes plain;
        // Smaller than a full record: 16384 plain bytes take four reads. The loop stops when no
        // complete record is left.
        std::uint8_t buffer[4096];
        int n = 0;
        while ((n = SSL_read(ssl_, buffer, sizeof(buffer))) > 0) plain.insert(plain.end(), buffer, buffer + n);
        return plain;
    }
    bool ClientSentCertificate() const {
        X509* peer = SSL_get1_peer_certificate(ssl_);
        // The getter added a reference, released here; afterwards only whether the pointer was
        // null matters.
        X509_free(peer);
        return peer != nullptr;
    }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
};

}  // namespace kv::test::tls
