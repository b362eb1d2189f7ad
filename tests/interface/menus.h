#pragma once
// Menus as tests script and watch them.
#include <vector>

#include "platform/menus.h"

namespace kv::platform {

std::vector<MenuItemSnapshot> DescribeMenu(HMENU menu);

// Scripted picks, first-in first-out; 0 scripts a dismissal.
void QueueMenuAnswer(UINT commandId);
std::vector<TrackedMenu> TrackedMenus();
// Menus currently alive, for tests that check nothing leaks.
size_t LiveMenuCount();
// Drops scripted answers and the record of tracked menus (live menus are kept).
void ResetMenusForTesting();

}  // namespace kv::platform
