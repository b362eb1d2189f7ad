#pragma once
// The notification-area (tray) icon and icons of the stand-in. There is no taskbar to draw on: the icons are
// recorded, tests can take the taskbar away and can make it "restart", which broadcasts the registered
// "TaskbarCreated" message to the top-level windows of this process as the shell does.
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/resourcelib.h"
#include "platform/types.h"

struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
};
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the record's full current size, as the system fills it");
// The first form of the record ends after a 64-character tip.
constexpr DWORD NOTIFYICONDATAW_V1_SIZE = offsetof(NOTIFYICONDATAW, szTip) + 64 * sizeof(WCHAR);

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// NIM_ADD of an icon that is there, NIM_MODIFY/NIM_DELETE of one that is not, a record smaller than the first
// form, or any call while the taskbar is absent: FALSE. The tip is read up to its terminator within its field
// (64 characters for the first form, 128 otherwise), never beyond.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

// Icons: every integer resource of any module loads as a distinct dummy icon unless a test marked it missing.
constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_DEFAULTCOLOR = 0x0;
constexpr UINT LR_SHARED = 0x8000;
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
BOOL DestroyIcon(HICON icon);

// The shell's folder browser. Nothing is shown: the answer is scripted (kv::platform::QueueFolderBrowserAnswer),
// or, while the process is user-driven, the browser waits for the driver's answer; without either it is
// cancelled. BIF_RETURNONLYFSDIRS accepts only existing folders (another answer cancels). The item list is
// freed with CoTaskMemFree.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFOW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName;  // MAX_PATH characters: the folder's name
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// Copies the folder's path (at most MAX_PATH characters with the terminator); FALSE for a null list.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);

namespace kv::platform {

// Scripted folder-browser answers, first-in first-out; null cancels.
void QueueFolderBrowserAnswer(const std::u16string* path);
// Every browser shown since the last reset: its title and owner.
struct FolderBrowserRecord {
    std::u16string title;
    HWND owner = nullptr;
    UINT flags = 0;
    bool answered = false;  // a folder was chosen
};
std::vector<FolderBrowserRecord> FolderBrowserLog();
// Browsers waiting for the driver (user-driven mode), oldest first; the answer goes to the oldest.
std::vector<std::u16string> OpenFolderBrowsers();
bool AnswerOpenFolderBrowser(const std::u16string* path);

// An icon as the notification area holds it.
struct TrayIcon {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::u16string tip;
};

// One Shell_NotifyIconW call.
struct TrayCall {
    DWORD message = 0;
    DWORD size = 0;
    UINT flags = 0;
    HWND window = nullptr;
    UINT id = 0;
    std::u16string tip;
    BOOL result = FALSE;
};


}  // namespace kv::platform
