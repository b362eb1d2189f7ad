#pragma once
// Paints the product logo (icon resource 221) into a rectangle of a dialog.
#include "platform/paint.h"

class CKVLogo {
public:
    virtual ~CKVLogo() = default;

    // rect in screen coordinates; the icon goes to its top left (bottom right with bottomRight), mirrored in a
    // right-to-left window. False when the icon cannot be loaded.
    bool Draw(HWND window, HDC dc, const RECT& rect, DWORD exStyle, bool bottomRight);
    // True when point (client coordinates) lies strictly inside rect (screen coordinates).
    bool HitTest(HWND window, POINT point, const RECT& rect, DWORD exStyle);
    // Draws icon `iconId` at the control's top left, or centred in it.
    bool DrawCentered(HWND window, HDC dc, HWND control, UINT iconId, DWORD exStyle, bool centre);
};
