#pragma once
// The module's hidden main window: the meeting point of every thread. Host threads post the
// connection messages, property-request workers their results, the viewer library its job events,
// the configuration sheet its close request and the shell the tray-icon notifications; the window
// turns each into a call of the application implementation on the UI thread. It runs timer 1 (the
// temporary rejects and the file-printer upkeep) and timer 2, shows the tray icon with its menu,
// hosts the configuration sheet and the about box, and offers the module's message box.
//
// Threads: created, used and destroyed on the UI thread only, except KVMessageBox, which any thread
// may call.
#include <memory>
#include <string>

#include "host/ConfigurationSheet.h"
#include "platform/types.h"

class CAboutDlg;

// Private messages of the window.
constexpr UINT KV_WM_TRAYICON = 0x400;          // the shell's tray-icon callback; lParam the mouse message
constexpr UINT KV_WM_VIEWER_EVENT = 0x401;      // wParam event code, lParam viewer job
constexpr UINT KV_WM_SHEET_CLOSED = 0x40A;      // wParam 1 save and close, 2 close
constexpr UINT KV_WM_SHEET_REBUILD = 0x414;     // the printers were re-read remotely
constexpr UINT KV_WM_OPEN_CONNECTION = 0x441;   // lParam connection ID
constexpr UINT KV_WM_CLOSE_CONNECTION = 0x442;  // lParam connection ID
constexpr UINT KV_WM_CONNECTION_DATA = 0x443;   // wParam connection ID, lParam send-record key
constexpr UINT KV_WM_PROPERTY_RESULT = 0x954;   // lParam property request ID

// System-menu and tray-menu commands.
constexpr UINT KV_SC_CONFIGURATION = 101;
constexpr UINT KV_ID_APP_ABOUT = 0xE140;
constexpr UINT KV_ID_TRAY_CONFIGURE = 32772;
constexpr UINT KV_ID_TRAY_RELOAD = 32776;
constexpr UINT KV_ID_TRAY_ABOUT = 32771;
constexpr UINT KV_ID_TRAY_LOGIN = 32780;
constexpr UINT KV_ID_TRAY_CLOSE = 32773;

// Timers.
constexpr UINT_PTR KV_TIMER_TRASH = 1;
constexpr UINT_PTR KV_TIMER_CONNECTION_CLEANUP = 2;

// Resources of the window.
constexpr UINT KV_IDR_HIDDEN_FRAME = 103;  // the title string ".marlo Client [Hidden]"
constexpr UINT KV_IDR_TRAY_MENU = 197;
constexpr UINT KV_IDD_ABOUTBOX = 196;
constexpr UINT KV_IDI_TRAY_OTHER = 179;
constexpr UINT KV_IDI_TRAY = 209;

class CKelvWnd {
public:
    // Loads the tray icons and looks up the shell's notify-icon entry point; creates no window.
    CKelvWnd();
    virtual ~CKelvWnd();
    CKelvWnd(const CKelvWnd&) = delete;
    CKelvWnd& operator=(const CKelvWnd&) = delete;

    // Creates the hidden frame window with the title of string resource `resourceId` on the calling
    // thread. FALSE when the window cannot be created.
    BOOL LoadFrame(UINT resourceId, DWORD style);
    HWND GetSafeHwnd() const { return m_hWnd; }
    BOOL DestroyWindow();

    // Sets timer 1 and, with the connection-service settings enabled, timer 2. TRUE when every timer
    // it set was set.
    BOOL StartTimers();

    // Opens the configuration sheet at `page` unless one is open. Refused with "Operation is not
    // allowed." when RestrictGUI is set and the process is no administrator.
    BOOL ShowConfiguration(int page);
    BOOL ShowTrayMenu();
    // Shows (show TRUE) or removes the tray icon; suffix (may be null) is appended to the tip, which is
    // cut to 127 characters. FALSE when there is no taskbar or the icon is missing.
    BOOL ShowTrayIcon(BOOL show, LPCWSTR tipSuffix, int iconVariant);
    BOOL IsTrayIconShown() const { return m_trayIconShown; }

    // The module's message box: logs "Messagebox text: %s" at warning level, shows the box owned by the
    // hidden main window (no owner with MB_SERVICE_NOTIFICATION), caption string resource 10 when none is
    // given. helpId and defaultAnswer have no effect in this module.
    static int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type, UINT helpId = 0, int defaultAnswer = 0);
    static int KVMessageBox(LPCWSTR text, UINT type, UINT helpId = 0, int defaultAnswer = 0);

    // Whether the link to the connection service is up; never set in this module.
    BOOL IsConnected() const { return m_connected; }

    // The configuration sheet, null while none is open.
    IConfigurationSheet* GetSheet() const { return m_sheet.get(); }

    // The number of the registered "TaskbarCreated" message, 0 until the first icon was shown.
    static UINT TaskbarCreatedMessage();

protected:
    virtual BOOL PreCreateWindow(struct CREATESTRUCTW& cs);
    // Handles the private messages; false passes the message on to the default handling.
    virtual bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    int OnCreate();
    void OnSysCommand(WPARAM command, LPARAM lParam);
    void OnCommand(UINT command);
    void OnDestroy();
    void OnTimer(UINT_PTR id);
    void OnSheetClosed(WPARAM how);
    void OnTrayNotification(LPARAM mouseMessage);
    void OnViewerEvent(WPARAM code, LPARAM job);
    void ShowAboutModeless();
    void ShowAboutModal();
    void CloseViewerJob(LPVOID job);
    void DestroySheet();

    HWND m_hWnd = nullptr;
    std::unique_ptr<IConfigurationSheet> m_sheet;
    BOOL m_trayIconShown = FALSE;
    UINT_PTR m_timer1 = 0;
    UINT_PTR m_timer2 = 0;
    // Ticks of timer 1 since the last clean-up of the file printers' temporary files.
    static constexpr unsigned kTrashTicksPerCleanUp = 5;
    unsigned m_trashTicks = 0;
    HICON m_icon179 = nullptr;
    HICON m_icon209 = nullptr;
    HMODULE m_shellLibrary = nullptr;
    BOOL (*m_notifyIcon)(DWORD, struct NOTIFYICONDATAW*) = nullptr;
    std::unique_ptr<CAboutDlg> m_aboutBox;  // the modeless one, created on the first About command
    BOOL m_connected = FALSE;
};

class IMessageBoxService;
namespace kv::host {
// CKelvWnd::KVMessageBox as the lower folders' message-box service (foundation/MessageBoxService.h).
IMessageBoxService& HiddenWindowMessageBoxService();
}  // namespace kv::host
