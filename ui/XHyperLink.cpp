// The hyperlink control.
#include "ui/XHyperLink.h"

#include "foundation/XHyperLinkMessage.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shellexec.h"
#include "platform/text.h"

namespace {

constexpr COLORREF kNoColour = static_cast<COLORREF>(-1);
constexpr INT_PTR kNoAddress = 36;

// Reads the default value of a key under the classes root (at most 260 bytes); empty when there is none.
std::u16string ClassesDefault(const std::u16string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    // 130 characters are 260 bytes, of which 258 are offered to the query. The last character
    // stays zero, so a value stored without a terminator still ends.
    WCHAR value[130] = {};
    DWORD size = sizeof(value) - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    // A value too long for the buffer fails the query and is answered as empty, not cut short.
    // Types other than the two string types are empty as well.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    return value;
}

}  // namespace

CXHyperLink::CXHyperLink()
    : m_linkColour(RGB(0, 0, 238)), m_visitedColour(RGB(85, 26, 139)), m_hoverColour(RGB(85, 26, 139)) {
    // The theme function is looked up at run time, so the control also works where the library or
    // the function is missing. The pointer is good only while m_theme stays loaded.
    m_theme = LoadLibraryW(u"UxTheme.dll");
    if (m_theme != nullptr)
        m_isThemeActive = reinterpret_cast<BOOL (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(m_theme, "IsThemeActive")));
}

CXHyperLink::~CXHyperLink() {
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) ::KillTimer(m_hWnd, m_timerId);
    // The tooltip may already have gone with its owner window, hence the IsWindow test.
    if (m_toolTip != nullptr && IsWindow(m_toolTip)) ::DestroyWindow(m_toolTip);
    if (m_underlineFont != nullptr) DeleteObject(m_underlineFont);
    if (m_standardFont != nullptr) DeleteObject(m_standardFont);
    if (m_backgroundBrush != nullptr) DeleteObject(m_backgroundBrush);
    // This may be destroyed because PreSubclassWindow keeps a copy of its own, not the shared
    // system cursor.
    if (m_linkCursor != nullptr) DestroyCursor(m_linkCursor);
    if (m_theme != nullptr) FreeLibrary(m_theme);
}

// Without the theme function, themes count as inactive.
bool CXHyperLink::ThemesActive() const { return m_isThemeActive != nullptr && m_isThemeActive(); }

