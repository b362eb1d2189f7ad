#pragma once
// The Advanced page: the bandwidth limit for print data (kbit/s), the listener port (hidden) and the versions
// of the client's components. It only collects values; the sheet's OK checks and stores them.
#include <string>

#include "ui/MyPropertyPage.h"

class CAdvanced : public CMyPropertyPage {
public:
    CAdvanced();

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    bool IsBandwidthOutOfRange() const { return m_bandwidth < 1 || m_bandwidth > 10000; }
    bool IsPortInvalid() const { return m_port < 1 || m_port > 65535; }
    void ShowBandwidthRangeError();

    CWnd m_useConnectionService;  // 1074
    UINT m_bandwidth = 0;         // kbit/s
    DWORD m_adminOnly = 0;        // as read at initialisation
    int m_bandwidthCheck = 0;     // 1042
    std::u16string m_clientVersions;
    std::u16string m_viewerVersions;
    std::u16string m_printTicketVersion;
    int m_port = 4000;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};
