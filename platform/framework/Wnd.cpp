// The framework's window object: the permanent map, message routing with reflection, pre-translation and
// subclassing.
#include "platform/framework/Wnd.h"

#include <map>
#include <mutex>

namespace {

// g_mapLock guards Map(): windows and the objects attached to them.
std::mutex g_mapLock;
std::map<HWND, CWnd*>& Map() {
    static auto* map = new std::map<HWND, CWnd*>;  // never destroyed: windows may go during exit
    return *map;
}

// The window to attach at the next creation on this thread, and the thread's creation hook.
thread_local CWnd* t_pendingCreate = nullptr;
thread_local HHOOK t_createHook = nullptr;

// AfxWndProc must already be able to find the object, so Attach comes first; the procedure being
// replaced is kept in super so that unhandled messages can still reach it.
void Subclass(CWnd* object, HWND window, WNDPROC* super) {
    *super = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    (void)object;
}

// Runs inside window creation, when wParam is the new window's handle. Subclassing here lets the
// object receive even the creation messages.
LRESULT CreateHook(int code, WPARAM wParam, LPARAM lParam) {
    // Kept in a local because AfxUnhookWindowCreate clears t_createHook before the call to the
    // next hook.
    const HHOOK hook = t_createHook;
    if (code == HCBT_CREATEWND && t_pendingCreate != nullptr) {
        CWnd* object = t_pendingCreate;
        // Cleared before subclassing, so a window that PreSubclassWindow creates is not taken for
        // this object, and so a later AfxUnhookWindowCreate reports the hook as taken.
        t_pendingCreate = nullptr;
        AfxUnhookWindowCreate();
        object->SubclassWindow(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

// By now the derived parts are gone, so messages sent during the destruction reach only CWnd's own
// handlers. WM_NCDESTROY normally detaches the object already; the Detach that follows then finds
// a null handle and does nothing.
CWnd::~CWnd() {
    if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) {
        if (IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
        Detach();
    }
}

// The lock covers the lookup only, not the use of the returned object, which is why the object
// belongs to its window's thread.
CWnd* CWnd::FromHandlePermanent(HWND window) {
    std::lock_guard<std::mutex> lock(g_mapLock);
    auto it = Map().find(window);
    return it == Map().end() ? nullptr : it->second;
}

// Keeps the pairing one to one: an object that already has a window, a window that already has an
// object and a null handle are all refused, with nothing changed.
BOOL CWnd::Attach(HWND window) {
    if (window == nullptr || m_hWnd != nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(g_mapLock);
    if (Map().count(window)) return FALSE;
    Map()[window] = this;
    m_hWnd = window;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND window = m_hWnd;
    if (window != nullptr) {
        std::lock_guard<std::mutex> lock(g_mapLock);
        auto it = Map().find(window);
        // Erases the entry only if it is this object's own, so another object's attachment to the
        // same handle survives.
        if (it != Map().end() && it->second == this) Map().erase(it);
    }
    m_hWnd = nullptr;
    return window;
}

// During PreSubclassWindow m_hWnd is set but m_pfnSuper is not yet, and messages still go to the
// window's old procedure.
BOOL CWnd::SubclassWindow(HWND window) {
    if (!Attach(window)) return FALSE;
    PreSubclassWindow();
    Subclass(this, window, &m_pfnSuper);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND control = parent != nullptr ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
    return control != nullptr && SubclassWindow(control);
}

HWND CWnd::UnsubclassWindow() {
    // The old procedure goes back before Detach; in the other order, a message in between would
    // find no object and get DefWindowProcW instead of the control's own behaviour.
    if (m_pfnSuper != nullptr && m_hWnd != nullptr)
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::DestroyWindow() { return m_hWnd != nullptr && ::DestroyWindow(m_hWnd); }

LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* object = CWnd::FromHandlePermanent(window);
    if (object == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // Nested messages (a handler that sends) keep the outer message for its Default().
    const UINT outerMessage = object->m_lastMessage;
    const WPARAM outerW = object->m_lastWParam;
    const LPARAM outerL = object->m_lastLParam;
    object->m_lastMessage = message;
    object->m_lastWParam = wParam;
    object->m_lastLParam = lParam;
    const LRESULT result = object->WindowProc(message, wParam, lParam);
    // If a WM_COMMAND handler sends WM_SETTEXT to its own window, the inner call overwrites these
    // fields; putting them back lets the outer handler's Default() still forward WM_COMMAND.
    object->m_lastMessage = outerMessage;
    object->m_lastWParam = outerW;
    object->m_lastLParam = outerL;
    if (message == WM_NCDESTROY) {
        // The window is gone: the object lets go of it and may end itself.
        object->m_pfnSuper = nullptr;
        object->Detach();
        // Comes last because an override may delete the object; after it only the local result is
        // used.
        object->PostNcDestroy();
    }
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case WM_COMMAND:
            // A FALSE from OnCommand makes WindowProc pass the message on to the window's own
            // procedure.
            if (OnCommand(wParam, lParam)) {
                *result = 0;
                return TRUE;
            }
            return FALSE;
        case WM_NOTIFY: return OnNotify(wParam, lParam, result);
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            // The control's own object chooses its colours first.
            if (CWnd* control = FromHandlePermanent(reinterpret_cast<HWND>(lParam)))
                return control->OnChildNotify(message, wParam, lParam, result);
            return FALSE;
        default: return FALSE;
    }
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    LRESULT ignored = 0;
    // lParam is the control's handle, and 0 for a menu or accelerator command, which has no
    // control to reflect to. The control's answer is dropped, as OnWndMsg answers 0 for a handled
    // command.
    if (lParam != 0) {
        if (CWnd* control = FromHandlePermanent(reinterpret_cast<HWND>(lParam)))
            return control->OnChildNotify(WM_COMMAND, wParam, lParam, &ignored);
    }
    return FALSE;
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header == nullptr) return FALSE;
    if (CWnd* control = FromHandlePermanent(header->hwndFrom)) return control->OnChildNotify(WM_NOTIFY, wParam, lParam, result);
    return FALSE;
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }

// Relaying does not consume the message: FALSE lets the walk go on to the parent windows and the
// dispatch follow.
BOOL CWnd::PreTranslateMessage(MSG* msg) {
    if (m_hWndToolTip != nullptr) RelayToolTip(msg);
    return FALSE;
}

LRESULT CWnd::Default() { return DefWindowProc(m_lastMessage, m_lastWParam, m_lastLParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The saved procedure goes through CallWindowProcW, since a WNDPROC value from
    // SetWindowLongPtrW may be a handle rather than a plain address. Without one, as for an object
    // that was only attached, the system default answers.
    if (m_pfnSuper != nullptr) return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::EnableToolTips(BOOL enable) {
    if (!enable) {
        if (m_hWndToolTip != nullptr) ::SendMessageW(m_hWndToolTip, TTM_ACTIVATE, FALSE, 0);
        return TRUE;
    }
    // The tooltip window is created at the first enabling and reused; disabling only deactivates
    // it.
    if (m_hWndToolTip == nullptr) {
        m_hWndToolTip = CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, m_hWnd, nullptr,
                                        nullptr, nullptr);
    }
    if (m_hWndToolTip == nullptr) return FALSE;
    ::SendMessageW(m_hWndToolTip, TTM_ACTIVATE, TRUE, 0);
    return TRUE;
}

void CWnd::RelayToolTip(MSG* msg) {
    if (msg->message != WM_MOUSEMOVE || !IsWindow(m_hWndToolTip)) return;
    // Each control the mouse moves over becomes a tool whose text this window gives when asked.
    if (msg->hwnd != m_hWnd && ::IsChild(m_hWnd, msg->hwnd)) {
        // The control's handle is the tool's identity. Deleting before adding keeps one entry per
        // control however often the mouse moves over it.
        TOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_IDISHWND;
        tool.hwnd = m_hWnd;
        tool.uId = reinterpret_cast<UINT_PTR>(msg->hwnd);
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        ::SendMessageW(m_hWndToolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        ::SendMessageW(m_hWndToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::SendMessageW(m_hWndToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
}

std::u16string CWnd::GetWindowText() const {
    // One extra place holds the terminator: for a text of 5 characters the buffer has 6,
    // GetWindowTextW returns 5 and the resize drops the rest.
    std::u16string text(static_cast<size_t>(std::max(GetWindowTextLengthW(m_hWnd), 0)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

void CWnd::ScreenToClient(RECT* rect) const {
    POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
    ::ScreenToClient(m_hWnd, &a);
    ::ScreenToClient(m_hWnd, &b);
    *rect = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ClientToScreen(RECT* rect) const {
    POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
    ::ClientToScreen(m_hWnd, &a);
    ::ClientToScreen(m_hWnd, &b);
    *rect = RECT{a.x, a.y, b.x, b.y};
}

// Removal comes before adding, so a bit in both masks ends up set. FALSE means that the style
// already had the wanted value.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
    const DWORD style = GetStyle();
    const DWORD changed = (style & ~remove) | add;
    if (changed == style) return FALSE;
    SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    return TRUE;
}

void CWnd::CenterWindow() {
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner != nullptr && ::IsWindowVisible(owner) && !IsIconic(owner)) ::GetWindowRect(owner, &area);
    RECT r;
    GetWindowRect(&r);
    // With an owner from 100 to 900 and a width of 300, the left edge is 100 + (800 - 300) / 2 =
    // 350. A window larger than the area starts outside it, as nothing is clamped.
    const LONG width = r.right - r.left, height = r.bottom - r.top;
    ::SetWindowPos(m_hWnd, nullptr, area.left + ((area.right - area.left) - width) / 2,
                   area.top + ((area.bottom - area.top) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A second call before any creation replaces the waiting object and keeps the installed hook.
void AfxHookWindowCreate(CWnd* window) {
    t_pendingCreate = window;
    if (t_createHook == nullptr) t_createHook = SetWindowsHookExW(WH_CBT, &CreateHook, nullptr, GetCurrentThreadId());
}

bool AfxUnhookWindowCreate() {
    // Read before the reset below. It is also true when no object was waiting at all.
    const bool taken = t_pendingCreate == nullptr;
    t_pendingCreate = nullptr;
    if (t_createHook != nullptr) {
        UnhookWindowsHookEx(t_createHook);
        t_createHook = nullptr;
    }
    return taken;
}

BOOL AfxPreTranslateMessage(MSG* msg) {
    if (msg == nullptr) return FALSE;
    for (HWND window = msg->hwnd; window != nullptr;) {
        if (CWnd* object = CWnd::FromHandlePermanent(window)) {
            if (object->PreTranslateMessage(msg)) return TRUE;
        }
        // For a popup GetParent returns its owner, so without this test the walk would continue
        // into the owner's objects.
        if (!(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_CHILD)) break;  // stop at the top-level window
        window = ::GetParent(window);
    }
    return FALSE;
}
