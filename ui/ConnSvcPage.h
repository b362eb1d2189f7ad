#pragma once
// The connection-service page: the settings of a connection service (server address, port, client ID,
// authentication key, keep-alive and retry intervals). The sheet builds it but never shows it, and nothing sets
// its second flag, so its values are never stored.
#include <string>

#include "ui/MyPropertyPage.h"

class CConnSvcPage : public CMyPropertyPage {
public:
    CConnSvcPage();

    void DoDataExchange(CDataExchange* dx) override;
    // Neither the framework's initialisation nor the filling of the controls.
    BOOL OnInitDialog() override { return TRUE; }
    BOOL OnApply() override;

    CWnd m_addressEdit;  // 1103
    UINT m_port = 1;
    std::u16string m_address;
    UINT m_clientId = 0;
    UINT m_keepAlive = 0;
    UINT m_authenticationKey = 0;  // a secret of the service: never logged or shown elsewhere
    UINT m_retryInterval = 0;
    std::u16string m_modeText;
    DWORD m_applied = 0;
    DWORD m_secondFlag = 0;  // cleared at construction; nothing sets it
};
