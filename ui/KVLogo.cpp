/*
 * Draws an icon into a window at a place given in screen coordinates, and tests whether a point
 * hits such a rectangle. Both drawing and hit test first convert the rectangle to client
 * coordinates, then put its sides in order for right-to-left windows. Each drawing loads the icon
 * and destroys it again, so nothing is kept between calls.
 */
#include "ui/KVLogo.h"

#include "platform/resources.h"
#include "ui/ConfGuiResources.h"

namespace {

// Zero width and height without LR_DEFAULTSIZE ask for the icon's own size. Without LR_SHARED the
// caller owns the icon and must destroy it.
HICON LoadNatural(UINT id) {
    return static_cast<HICON>(LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
}

// The size of the icon's colour bitmap; 0 x 0 when it cannot be read.
SIZE IconSize(HICON icon) {
    SIZE size{0, 0};
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return size;
    BITMAP bitmap{};
    if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap) == sizeof(bitmap))
        size = SIZE{bitmap.bmWidth, bitmap.bmHeight};
    // GetIconInfo hands out new copies of both bitmaps; undeleted, they would leak with every
    // paint.
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    return size;
}

RECT ScreenToClientRect(HWND window, const RECT& rect) {
    POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    ScreenToClient(window, &corners[0]);
    ScreenToClient(window, &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

}  // namespace

bool CKVLogo::Draw(HWND window, HDC dc, const RECT& rect, DWORD exStyle, bool bottomRight) {
    const int saved = SaveDC(dc);
    HICON icon = LoadNatural(kv::ui::IDI_LOGO);
    if (icon == nullptr) {
        RestoreDC(dc, saved);
        return false;
    }
    const SIZE size = IconSize(icon);
    RECT r = ScreenToClientRect(window, rect);
    // A mirrored window counts x from its right edge, so screen sides 100 and 180 may become 200
    // and 120; the swap restores left below right.
    if (exStyle & WS_EX_LAYOUTRTL) std::swap(r.left, r.right);
    const POINT at = bottomRight ? POINT{r.right - size.cx, r.bottom - size.cy} : POINT{r.left, r.top};
    DrawIconEx(dc, at.x, at.y, icon, 0, 0, 0, nullptr, DI_NORMAL);
    RestoreDC(dc, saved);
    DestroyIcon(icon);
    return true;
}

bool CKVLogo::HitTest(HWND window, POINT point, const RECT& rect, DWORD exStyle) {
    RECT r = ScreenToClientRect(window, rect);
    if ((exStyle & WS_EX_LAYOUTRTL) && r.left > r.right) std::swap(r.left, r.right);
    return point.x > r.left && point.x < r.right && point.y > r.top && point.y < r.bottom;
}

bool CKVLogo::DrawCentered(HWND window, HDC dc, HWND control, UINT iconId, DWORD exStyle, bool centre) {
    HICON icon = LoadNatural(iconId);
    if (icon == nullptr) return false;
    RECT screen;
    GetWindowRect(control, &screen);
    RECT r = ScreenToClientRect(window, screen);
    if (exStyle & WS_EX_LAYOUTRTL) std::swap(r.left, r.right);
    POINT at{r.left, r.top};
    const SIZE size = IconSize(icon);
    if (centre && size.cx > 0 && size.cy > 0) {
        // An icon of 48 in a width of 80 moves by 16; a larger icon gets a negative shift and
        // overhangs both sides.
        at.x += ((r.right - r.left) - size.cx) / 2;
        at.y += ((r.bottom - r.top) - size.cy) / 2;
    }
    DrawIconEx(dc, at.x, at.y, icon, 0, 0, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
    return true;
}
