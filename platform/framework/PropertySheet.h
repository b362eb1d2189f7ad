#pragma once
// The framework's property page and property sheet over the platform's property sheets. A page is a dialog
// object whose window the sheet makes when the page is first shown; its PSN notifications reach the virtual
// handlers (OnSetActive, OnKillActive with the data checks, OnApply, OnReset, OnQueryCancel). A modeless sheet
// (Create) hides the standard buttons and gives up the room below the tabs, as the framework does; the sheet's
// owner shows what it needs.
#include <string>
#include <vector>

#include "platform/framework/Dialog.h"
#include "platform/propsheet.h"

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);

    PROPSHEETPAGEW m_psp{};

    virtual BOOL OnSetActive();   // not the first time: members to controls
    virtual BOOL OnKillActive();  // controls to members, with the checks
    virtual BOOL OnApply();       // OnOK; TRUE
    virtual void OnReset();       // OnCancel
    virtual BOOL OnQueryCancel() { return TRUE; }
    void OnOK() override {}
    void OnCancel() override {}
    void SetModified(BOOL changed = TRUE);
    void CancelToClose();

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL PreTranslateMessage(MSG* msg) override;

private:
    static UINT PageCallback(HWND window, UINT message, PROPSHEETPAGEW* page);
    bool m_firstSetActive = true;
};

class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(const std::u16string& caption, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override = default;

    PROPSHEETHEADERW m_psh{};

    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    // The page shown (the start page before the window exists).
    int GetActiveIndex() const;
    CPropertyPage* GetActivePage() const;
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    HWND GetTabControl() const { return reinterpret_cast<HWND>(SendMessage(PSM_GETTABCONTROL)); }
    void PressButton(WPARAM button) { SendMessage(PSM_PRESSBUTTON, button); }

    // Modeless. style -1: a visible popup with caption, system menu and modal frame.
    virtual BOOL Create(CWnd* parent = nullptr, DWORD style = static_cast<DWORD>(-1), DWORD exStyle = 0);
    virtual INT_PTR DoModal();

    virtual BOOL OnInitDialog();
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    std::u16string m_caption;
    CWnd* m_pParentWnd;
    bool m_modeless = false;

private:
    static int SheetCallback(HWND window, UINT message, LPARAM lParam);
    BOOL Build(DWORD style, DWORD exStyle, bool modeless);
    std::vector<CPropertyPage*> m_pages;
    std::vector<PROPSHEETPAGEW> m_built;
};
