#pragma once
// Icons and cursors as the painting code sees them. Not for the system's code.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/types.h"

namespace kv::platform::detail {

struct IconImage {
    int width = 32;
    int height = 32;
    std::shared_ptr<const std::vector<std::uint32_t>> pixels;  // null: a blank icon
};
// False for a handle that names no live icon or cursor.
bool LookupIcon(HICON icon, IconImage* image);
// Icon resources that fail to load, as a test marked them (LoadIconW/LoadImageW give
// ERROR_RESOURCE_NAME_NOT_FOUND).
struct MissingIcons {
    std::mutex lock;  // guards `ids`
    std::set<UINT> ids;
};
MissingIcons& TheMissingIcons();

}  // namespace kv::platform::detail
