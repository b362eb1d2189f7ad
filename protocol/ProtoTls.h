#pragma once
// The engine's view of its TLS client object (CKVClntSSL). The module installs the TLS layer's
// factory (protocol/KVClntSSL.h) at load; without a factory IsTlsSupportedOnOS() is false,
// CMD_START_ENCRYPTION is refused and every byte passes in clear. The engine creates one object
// per connection and asks it at each CMD_START_ENCRYPTION whether TLS can be offered.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace kv::proto {

class IProtoTlsSession {
public:
    virtual ~IProtoTlsSession() = default;
    // Asked once per CMD_START_ENCRYPTION: non-zero when TLS can be offered on this connection now
    // (libraries loaded, client credentials built).
    virtual DWORD IsSupportedOnOS() { return 1; }
    // 2 once the handshake has completed (the engine then encrypts and decrypts every byte).
    virtual DWORD GetState() const = 0;
    // One handshake step. Consumes bytes of input (the rest moves to its front, count updated) and
    // appends the bytes to send to output. FALSE when the handshake failed.
    virtual BOOL Handshake(BYTE* input, DWORD& inputCount, std::vector<BYTE>& output) = 0;
    // 0 on success with the result in out; any other value means no bytes (-1 = failure).
    virtual LONG DecryptBuffer(const BYTE* data, DWORD length, std::vector<BYTE>& out) = 0;
    virtual LONG EncryptBuffer(const BYTE* data, DWORD length, std::vector<BYTE>& out) = 0;
};

// Makes the session of one engine from the configured certificate name and store.
using ProtoTlsFactory = std::unique_ptr<IProtoTlsSession> (*)(const std::u16string& certName, DWORD certStore);

void SetProtoTlsFactory(ProtoTlsFactory factory);
// CKVClntSSL::IsSupportedOnOS as the engine asks it: true only with a TLS layer installed.
bool IsTlsSupportedOnOS();
std::unique_ptr<IProtoTlsSession> CreateTlsSession(const std::u16string& certName, DWORD certStore);

}  // namespace kv::proto
