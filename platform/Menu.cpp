// Headless menus: a table of menus with their items, menu resources, system menus and scripted tracking.
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/MenuInternal.h"
#include "platform/MessageLoopHook.h"
#include "platform/WindowInternal.h"
#include "platform/menus.h"
#include "platform/resources.h"

namespace kv::platform::detail {
HMENU SystemMenuSlot(HWND window, HMENU (*create)(), bool revert);
}

namespace kv::platform::detail {

// An item refers to its submenu by handle and not by pointer, so a submenu destroyed on its own is
// simply no longer found. `id` stays 0 for submenus and separators.
struct MenuItemRecord {
    UINT flags = 0;  // MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_DISABLED, MF_CHECKED
    UINT id = 0;
    std::u16string text;
    HMENU popup = nullptr;
    bool isDefault = false;
};

struct MenuRecord {
    std::vector<MenuItemRecord> items;
};

MenuTables& TheMenuTables() {
    static auto* t = new MenuTables;  // never destroyed: windows may drop their system menus at exit
    return *t;
}

}  // namespace kv::platform::detail

namespace {

using kv::platform::MenuItemSnapshot;
using kv::platform::MenuResourceItem;
using Item = kv::platform::detail::MenuItemRecord;
using Menu = kv::platform::detail::MenuRecord;
using kv::platform::detail::DescribeMenuLocked;
using kv::platform::detail::MenuTables;

// Functions ending in Locked expect the caller to hold T().lock. It is a plain std::mutex, so code
// holding it must not call the public menu functions, which take it themselves.
MenuTables& T() { return kv::platform::detail::TheMenuTables(); }

// The flags an item stores. MF_DEFAULT is kept apart as `isDefault`, and lookup flags such as
// MF_BYPOSITION are dropped.
constexpr UINT kItemKindFlags = MF_POPUP | MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED;

Menu* FindLocked(HMENU menu) {
    auto it = T().menus.find(menu);
    return it == T().menus.end() ? nullptr : it->second.get();
}

// The counter only moves forward here, so a new menu does not take over the handle of a destroyed
// one, and a stale handle fails in FindLocked.
HMENU NewLocked() {
    const HMENU handle = reinterpret_cast<HMENU>(T().next);
    T().next += 4;
    T().menus[handle] = std::make_shared<Menu>();
    return handle;
}

void DestroyLocked(HMENU menu) {
    auto it = T().menus.find(menu);
    if (it == T().menus.end()) return;
    // Keeps the record alive after its table entry is gone, as the loop still walks its items.
    // Erasing before descending also ends the recursion if a submenu leads back to this menu.
    auto keep = it->second;
    T().menus.erase(it);
    for (auto& item : keep->items) {
        if (item.popup) DestroyLocked(item.popup);
    }
}

// The item's menu and position: by position in this menu, or by command anywhere below it.
bool LocateLocked(HMENU menu, UINT item, UINT flags, Menu** owner, size_t* position) {
    Menu* m = FindLocked(menu);
    if (!m) return false;
    // A position counts in this menu only and also finds submenus and separators; the command
    // search below skips both kinds.
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return false;
        *owner = m;
        *position = item;
        return true;
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        if (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == item) {
            *owner = m;
            *position = i;
            return true;
        }
    }
    // Submenus come after all of this menu's own items, so with duplicate ids an item at this
    // level wins over one further down.
    for (auto& it : m->items) {
        if (it.popup && LocateLocked(it.popup, item, flags, owner, position)) return true;
    }
    return false;
}

// Fills `out` from the arguments of the append and insert calls. It fails only when MF_POPUP names
// a menu that does not exist; callers do this before touching the list, so a failure leaves the
// menu unchanged.
bool MakeItemLocked(UINT flags, UINT_PTR item, LPCWSTR text, Item* out) {
    out->flags = flags & kItemKindFlags;
    out->isDefault = (flags & MF_DEFAULT) != 0;
    if (flags & MF_POPUP) {
        // With MF_POPUP the argument is a menu handle, otherwise a command id.
        out->popup = reinterpret_cast<HMENU>(item);
        if (!FindLocked(out->popup)) return false;
    } else if (!(flags & MF_SEPARATOR)) {
        out->id = static_cast<UINT>(item);
    }
    if (text && !(flags & MF_SEPARATOR)) out->text = text;
    return true;
}

