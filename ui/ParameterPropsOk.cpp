// The configuration sheet's OK: the opened pages' values into the configuration record and the printer list.
// Everything runs under the configuration lock, taken once here (the printer list's lock only inside it, in
// the list's own calls) and released on every way out, including a page whose values are refused.
#include "config/Config.h"
#include "printers/PrinterList.h"
#include "ui/ConfGuiApplication.h"
#include "ui/ConfGuiMessageBox.h"
#include "ui/ConfGuiResources.h"
#include "ui/ParameterProps.h"

// Returns false when the page refuses its values, which makes OnOK stop with the sheet still open.
// True means the values were stored, or that there is no configuration to store them in.
bool CParameterProps::TakeConnectionService() {
    if (!m_connectionService.UpdateData(TRUE)) return false;
    CFullConfiguration* configuration = kv::ui::GuiConfiguration();
    HWND address = m_connectionService.m_addressEdit.GetSafeHwnd();
    // The address is checked only while its box can be edited; 0 from the check means the syntax
    // is accepted. On refusal the whole text is selected, ready to be typed over.
    if (address != nullptr && ::IsWindowEnabled(address) &&
        m_netTools.ValidateNetAddrSyntax(m_connectionService.m_address) != 0) {
        kv::ui::ConfGuiMessageBox(kv::ui::IDS_NETWORK_ADDRESS_INVALID, 0);
        ::SetFocus(address);
        ::SendMessageW(address, EM_SETSEL, 0, -1);
        ::SendMessageW(address, EM_SCROLLCARET, 0, 0);
        return false;
    }
    if (configuration == nullptr) return true;
    configuration->UpdateValues([&](ConfigurationValues& v) {
        // Starts from the stored flags and settings, so whatever the page does not show survives.
        // The page's six values then replace their fields, and the finished record goes back in
        // one assignment.
        CKVConnInfo info;
        info.m_dwFlags = v.RemoteListener.m_dwFlags;
        info.m_settings = v.RemoteListener.m_settings;
        info.m_settings.clientId = m_connectionService.m_clientId;
        info.m_settings.authenticationKey = m_connectionService.m_authenticationKey;
        info.m_settings.port = m_connectionService.m_port;
        info.m_settings.waitTime = m_connectionService.m_retryInterval;
        info.m_settings.server = m_connectionService.m_address;
        info.m_settings.keepAlive = m_connectionService.m_keepAlive;
        v.RemoteListener = info;
    });
    return true;
}

// Checks the bandwidth, then the port, and stores only when both pass, so a refused page leaves
// the stored values as they were.
bool CParameterProps::TakeAdvanced() {
    if (!m_advanced.UpdateData(TRUE)) return false;
    if (m_advanced.m_bandwidthCheck) {
        if (m_advanced.IsBandwidthOutOfRange()) {
            m_advanced.ShowBandwidthRangeError();
            // The member and the edit box are both set to 0, so that the next OK does not meet the
            // refused number again.
            m_advanced.m_bandwidth = 0;
            SetDlgItemInt(m_advanced.m_hWnd, kv::ui::IDC_BANDWIDTH, 0, FALSE);
            ::SetFocus(m_advanced.GetDlgItem(kv::ui::IDC_BANDWIDTH));
            return false;
        }
    } else {
        // With the check box off the bandwidth is stored as 0, whatever number the box still
        // shows.
        m_advanced.m_bandwidth = 0;
    }
    CFullConfiguration* configuration = kv::ui::GuiConfiguration();
    if (configuration == nullptr) return true;
    // The page's number is a thousandth of the stored one: 64 on the page is stored as 64000.
    const DWORD bandwidth = m_advanced.m_bandwidth * 1000;
    const DWORD oldPort = configuration->Get(&ConfigurationValues::Port);
    const auto port = static_cast<DWORD>(m_advanced.m_port);
    // Only a changed port is checked, so a stored port does not stop OK when the user has left it
    // alone.
    if (port != oldPort) {
        if (m_advanced.IsPortInvalid()) {
            // The old port returns to the member and the box, and the focus goes to the box for
            // another try.
            m_advanced.m_port = static_cast<int>(oldPort);
            SetDlgItemInt(m_advanced.m_hWnd, kv::ui::IDC_TCP_PORT, oldPort, FALSE);
            ::SetFocus(m_advanced.GetDlgItem(kv::ui::IDC_TCP_PORT));
            return false;
        }
        kv::ui::IConfGuiApplication* application = kv::ui::GetConfGuiApplication();
        // The application learns of a new port only when it has a target address.
        if (application != nullptr && !application->GetTargetAddressText().empty()) application->SetTcpPort(port);
    }
    // One update writes all three values, so the page is stored as a whole.
    configuration->UpdateValues([&](ConfigurationValues& v) {
        v.Bandwidth = bandwidth;
        v.Port = port;
        v.AdminOnly = m_advanced.m_adminOnly;
    });
    return true;
}

