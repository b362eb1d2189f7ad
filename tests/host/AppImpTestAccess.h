#pragma once
// What the host tests read or reset inside the application implementation, kept out of the module.
#include <mutex>

#include "config/Config.h"
#include "host/KlvclntAppImp.h"

class CKlvclntAppImpTestAccess {
public:
    // Drops the configuration record, so that the next start reads the test's own state folder. Only
    // while no UI thread runs.
    static void ResetConfiguration(CKlvclntAppImp& imp) {
        std::lock_guard<std::mutex> guard(imp.m_createLock);
        imp.m_configurationView.store(nullptr);
        imp.m_configuration.reset();
    }
    static size_t PendingDeletionCount(CKlvclntAppImp& imp) {
        std::lock_guard<std::mutex> guard(imp.m_pendingLock);
        return imp.m_pendingDeletions.size();
    }
    static size_t ConnectionObjectCount(CKlvclntAppImp& imp) {
        std::lock_guard<std::recursive_mutex> guard(imp.m_connectionLock);
        return imp.m_connections.size();
    }
};
