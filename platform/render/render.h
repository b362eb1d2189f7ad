#pragma once
// Draws a window of the headless window model with all its descendants to a PNG picture, at the geometry the
// windows have (dialog units mapped with the fixed font's base units), in the stand-in's one fixed font, so
// that a person can look at what a dialog or sheet shows. Built controls are drawn from what they hold;
// windows that paint themselves (WM_PAINT) are recorded and their drawing replayed; static texts take the
// colours their parent gives in WM_CTLCOLORSTATIC.
//
// Runs on the window's thread (it asks the windows to paint and to choose their colours). Uses cairo; this
// library is not part of the module.
#include <string>
#include <vector>

#include "platform/types.h"

namespace kv::platform::render {

// One window as it was drawn, in picture coordinates.
struct RenderedItem {
    HWND hwnd = nullptr;
    std::u16string className;
    int id = 0;
    RECT rect{};
    std::u16string text;  // the text drawn (mnemonic marks removed, passwords masked)
    bool visible = false;
};

struct RenderReport {
    int width = 0;
    int height = 0;
    std::vector<RenderedItem> items;
    // Pixels of the picture (0xAARRGGBB, rows top first), for checks of what was drawn where.
    std::vector<std::uint32_t> pixels;
};

// False when the window does not exist, the picture cannot be made or the file cannot be written (an empty
// path writes no file).
bool RenderWindow(HWND window, const std::string& pngPath, RenderReport* report = nullptr);

}  // namespace kv::platform::render
