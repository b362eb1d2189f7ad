// The hidden main window: creation, the private messages, the system menu, commands and timers.
#include "host/KelvWnd.h"

#include "config/Config.h"
#include "config/ResourceText.h"
#include "foundation/DebugLog.h"
#include "host/AboutDlg.h"
#include "host/FilePrinterWork.h"
#include "protocol/KvView.h"
#include "host/KlvclntApp.h"
#include "host/KlvclntAppImp.h"
#include "host/SendRecords.h"
#include "platform/dialogs.h"
#include "platform/menus.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "printers/PrinterList.h"

namespace {

// Entry points come back as FARPROC; the detour through void(*)() keeps the cast warning-free.
template <class F>
F ProcAs(FARPROC proc) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

constexpr LPCWSTR kWindowClass = u"KelvaneClientHiddenFrame";
constexpr LPCWSTR kWndWhere = u"..\\KelvWnd:30 [CKelvWnd::OnWndMsg] ";
constexpr LPCWSTR kConfigWhere = u"..\\KelvWnd:31 [CKelvWnd::ShowConfiguration] ";
constexpr LPCWSTR kDestroyWhere = u"..\\KelvWnd:32 [CKelvWnd::OnDestroy] ";
constexpr DWORD kPreCreateStyleMask = 0xF7FEFFFFu;  // no WS_DISABLED, no WS_MAXIMIZEBOX

// Whether a configuration sheet may be opened by this process: RestrictGUI keeps it to administrators.
bool MayOpenConfiguration(CKlvclntAppImp* imp) {
    return imp == nullptr || !imp->IsGuiRestricted() || imp->IsAdmin();
}

}  // namespace

// Gathers the icon handles and the shell entry point that ShowTrayIcon uses later. Failures are
// not reported here: ShowTrayIcon returns FALSE when the icon it selects is null, and returns TRUE
// without calling the shell when the entry point is null.
CKelvWnd::CKelvWnd() {
    HINSTANCE resources = AfxGetResourceHandle();
    m_icon179 = static_cast<HICON>(
        LoadImageW(resources, MAKEINTRESOURCEW(KV_IDI_TRAY_OTHER), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    m_icon209 =
        static_cast<HICON>(LoadImageW(resources, MAKEINTRESOURCEW(KV_IDI_TRAY), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    m_shellLibrary = LoadLibraryW(u"SHELL32.DLL");
    if (m_shellLibrary != nullptr)
        m_notifyIcon = ProcAs<decltype(m_notifyIcon)>(GetProcAddress(m_shellLibrary, "Shell_NotifyIconW"));
}

// The order matters. The sheet goes first because it was created with this window's handle.
// Destroying the window runs OnDestroy before the call returns, and that removes the tray icon
// through m_notifyIcon, so the shell library and the icons are released only afterwards. Virtual
// calls made from here stop at CKelvWnd, so a derived override of OnWndMsg does not see these last
// messages.
CKelvWnd::~CKelvWnd() {
    DestroySheet();
    if (m_hWnd != nullptr) DestroyWindow();
    if (m_shellLibrary != nullptr) FreeLibrary(m_shellLibrary);
    m_aboutBox.reset();
    if (m_icon179 != nullptr) DestroyIcon(m_icon179);
    if (m_icon209 != nullptr) DestroyIcon(m_icon209);
}

// LoadFrame calls this just before it creates the window. The mask clears two bits and leaves the
// caller's other styles alone: WS_OVERLAPPEDWINDOW, 0x00CF0000, becomes 0x00CE0000.
BOOL CKelvWnd::PreCreateWindow(CREATESTRUCTW& cs) {
    cs.style &= static_cast<LONG>(kPreCreateStyleMask);
    cs.dwExStyle |= WS_EX_TOOLWINDOW;  // no taskbar button
    cs.x = 2000;
    cs.y = 2000;
    cs.cx = 0;
    cs.cy = 0;
    return TRUE;
}

BOOL CKelvWnd::LoadFrame(UINT resourceId, DWORD style) {
    // The class is registered once per process and the outcome is kept, so after a failure later
    // calls return FALSE without another attempt. A class that already exists counts as
    // registered.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CKelvWnd::WindowProc;
        wc.hInstance = kv::platform::ThisModuleHandle();
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return FALSE;
    const std::u16string title = kv::config::LoadResourceText(resourceId);
    CREATESTRUCTW cs{};
    cs.style = static_cast<LONG>(style);
    cs.lpszName = title.c_str();
    cs.lpszClass = kWindowClass;
    cs.hInstance = kv::platform::ThisModuleHandle();
    if (!PreCreateWindow(cs)) return FALSE;
    // Passing this lets WindowProc tie the handle to the object during WM_NCCREATE, so m_hWnd is
    // already set when OnCreate runs inside this call. Styles, position and size are taken from cs
    // after PreCreateWindow; the class name and title are not, so changing those in an override
    // has no effect.
    HWND window = CreateWindowExW(cs.dwExStyle, kWindowClass, title.c_str(), static_cast<DWORD>(cs.style), cs.x, cs.y,
                                  cs.cx, cs.cy, nullptr, nullptr, cs.hInstance, this);
    return window != nullptr ? TRUE : FALSE;
}

BOOL CKelvWnd::DestroyWindow() {
    if (m_hWnd == nullptr) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

// Finds the object through the window's user data, which WM_NCCREATE fills from the creation
// parameter. Messages that arrive earlier, such as WM_GETMINMAXINFO, find no object and get the
// default handling.
LRESULT CKelvWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CKelvWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<CKelvWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_hWnd = window;
    }
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    const LRESULT result = self->Dispatch(message, wParam, lParam);
    // WM_NCDESTROY is the last message of a window. The link is cut only after Dispatch, so
    // handlers can still use m_hWnd; afterwards DestroyWindow returns FALSE instead of using a
    // dead handle.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->m_hWnd = nullptr;
    }
    return result;
}

// OnWndMsg sees each message first and ends the handling by returning true. Messages it lets
// through reach the switch, where the default branch supplies the system's answer.
LRESULT CKelvWnd::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    switch (message) {
    case WM_CREATE:
        return OnCreate();
    case WM_SIZE:
        DefWindowProcW(m_hWnd, message, wParam, lParam);
        // Whatever shows or restores the window also sizes it, so hiding it here keeps it out of
        // sight. The minimized state is left alone.
        if (wParam != SIZE_MINIMIZED) ShowWindow(m_hWnd, SW_HIDE);
        return 0;
    case WM_SYSCOMMAND:
        OnSysCommand(wParam, lParam);
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return DefWindowProcW(m_hWnd, message, wParam, lParam);
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam));
        return 0;
    default:
        return DefWindowProcW(m_hWnd, message, wParam, lParam);
    }
}

