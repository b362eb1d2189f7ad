// Archive form of the remote listener's settings.
#include "config/Config.h"
#include "config/ConfigHost.h"
#include "config/KVConnInfo.h"

KV_IMPLEMENT_SERIAL(CKVConnInfo, 8 | VERSIONABLE_SCHEMA)

void CKVConnInfo::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // Loading reads the fields in this same order. A new field belongs at the end, with a
        // higher schema number and its own check on loading, or existing archives would be
        // misread.
        ar << m_dwFlags << m_settings.server << m_settings.port << m_settings.authenticationKey
           << m_settings.clientId << m_settings.waitTime << m_settings.keepAlive;
        return;
    }
    const UINT schema = ar.GetObjectSchema();  // (UINT)-1 outside an object load: the current form
    ar >> m_dwFlags >> m_settings.server >> m_settings.port >> m_settings.authenticationKey >>
        m_settings.clientId >> m_settings.waitTime;
    // (UINT)-1 is the largest unsigned value, so it passes this test too.
    if (schema >= 3) {
        ar >> m_settings.keepAlive;
    } else if (CFullConfiguration* application = kv::config::GetAppConfiguration()) {
        m_settings.keepAlive = application->Get(&ConfigurationValues::RemoteListener).m_settings.keepAlive;
    }
}
