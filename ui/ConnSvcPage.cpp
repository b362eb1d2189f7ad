/*
 * Moves the connection-service settings between the page's controls and its members, checking the
 * numbers on the way, and records in m_applied that the page was applied.
 */
#include "ui/ConnSvcPage.h"

#include "ui/ConfGuiResources.h"

CConnSvcPage::CConnSvcPage() : CMyPropertyPage(kv::ui::IDD_CONNECTION_SERVICE) {}

void CConnSvcPage::DoDataExchange(CDataExchange* dx) {
    CMyPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kv::ui::IDC_CONNSVC_ADDRESS, m_addressEdit);
    DDX_Text(dx, kv::ui::IDC_CONNSVC_PORT, m_port);
    // Each range check directly follows its own DDX_Text, because a failed check puts the focus
    // back on the control exchanged last.
    DDV_MinMaxUInt(dx, m_port, 1, 65535);
    DDX_Text(dx, kv::ui::IDC_CONNSVC_ADDRESS, m_address);
    DDX_Text(dx, kv::ui::IDC_CONNSVC_CLIENT_ID, m_clientId);
    DDV_MinMaxUInt(dx, m_clientId, 0, 2147483647u);
    DDX_Text(dx, kv::ui::IDC_CONNSVC_KEEPALIVE, m_keepAlive);
    DDV_MinMaxUInt(dx, m_keepAlive, 0, 2147483647u);
    DDX_Text(dx, kv::ui::IDC_CONNSVC_AUTH_KEY, m_authenticationKey);
    DDV_MinMaxUInt(dx, m_authenticationKey, 0, 2147483647u);
    DDX_Text(dx, kv::ui::IDC_CONNSVC_RETRY, m_retryInterval);
    DDV_MinMaxUInt(dx, m_retryInterval, 0, 2147483647u);
    DDX_Text(dx, kv::ui::IDC_CONNSVC_MODE, m_modeText);
}

BOOL CConnSvcPage::OnApply() {
    m_applied = 1;
    return CPropertyPage::OnApply();
}
