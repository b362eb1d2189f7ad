#pragma once
// The configuration property sheet: the Setup, Assignment and Advanced pages (the connection-service page is
// built but not shown), modeless, owned by the hidden main window. OK copies the values of every page that was
// opened into the configuration record and the printer list under the configuration lock and asks the window
// to save and close the sheet (message 0x40A, wParam 1); Cancel and Close ask it to close the sheet without
// saving (wParam 2). The sheet never destroys itself.
#include <string>

#include "foundation/Util.h"
#include "platform/framework/PropertySheet.h"
#include "ui/Advanced.h"
#include "ui/Assignment.h"
#include "ui/ConnSvcPage.h"
#include "ui/Setup.h"

constexpr UINT KV_WM_CONFIGURATION_DONE = 0x40A;  // wParam 1 save and close, 2 close

class CParameterProps : public CPropertySheet {
public:
    CParameterProps(const std::u16string& caption, HWND parent, UINT startPage);
    ~CParameterProps() override;

    // Creates the modeless sheet as a window owned by the parent given at construction.
    BOOL CreateModeless();

    BOOL OnInitDialog() override;
    // Shows OK (and Cancel) below the tab control of the modeless sheet.
    void PlaceButtons(bool withCancel);
    // Posts the close request (0x40A, wParam 2) to the parent.
    virtual void NotifyCancel();

    CSetup m_setup;
    CAssignment m_assignment;
    CAdvanced m_advanced;
    CConnSvcPage m_connectionService;
    CNetTools m_netTools;
    DWORD m_initialPort = 0;

    static constexpr DWORD kHeaderFlags = 0x282;  // help, no Apply, icon given by handle

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void OnOK();
    bool TakeConnectionService();
    bool TakeAdvanced();
    HWND m_parentWindow;
    HICON m_icon = nullptr;
};
