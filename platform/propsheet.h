#pragma once
// Property sheets of the stand-in, with Win32 names and semantics: a dialog of class "#32770" holding a
// tab control (ID 0x3020) with one tab a page, the buttons OK, Cancel, Apply (0x3021) and Help, and the
// pages, each a child dialog made from its template the first time it is shown. The sheet sends the pages
// the PSN notifications (WM_NOTIFY with a PSHNOTIFY): PSN_SETACTIVE when a page is shown, PSN_KILLACTIVE
// before it is left (a TRUE result keeps it), PSN_APPLY to every page made so far on OK and Apply,
// PSN_QUERYCANCEL and PSN_RESET on Cancel. A modeless sheet (PSH_MODELESS) is returned at once; after OK or
// Cancel it has no current page (PSM_GETCURRENTPAGEHWND gives null) and its owner destroys it.
//
// Layout, in pixels of the fixed font's dialog units: the pages are as large as the largest template; the tab
// control stands 7 pixels from the sheet's edges with a 21-pixel tab row and 3 pixels around the pages; the
// buttons (50 x 14 dialog units, 6 pixels apart) stand right-aligned 7 pixels under the tab control.
#include "platform/controls.h"
#include "platform/dialogs.h"

struct PROPSHEETPAGEW;
struct PropSheetPageRecord;
using HPROPSHEETPAGE = PropSheetPageRecord*;
using LPFNPSPCALLBACKW = UINT (*)(HWND, UINT, PROPSHEETPAGEW*);
using PFNPROPSHEETCALLBACK = int (*)(HWND, UINT, LPARAM);

struct PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCWSTR pszTemplate;
        const kv::platform::DialogTemplate* pResource;  // with PSP_DLGINDIRECT
    };
    HICON hIcon;
    LPCWSTR pszTitle;  // with PSP_USETITLE; otherwise the template's caption names the tab
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKW pfnCallback;
    UINT* pcRefParent;
};
constexpr DWORD PSP_DEFAULT = 0x0;
constexpr DWORD PSP_DLGINDIRECT = 0x1;
constexpr DWORD PSP_USETITLE = 0x8;
constexpr DWORD PSP_HASHELP = 0x20;
constexpr DWORD PSP_USECALLBACK = 0x80;
constexpr UINT PSPCB_ADDREF = 0;
constexpr UINT PSPCB_RELEASE = 1;
constexpr UINT PSPCB_CREATE = 2;  // just before the page's window is made; 0 refuses the page

struct PROPSHEETHEADERW {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszCaption;
    UINT nPages;
    union {
        UINT nStartPage;
        LPCWSTR pStartPage;
    };
    union {
        const PROPSHEETPAGEW* ppsp;  // with PSH_PROPSHEETPAGE
        HPROPSHEETPAGE* phpage;
    };
    PFNPROPSHEETCALLBACK pfnCallback;
};
constexpr DWORD PSH_DEFAULT = 0x0;
constexpr DWORD PSH_PROPTITLE = 0x1;
constexpr DWORD PSH_USEHICON = 0x2;
constexpr DWORD PSH_USEICONID = 0x4;
constexpr DWORD PSH_PROPSHEETPAGE = 0x8;
constexpr DWORD PSH_NOAPPLYNOW = 0x80;
constexpr DWORD PSH_USECALLBACK = 0x100;
constexpr DWORD PSH_HASHELP = 0x200;
constexpr DWORD PSH_MODELESS = 0x400;
constexpr DWORD PSH_NOCONTEXTHELP = 0x02000000;
constexpr UINT PSCB_INITIALIZED = 1;
// Before the sheet's window is made; lParam is the sheet's kv::platform::DialogTemplate (caption, styles),
// which the callback may change.
constexpr UINT PSCB_PRECREATE = 2;

struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;  // PSN_APPLY: TRUE for OK, FALSE for Apply
};
constexpr UINT PSN_SETACTIVE = static_cast<UINT>(-200);
constexpr UINT PSN_KILLACTIVE = static_cast<UINT>(-201);
constexpr UINT PSN_APPLY = static_cast<UINT>(-202);
constexpr UINT PSN_RESET = static_cast<UINT>(-203);
constexpr UINT PSN_HELP = static_cast<UINT>(-205);
constexpr UINT PSN_QUERYCANCEL = static_cast<UINT>(-209);
constexpr LRESULT PSNRET_NOERROR = 0;
constexpr LRESULT PSNRET_INVALID = 1;
constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;

constexpr UINT PSM_SETCURSEL = WM_USER + 101;
constexpr UINT PSM_CHANGED = WM_USER + 104;
constexpr UINT PSM_CANCELTOCLOSE = WM_USER + 107;
constexpr UINT PSM_UNCHANGED = WM_USER + 109;
constexpr UINT PSM_APPLY = WM_USER + 110;
constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
constexpr UINT PSM_ISDIALOGMESSAGE = WM_USER + 117;
constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
constexpr UINT PSM_SETTITLEW = WM_USER + 120;
constexpr UINT PSM_HWNDTOINDEX = WM_USER + 129;
constexpr UINT PSM_INDEXTOHWND = WM_USER + 130;
constexpr UINT PSM_PAGETOINDEX = WM_USER + 131;
constexpr UINT PSM_INDEXTOPAGE = WM_USER + 132;
constexpr WPARAM PSBTN_OK = 3;
constexpr WPARAM PSBTN_APPLYNOW = 4;
constexpr WPARAM PSBTN_CANCEL = 5;
constexpr WPARAM PSBTN_HELP = 6;
constexpr int ID_APPLY_NOW = 0x3021;
constexpr int ID_PSHEET_TAB = 0x3020;

// A copy of the page description; the sheet destroys the pages it was given when it goes.
HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Modeless: the sheet's window (null on failure). Modal: runs until OK or Cancel; 1 after OK, 0 after Cancel,
// -1 on failure.
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header);