// Before the control has a window only the address is kept, and PreSubclassWindow picks it up.
// Afterwards the control's size and the tooltip follow it.
void CXHyperLink::SetURL(const std::u16string& address) {
    m_url = address;
    if (m_hWnd == nullptr) return;
    FitToText();
    if (m_toolTip != nullptr) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        // Window and ID 1 together name the tool; they must equal the pair registered in
        // PreSubclassWindow, or the tooltip does not find it.
        tool.hwnd = m_hWnd;
        tool.uId = 1;
        tool.lpszText = const_cast<LPWSTR>(m_url.c_str());
        ::SendMessageW(m_toolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void CXHyperLink::SetColours(COLORREF link, COLORREF visited, COLORREF hover) {
    m_linkColour = link;
    m_visitedColour = visited;
    // The value -1 as hover colour asks for the system's highlight colour. It is looked up now, so
    // a later change of the system colours is not followed.
    m_hoverColour = hover == kNoColour ? GetSysColor(COLOR_HIGHLIGHT) : hover;
    if (m_hWnd != nullptr) Invalidate();
}

void CXHyperLink::SetBackgroundColour(COLORREF colour) {
    m_backgroundColour = colour;
    // The old brush is deleted before its handle is replaced, since nothing else would release it.
    if (m_backgroundBrush != nullptr) DeleteObject(m_backgroundBrush);
    m_backgroundBrush = CreateSolidBrush(colour);
}

// Mode 1 underlines at all times, -1 only while the pointer is over the link, and any other value
// not at all. The font changes at once only when the mode differs and a window exists.
void CXHyperLink::SetUnderline(int mode) {
    if (mode != m_underline && m_hWnd != nullptr) {
        SwitchFont(mode == 1 ? m_underlineFont : m_standardFont);
        Invalidate();
    }
    m_underline = mode;
}

void CXHyperLink::SetAutoSize(BOOL autoSize) {
    m_adjustToFit = autoSize;
    if (m_hWnd != nullptr) FitToText();
}

void CXHyperLink::SetWindowText(const std::u16string& text) {
    ::SetWindowTextW(m_hWnd, u"");
    Invalidate();
    ::SetWindowTextW(m_hWnd, text.c_str());
    // Comes after the new text is set, because it measures the text it reads back from the window.
    FitToText();
}

COLORREF CXHyperLink::CurrentTextColour() const {
    // Hovering wins over visited: the visited colour shows only when the pointer is elsewhere.
    if (m_over) return m_hoverColour;
    return m_visited ? m_visitedColour : m_linkColour;
}

// Makes two fonts that differ only in the underline. They are modelled on the control's font or,
// where it has none, on a stock font. Both belong to this object and are deleted in its
// destructor; the model font is not.
void CXHyperLink::CreateFonts() {
    HFONT font = GetFont();
    if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (font == nullptr) font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    LOGFONTW logical{};
    GetObjectW(font, sizeof(logical), &logical);
    m_standardFont = CreateFontIndirectW(&logical);
    logical.lfUnderline = TRUE;
    m_underlineFont = CreateFontIndirectW(&logical);
}

void CXHyperLink::SwitchFont(HFONT font) {
    // A font that could not be made leaves the present one in place.
    if (font != nullptr) SetFont(font, TRUE);
}

// Runs when the control gets its window. The order matters: the text must be settled and the fonts
// made before FitToText, which measures the one with the other.
void CXHyperLink::PreSubclassWindow() {
    // Without SS_NOTIFY a static control reports no clicks and lets the mouse messages pass to the
    // window beneath.
    ModifyStyle(0, SS_NOTIFY);
    const std::u16string text = GetWindowText();
    // Address and text stand in for each other: a missing address is taken from the text, a
    // missing text from the address.
    if (m_url.empty()) m_url = text;
    if (text.empty()) ::SetWindowTextW(m_hWnd, m_url.c_str());
    CreateFonts();
    FitToText();
    // The system's hand cursor is always there on this platform (older systems took the help program's).
    m_linkCursor = LoadCursorW(nullptr, IDC_HAND);
    // LoadCursorW returns a shared cursor that must not be destroyed, so a copy is kept for the
    // destructor to release.
    if (m_linkCursor != nullptr) m_linkCursor = reinterpret_cast<HCURSOR>(CopyIcon(reinterpret_cast<HICON>(m_linkCursor)));
    // Attaching resets the mode to underlining on hover, so SetUnderline has its effect only when
    // called afterwards.
    m_underline = -1;
    if (m_toolTipEnabled) {
        m_toolTip = CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, m_hWnd, nullptr,
                                    nullptr, nullptr);
        if (m_toolTip != nullptr) {
            TOOLINFOW tool{};
            tool.cbSize = sizeof(tool);
            tool.hwnd = m_hWnd;
            tool.uId = 1;
            // FitToText has already run, so the tooltip's area is the fitted one.
            GetClientRect(&tool.rect);
            tool.lpszText = const_cast<LPWSTR>(m_url.c_str());
            ::SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
    CStatic::PreSubclassWindow();
}

// Sizes the window to its text and shifts it so that the side or middle to which the text is
// aligned stays in place. Does nothing without a window or with the fitting turned off.
void CXHyperLink::FitToText() {
    if (m_hWnd == nullptr || !m_adjustToFit) return;
    const std::u16string text = GetWindowText();
    HDC dc = ::GetDC(m_hWnd);
    // Measured with the underlined font, the one shown on hover. The former font goes back into
    // the device context before it is released.
    HGDIOBJ old = SelectObject(dc, m_underlineFont);
    SIZE extent{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    if (old != nullptr) SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    RECT window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    // The text's extent plus the window's border: a window 120 wide with a client width of 116 and
    // a text of 80 gives 84.
    const LONG width = extent.cx + ((window.right - window.left) - client.right);
    const LONG height = extent.cy + ((window.bottom - window.top) - client.bottom);
    // Positions in the parent's client coordinates.
    HWND parent = GetParent();
    POINT topLeft{window.left, window.top};
    if (parent != nullptr) ::ScreenToClient(parent, &topLeft);
    LONG x = topLeft.x, y = topLeft.y;
    const DWORD style = GetStyle();
    // With vertical centring half of the height saved goes above: from 40 down to 20 moves the top
    // by 10.
    if (style & SS_CENTERIMAGE) y += ((window.bottom - window.top) - height) / 2;
    if ((style & SS_TYPEMASK) == SS_CENTER) {
        // Shrinking from 120 to 84 moves a centred link by 18 and a right-aligned one by 36; a
        // left-aligned one keeps its place.
        x += ((window.right - window.left) - width) / 2;
    } else if ((style & SS_TYPEMASK) == SS_RIGHT) {
        x += (window.right - window.left) - width;
    }
    SetWindowPos(nullptr, x, y, width, height, SWP_NOZORDER);
}

BOOL CXHyperLink::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case WM_ERASEBKGND: {
            // The parent's redraw happens at once and can bring this message back to the control.
            // The guard ends that recursion.
            if (!m_eraseGuard) {
                m_eraseGuard = TRUE;
                // The parent draws what lies under the control, so the link stands on the page's own look.
                if (HWND parent = GetParent()) {
                    RECT r;
                    GetWindowRect(&r);
                    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
                    // RedrawWindow takes the parent's client coordinates, so the control's corners
                    // are converted from the screen first. Only the part beneath the link is
                    // redrawn.
                    MapWindowPoints(nullptr, parent, corners, 2);
                    const RECT under{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
                    RedrawWindow(parent, &under, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
                }
                m_eraseGuard = FALSE;
            }
            SetTextColor(reinterpret_cast<HDC>(wParam), CurrentTextColour());
            *result = TRUE;
            return TRUE;
        }
        case WM_MOUSEMOVE:
            // Only the first move onto the link switches font and colour and starts the timer;
            // further moves find m_over set.
            if (!m_over) {
                m_over = TRUE;
                if (m_underline == -1) SwitchFont(m_underlineFont);
                Invalidate();
                // The timer finds out when the pointer has left, as no leave message is requested.
                SetTimer(m_timerId, kHoverPeriodMs);
            }
            *result = 0;
            return TRUE;
        case WM_TIMER:
            // Timers with another ID are not used up here and are reported as unhandled.
            if (wParam == m_timerId) {
                OnHoverTimer();
                *result = 0;
                return TRUE;
            }
            return FALSE;
        case WM_SETCURSOR: return FALSE;  // the system's cursor stays
        // The timer is stopped, and FALSE lets the normal handling of the message go on.
        case WM_DESTROY: ::KillTimer(m_hWnd, m_timerId); return FALSE;
        default: return CStatic::OnWndMsg(message, wParam, lParam, result);
    }
}

void CXHyperLink::OnHoverTimer() {
    const DWORD pos = GetMessagePos();
    // The position comes as two packed 16-bit words. The signed cast keeps coordinates left of or
    // above the main screen negative: 0xFFF6 is -10, not 65526.
    POINT p{static_cast<SHORT>(LOWORD(pos)), static_cast<SHORT>(HIWORD(pos))};
    ::ScreenToClient(m_hWnd, &p);
    RECT client;
    GetClientRect(&client);
    // While the pointer is still inside, the timer runs on and the hover look stays.
    if (PtInRect(&client, p)) return;
    m_over = FALSE;
    KillTimer(m_timerId);
    // Mode 1 keeps its underline after the pointer has left; the other modes return to the plain
    // font.
    if (m_underline != 1) SwitchFont(m_standardFont);
    client.bottom += 10;
    ::InvalidateRect(m_hWnd, &client, FALSE);
}

// Receives messages the control sends to its parent. This is where the text colour is chosen for
// drawing and where clicks arrive.
BOOL CXHyperLink::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_CTLCOLORSTATIC) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, CurrentTextColour());
        // The text is drawn without a box behind it, so what the parent painted stays visible.
        SetBkMode(dc, TRANSPARENT);
        // Once SetBackgroundColour has made a brush, it takes the place of the see-through
        // background. The brush remains this object's property.
        if (m_backgroundBrush != nullptr) {
            SetBkColor(dc, m_backgroundColour);
            *result = reinterpret_cast<LRESULT>(m_backgroundBrush);
        } else {
            *result = ThemesActive() ? 0 : reinterpret_cast<LRESULT>(GetStockObject(HOLLOW_BRUSH));
        }
        return TRUE;
    }
    if (message == WM_COMMAND && HIWORD(static_cast<DWORD_PTR>(wParam)) == STN_CLICKED) {
        *result = 0;
        return TRUE;  // accepted; the link is not followed
    }
    return CStatic::OnChildNotify(message, wParam, lParam, result);
}

