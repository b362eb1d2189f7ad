/*
 * Lets tests drop the application's configuration and count its pending deletions and connections,
 * each under the lock for that data.
 */
#include "host/KlvclntAppImp.h"

#include <mutex>

#include "config/Config.h"

void CKlvclntAppImp::ResetConfigurationForTesting() {
    std::lock_guard<std::mutex> guard(m_createLock);
    // Cleared before the object is destroyed, so the view never points at a freed configuration.
    m_configurationView.store(nullptr);
    m_configuration.reset();
}

size_t CKlvclntAppImp::PendingDeletionCount() {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    return m_pendingDeletions.size();
}

size_t CKlvclntAppImp::ConnectionObjectCount() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    return m_connections.size();
}