// Adds the two commands to this window's own copy of the system menu; their choices come back to
// OnSysCommand. Returning 0 lets the creation go on, while -1 would make CreateWindowExW fail.
int CKelvWnd::OnCreate() {
    HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE);
    if (systemMenu != nullptr) {
        AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(systemMenu, MF_STRING, KV_SC_CONFIGURATION, kv::config::LoadResourceText(3).c_str());
        AppendMenuW(systemMenu, MF_STRING, KV_ID_APP_ABOUT, kv::config::LoadResourceText(4).c_str());
    }
    return 0;
}

bool CKelvWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    CKlvclntAppImp* imp = TheAppImp();
    const UINT taskbarCreated = TaskbarCreatedMessage();
    // The range runs from 0x400 to 0x443 and so includes the two sheet messages, 0x40A and 0x414,
    // but not KV_WM_PROPERTY_RESULT at 0x954. The taskbar message has a number assigned at run
    // time and is compared only once that number is known.
    const bool privateBlock = (message >= KV_WM_TRAYICON && message <= KV_WM_CONNECTION_DATA) ||
                              (taskbarCreated != 0 && message == taskbarCreated);
    if (privateBlock && imp != nullptr) {
        // A message from another process carries integers only: it must never open or close a
        // connection, reach a send record or stop a print job here.
        const bool foreign = kv::platform::IsMessageFromOtherProcess();
        // Tray notifications are not in this list because the shell, itself another process, sends
        // them. The listed messages are consumed with result 0, so the default handling does not
        // see them either.
        if (foreign && (message == KV_WM_OPEN_CONNECTION || message == KV_WM_CLOSE_CONNECTION ||
                        message == KV_WM_CONNECTION_DATA || message == KV_WM_VIEWER_EVENT)) {
            KV_LOG(KV_LOG_WARNING, kWndWhere, u"Ignoring message 0x%x of process %lu", message,
                   kv::platform::MessageSenderProcessId());
            *result = 0;
            return true;
        }
        switch (message) {
        case KV_WM_OPEN_CONNECTION:
            KV_LOG(KV_LOG_INFO, kWndWhere, u"Process asynchronous open of connection %d.", static_cast<int>(lParam));
            imp->OpenConnection(static_cast<ConnectionId>(lParam));
            *result = 0;
            return true;
        case KV_WM_CLOSE_CONNECTION:
            KV_LOG(KV_LOG_INFO, kWndWhere, u"Process asynchronous close of connection %d.", static_cast<int>(lParam));
            imp->CloseConnection(static_cast<ConnectionId>(lParam));
            *result = 0;
            return true;
        case KV_WM_CONNECTION_DATA:
            if (lParam != 0) {
                // The message carries only a key. When no record is found for it, nothing is fed;
                // otherwise ownership of the record moves on with the call.
                if (std::unique_ptr<SendRecord> record = kv::host::TakeSendRecord(lParam))
                    imp->FeedConnection(static_cast<ConnectionId>(wParam), std::move(record));
            }
            *result = 0;
            return true;
        case KV_WM_TRAYICON:
            OnTrayNotification(lParam);
            *result = 0;
            return true;
        case KV_WM_VIEWER_EVENT:
            // Other event codes return false and fall to the default handling, so a new code has
            // to be added here before OnViewerEvent can receive it.
            if (wParam == 18 || wParam == 1 || wParam == 2 || wParam == 4 || wParam == 5 || wParam == 6) {
                OnViewerEvent(wParam, lParam);
                *result = 0;
                return true;
            }
            return false;
        case KV_WM_SHEET_REBUILD:
            if (m_sheet) {
                // The page is read before the sheet goes, so the rebuilt one opens at the same
                // place. DestroySheet must come first because ShowConfiguration returns at once
                // while m_sheet is set. With no sheet open, nothing is rebuilt.
                const int page = m_sheet->GetActiveIndex();
                DestroySheet();
                ShowConfiguration(page);
            }
            *result = 0;
            return true;
        default:
            break;
        }
        // The shell broadcasts this message when it has created a new taskbar, for example after
        // Explorer restarts, and the old icon is gone by then. Clearing the flag makes
        // ShowTrayIcon choose NIM_ADD; with the flag still set it would try to modify an icon that
        // no longer exists.
        if (taskbarCreated != 0 && message == taskbarCreated) {
            if (m_trayIconShown) {
                m_trayIconShown = FALSE;
                ShowTrayIcon(TRUE, nullptr, 1);
            }
            return false;
        }
    }
    // This message lies inside the private range but has no case above, so it gets here through
    // the default branch. That also lets the sheet close when there is no application
    // implementation.
    if (message == KV_WM_SHEET_CLOSED) {
        OnSheetClosed(wParam);
        return false;
    }
    if (message == KV_WM_PROPERTY_RESULT) {
        if (imp != nullptr) imp->RoutePropertyRequestFinished(static_cast<ULONG_PTR>(lParam));
        return false;
    }
    return false;
}

