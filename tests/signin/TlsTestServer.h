#pragma once
// A small HTTPS server on 127.0.0.1 for the sign-in tests: a certificate authority and a server
// certificate for 127.0.0.1 made at start into the test's folder, one thread that answers each
// request with what the test's handler returns. Only loopback; one request per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <boost/asio/ssl/error.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

struct HttpRequestSeen {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string Header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
        return {};
    }
};

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // before answering; cut short when the server stops
    bool closeWithoutAnswer = false;
};

class TlsTestServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequestSeen&)>;

    // Writes <folder>/ca.pem (the authority to trust) and the server's key and certificate.
    TlsTestServer(const std::filesystem::path& folder, Handler handler) : m_handler(std::move(handler)) {
        // A client that gives up (a time-out test) must not kill the test when the answer is written.
        std::signal(SIGPIPE, SIG_IGN);
        MakeCertificates(folder);
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 8) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }

    ~TlsTestServer() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        close(m_listener);
        SSL_CTX_free(m_context);
    }

    int Port() const { return m_port; }
    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    const std::string& CaFile() const { return m_caFile; }

    std::vector<HttpRequestSeen> Requests() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    // TLS handshakes that failed (a client that did not trust the certificate, say), with OpenSSL's reason.
    std::vector<std::string> HandshakeFailures() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_handshakeFailures;
    }

private:
    static void Check(bool ok, const char* what) {
        if (!ok) ADD_FAILURE() << "certificate set-up failed at " << what;
    }

    static X509* MakeCertificate(EVP_PKEY* key, EVP_PKEY* issuerKey, X509* issuer, const char* commonName, bool ca,
                                 long serial) {
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                   0);
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
        auto add = [&](int nid, const char* value) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            Check(extension != nullptr, value);
            X509_add_ext(cert, extension, -1);
            X509_EXTENSION_free(extension);
        };
        if (ca) {
            add(NID_basic_constraints, "critical,CA:TRUE");
            add(NID_key_usage, "critical,keyCertSign,cRLSign");
            add(NID_subject_key_identifier, "hash");
        } else {
            add(NID_basic_constraints, "critical,CA:FALSE");
            add(NID_subject_alt_name, "IP:127.0.0.1");
            add(NID_ext_key_usage, "serverAuth");
            add(NID_authority_key_identifier, "keyid");
        }
        Check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "sign");
        return cert;
    }

    void MakeCertificates(const std::filesystem::path& folder) {
        EVP_PKEY* caKey = EVP_EC_gen("P-256");
        EVP_PKEY* serverKey = EVP_EC_gen("P-256");
        Check(caKey && serverKey, "key");
        X509* ca = MakeCertificate(caKey, caKey, nullptr, "kvclient test authority", true, 1);
        X509* server = MakeCertificate(serverKey, caKey, ca, "127.0.0.1", false, 2);
        m_caFile = (folder / "ca.pem").string();
        if (FILE* file = std::fopen(m_caFile.c_str(), "w")) {
            PEM_write_X509(file, ca);
            std::fclose(file);
        }
        m_context = SSL_CTX_new(TLS_server_method());
        Check(SSL_CTX_use_certificate(m_context, server) == 1, "use certificate");
        Check(SSL_CTX_use_PrivateKey(m_context, serverKey) == 1, "use key");
        X509_free(server);
        X509_free(ca);
        EVP_PKEY_free(serverKey);
        EVP_PKEY_free(caKey);
    }

    bool Stopping() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stop;
    }

    void Run() {
        while (!Stopping()) {
            pollfd wanted{m_listener, POLLIN, 0};
            if (poll(&wanted, 1, 50) <= 0) continue;
            const int client = accept(m_listener, nullptr, nullptr);
            if (client < 0) continue;
            timeval limit{2, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            Serve(client);
            close(client);
        }
    }

    void Serve(int client) {
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, client);
        ERR_clear_error();
        if (SSL_accept(ssl) != 1) {
            const boost::system::error_code ec(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
            std::lock_guard<std::mutex> guard(m_lock);
            m_handshakeFailures.push_back(ec.message());
            SSL_free(ssl);
            return;
        }
        HttpRequestSeen request;
        if (ReadRequest(ssl, request)) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(request);
            }
            const HttpAnswer answer = m_handler(request);
            if (answer.delay.count() > 0) {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait_for(lock, answer.delay, [this] { return m_stop; });
            }
            if (!answer.closeWithoutAnswer) {
                const std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nContent-Type: " +
                                         "application/json\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                         "\r\nConnection: close\r\n\r\n" + answer.body;
                size_t sent = 0;
                while (sent < text.size()) {
                    const int n = SSL_write(ssl, text.data() + sent, static_cast<int>(std::min<size_t>(text.size() - sent, 65536)));
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
    }

    static bool ReadRequest(SSL* ssl, HttpRequestSeen& request) {
        std::string data;
        char buffer[4096];
        size_t headerEnd = std::string::npos;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0 || data.size() > 65536) return false;
            data.append(buffer, static_cast<size_t>(n));
        }
        const std::string head = data.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const size_t space1 = first.find(' '), space2 = first.rfind(' ');
        request.method = first.substr(0, space1);
        request.path = first.substr(space1 + 1, space2 - space1 - 1);
        size_t contentLength = 0;
        while (lineEnd != std::string::npos && lineEnd < head.size()) {
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, (next == std::string::npos ? head.size() : next) - lineEnd - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                request.headers.emplace_back(line.substr(0, colon), value);
                if (strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0) contentLength = std::stoul(value);
            }
            lineEnd = next;
        }
        request.body = data.substr(headerEnd + 4);
        while (request.body.size() < contentLength) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return false;
            request.body.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    Handler m_handler;
    SSL_CTX* m_context = nullptr;
    std::string m_caFile;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_lock;  // guards m_stop, m_requests, m_handshakeFailures
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<HttpRequestSeen> m_requests;
    std::vector<std::string> m_handshakeFailures;
};

}  // namespace kv::test
