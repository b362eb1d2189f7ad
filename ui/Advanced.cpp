/*
 * Loads the stored bandwidth, port and component versions into a property page and reacts to its
 * clicks. OnInitDialog copies the configuration into the members, and UpdateData then carries them
 * to the controls through DoDataExchange, so the members have to be set first. OnCommand
 * afterwards keeps the bandwidth edit in step with its check box.
 */
#include "ui/Advanced.h"

#include "config/Config.h"
#include "config/ResourceText.h"
#include "foundation/MessageBoxService.h"
#include "ui/ConfGuiApplication.h"
#include "ui/ConfGuiMessageBox.h"
#include "ui/ConfGuiResources.h"
#include "ui/ParameterProps.h"

namespace {
constexpr int kBandwidthChars = 7;
// These limits cap only the typed length. Five digits still admit 99999 as a port, so the range
// test in DoDataExchange is needed as well.
constexpr int kPortChars = 5;
}  // namespace

CAdvanced::CAdvanced() : CMyPropertyPage(kv::ui::IDD_ADVANCED) {}

void CAdvanced::DoDataExchange(CDataExchange* dx) {
    CMyPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kv::ui::IDC_USE_CONNECTION_SERVICE, m_useConnectionService);
    DDX_Text(dx, kv::ui::IDC_BANDWIDTH, m_bandwidth);
    DDX_Check(dx, kv::ui::IDC_BANDWIDTH_LIMIT, m_bandwidthCheck);
    DDX_Text(dx, kv::ui::IDC_CLIENT_VERSIONS, m_clientVersions);
    DDX_Text(dx, kv::ui::IDC_VIEWER_VERSIONS, m_viewerVersions);
    DDX_Text(dx, kv::ui::IDC_PRINTTICKET_VERSION, m_printTicketVersion);
    DDX_Text(dx, kv::ui::IDC_TCP_PORT, m_port);
    // Follows the port's DDX_Text directly, because in MFC a DDV check applies to the control
    // exchanged last. The range is the one IsPortInvalid tests.
    DDV_MinMaxInt(dx, m_port, 1, 65535);
}

BOOL CAdvanced::OnInitDialog() {
    CMyPropertyPage::OnInitDialog();
    // Held until the method returns, so that the values and the version texts are read from one
    // state of the configuration.
    kv::ui::CConfGuiLock lock;
    CFullConfiguration* configuration = kv::ui::GuiConfiguration();
    if (configuration != nullptr) {
        const ConfigurationValues values = configuration->GetValues();
        m_adminOnly = values.AdminOnly;
        m_bandwidth = values.Bandwidth / 1000;  // bit/s, rounded down to kbit/s
        m_port = static_cast<int>(values.Port);
        if (CKVModVer* versions = configuration->GetModVer()) {
            m_clientVersions = versions->GetVersionText();
            m_viewerVersions = versions->GetViewerVersionText();
            m_printTicketVersion = versions->GetPrintTicketDLLVersionText();
        }
    }
    // The box is derived from the rate in kbit/s: 1500000 bit/s gives 1500 and a ticked box, while
    // 999 bit/s gives 0, a clear box and a disabled edit.
    m_bandwidthCheck = m_bandwidth != 0 ? 1 : 0;
    if (m_bandwidth == 0) ::EnableWindow(GetDlgItem(kv::ui::IDC_BANDWIDTH), FALSE);
    ::ShowWindow(GetDlgItem(kv::ui::IDC_TCP_PORT), SW_HIDE);
    ::ShowWindow(GetDlgItem(kv::ui::IDC_TCP_PORT_LABEL), SW_HIDE);
    ::EnableWindow(GetDlgItem(kv::ui::IDC_ADVANCED_CLOSE), FALSE);
    UpdateData(FALSE);
    m_initialised = 1;
    // Runs after the enabling above and only takes away: without the right to change, the
    // bandwidth edit is disabled even when a limit is set.
    if (!kv::ui::MayChangeAssignments()) {
        for (int id : {kv::ui::IDC_BANDWIDTH, kv::ui::IDC_TCP_PORT, kv::ui::IDC_TCP_PORT_LABEL, kv::ui::IDC_BANDWIDTH_LIMIT,
                       kv::ui::IDC_USE_CONNECTION_SERVICE})
            ::EnableWindow(GetDlgItem(id), FALSE);
    }
    ::SendMessageW(GetDlgItem(kv::ui::IDC_BANDWIDTH), EM_LIMITTEXT, kBandwidthChars, 0);
    ::SendMessageW(GetDlgItem(kv::ui::IDC_TCP_PORT), EM_LIMITTEXT, kPortChars, 0);
    return TRUE;
}

void CAdvanced::ShowBandwidthRangeError() {
    kv::ui::ConfGuiMessageBox(AfxFormatPrompt(kPromptIntegerRange, u"1", u"10000"), MB_ICONEXCLAMATION);
}

BOOL CAdvanced::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CMyPropertyPage::OnCommand(wParam, lParam)) return TRUE;
    if (HIWORD(static_cast<DWORD_PTR>(wParam)) != BN_CLICKED) return FALSE;
    switch (LOWORD(static_cast<DWORD_PTR>(wParam))) {
        case kv::ui::IDC_BANDWIDTH_LIMIT: {
            // The user has to type a value from 1 to 10000 before OK takes it.
            SetDlgItemTextW(m_hWnd, kv::ui::IDC_BANDWIDTH, u"0");
            const bool on = IsDlgButtonChecked(m_hWnd, kv::ui::IDC_BANDWIDTH_LIMIT) == BST_CHECKED;
            ::EnableWindow(GetDlgItem(kv::ui::IDC_BANDWIDTH), on ? TRUE : FALSE);
            return TRUE;
        }
        case kv::ui::IDC_USE_CONNECTION_SERVICE: {
            CFullConfiguration* configuration = kv::ui::GuiConfiguration();
            const bool supported = configuration != nullptr && configuration->HasVersionInfo();
            ::EnableWindow(GetDlgItem(kv::ui::IDC_USE_CONNECTION_SERVICE), supported ? TRUE : FALSE);
            // The cast gives null when the parent is not a CParameterProps, and the buttons are
            // then left alone.
            if (auto* sheet = dynamic_cast<CParameterProps*>(CWnd::FromHandlePermanent(GetParent()))) sheet->PlaceButtons(false);
            return TRUE;
        }
        case kv::ui::IDC_ADVANCED_CLOSE:
            ::KVMessageBox(kv::config::LoadResourceText(kv::ui::IDS_OPERATION_NOT_ALLOWED).c_str(), MB_OK);
            return TRUE;
        default: return FALSE;
    }
}