// The window's own commands are compared whole, before any masking: 101 masked with 0xFFF0 would
// turn into 96. For system commands the low four bits are used internally by Windows, so 0xF063
// must still count as SC_CLOSE, 0xF060.
void CKelvWnd::OnSysCommand(WPARAM command, LPARAM lParam) {
    if (command == KV_SC_CONFIGURATION) {
        ShowConfiguration(0);
    } else if (command == KV_ID_APP_ABOUT) {
        BringWindowToTop(m_hWnd);
        ShowAboutModal();
    } else if ((command & 0xFFF0) == SC_CLOSE) {
        // The hidden window lives as long as the module; nobody may close it.
        KVMessageBox(kv::config::LoadResourceText(19).c_str(), MB_OK);
    } else {
        DefWindowProcW(m_hWnd, WM_SYSCOMMAND, command, lParam);
    }
}

void CKelvWnd::OnCommand(UINT command) {
    switch (command) {
    case KV_ID_TRAY_CONFIGURE:
        ShowConfiguration(0);
        break;
    case KV_ID_TRAY_RELOAD:
        if (CKlvclntAppImp* imp = TheAppImp()) {
            if (CPrinterList* list = imp->GetPrinterList()) list->Initialize(nullptr, 0);
        }
        break;
    case KV_ID_TRAY_ABOUT:
        ShowAboutModeless();
        break;
    case KV_ID_TRAY_CLOSE:
        KVMessageBox(kv::config::LoadResourceText(19).c_str(), MB_OK);
        PostQuitMessage(0);
        break;
    default:  // the login item is never shown
        break;
    }
}

// Runs during WM_DESTROY, while m_hWnd is still valid. ShowTrayIcon needs that handle, because the
// shell identifies the icon by window and icon ID.
void CKelvWnd::OnDestroy() {
    KV_LOG(KV_LOG_INFO, kDestroyWhere, u"stopping thread");
    if (m_timer1 != 0) {
        KillTimer(m_hWnd, KV_TIMER_TRASH);
        m_timer1 = 0;
    }
    if (m_timer2 != 0) {
        KillTimer(m_hWnd, KV_TIMER_CONNECTION_CLEANUP);
        m_timer2 = 0;
    }
    ShowTrayIcon(FALSE, nullptr, 1);
}