BOOL CXHyperLink::PreTranslateMessage(MSG* msg) {
    // The tool was registered without subclassing, so the tooltip sees no mouse messages unless
    // they are relayed here.
    if (m_toolTip != nullptr) ::SendMessageW(m_toolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
    return CStatic::PreTranslateMessage(msg);
}

// Sends the registered click message with the control's ID, and waits for the parent to handle it.
// Silent when notifying is turned off or there is no parent.
void CXHyperLink::NotifyParent() {
    HWND parent = m_hWnd != nullptr ? GetParent() : nullptr;
    if (!m_notifyParent || parent == nullptr) return;
    ::SendMessageW(parent, kv::foundation::XHyperLinkClickedMessage(), static_cast<WPARAM>(GetDlgCtrlID()), 0);
}

// Tries the shell first and, when that fails, starts the program registered for .htm files itself.
// Results follow the shell's convention: above 32 is success, anything else an error code.
INT_PTR CXHyperLink::GotoURL(const std::u16string& address, int showCommand, BOOL alwaysOpenNew) {
    if (address.empty()) return kNoAddress;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.lpVerb = alwaysOpenNew ? u"new" : u"open";
    info.lpFile = address.c_str();
    info.nShow = showCommand;
    ShellExecuteExW(&info);
    INT_PTR result = reinterpret_cast<INT_PTR>(info.hInstApp);
    if (result > 32) return result;
    // The browser registered for web pages, with the address as its one argument.
    const std::u16string type = ClassesDefault(u".htm");
    // The default value of .htm names a file type, and that type's key holds the open command.
    // When either is missing, the shell's own error is returned.
    if (type.empty()) return result;
    std::u16string command = ClassesDefault(type + u"\\shell\\open\\command");
    if (command.empty()) return result;
    const size_t placeholder = command.find(u"%1");
    if (placeholder != std::u16string::npos) {
        // The placeholder goes together with its opening quote and everything after it. From a
        // command ending in "%1" in quotes only the program part remains, and the quoted address
        // is added below.
        const bool quoted = placeholder > 0 && command[placeholder - 1] == u'"';
        command.erase(quoted ? placeholder - 1 : placeholder);
    }
    // The address stays one argument: a quote or a control character in it could end it and add others.
    for (char16_t c : address) {
        if (c == u'"' || c < 0x20) return SE_ERR_FNF;
    }
    command += u" \"" + address + u"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return SE_ERR_FNF;
    // Closing both handles does not end the new process; it only gives up this program's hold on
    // it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The smallest value above 32, so callers can test this path like a success of the shell.
    return 33;
}
