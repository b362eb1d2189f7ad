#pragma once
// The application framework's window object, as far as the system relies on it: a C++ object attached to a
// window of the headless window model ("permanent" while attached), the window's messages routed to virtual
// handlers, control notifications reflected to the control's own object first, message pre-translation walked
// from a window up to its top-level window, and subclassing of existing windows (a dialog's controls) and of
// windows being created (AfxHookWindowCreate, through a WH_CBT hook of the calling thread).
//
// Threads: a window object is used on the thread that owns its window.
#include <string>

#include "platform/controls.h"
#include "platform/framework/Exceptions.h"
#include "platform/input.h"
#include "platform/paint.h"

class CWnd : public CObject {
public:
    CWnd() = default;
    // Destroys a window that is still attached (a window object never outlives its window).
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object attached to a window, null when none is.
    static CWnd* FromHandlePermanent(HWND window);
    BOOL Attach(HWND window);
    HWND Detach();
    // Attaches to an existing window and routes its messages through this object; PreSubclassWindow runs first.
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    virtual BOOL DestroyWindow();

    // ---- message handling ----
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // True when handled (*result is the answer); false passes the message to the window's own procedure.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // WM_COMMAND and WM_NOTIFY: the control's object hears it first (OnChildNotify), then the handlers.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A notification or colour request that the parent reflected to this control's object.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Before a message taken from the queue is dispatched (see AfxPreTranslateMessage); TRUE consumes it.
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual void PreSubclassWindow() {}
    // After the window's last message; the object may delete itself here.
    virtual void PostNcDestroy() {}
    // The message being handled, passed on to the window's own procedure.
    LRESULT Default();
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Tooltips for the window's controls: each control is a tool whose text the window gives on TTN_NEEDTEXTW.
    BOOL EnableToolTips(BOOL enable = TRUE);

    // ---- helpers over the window functions ----
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    void SetWindowText(const std::u16string& text) { ::SetWindowTextW(m_hWnd, text.c_str()); }
    std::u16string GetWindowText() const;
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    void GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
    void ScreenToClient(RECT* rect) const;
    void ClientToScreen(RECT* rect) const;
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add);
    BOOL MoveWindow(const RECT& rect, BOOL repaint = TRUE) {
        return ::MoveWindow(m_hWnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
    }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
    }
    HFONT GetFont() const { return reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)); }
    void SetFont(HFONT font, BOOL redraw = TRUE) {
        ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse) { return ::SetTimer(m_hWnd, id, elapse, nullptr); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    // Centres the window over its owner, or over the screen while the owner is hidden or minimised.
    void CenterWindow();

protected:
    WNDPROC m_pfnSuper = nullptr;  // the window's own procedure, behind this object
    HWND m_hWndToolTip = nullptr;  // EnableToolTips

private:
    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    void RelayToolTip(MSG* msg);

    UINT m_lastMessage = 0;
    WPARAM m_lastWParam = 0;
    LPARAM m_lastLParam = 0;
};

class CStatic : public CWnd {};

// The window procedure of attached windows.
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The next window this thread creates is attached to `window` as it is being made (before its first message).
void AfxHookWindowCreate(CWnd* window);
// Drops a hook that no window took; true when the hook was taken.
bool AfxUnhookWindowCreate();
// The framework's pre-translation, as the application object does it: from the message's window up to its
// top-level window, each attached object's PreTranslateMessage until one consumes the message.
BOOL AfxPreTranslateMessage(MSG* msg);