// Builds a fresh menu tree from a resource, so that menus loaded from the same resource can be
// changed independently.
HMENU BuildLocked(const std::vector<MenuResourceItem>& items) {
    const HMENU handle = NewLocked();
    // This pointer stays good while the recursion below adds menus to the table, because the table
    // holds each record through a shared_ptr and the record itself does not move.
    Menu* m = FindLocked(handle);
    for (const auto& r : items) {
        Item item;
        item.text = r.text;
        item.flags = r.flags & kItemKindFlags;
        item.isDefault = (r.flags & MF_DEFAULT) != 0;
        // Entries below a resource item make it a submenu even without MF_POPUP; with the flag
        // alone it becomes an empty submenu.
        if (!r.popup.empty() || (r.flags & MF_POPUP)) {
            item.flags |= MF_POPUP;
            item.popup = BuildLocked(r.popup);
        } else if (!(r.flags & MF_SEPARATOR)) {
            item.id = r.id;
        }
        m->items.push_back(std::move(item));
    }
    return handle;
}

HMENU CreateStandardSystemMenu() {
    // Called with the window table's lock held: takes only the menu lock.
    std::lock_guard<std::mutex> lock(T().lock);
    return BuildLocked({
        {u"&Restore", 0xF120, MF_STRING, {}},
        {u"&Move", 0xF010, MF_STRING, {}},
        {u"&Size", 0xF000, MF_STRING, {}},
        {u"Mi&nimize", 0xF020, MF_STRING, {}},
        {u"Ma&ximize", 0xF030, MF_STRING, {}},
        {u"", 0, MF_SEPARATOR, {}},
        {u"&Close\tAlt+F4", 0xF060, MF_STRING | MF_DEFAULT, {}},
    });
}

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

