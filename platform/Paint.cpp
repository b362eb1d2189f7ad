// Device contexts of windows, fonts, brushes and system colours. A DC draws into the recorder of its window
// while the renderer records that window on this thread, and nowhere otherwise.
#include <cstring>
#include <map>
#include <mutex>

#include "platform/IconsInternal.h"
#include "platform/WindowTable.h"
#include "platform/paint.h"
#include "platform/text.h"

namespace {

using kv::platform::paint::DrawOp;

// This is what SaveDC copies and RestoreDC puts back. The window, the offset and the recorder
// belong to the DC for its whole life and stay outside it.
struct DcState {
    COLORREF text = 0;
    COLORREF background = 0xFFFFFF;
    int mode = OPAQUE;
    HGDIOBJ font = nullptr;
    HGDIOBJ brush = nullptr;
};

// ops is borrowed from the thread's recorder at the moment the DC is made; a recorder that starts
// later does not reach an existing DC. The list has to outlive the DC, which pushes into it
// without further checks.
struct DcRecord {
    HWND window = nullptr;
    POINT offset{0, 0};               // added to what is drawn: the client origin within what is recorded
    std::vector<DrawOp>* ops = nullptr;  // null: draws nowhere
    DcState state;
    std::vector<DcState> saved;
};

// A sysColor of 0 or more wins over color and is looked up at each use. A hollow brush paints
// nothing, whatever its color says.
struct Brush {
    COLORREF color = 0;
    int sysColor = -1;   // a system-colour brush
    bool hollow = false;
};

// lock guards every field. DCs, fonts and brushes are plain records: no window function is called with it held.
struct GdiState {
    std::mutex lock;
    std::map<HDC, DcRecord> dcs;
    std::map<HGDIOBJ, LOGFONTW> fonts;
    std::map<HGDIOBJ, Brush> brushes;
    std::map<HGDIOBJ, SIZE> bitmaps;
    // Handles are plain numbers counted up in steps of 4, not pointers. They are not handed out
    // again after a release, so a stale handle is simply not found in its map.
    ULONG_PTR nextDc = 0x40000000;
    ULONG_PTR nextObject = 0x48000000;
};
GdiState& G() {
    static auto* g = new GdiState;  // never destroyed: windows may paint during exit
    return *g;
}

// Stock objects: fixed handles that DeleteObject leaves alone.
constexpr ULONG_PTR kStockBase = 0x47000000;
// Stock objects take the first 0x1000 values from kStockBase and system-colour brushes the next
// 0x1000. With 4 values to an index, an index must stay below 1024 to remain in its own half.
HGDIOBJ Stock(int index) { return reinterpret_cast<HGDIOBJ>(kStockBase + static_cast<ULONG_PTR>(index) * 4); }
HGDIOBJ SysBrush(int index) { return reinterpret_cast<HGDIOBJ>(kStockBase + 0x1000 + static_cast<ULONG_PTR>(index) * 4); }
// Covers both halves of the reserved range. nextObject starts at 0x48000000, well above its end at
// 0x47002000, so no created font, brush or bitmap is taken for a stock object.
bool IsStock(HGDIOBJ object) {
    const auto value = reinterpret_cast<ULONG_PTR>(object);
    return value >= kStockBase && value < kStockBase + 0x2000;
}

LOGFONTW DialogFont() {
    LOGFONTW font{};
    // A negative height is the character height without internal leading: 8 * 96 / 72 is 10.67,
    // rounded to 11.
    font.lfHeight = -11;  // 8 points at 96 dots per inch
    font.lfWeight = FW_NORMAL;
    const std::u16string face = u"MS Shell Dlg";
    std::copy(face.begin(), face.end(), font.lfFaceName);
    return font;
}

// The stock objects exist from the first use on.
void EnsureStockLocked() {
    // The caller holds the lock. Looking for one font is enough, because the four entries are
    // added together and DeleteObject does not erase them.
    if (!G().fonts.empty() && G().fonts.count(Stock(DEFAULT_GUI_FONT))) return;
    G().fonts[Stock(DEFAULT_GUI_FONT)] = DialogFont();
    G().fonts[Stock(SYSTEM_FONT)] = DialogFont();
    G().brushes[Stock(WHITE_BRUSH)] = Brush{0xFFFFFF, -1, false};
    G().brushes[Stock(NULL_BRUSH)] = Brush{0, -1, true};
}


// Recorders of this thread: window -> the list its painting goes to.
thread_local std::map<HWND, std::vector<DrawOp>*> t_recorders;

// The recorder map belongs to this thread and needs no lock. The window's geometry is read before
// the lock is taken, since no window function may run while it is held.
HDC NewDc(HWND window, bool clientCoordinates) {
    DcRecord record;
    record.window = window;
    auto it = t_recorders.find(window);
    if (it != t_recorders.end()) record.ops = it->second;
    if (!clientCoordinates && window != nullptr) {
        // A window DC draws from the window's top left, which lies the frame's size before the client origin.
        RECT windowRect{};
        GetWindowRect(window, &windowRect);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        // Recorded positions count from the client origin. For a window at (100, 100) whose client
        // area starts at (108, 131) the offset is (-8, -31), so a point drawn at (0, 0) is
        // recorded at (-8, -31), up in the frame.
        record.offset = POINT{windowRect.left - origin.x, windowRect.top - origin.y};
    }
    std::lock_guard<std::mutex> lock(G().lock);
    EnsureStockLocked();
    record.state.font = Stock(DEFAULT_GUI_FONT);
    record.state.brush = Stock(WHITE_BRUSH);
    const HDC dc = reinterpret_cast<HDC>(G().nextDc);
    G().nextDc += 4;
    G().dcs.emplace(dc, std::move(record));
    return dc;
}

// The caller holds the lock and may use the pointer only until it lets go, because ReleaseDC on
// another thread can erase the record.
DcRecord* FindDcLocked(HDC dc) {
    auto it = G().dcs.find(dc);
    return it == G().dcs.end() ? nullptr : &it->second;
}

// An index that is not listed gives black and no error.
COLORREF SysColor(int index) {
    switch (index) {
        case COLOR_WINDOW: return RGB(255, 255, 255);
        case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
        case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
        case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
        case COLOR_BTNFACE: return RGB(240, 240, 240);
        case COLOR_BTNSHADOW: return RGB(160, 160, 160);
        case COLOR_GRAYTEXT: return RGB(109, 109, 109);
        case COLOR_BTNTEXT: return RGB(0, 0, 0);
        case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
        case COLOR_HOTLIGHT: return RGB(0, 102, 204);
        default: return RGB(0, 0, 0);
    }
}

// An unknown brush and a hollow one both give the invalid colour, which FillRect takes as nothing
// to paint. The caller holds the lock.
COLORREF BrushColorLocked(HGDIOBJ brush) {
    auto it = G().brushes.find(brush);
    if (it == G().brushes.end() || it->second.hollow) return kv::platform::paint::CLR_INVALID_COLOR;
    return it->second.sysColor >= 0 ? SysColor(it->second.sysColor) : it->second.color;
}

RECT Offset(RECT r, POINT by) { return RECT{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }

}  // namespace

// A null window is accepted, a handle that is no window is not. The caller has to give the DC back
// with ReleaseDC, or its record stays in the map.
HDC GetDC(HWND window) { return window == nullptr || IsWindow(window) ? NewDc(window, true) : nullptr; }
HDC GetWindowDC(HWND window) { return window == nullptr || IsWindow(window) ? NewDc(window, false) : nullptr; }

// The record goes together with its saved states. The window argument plays no part, and a second
// release of the same DC returns 0.
int ReleaseDC(HWND, HDC dc) {
    std::lock_guard<std::mutex> lock(G().lock);
    return G().dcs.erase(dc) != 0 ? 1 : 0;
}

// No update region is kept, so rcPaint is the whole client area each time. The DC it makes is
// freed by EndPaint.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    if (paint == nullptr || !IsWindow(window)) return nullptr;
    *paint = PAINTSTRUCT{};
    paint->hdc = NewDc(window, true);
    GetClientRect(window, &paint->rcPaint);
    return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (paint == nullptr) return FALSE;
    ReleaseDC(window, paint->hdc);
    return TRUE;
}