// Takes the pages in a fixed order: Setup, Assignment, connection service, Advanced. A refusal
// returns before the message is posted, so the sheet stays open; what earlier pages stored by then
// remains stored.
void CParameterProps::OnOK() {
    kv::ui::CConfGuiLock lock;
    CFullConfiguration* configuration = kv::ui::GuiConfiguration();
    CPrinterList* list = kv::ui::GuiPrinterList();
    // Noted before anything changes. The list's revision is raised further down only while it
    // still has this value, so a revision that has already moved during this OK is not raised
    // again.
    const DWORD revision = list != nullptr ? list->GetRevision() : 0;
    const auto revisionUnchanged = [&] { return list != nullptr && list->GetRevision() == revision; };

    // A page that was not opened has no controls to read, and its members hold defaults that would
    // overwrite the configuration.
    if (m_setup.m_initialised && configuration != nullptr) {
        m_setup.UpdateData(TRUE);
        const std::u16string selected = m_setup.SelectedPrinterText();
        const int defaultAtServer = m_setup.m_defaultAtServer ? 1 : 0;
        bool stateChanged = false;
        configuration->UpdateValues([&](ConfigurationValues& v) {
            v.SelectedPrinter = selected;
            v.UseWDefault = m_setup.m_inherit ? 1 : 0;
            // Compared before it is written, because only a real change of this value raises the
            // printer list's revision.
            if (v.DefaultState != static_cast<DWORD>(defaultAtServer)) {
                v.DefaultState = static_cast<DWORD>(defaultAtServer);
                stateChanged = true;
            }
        });
        if (stateChanged && revisionUnchanged()) list->UpdateRevision();
        // An empty name stands for inheriting the system's default printer.
        if (list != nullptr) list->SetDefaultPrinterW(m_setup.m_inherit ? u"" : selected.c_str());
    }

    // A user who is no administrator while "AdminOnly" is set changes only the Setup page's values.
    if (kv::ui::MayChangeAssignments()) {
        if (m_assignment.m_initialised) {
            if (!m_assignment.UpdateData(TRUE)) return;
            if (configuration != nullptr) {
                const bool wasOn = configuration->Get(&ConfigurationValues::SendProperties) != 0;
                configuration->UpdateSendPrinterProps(m_assignment.m_sendProperties ? TRUE : FALSE);
                // Only switching the option from off to on raises the revision; switching it off
                // or leaving it does not.
                if (!wasOn && m_assignment.m_sendProperties && revisionUnchanged()) list->UpdateRevision();
            }
            if (list != nullptr) {
                for (const CPrinterInfo& record : m_assignment.m_records)
                    list->SetPrinterInfo(record.m_printerId, record.m_name.c_str(), record.m_enabled ? TRUE : FALSE,
                                         record.m_class.c_str(), record.m_parameter.c_str());
            }
        }
        // The page counts only when both of its flags are set. It comes before Advanced, so a
        // refused address leaves the Advanced values unread.
        if (m_connectionService.m_applied && m_connectionService.m_secondFlag && !TakeConnectionService()) return;
        if (m_advanced.m_initialised && !TakeAdvanced()) return;
    }
    // Released by hand before the post, so the lock is free by the time the parent can act on the
    // message.
    lock.Release();
    ::PostMessageW(m_parentWindow, KV_WM_CONFIGURATION_DONE, 1, 0);
}