// Reads the intervals once, so a changed configuration takes effect only when this is called
// again. Without a configuration, timer 1 runs every second and timer 2 is not set. Intervals are
// in seconds: 10 becomes 10000 ms. If one timer fails the result is FALSE, but the other one may
// be running.
BOOL CKelvWnd::StartTimers() {
    CKlvclntAppImp* imp = TheAppImp();
    CFullConfiguration* configuration = imp != nullptr ? imp->GetConfiguration() : nullptr;
    DWORD trashSeconds = 1, cleanupSeconds = 10;
    bool connectionService = false;
    if (configuration != nullptr) {
        const ConfigurationValues values = configuration->GetValues();
        trashSeconds = values.TrashInterval;
        cleanupSeconds = values.ConnectionCleanupInterval;
        connectionService = values.RemoteListener.IsEnabled();
    }
    // An interval of 0 runs at the system's minimum timer period.
    m_timer1 = SetTimer(m_hWnd, KV_TIMER_TRASH, trashSeconds * 1000u, nullptr);
    BOOL all = m_timer1 != 0;
    if (connectionService) {
        m_timer2 = SetTimer(m_hWnd, KV_TIMER_CONNECTION_CLEANUP, cleanupSeconds * 1000u, nullptr);
        all = all && m_timer2 != 0;
    }
    return all;
}

void CKelvWnd::OnTimer(UINT_PTR id) {
    if (id == KV_TIMER_TRASH) {
        if (CKlvclntAppImp* imp = TheAppImp()) imp->SendTempRejects();
        // Every fifth tick deletes the finished temporary files, the others print the next queued
        // job. Counted in ticks, not read from the wall clock: with an interval of 5 s (or any
        // multiple) every tick would fall on the same second and one of the two would never run.
        IFilePrinterWork* filePrinters = GetFilePrinterWork();
        // Starting from 0, ticks one to four give 1 to 4 and print; the fifth gives 5 % 5 = 0 and
        // cleans up. The count advances even while no upkeep is installed.
        m_trashTicks = (m_trashTicks + 1) % kTrashTicksPerCleanUp;
        if (filePrinters == nullptr) return;
        if (m_trashTicks == 0)
            filePrinters->DeleteTempFiles();
        else
            filePrinters->ProcessPrintList();
        return;
    }
    if (id == KV_TIMER_CONNECTION_CLEANUP) return;
    // Other timer IDs are offered to the application implementation as property-request timeouts.
    // A claimed one is killed, which makes it fire only once. Request timers must not use IDs 1 or
    // 2, since those are taken above.
    CKlvclntAppImp* imp = TheAppImp();
    if (imp != nullptr && imp->RoutePropertyRequestTimeout(id)) {
        KillTimer(m_hWnd, id);
        return;
    }
    DefWindowProcW(m_hWnd, WM_TIMER, id, 0);
}

// Code 1 saves first, other codes only close. The sheet is destroyed even when saving fails.
void CKelvWnd::OnSheetClosed(WPARAM how) {
    if (how == 1) {
        CKlvclntAppImp* imp = TheAppImp();
        bool saved = false;
        if (imp != nullptr) {
            // The configuration and the printer list are saved under one lock, and the list only
            // after the configuration succeeded. If the list then fails, the error is shown
            // although the configuration has been saved. The box comes after the unlock, so the
            // lock is not held while the user reads it.
            imp->LockConfiguration();
            CFullConfiguration* configuration = imp->GetConfiguration();
            saved = configuration != nullptr && configuration->Save();
            if (saved) {
                CPrinterList* list = imp->GetPrinterList();
                saved = list != nullptr && list->Save();
            }
            imp->UnlockConfiguration();
        }
        if (!saved)
            KVMessageBox(kv::config::LoadResourceText(5).c_str(), kv::config::LoadResourceText(6).c_str(),
                         MB_ICONERROR);
    }
    if (m_sheet) {
        if (HWND sheetWindow = m_sheet->GetSafeHwnd(); sheetWindow != nullptr && IsWindow(sheetWindow)) {
            ShowWindow(sheetWindow, SW_HIDE);
            // Minimizing also makes the system activate the next top-level window, before the
            // sheet is destroyed.
            ShowWindow(sheetWindow, SW_MINIMIZE);
        }
        DestroySheet();
    }
}