// These three keep no record of what needs painting; they only report whether the handle is null
// or a window.
BOOL InvalidateRect(HWND window, const RECT*, BOOL) { return window == nullptr || IsWindow(window); }
BOOL ValidateRect(HWND window, const RECT*) { return window == nullptr || IsWindow(window); }
BOOL RedrawWindow(HWND window, const RECT*, HRGN, UINT) { return window == nullptr || IsWindow(window); }

HGDIOBJ GetStockObject(int object) {
    if (object != WHITE_BRUSH && object != NULL_BRUSH && object != SYSTEM_FONT && object != DEFAULT_GUI_FONT)
        return nullptr;
    std::lock_guard<std::mutex> lock(G().lock);
    EnsureStockLocked();
    return Stock(object);
}

// The LOGFONTW is copied into the map, so the caller may reuse its own at once. The font stays
// until DeleteObject is called.
HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (font == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(G().lock);
    const HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(G().nextObject);
    G().nextObject += 4;
    G().fonts[handle] = *font;
    return static_cast<HFONT>(handle);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    std::lock_guard<std::mutex> lock(G().lock);
    const HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(G().nextObject);
    G().nextObject += 4;
    G().brushes[handle] = Brush{color, -1, false};
    return static_cast<HBRUSH>(handle);
}

