/*
 * Scripts menu picks and reads back menu state through the one set of tables TheMenuTables()
 * returns, under its lock. Picks are appended to answers, and lists come back as copies that stay
 * valid after the lock is released.
 */
#include "tests/interface/menus.h"

#include <mutex>

#include "platform/MenuInternal.h"

namespace kv::platform {

using detail::TheMenuTables;

std::vector<MenuItemSnapshot> DescribeMenu(HMENU menu) {
    std::lock_guard<std::mutex> lock(TheMenuTables().lock);
    // The lock must already be held here.
    return detail::DescribeMenuLocked(menu);
}

void QueueMenuAnswer(UINT commandId) {
    std::lock_guard<std::mutex> lock(TheMenuTables().lock);
    TheMenuTables().answers.push_back(commandId);
}

std::vector<TrackedMenu> TrackedMenus() {
    std::lock_guard<std::mutex> lock(TheMenuTables().lock);
    return TheMenuTables().tracked;
}

size_t LiveMenuCount() {
    std::lock_guard<std::mutex> lock(TheMenuTables().lock);
    return TheMenuTables().menus.size();
}

void ResetMenusForTesting() {
    std::lock_guard<std::mutex> lock(TheMenuTables().lock);
    TheMenuTables().answers.clear();
    TheMenuTables().tracked.clear();
}

}  // namespace kv::platform
