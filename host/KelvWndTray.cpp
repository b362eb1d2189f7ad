// The hidden main window's tray icon and tray menu.
#include <atomic>
#include <cstring>

#include "config/ResourceText.h"
#include "foundation/DebugLog.h"
#include "host/KelvWnd.h"
#include "host/KlvclntAppImp.h"
#include "host/KlvclntApp.h"
#include "platform/menus.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/shell.h"

namespace {

constexpr LPCWSTR kTrayWhere = u"..\\KelvWndTray:16 [CKelvWnd::ShowTrayIcon] ";
constexpr size_t kTipChars = 127;

std::atomic<UINT> g_taskbarCreated{0};  // process-wide; registered after the first successful add

}  // namespace

UINT CKelvWnd::TaskbarCreatedMessage() { return g_taskbarCreated.load(); }

// Adds, updates or removes the one icon, with m_trayIconShown deciding which. TRUE can also mean
// that nothing was done: there is no configuration, the user is restricted, or there was no icon
// to remove.
BOOL CKelvWnd::ShowTrayIcon(BOOL show, LPCWSTR tipSuffix, int iconVariant) {
    CKlvclntAppImp* imp = TheAppImp();
    if (imp == nullptr || imp->GetConfiguration() == nullptr) return TRUE;
    // Users restricted by RestrictGUI get no tray icon.
    if (imp->IsGuiRestricted() && !imp->IsAdmin()) return TRUE;
    if (FindWindowW(u"Shell_TrayWnd", nullptr) == nullptr) {
        KV_LOG(KV_LOG_INFO, kTrayWhere, u"no wnd");
        return FALSE;
    }
    HICON icon = iconVariant == 1 ? m_icon209 : m_icon179;
    if (icon == nullptr) return FALSE;
    if (!show && !m_trayIconShown) {
        KV_LOG(KV_LOG_INFO, kTrayWhere, u"not there");
        return TRUE;
    }
    const DWORD operation = !show ? NIM_DELETE : (m_trayIconShown ? NIM_MODIFY : NIM_ADD);
    m_trayIconShown = show ? TRUE : FALSE;

    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(NOTIFYICONDATAW);
    data.hWnd = m_hWnd;
    data.uID = 1;
    // An update sends only the picture and the tip; the callback message was set when the icon was
    // added.
    data.uFlags = operation == NIM_MODIFY ? (NIF_ICON | NIF_TIP) : (NIF_MESSAGE | NIF_ICON | NIF_TIP);
    data.uCallbackMessage = KV_WM_TRAYICON;
    data.hIcon = icon;
    std::u16string tip = kv::config::LoadResourceText(10);
    if (tipSuffix != nullptr) tip += tipSuffix;
    // szTip holds 128 characters and data starts zeroed, so copying at most 127 leaves the
    // terminating null in place.
    if (tip.size() > kTipChars) tip.resize(kTipChars);
    std::memcpy(data.szTip, tip.data(), tip.size() * sizeof(WCHAR));

    if (m_notifyIcon == nullptr) {
        KV_LOG(KV_LOG_INFO, kTrayWhere, u"ERR");
        return TRUE;
    }
    const BOOL result = m_notifyIcon(operation, &data);
    // Until this number is stored, OnWndMsg does not compare messages with it.
    if (result && g_taskbarCreated.load() == 0) g_taskbarCreated.store(RegisterWindowMessageW(u"TaskbarCreated"));
    return result;
}

BOOL CKelvWnd::ShowTrayMenu() {
    HINSTANCE resources = AfxGetResourceHandle();
    HMENU menu = LoadMenuW(resources, MAKEINTRESOURCEW(KV_IDR_TRAY_MENU));
    // A language library carries texts and dialogs only; the menu then comes from this module.
    if (menu == nullptr) menu = LoadMenuW(kv::platform::ThisModuleHandle(), MAKEINTRESOURCEW(KV_IDR_TRAY_MENU));
    if (menu == nullptr) return TRUE;
    HMENU popup = GetSubMenu(menu, 0);
    if (popup != nullptr) {
        // Signing in is not offered, and the module cannot be closed from the menu.
        RemoveMenu(popup, KV_ID_TRAY_LOGIN, MF_BYCOMMAND);
        // Position 0 is the Configure entry.
        SetMenuDefaultItem(popup, 0, TRUE);
        RemoveMenu(popup, KV_ID_TRAY_CLOSE, MF_BYCOMMAND);
        POINT cursor{};
        GetCursorPos(&cursor);
        // The owner must be in the foreground, or the menu would stay open when the user clicks
        // elsewhere. The choice arrives as WM_COMMAND in OnCommand.
        SetForegroundWindow(m_hWnd);
        TrackPopupMenu(popup, 0, cursor.x, cursor.y, 0, m_hWnd, nullptr);
        SetForegroundWindow(m_hWnd);
        SetFocus(m_hWnd);
        // Posting a message after the menu makes the task switch to this window complete.
        // OnTrayNotification ignores the 0.
        PostMessageW(m_hWnd, KV_WM_TRAYICON, 0, 0);
    }
    // This also destroys the popup, which belongs to the loaded menu.
    DestroyMenu(menu);
    return TRUE;
}