// A null buffer asks for the size needed, and a buffer that is too small gets 0 with nothing
// written. Fonts and bitmaps are the kinds it describes; a brush gives 0.
int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
    std::lock_guard<std::mutex> lock(G().lock);
    EnsureStockLocked();
    if (auto it = G().fonts.find(object); it != G().fonts.end()) {
        if (out == nullptr) return static_cast<int>(sizeof(LOGFONTW));
        if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
        std::memcpy(out, &it->second, sizeof(LOGFONTW));
        return static_cast<int>(sizeof(LOGFONTW));
    }
    if (auto it = G().bitmaps.find(object); it != G().bitmaps.end()) {
        if (out == nullptr) return static_cast<int>(sizeof(BITMAP));
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        // The bitmap is described as 32 bits a pixel, so a row takes 4 bytes for each pixel: 64
        // bytes at a width of 16. There is no pixel memory behind it, hence the null pointer.
        BITMAP bitmap{0, it->second.cx, it->second.cy, it->second.cx * 4, 1, 32, nullptr};
        std::memcpy(out, &bitmap, sizeof(BITMAP));
        return static_cast<int>(sizeof(BITMAP));
    }
    return 0;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (object == nullptr) return FALSE;
    // Deleting a stock object counts as success but leaves it in place, which EnsureStockLocked
    // relies on.
    if (IsStock(object)) return TRUE;
    std::lock_guard<std::mutex> lock(G().lock);
    // Fonts, brushes and bitmaps draw their handles from one counter, so a handle is in one map at
    // most and the sum is 0 or 1. DCs that still have the object selected are not touched.
    const size_t erased = G().fonts.erase(object) + G().brushes.erase(object) + G().bitmaps.erase(object);
    return erased != 0 ? TRUE : FALSE;
}

// The map that holds the handle decides which slot is replaced. The previous handle is returned so
// that the caller can select it again when done; a bitmap or an unknown handle gives null and
// changes nothing.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(G().lock);
    DcRecord* record = FindDcLocked(dc);
    if (record == nullptr || object == nullptr) return nullptr;
    if (G().fonts.count(object)) {
        HGDIOBJ previous = record->state.font;
        record->state.font = object;
        return previous;
    }
    if (G().brushes.count(object)) {
        HGDIOBJ previous = record->state.brush;
        record->state.brush = object;
        return previous;
    }
    return nullptr;
}

