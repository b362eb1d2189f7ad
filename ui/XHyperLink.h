#pragma once
// A static text control shown as a web link: its own colours for the normal, visited and hovered state, an
// underline font (always, never, or while the mouse is over it), a tooltip with the address, optional sizing
// to its text, opening an address with the shell, and the click notification "WM_XHYPERLINK_CLICKED" to its
// parent. A click on the control itself opens nothing and tells nobody (the Setup page keeps its link hidden).
#include <string>

#include "platform/framework/Wnd.h"
#include "platform/modules.h"

class CXHyperLink : public CStatic {
public:
    CXHyperLink();
    ~CXHyperLink() override;

    void SetURL(const std::u16string& address);
    const std::u16string& GetURL() const { return m_url; }
    // A hover colour of -1 (0xFFFFFFFF) means the system highlight colour.
    void SetColours(COLORREF link, COLORREF visited, COLORREF hover = static_cast<COLORREF>(-1));
    void SetBackgroundColour(COLORREF colour);
    // -1 underlined while hovered, 1 always, any other value never.
    void SetUnderline(int mode);
    void SetVisited(BOOL visited = TRUE) { m_visited = visited; }
    void SetAutoSize(BOOL autoSize = TRUE);
    void SetWindowText(const std::u16string& text);
    void SetNotifyParent(BOOL notify) { m_notifyParent = notify; }

    // Opens address with the shell ("new" or "open"); 36 at once for an empty address. When the shell cannot
    // (a result of 32 or lower), the program registered for ".htm" files is started with the address.
    static INT_PTR GotoURL(const std::u16string& address, int showCommand, BOOL alwaysOpenNew);
    // Sends "WM_XHYPERLINK_CLICKED" (wParam the control ID) to the parent when asked to notify it.
    void NotifyParent();

    // The colour the text has now: hovered, visited or normal.
    COLORREF CurrentTextColour() const;
    BOOL IsOver() const { return m_over; }
    HFONT UnderlineFont() const { return m_underlineFont; }
    HFONT StandardFont() const { return m_standardFont; }

    static constexpr UINT_PTR kHoverTimer = 100;
    static constexpr UINT kHoverPeriodMs = 100;

protected:
    void PreSubclassWindow() override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL PreTranslateMessage(MSG* msg) override;

private:
    void FitToText();
    void CreateFonts();
    void SwitchFont(HFONT font);
    void OnHoverTimer();
    bool ThemesActive() const;

    COLORREF m_linkColour;
    COLORREF m_visitedColour;
    COLORREF m_hoverColour;
    COLORREF m_backgroundColour = static_cast<COLORREF>(-1);
    HBRUSH m_backgroundBrush = nullptr;
    BOOL m_over = FALSE;
    BOOL m_visited = FALSE;
    int m_underline = -1;
    BOOL m_adjustToFit = TRUE;
    std::u16string m_url;
    HFONT m_underlineFont = nullptr;
    HFONT m_standardFont = nullptr;
    HCURSOR m_linkCursor = nullptr;
    HWND m_toolTip = nullptr;
    UINT_PTR m_timerId = kHoverTimer;
    BOOL m_urlEnabled = TRUE;
    BOOL m_notifyParent = FALSE;
    BOOL m_toolTipEnabled = TRUE;
    BOOL m_alwaysOpenNew = FALSE;
    BOOL m_eraseGuard = FALSE;
    HMODULE m_theme = nullptr;
    BOOL (*m_isThemeActive)() = nullptr;
};
