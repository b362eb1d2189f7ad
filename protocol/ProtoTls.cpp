/*
 * Keeps the installed factory in one atomic pointer, whose presence decides whether TLS counts as
 * supported; creating a session reads it once, so the null test and the call see the same factory.
 */
#include "protocol/ProtoTls.h"

#include <atomic>

namespace kv::proto {
namespace {
std::atomic<ProtoTlsFactory> g_factory{nullptr};
}  // namespace

void SetProtoTlsFactory(ProtoTlsFactory factory) { g_factory.store(factory); }
bool IsTlsSupportedOnOS() { return g_factory.load() != nullptr; }
std::unique_ptr<IProtoTlsSession> CreateTlsSession(const std::u16string& certName, DWORD certStore) {
    const ProtoTlsFactory factory = g_factory.load();
    return factory != nullptr ? factory(certName, certStore) : nullptr;
}

}  // namespace kv::proto
