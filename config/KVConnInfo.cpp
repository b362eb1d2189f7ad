/*
 * Decides whether two sets of listener settings differ and writes one set to the registry through
 * the caller's CMyRegistry.
 */
#include "config/KVConnInfo.h"

#include "foundation/MyReg.h"
#include "platform/text.h"

BOOL CKVConnInfo::operator!=(const CKVConnInfo& other) const {
    if (m_dwFlags != other.m_dwFlags) return TRUE;
    // The flags are equal here, so a 0 means both are 0; a different server or port then does not
    // count as a difference.
    if (m_dwFlags == 0) return FALSE;
    // The wait time, proxy server, keep-alive and connection counts take no part, so a change in
    // those alone compares as equal.
    const bool differ = !kv::text::EqualsNoCase(m_settings.server, other.m_settings.server) ||
                        m_settings.clientId != other.m_settings.clientId || m_settings.port != other.m_settings.port ||
                        m_settings.authenticationKey != other.m_settings.authenticationKey;
    return differ ? TRUE : FALSE;
}

BOOL CKVConnInfo::SaveToRegistry(CMyRegistry& registry) const {
    registry.WriteProfileString(u"ConnServer", m_settings.server.c_str());
    registry.WriteProfileString(u"ProxyServer", m_settings.proxyServer.c_str());
    registry.WriteProfileInt(u"ConnUID", m_settings.clientId);
    registry.WriteProfileInt(u"ConnAuthKey", m_settings.authenticationKey);
    registry.WriteProfileInt(u"ConnPort", m_settings.port);
    registry.WriteProfileInt(u"ConnMode", m_dwFlags);
    registry.WriteProfileInt(u"ConnWait", m_settings.waitTime);
    return TRUE;
}