// The window is destroyed while its object still exists, and the object is released afterwards. A
// sheet whose window is already gone is only released.
void CKelvWnd::DestroySheet() {
    if (!m_sheet) return;
    if (HWND sheetWindow = m_sheet->GetSafeHwnd(); sheetWindow != nullptr && IsWindow(sheetWindow))
        ::DestroyWindow(sheetWindow);
    m_sheet.reset();
}

// TRUE does not mean that a sheet is open: it is also returned after a refusal and when no factory
// is installed. Callers that need to know must ask GetSheet.
BOOL CKelvWnd::ShowConfiguration(int page) {
    if (m_sheet) return TRUE;
    CKlvclntAppImp* imp = TheAppImp();
    if (!MayOpenConfiguration(imp)) {
        KV_LOG(KV_LOG_ERROR, kConfigWhere, u"RestrictGUI is set but caller is no admin. Configuration is not shown.");
        KVMessageBox(kv::config::LoadResourceText(19).c_str(), kv::config::LoadResourceText(10).c_str(),
                     MB_ICONERROR);
        return TRUE;
    }
    std::u16string title = kv::config::LoadResourceText(42);
    if (imp != nullptr) {
        if (CFullConfiguration* configuration = imp->GetConfiguration()) {
            if (CKVModVer* versions = configuration->GetModVer()) {
                const std::u16string specifier = versions->GetClientSpecifierString();
                // With base title "Settings", joiner "for" and specifier "X" the result is
                // "Settings for X". An empty joiner gives "Settings X", and an empty specifier
                // leaves the base title alone.
                if (!specifier.empty()) {
                    const std::u16string joiner = kv::config::LoadResourceText(68);
                    if (!joiner.empty()) title += u" " + joiner;
                    title += u" " + specifier;
                }
            }
        }
    }
    ConfigurationSheetFactory factory = GetConfigurationSheetFactory();
    if (factory == nullptr) {
        KV_LOG(KV_LOG_WARNING, kConfigWhere, u"The configuration sheet is not available in this module (%s).",
               title.c_str());
        return TRUE;
    }
    m_sheet = factory(title, m_hWnd, page);
    return TRUE;
}

// ShowTrayIcon does not request a newer notification version, so lParam is the plain mouse message
// and can be compared directly. Other values, such as the 0 that ShowTrayMenu posts, do nothing.
void CKelvWnd::OnTrayNotification(LPARAM mouseMessage) {
    if (mouseMessage == WM_LBUTTONDBLCLK) {
        if (m_sheet) {
            if (HWND sheetWindow = m_sheet->GetSafeHwnd()) {
                ShowWindow(sheetWindow, SW_SHOWNORMAL);
                SetForegroundWindow(sheetWindow);
            }
        } else {
            ShowConfiguration(0);
        }
    } else if (mouseMessage == WM_RBUTTONUP) {
        ShowTrayMenu();
    }
}

void CKelvWnd::OnViewerEvent(WPARAM code, LPARAM job) {
    CKlvclntAppImp* imp = TheAppImp();
    const BOOL claimed = imp != nullptr && imp->DispatchViewerEvent(code, job);
    // A stop or cancel for a job no connection holds any more still closes the viewer's job.
    if (!claimed && (code == 18 || code == 1)) CloseViewerJob(reinterpret_cast<LPVOID>(job));
    // A follow-up event is posted rather than called, so it passes through OnWndMsg again and
    // other queued messages can run in between. A result of 0 ends the chain.
    if (const WPARAM next = kv::proto::ViewerFollowUpEvent(code)) PostMessageW(m_hWnd, KV_WM_VIEWER_EVENT, next, job);
}

void CKelvWnd::CloseViewerJob(LPVOID job) {
    CKvView* viewer = kv::proto::DefaultKvView();
    if (viewer != nullptr && viewer->IsLoaded()) viewer->KVEMFCloseJob(static_cast<HANDLE>(job));
}

void CKelvWnd::ShowAboutModeless() {
    // Kept once created; made again when the user has closed it meanwhile.
    if (!m_aboutBox || m_aboutBox->GetSafeHwnd() == nullptr) {
        m_aboutBox = std::make_unique<CAboutDlg>();
        if (!m_aboutBox->Create(m_hWnd)) {
            // Dropping the object after a failed creation lets the next About command start
            // afresh.
            m_aboutBox.reset();
            return;
        }
    }
    HWND about = m_aboutBox->GetSafeHwnd();
    if (about == nullptr) return;
    SetWindowPos(about, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(about, SW_SHOW);
    SetFocus(GetDlgItem(about, IDOK));
}

void CKelvWnd::ShowAboutModal() {
    CAboutDlg about;
    about.DoModal(m_hWnd);
}