// The new depth is also the number of this level: the first save returns 1, and RestoreDC with 1
// goes back to it.
int SaveDC(HDC dc) {
    std::lock_guard<std::mutex> lock(G().lock);
    DcRecord* record = FindDcLocked(dc);
    if (record == nullptr) return 0;
    record->saved.push_back(record->state);
    return static_cast<int>(record->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
    std::lock_guard<std::mutex> lock(G().lock);
    DcRecord* record = FindDcLocked(dc);
    if (record == nullptr || record->saved.empty()) return FALSE;
    const size_t depth = record->saved.size();
    // A negative number counts back from the newest level: with three saved, -1 gives index 2. A
    // positive one names a level from 1, so 1 gives index 0. The min keeps the unsigned
    // subtraction from wrapping.
    size_t index = saved < 0 ? depth - std::min(depth, static_cast<size_t>(-saved)) : static_cast<size_t>(saved - 1);
    if (saved == 0 || index >= depth) return FALSE;
    record->state = record->saved[index];
    // The restored level is used up along with the newer ones, so restoring level 1 of three
    // leaves nothing saved.
    record->saved.resize(index);
    return TRUE;
}

// Each use makes a setter that returns the previous value and a getter for one field of DcState.
// The setter reads and writes under one lock, so two threads cannot both get the same previous
// value. An unknown DC gives 0.
#define KV_DC_FIELD(getter, setter, type, field)                 \
    type setter(HDC dc, type value) {                            \
        std::lock_guard<std::mutex> lock(G().lock);              \
        DcRecord* record = FindDcLocked(dc);                     \
        if (record == nullptr) return 0;                         \
        const type previous = record->state.field;               \
        record->state.field = value;                             \
        return previous;                                         \
    }                                                            \
    type getter(HDC dc) {                                        \
        std::lock_guard<std::mutex> lock(G().lock);              \
        DcRecord* record = FindDcLocked(dc);                     \
        return record != nullptr ? record->state.field : 0;      \
    }
KV_DC_FIELD(GetTextColor, SetTextColor, COLORREF, text)
KV_DC_FIELD(GetBkColor, SetBkColor, COLORREF, background)
KV_DC_FIELD(GetBkMode, SetBkMode, int, mode)
#undef KV_DC_FIELD

COLORREF GetSysColor(int index) { return SysColor(index); }

// Each index has one fixed handle, so repeated calls return the same brush and overwrite its entry
// with equal contents. The handle lies in the stock range, so DeleteObject leaves it alone and
// callers need not free it.
HBRUSH GetSysColorBrush(int index) {
    std::lock_guard<std::mutex> lock(G().lock);
    const HGDIOBJ brush = SysBrush(index);
    G().brushes[brush] = Brush{0, index, false};
    return static_cast<HBRUSH>(brush);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (rect == nullptr) return 0;
    std::lock_guard<std::mutex> lock(G().lock);
    DcRecord* record = FindDcLocked(dc);
    if (record == nullptr) return 0;
    // The stock brushes are in place by now, because a DC that was found has been through NewDc.
    // The colour is settled here, so deleting the brush later does not change what was recorded.
    const COLORREF color = BrushColorLocked(brush);
    if (record->ops != nullptr && color != kv::platform::paint::CLR_INVALID_COLOR) {
        DrawOp op;
        op.kind = DrawOp::Kind::FillRect;
        op.rect = Offset(*rect, record->offset);
        op.color = color;
        record->ops->push_back(std::move(op));
    }
    // Success means that the DC exists. A DC without a recorder and a hollow brush return 1 as
    // well, with nothing recorded.
    return 1;
}

// The count is the length of the text, which need not end in a null. With no recorder the call
// still succeeds, so painting code runs the same way on a probe DC.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    if (text == nullptr || count < 0) return FALSE;
    std::lock_guard<std::mutex> lock(G().lock);
    DcRecord* record = FindDcLocked(dc);
    if (record == nullptr) return FALSE;
    if (record->ops != nullptr) {
        DrawOp op;
        op.kind = DrawOp::Kind::Text;
        op.text.assign(text, static_cast<size_t>(count));
        // The box starts at (x, y) as its top left corner and is sized with the fixed font
        // measures, not with the font selected in the DC.
        op.rect = Offset(RECT{x, y, x + kv::platform::FixedFontTextWidth(op.text), y + kv::platform::kFontLineHeight},
                         record->offset);
        op.color = record->state.text;
        // In transparent mode op.background keeps the value that a new DrawOp has.
        if (record->state.mode == OPAQUE) op.background = record->state.background;
        // A selected font may have been deleted in the meantime; the text is then recorded without
        // font attributes.
        if (auto it = G().fonts.find(record->state.font); it != G().fonts.end()) {
            op.underline = it->second.lfUnderline != 0;
            // Bold starts at a weight of 700, so a semi-bold font of 600 is recorded as not bold.
            op.bold = it->second.lfWeight >= FW_BOLD;
            op.italic = it->second.lfItalic != 0;
        }
        record->ops->push_back(std::move(op));
    }
    return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
    kv::platform::detail::IconImage image;
    // The icon is looked up before the lock is taken, so the two are not nested.
    if (!kv::platform::detail::LookupIcon(icon, &image)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(G().lock);
    DcRecord* record = FindDcLocked(dc);
    if (record == nullptr) return FALSE;
    if (record->ops != nullptr) {
        DrawOp op;
        op.kind = DrawOp::Kind::Icon;
        // A width or height of 0 or less means the icon's own: a 32 pixel wide icon drawn at x 10
        // with cx 0 ends at 42. The icon's own size is recorded beside the box, so the renderer
        // can scale.
        op.rect = Offset(RECT{x, y, x + (cx > 0 ? cx : image.width), y + (cy > 0 ? cy : image.height)}, record->offset);
        op.iconWidth = image.width;
        op.iconHeight = image.height;
        op.pixels = image.pixels;
        record->ops->push_back(std::move(op));
    }
    return TRUE;
}

// Sizes of 0 make DrawIconEx fall back to the icon's own size.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
    kv::platform::detail::IconImage image;
    if (info == nullptr || !kv::platform::detail::LookupIcon(icon, &image)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(G().lock);
    // Runs twice with the lock held, once for the mask and once for the colour bitmap. Both get a
    // handle of their own, which the caller has to free with DeleteObject. The hot spot is the
    // centre, (16, 16) for a 32 by 32 icon.
    auto add = [&] {
        const HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(G().nextObject);
        G().nextObject += 4;
        G().bitmaps[handle] = SIZE{image.width, image.height};
        return static_cast<HBITMAP>(handle);
    };
    *info = ICONINFO{TRUE, static_cast<DWORD>(image.width / 2), static_cast<DWORD>(image.height / 2), add(), add()};
    return TRUE;
}

namespace kv::platform::paint {

// The entry is made in this thread's map, so the recorder must be destroyed on the same thread.
// The map has one entry for each window: recorders for the same window must not overlap, as the
// end of either removes it.
PaintRecorder::PaintRecorder(HWND window, std::vector<DrawOp>* ops) : m_window(window) { t_recorders[window] = ops; }
PaintRecorder::~PaintRecorder() { t_recorders.erase(m_window); }

// NewDc attaches a running recorder of the window, so it is taken off again here: code that is
// handed this DC can set colours and fonts without drawing. NewDc locks the mutex itself, so the
// lock may be taken only after it returns.
HDC CreateProbeDC(HWND window) {
    const HDC dc = NewDc(window, true);
    std::lock_guard<std::mutex> lock(G().lock);
    if (DcRecord* record = FindDcLocked(dc)) record->ops = nullptr;
    return dc;
}

// Reads back what was set on the DC without releasing it; ReleaseDC is still due. An unknown DC
// gives the defaults of DcColors.
DcColors ReadProbeDC(HDC dc) {
    DcColors colors;
    std::lock_guard<std::mutex> lock(G().lock);
    if (DcRecord* record = FindDcLocked(dc)) {
        colors.text = record->state.text;
        colors.background = record->state.background;
        colors.mode = record->state.mode;
        if (auto it = G().fonts.find(record->state.font); it != G().fonts.end())
            colors.underline = it->second.lfUnderline != 0;
    }
    return colors;
}

COLORREF BrushColor(HBRUSH brush) {
    std::lock_guard<std::mutex> lock(G().lock);
    // This can be the first call of all, before a DC exists, so the stock brushes have to be made
    // here.
    EnsureStockLocked();
    return BrushColorLocked(brush);
}

// Each result pointer may be null when its value is not wanted. For an unknown font the results
// are left as they were.
bool FontAttributes(HFONT font, bool* underline, bool* bold, bool* italic) {
    std::lock_guard<std::mutex> lock(G().lock);
    EnsureStockLocked();
    auto it = G().fonts.find(font);
    if (it == G().fonts.end()) return false;
    if (underline) *underline = it->second.lfUnderline != 0;
    if (bold) *bold = it->second.lfWeight >= FW_BOLD;
    if (italic) *italic = it->second.lfItalic != 0;
    return true;
}

}  // namespace kv::platform::paint
