#pragma once
// Menus of the stand-in: popup menus, menu resources that the module registers, window system menus, and
// TrackPopupMenu answered by a scripted item (nothing is drawn).
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/resourcelib.h"
#include "platform/types.h"

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_DEFAULT = 0x1000;
constexpr UINT MFS_DEFAULT = 0x1000;

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

constexpr UINT GMDI_USEDISABLED = 0x0001;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its submenus.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// With MF_POPUP, item is the submenu's handle; the menu then owns it.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
// RemoveMenu leaves a removed submenu alive; DeleteMenu destroys it. By command, submenus are searched too.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);  // -1 for an invalid menu
UINT GetMenuItemID(HMENU menu, int position);  // 0xFFFFFFFF for a submenu or a bad position
// Copies at most maxChars-1 characters and a terminator; with a null buffer returns the text's length.
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int maxChars, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);  // 0xFFFFFFFF when there is no such item
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
// item 0xFFFFFFFF removes the default.
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);

// A fresh copy of a registered menu resource (MAKEINTRESOURCEW(id)); null with ERROR_RESOURCE_NAME_NOT_FOUND.
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);

// Shows nothing: sends WM_INITMENUPOPUP to the owner, then takes the next scripted answer (see below). An answer that is not an enabled command item of
// the menu counts as a dismissed menu, as a user can only pick what is there. With TPM_RETURNCMD returns the
// command (0 when dismissed); otherwise posts WM_COMMAND (the command in the low word) to owner unless
// TPM_NONOTIFY, and returns TRUE. Fails with ERROR_INVALID_WINDOW_HANDLE without a window of this process.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

// The window's system menu: Restore, Move, Size, Minimize, Maximize, a separator and Close, created on first use.
// revert TRUE drops a changed copy and returns null.
HMENU GetSystemMenu(HWND window, BOOL revert);

namespace kv::platform {

struct MenuResourceItem {
    std::u16string text;
    UINT id = 0;
    UINT flags = MF_STRING;  // MF_SEPARATOR, MF_GRAYED, MF_CHECKED, MF_DEFAULT; MF_POPUP when popup is given
    std::vector<MenuResourceItem> popup;

    MenuResourceItem() = default;
    MenuResourceItem(std::u16string itemText, UINT itemId, UINT itemFlags = MF_STRING,
                     std::vector<MenuResourceItem> items = {})
        : text(std::move(itemText)), id(itemId), flags(itemFlags), popup(std::move(items)) {}
};
// Registers (or replaces) menu resource `id` of `module` (null: this module).
void RegisterMenuResource(HINSTANCE module, UINT id, std::vector<MenuResourceItem> items);

// A menu as it stands.
struct MenuItemSnapshot {
    std::u16string text;
    UINT id = 0;        // 0 for separators and submenus
    UINT flags = 0;     // MF_* of the item (MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_CHECKED)
    bool isDefault = false;
    std::vector<MenuItemSnapshot> popup;
};

// One TrackPopupMenu call as it happened.
struct TrackedMenu {
    std::vector<MenuItemSnapshot> items;
    UINT flags = 0;
    POINT at{0, 0};
    HWND owner = nullptr;
    UINT chosen = 0;  // 0: dismissed
};
// A tracked menu takes the next scripted pick (the test tree's QueueMenuAnswer); without one it is dismissed
// (or, while the process is user-driven, waits for AnswerOpenMenu).
// Menus waiting for the driver's pick, oldest first; AnswerOpenMenu picks in the oldest (0: dismissed).
std::vector<std::vector<MenuItemSnapshot>> OpenMenus();
bool AnswerOpenMenu(UINT commandId);

}  // namespace kv::platform
