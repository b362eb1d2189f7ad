// Icons and cursors: pictures registered by the modules that own them, blank ones for everything else, and
// the two system cursors.
#include <map>
#include <mutex>

#include "platform/IconsInternal.h"
#include "platform/paint.h"
#include "platform/resources.h"

namespace {

using kv::platform::detail::IconImage;

// What a live handle stands for. The pixels are shared and const, so registering a new picture
// under the same id leaves icons already loaded as they were.
struct IconRecord {
    IconImage image;
    bool cursor = false;
    bool shared = false;  // LR_SHARED: DestroyIcon leaves it alone
};

// lock guards every field.
struct IconState {
    // Not recursive: code that holds it must use AddLocked and not call the public functions,
    // which lock it again.
    std::mutex lock;
    std::map<std::pair<HINSTANCE, UINT>, IconImage> registered;
    std::map<HICON, IconRecord> live;
    // Icons and cursors draw from this one counter, and values are not reused, so a destroyed
    // handle stays unknown.
    ULONG_PTR next = 0x50000;
    HCURSOR current = nullptr;
};
IconState& S() {
    static auto* s = new IconState;  // never destroyed: icons may go away during exit
    return *s;
}

// Uses the missing set's own lock; LoadIconImage calls it before taking the icon lock, so the two
// are not nested.
bool IsMissing(UINT id) {
    kv::platform::detail::MissingIcons& missing = kv::platform::detail::TheMissingIcons();
    std::lock_guard<std::mutex> lock(missing.lock);
    return missing.ids.count(id) != 0;
}

// Registration and lookup both go through this, so a picture registered with a null module is
// found under this module's handle.
HINSTANCE ModuleOrThis(HINSTANCE module) { return module != nullptr ? module : kv::platform::ThisModuleHandle(); }

// A picture scaled to width x height by taking the nearest pixel.
IconImage Scaled(const IconImage& image, int width, int height) {
    // Without a usable target size, or with nothing to resample, the image comes back as it is and
    // shares its pixels. A blank image therefore keeps its own size.
    if (width <= 0 || height <= 0 || (width == image.width && height == image.height) || !image.pixels)
        return image;
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<size_t>(width) * height);
    // Integer division picks the source pixel. Shrinking from 32 to 16 wide, x = 5 reads column
    // 10; enlarging from 16 to 32, it reads column 2. The result stays below the source size,
    // since x is below width.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            (*pixels)[static_cast<size_t>(y) * width + x] =
                (*image.pixels)[static_cast<size_t>(y * image.height / height) * image.width + x * image.width / width];
    return IconImage{width, height, pixels};
}

// The caller must hold the icon lock.
HICON AddLocked(IconRecord record) {
    const HICON icon = reinterpret_cast<HICON>(S().next);
    S().next += 4;
    S().live.emplace(icon, std::move(record));
    return icon;
}

HICON LoadIconImage(HINSTANCE module, LPCWSTR name, int cx, int cy, bool shared) {
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
    // Values below 0x10000 are integer ids cast to a pointer, as MAKEINTRESOURCE makes them; only
    // those can be marked missing.
    if (name == nullptr || (id < 0x10000 && IsMissing(static_cast<UINT>(id)))) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(S().lock);
    IconRecord record;
    record.shared = shared;
    auto it = S().registered.find({ModuleOrThis(module), static_cast<UINT>(id)});
    // A picture not registered for the requested module is looked for under this module before the
    // icon falls back to blank.
    if (it == S().registered.end()) it = S().registered.find({kv::platform::ThisModuleHandle(), static_cast<UINT>(id)});
    if (it != S().registered.end()) {
        // With nothing registered the load still succeeds: the icon is blank, with the requested
        // size if both sides are positive, else the default 32 x 32.
        record.image = Scaled(it->second, cx, cy);
    } else if (cx > 0 && cy > 0) {
        record.image.width = cx;
        record.image.height = cy;
    }
    return AddLocked(std::move(record));
}

}  // namespace

namespace kv::platform::detail {

// Hands out a copy whose shared pixels stay valid even if the icon is destroyed while the caller
// is painting.
bool LookupIcon(HICON icon, IconImage* image) {
    std::lock_guard<std::mutex> lock(S().lock);
    auto it = S().live.find(icon);
    if (it == S().live.end()) return false;
    *image = it->second.image;
    return true;
}

MissingIcons& TheMissingIcons() {
    static auto* missing = new MissingIcons;  // never destroyed, as the icons
    return *missing;
}

}  // namespace kv::platform::detail

// The size 0 x 0 makes Scaled keep the registered size.
HICON LoadIconW(HINSTANCE module, LPCWSTR name) { return LoadIconImage(module, name, 0, 0, false); }

HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (type != IMAGE_ICON) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return LoadIconImage(module, name, cx, cy, (flags & LR_SHARED) != 0);
}

BOOL DestroyIcon(HICON icon) {
    std::lock_guard<std::mutex> lock(S().lock);
    auto it = S().live.find(icon);
    if (it == S().live.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Destroying a shared icon reports success but keeps the handle live.
    if (!it->second.shared) S().live.erase(it);
    return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name) {
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
    if (module != nullptr || (name != IDC_ARROW && name != IDC_HAND)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(S().lock);
    // The system cursors are shared: one handle each, never destroyed.
    static std::map<ULONG_PTR, HICON> systemCursors;
    // This map is guarded by the icon lock taken above, which AddLocked needs as well. The first
    // request creates the handle and later ones return the same one.
    auto it = systemCursors.find(id);
    if (it == systemCursors.end()) {
        IconRecord record;
        record.cursor = true;
        record.shared = true;
        it = systemCursors.emplace(id, AddLocked(record)).first;
    }
    return reinterpret_cast<HCURSOR>(it->second);
}

// Clearing `shared` lets DestroyIcon remove the copy even when the original is a system cursor.
// The pixels are not duplicated.
HICON CopyIcon(HICON icon) {
    std::lock_guard<std::mutex> lock(S().lock);
    auto it = S().live.find(icon);
    if (it == S().live.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    IconRecord copy = it->second;
    copy.shared = false;
    return AddLocked(std::move(copy));
}

// Cursors live in the same map as icons, so the same rules hold: the system cursors are shared and
// survive this.
BOOL DestroyCursor(HCURSOR cursor) { return DestroyIcon(reinterpret_cast<HICON>(cursor)); }

// The handle is stored without a lookup, and null is accepted. There is one current cursor for the
// whole process.
HCURSOR SetCursor(HCURSOR cursor) {
    std::lock_guard<std::mutex> lock(S().lock);
    HCURSOR previous = S().current;
    S().current = cursor;
    return previous;
}

HCURSOR GetCursor() {
    std::lock_guard<std::mutex> lock(S().lock);
    return S().current;
}

namespace kv::platform {

void RegisterIconImage(HINSTANCE module, UINT id, int width, int height, std::vector<std::uint32_t> pixels) {
    // A bad picture is dropped silently. Scaled indexes the pixels by width and height, so the
    // count must match exactly: a 2 x 3 picture needs 6. Registering an id again replaces its
    // picture.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) return;
    std::lock_guard<std::mutex> lock(S().lock);
    S().registered[{ModuleOrThis(module), id}] =
        IconImage{width, height, std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels))};
}


}  // namespace kv::platform
