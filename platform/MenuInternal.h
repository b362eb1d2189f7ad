#pragma once
// The menu tables (Menu.cpp). Not for the system's code.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/menus.h"

namespace kv::platform::detail {

struct MenuRecord;  // a menu's items

// lock guards every table here. No window function is called while it is held.
struct MenuTables {
    std::mutex lock;
    std::map<HMENU, std::shared_ptr<MenuRecord>> menus;
    std::map<std::pair<HINSTANCE, UINT>, std::vector<MenuResourceItem>> resources;
    std::deque<UINT> answers;
    std::vector<TrackedMenu> tracked;
    // Menus open while the process is user-driven, oldest first, waiting for the driver's pick.
    struct Open {
        std::vector<MenuItemSnapshot> items;
        bool answered = false;
        UINT chosen = 0;
    };
    std::deque<std::shared_ptr<Open>> open;
    ULONG_PTR next = 0x40000;
};
MenuTables& TheMenuTables();

// The menu as it stands; empty for a handle that names no menu. The tables' lock is held.
std::vector<MenuItemSnapshot> DescribeMenuLocked(HMENU menu);

}  // namespace kv::platform::detail