namespace kv::platform::detail {

// Copies the menu with all its submenus, so the snapshot stays as it is when the menu later
// changes. An unknown handle gives an empty list.
std::vector<MenuItemSnapshot> DescribeMenuLocked(HMENU menu) {
    std::vector<MenuItemSnapshot> out;
    Menu* m = FindLocked(menu);
    if (!m) return out;
    for (const auto& item : m->items) {
        MenuItemSnapshot s;
        s.text = item.text;
        s.id = item.id;
        s.flags = item.flags;
        s.isDefault = item.isDefault;
        if (item.popup) s.popup = DescribeMenuLocked(item.popup);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace kv::platform::detail

HMENU CreateMenu() {
    std::lock_guard<std::mutex> lock(T().lock);
    return NewLocked();
}

// Takes no lock of its own, since CreateMenu does.
HMENU CreatePopupMenu() { return CreateMenu(); }

BOOL DestroyMenu(HMENU menu) {
    std::lock_guard<std::mutex> lock(T().lock);
    if (!FindLocked(menu)) return Fail(ERROR_INVALID_MENU_HANDLE);
    // Submenus go with their parent, so their handles are invalid afterwards too.
    DestroyLocked(menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    std::lock_guard<std::mutex> lock(T().lock);
    return FindLocked(menu) ? TRUE : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* m = FindLocked(menu);
    if (!m) return Fail(ERROR_INVALID_MENU_HANDLE);
    Item made;
    if (!MakeItemLocked(flags, item, text, &made)) return Fail(ERROR_INVALID_MENU_HANDLE);
    m->items.push_back(std::move(made));
    return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* m = FindLocked(menu);
    if (!m) return Fail(ERROR_INVALID_MENU_HANDLE);
    Item made;
    if (!MakeItemLocked(flags & ~MF_BYPOSITION, item, text, &made)) return Fail(ERROR_INVALID_MENU_HANDLE);
    Menu* owner = m;
    size_t at = m->items.size();  // a position past the end appends, as on Windows
    if (flags & MF_BYPOSITION) {
        // Position 5 in a menu of 3 items gives 3, the end.
        at = std::min<size_t>(position, m->items.size());
    } else if (!LocateLocked(menu, position, MF_BYCOMMAND, &owner, &at)) {
        return Fail(ERROR_MENU_ITEM_NOT_FOUND);
    }
    owner->items.insert(owner->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(made));
    return TRUE;
}

// Takes out the item but leaves its submenu in the table, so the caller can still use or destroy
// it by handle. DeleteMenu destroys it as well.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    std::lock_guard<std::mutex> lock(T().lock);
    if (!FindLocked(menu)) return Fail(ERROR_INVALID_MENU_HANDLE);
    Menu* owner = nullptr;
    size_t at = 0;
    if (!LocateLocked(menu, position, flags, &owner, &at)) return Fail(ERROR_MENU_ITEM_NOT_FOUND);
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(at));
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    std::lock_guard<std::mutex> lock(T().lock);
    if (!FindLocked(menu)) return Fail(ERROR_INVALID_MENU_HANDLE);
    Menu* owner = nullptr;
    size_t at = 0;
    if (!LocateLocked(menu, position, flags, &owner, &at)) return Fail(ERROR_MENU_ITEM_NOT_FOUND);
    // Read before the erase, which destroys the item that holds the handle.
    const HMENU popup = owner->items[at].popup;
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(at));
    if (popup) DestroyLocked(popup);
    return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* m = FindLocked(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
    // Null for an item that opens no submenu.
    return m->items[static_cast<size_t>(position)].popup;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* m = FindLocked(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* m = FindLocked(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return 0xFFFFFFFFu;
    const Item& item = m->items[static_cast<size_t>(position)];
    // A submenu has no command, so it answers like a bad position; a separator gives 0.
    return item.popup ? 0xFFFFFFFFu : item.id;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int maxChars, UINT flags) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* owner = nullptr;
    size_t at = 0;
    if (!LocateLocked(menu, item, flags, &owner, &at)) {
        if (buffer && maxChars > 0) buffer[0] = 0;
        return 0;
    }
    const std::u16string& text = owner->items[at].text;
    // Without a buffer the call tells the full length, not counting the terminator.
    if (buffer == nullptr || maxChars <= 0) return static_cast<int>(text.size());
    // One place is kept for the terminator: with maxChars 5, "&Restore" is cut to "&Res" and the
    // call returns 4.
    const size_t n = std::min(text.size(), static_cast<size_t>(maxChars - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* owner = nullptr;
    size_t at = 0;
    if (!LocateLocked(menu, item, flags, &owner, &at)) return 0xFFFFFFFFu;
    const Item& it = owner->items[at];
    // Puts the default mark, which is stored apart, back among the flags.
    return it.flags | (it.isDefault ? MF_DEFAULT : 0);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* owner = nullptr;
    size_t at = 0;
    if (!LocateLocked(menu, item, flags, &owner, &at)) return 0xFFFFFFFFu;
    Item& it = owner->items[at];
    const DWORD previous = it.flags & MF_CHECKED;
    // Only the check mark changes; without MF_CHECKED in `flags` it is cleared. The caller gets
    // the earlier mark, or 0xFFFFFFFF when there is no such item.
    it.flags = (it.flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* owner = nullptr;
    size_t at = 0;
    // -1 tells a missing item apart from 0, which means that the item was enabled before.
    if (!LocateLocked(menu, item, flags, &owner, &at)) return -1;
    Item& it = owner->items[at];
    const BOOL previous = static_cast<BOOL>(it.flags & (MF_GRAYED | MF_DISABLED));
    it.flags = (it.flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return previous;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* m = FindLocked(menu);
    if (!m) return Fail(ERROR_INVALID_MENU_HANDLE);
    // One past the last item stands for no target. Item 0xFFFFFFFF skips the search and keeps this
    // value, so the loop at the end clears the default everywhere.
    size_t target = m->items.size();
    if (item != 0xFFFFFFFFu) {
        for (size_t i = 0; i < m->items.size(); ++i) {
            const Item& it = m->items[i];
            // Searches this menu's own items only, unlike LocateLocked, because the default
            // belongs to a single menu.
            if (byPosition ? i == item : (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == item)) {
                target = i;
                break;
            }
        }
        if (target == m->items.size()) return Fail(ERROR_MENU_ITEM_NOT_FOUND);
    }
    // Sets the one and clears the rest in one pass, so at most one item is the default after this
    // call.
    for (size_t i = 0; i < m->items.size(); ++i) m->items[i].isDefault = i == target;
    return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
    std::lock_guard<std::mutex> lock(T().lock);
    Menu* m = FindLocked(menu);
    if (!m) return 0xFFFFFFFFu;
    for (size_t i = 0; i < m->items.size(); ++i) {
        if (m->items[i].isDefault) return byPosition ? static_cast<UINT>(i) : m->items[i].id;
    }
    return 0xFFFFFFFFu;
}

HMENU LoadMenuW(HINSTANCE module, LPCWSTR name) {
    if (module == nullptr) module = kv::platform::ThisModuleHandle();
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
    std::lock_guard<std::mutex> lock(T().lock);
    // Values below 0x10000 are numeric resource ids packed into the pointer. A real string pointer
    // is treated as not found and its text is not read.
    auto it = id < 0x10000 ? T().resources.find({module, static_cast<UINT>(id)}) : T().resources.end();
    if (it == T().resources.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return BuildLocked(it->second);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    // Looked up before the menu lock is taken: creating a system menu takes the window table's
    // lock first and the menu lock second, and the opposite order could deadlock.
    kv::platform::detail::LocalWindowInfo info;
    if (owner == nullptr || !kv::platform::detail::GetLocalWindowInfo(owner, &info)) {
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    {
        // The lock ends with this block. The owner's WM_INITMENUPOPUP handler will probably call
        // functions such as EnableMenuItem, which need it.
        std::lock_guard<std::mutex> lock(T().lock);
        if (!FindLocked(menu)) return Fail(ERROR_INVALID_MENU_HANDLE);
    }
    // The owner sets the items' states before the menu opens, as on Windows.
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
    UINT chosen = 0;
    std::shared_ptr<MenuTables::Open> waiting;
    {
        std::lock_guard<std::mutex> lock(T().lock);
        // The handler may have destroyed the menu.
        if (!FindLocked(menu)) return Fail(ERROR_INVALID_MENU_HANDLE);
        // A scripted answer comes first. Without one, a user-driven run leaves the menu open for
        // AnswerOpenMenu; otherwise nothing is chosen and the call goes on with 0.
        if (!T().answers.empty()) {
            chosen = T().answers.front();
            T().answers.pop_front();
        } else if (kv::platform::detail::IsUserDriven()) {
            waiting = std::make_shared<MenuTables::Open>();
            waiting->items = DescribeMenuLocked(menu);
            T().open.push_back(waiting);
        }
    }
    if (waiting) {
        // The condition takes the lock only for the moment of the check, so AnswerOpenMenu and the
        // message handlers can get it while the loop runs.
        kv::platform::detail::RunModalLoop([&waiting] {
            std::lock_guard<std::mutex> lock(T().lock);
            return waiting->answered;
        });
        // AnswerOpenMenu sets `answered` and `chosen` under one lock, so an answered menu already
        // has its choice. The shared pointer keeps the entry alive after it has left the queue.
        chosen = waiting->chosen;
    }
    {
        std::lock_guard<std::mutex> lock(T().lock);
        Menu* m = nullptr;
        size_t at = 0;
        // Checked against the menu as it is now, since handlers may have changed or destroyed it
        // during the wait.
        if (chosen != 0 && (!FindLocked(menu) || !LocateLocked(menu, chosen, MF_BYCOMMAND, &m, &at) ||
                            (m->items[at].flags & (MF_GRAYED | MF_DISABLED)))) {
            chosen = 0;  // not there or not enabled: the user could not have picked it
        }
        // Recorded even when nothing was chosen, so a dismissed menu shows up as well, with
        // `chosen` 0.
        kv::platform::TrackedMenu record;
        record.items = FindLocked(menu) ? DescribeMenuLocked(menu) : std::vector<MenuItemSnapshot>{};
        record.flags = flags;
        record.at = POINT{x, y};
        record.owner = owner;
        record.chosen = chosen;
        T().tracked.push_back(std::move(record));
    }
    // The caller takes the command from the return value, so no WM_COMMAND is posted in this case.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    // Posted and not sent, so the owner handles the command after this call has returned.
    if (chosen != 0 && !(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
    return TRUE;
}

HMENU GetSystemMenu(HWND window, BOOL revert) {
    // The creating function is handed over and not called here.
    return kv::platform::detail::SystemMenuSlot(window, CreateStandardSystemMenu, revert != FALSE);
}

namespace kv::platform {

void RegisterMenuResource(HINSTANCE module, UINT id, std::vector<MenuResourceItem> items) {
    // Replaced in the same way as in LoadMenuW, so that registering and loading with a null module
    // use the same key.
    if (module == nullptr) module = ThisModuleHandle();
    std::lock_guard<std::mutex> lock(T().lock);
    // Registering the same id again replaces the resource; menus already built from it stay as
    // they are.
    T().resources[{module, id}] = std::move(items);
}

std::vector<std::vector<MenuItemSnapshot>> OpenMenus() {
    std::lock_guard<std::mutex> lock(T().lock);
    std::vector<std::vector<MenuItemSnapshot>> out;
    // These are the snapshots taken when each menu opened, oldest first.
    for (const auto& open : T().open) out.push_back(open->items);
    return out;
}

bool AnswerOpenMenu(UINT commandId) {
    {
        std::lock_guard<std::mutex> lock(T().lock);
        if (T().open.empty()) return false;
        // Answers the menu that has waited longest. An id the menu lacks or has disabled is
        // accepted here, and TrackPopupMenu turns it into 0.
        auto open = T().open.front();
        T().open.pop_front();
        open->answered = true;
        open->chosen = commandId;
    }
    // Called after the lock is released, because the woken loop takes the same lock to check its
    // condition.
    detail::WakeModalLoops();
    return true;
}

}  // namespace kv::platform
