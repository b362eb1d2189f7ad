// The stand-in's one fixed font: advance widths of a condensed sans serif at a 13-pixel line (the font the
// renderer draws with), so that text extents, dialog base units and pictures agree.
#include "platform/paint.h"

namespace {

// Advances in pixels of U+0020 .. U+017F; other characters count as 6.
constexpr unsigned char kAdvances[] = {
    3, 4, 4, 8, 6, 9, 7, 2, 4, 4, 5, 8, 3, 3, 3, 3, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 3, 3, 8, 8, 8, 5,
    9, 6, 6, 6, 7, 6, 5, 7, 7, 3, 3, 6, 5, 8, 7, 7, 5, 7, 6, 6, 6, 7, 6, 9, 6, 6, 6, 4, 3, 4, 8, 5,
    5, 6, 6, 5, 6, 6, 3, 6, 6, 3, 3, 5, 3, 9, 6, 6, 6, 6, 4, 5, 4, 6, 5, 7, 5, 5, 5, 6, 3, 6, 8, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    3, 4, 6, 6, 6, 6, 3, 5, 5, 9, 4, 6, 8, 3, 9, 5, 5, 8, 4, 4, 5, 6, 6, 3, 5, 4, 4, 6, 9, 9, 9, 5,
    6, 6, 6, 6, 6, 6, 9, 6, 6, 6, 6, 6, 3, 3, 3, 3, 7, 7, 7, 7, 7, 7, 7, 8, 7, 7, 7, 7, 7, 6, 5, 6,
    6, 6, 6, 6, 6, 6, 9, 5, 6, 6, 6, 6, 3, 3, 3, 3, 6, 6, 6, 6, 6, 6, 6, 8, 6, 6, 6, 6, 6, 5, 6, 5,
    6, 6, 6, 6, 6, 6, 6, 5, 6, 5, 6, 5, 6, 5, 7, 6, 7, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 6, 7, 6,
    7, 6, 7, 6, 7, 6, 8, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 5, 5, 3, 3, 6, 5, 5, 5, 3, 5, 3, 5, 3, 5,
    3, 5, 3, 7, 6, 7, 6, 7, 6, 7, 7, 6, 7, 6, 7, 6, 7, 6, 10, 9, 6, 4, 6, 4, 6, 4, 6, 5, 6, 5, 6, 5,
    6, 5, 6, 4, 6, 4, 6, 4, 7, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7, 6, 9, 7, 6, 5, 6, 6, 5, 6, 5, 6, 5, 3,
};
// Table index 0 is the space, so a character's entry is its code minus this value: 'A' (0x41)
// reads index 33 and is 6 pixels wide.
constexpr char16_t kFirst = 0x20;
// The entries are one byte each, so the byte size is also the number of entries; widening the
// element type would break the bound check below.
constexpr size_t kCount = sizeof(kAdvances);

}  // namespace

namespace kv::platform {

// Control characters below the space and characters past the table's end get the same default of
// 6, so no input can index outside the table.
int FixedFontCharWidth(char16_t c) {
    if (c < kFirst || static_cast<size_t>(c - kFirst) >= kCount) return 6;
    return kAdvances[c - kFirst];
}

// Adds plain advances, without kerning: "Hi" is 7 + 3 = 10. The loop counts UTF-16 units, so a
// surrogate pair adds 6 twice. Empty text gives 0.
int FixedFontTextWidth(std::u16string_view text) {
    int width = 0;
    for (char16_t c : text) width += FixedFontCharWidth(c);
    return width;
}

}  // namespace kv::platform

// The device context is ignored, as there is just one font.
BOOL GetTextExtentPoint32W(HDC, LPCWSTR text, int count, SIZE* size) {
    // Null text is accepted only together with a count of 0.
    if (size == nullptr || count < 0 || (text == nullptr && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The count, not a terminator, sets the length. Empty text yields width 0 but still the full
    // line height.
    size->cx = kv::platform::FixedFontTextWidth(std::u16string_view(text != nullptr ? text : u"", static_cast<size_t>(count)));
    size->cy = kv::platform::kFontLineHeight;
    return TRUE;
}

// A null pointer returns FALSE and leaves the last error as it was.
BOOL GetTextMetricsW(HDC, TEXTMETRICW* metrics) {
    if (metrics == nullptr) return FALSE;
    *metrics = TEXTMETRICW{kv::platform::kFontLineHeight, 10, 3, 1, 0, 5, 10, FW_NORMAL};
    return TRUE;
}

// Fixed answers, whatever display the process runs on, so that layouts come out the same
// everywhere. An index not listed gives 0.
int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN: return 1920;
        case SM_CYSCREEN: return 1080;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL: return 17;
        case SM_CYCAPTION: return 19;
        case SM_CXBORDER:
        case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: return 3;
        case SM_CXICON:
        case SM_CYICON: return 32;
        case SM_CYMENU: return 19;
        case SM_CXFRAME:
        case SM_CYFRAME: return 4;
        case SM_CXEDGE:
        case SM_CYEDGE: return 2;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16;
        default: return 0;
    }
}
