#pragma once
// The remote listener's settings (the connection service) inside the configuration record.
#include <string>

#include "platform/framework/Archive.h"
#include "platform/framework/Exceptions.h"
#include "platform/types.h"

class CMyRegistry;

struct KVConnSettings {
    DWORD clientId = 0;           // ConnUID
    DWORD authenticationKey = 0;  // ConnAuthKey: a secret shared with the service; never logged or shown
    DWORD port = 4001;            // ConnPort
    DWORD waitTime = 300;         // ConnWait, seconds
    std::u16string server;        // ConnServer ("127.0.0.1" after loading)
    std::u16string proxyServer;   // ProxyServer
    DWORD keepAlive = 0;          // ConnKeepAlive, machine-only (60 after loading)
    DWORD spare = 0;
    DWORD minConnectionCount = 2;    // MinConnectionCount, else InitialConnectionCount
    DWORD maxConnectionCount = 100;  // MaxConnectionCount
};

class CKVConnInfo : public CSerialObject {
    KV_DECLARE_SERIAL(CKVConnInfo)

public:
    CKVConnInfo() = default;
    CKVConnInfo(const CKVConnInfo&) = default;
    CKVConnInfo& operator=(const CKVConnInfo&) = default;  // the flags word and the whole settings block
    ~CKVConnInfo() override = default;

    // Bit 0 of the flags word: the remote listener is enabled.
    BOOL IsEnabled() const { return (m_dwFlags & 1) != 0 ? TRUE : FALSE; }
    // TRUE when the flags differ; FALSE when both are 0; otherwise TRUE when the servers differ
    // (case ignored) or the client IDs, ports or authentication keys differ.
    BOOL operator!=(const CKVConnInfo& other) const;
    // Writes ConnServer, ProxyServer, ConnUID, ConnAuthKey, ConnPort, ConnMode (the whole flags
    // word) and ConnWait, in this order; write results are ignored. Always TRUE.
    BOOL SaveToRegistry(CMyRegistry& registry) const;
    // Archive form (schema 8): flags, server, port, authentication key, client ID, wait time, and
    // from schema 3 the keep-alive (older archives take the application's keep-alive).
    void Serialize(CArchive& ar) override;

    DWORD m_dwFlags = 0;  // ConnMode as a whole
    KVConnSettings m_settings;
};
