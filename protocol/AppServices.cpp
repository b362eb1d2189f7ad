/*
 * Publishes the application's services through one atomic pointer and offers a scope that holds
 * their configuration lock.
 */
#include "protocol/AppServices.h"

#include <atomic>

namespace kv::proto {
namespace {
std::atomic<IProtoAppServices*> g_services{nullptr};
}  // namespace

IProtoAppServices* SetProtoAppServices(IProtoAppServices* services) { return g_services.exchange(services); }
IProtoAppServices* GetProtoAppServices() { return g_services.load(); }

// The pointer is kept for the scope, so the unlock reaches the same object that was locked.
CProtoConfigLock::CProtoConfigLock() : m_services(GetProtoAppServices()) {
    if (m_services != nullptr) m_services->LockConfiguration();
}
CProtoConfigLock::~CProtoConfigLock() {
    if (m_services != nullptr) m_services->UnlockConfiguration();
}

}  // namespace kv::proto
