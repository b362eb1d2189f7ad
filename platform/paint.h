#pragma once
// Painting of windows in the stand-in, with Win32 names and semantics: device contexts of windows, fonts,
// brushes, system colours and metrics, text extents, icons and cursors. There is no screen: a window DC
// records what is drawn into it only while the renderer (platform/render/) asks the window to paint;
// otherwise drawing goes nowhere, as on a window that is not shown. Text is measured with the stand-in's one
// fixed font (a condensed sans serif of 13 pixels line height), whatever font a window selects, so dialog
// units, text extents and the rendered pictures agree.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.h"
#include "platform/shell.h"
#include "platform/window.h"

using HGDIOBJ = void*;
KV_DECLARE_HANDLE(HFONT);
KV_DECLARE_HANDLE(HBITMAP);
KV_DECLARE_HANDLE(HRGN);

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[32];
};
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};

// Device contexts of windows. A DC of a window draws in its client coordinates (GetWindowDC: window
// coordinates). BeginPaint hands out the DC that the renderer records, or one that draws nowhere.
HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// Nothing is invalid without a screen: these only check the window.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ERASENOW = 0x0200;
constexpr UINT RDW_FRAME = 0x0400;
BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);

// Objects.
constexpr int WHITE_BRUSH = 0;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int object);
HFONT CreateFontIndirectW(const LOGFONTW* font);
HBRUSH CreateSolidBrush(COLORREF color);
// Fonts give a LOGFONTW, bitmaps (of icons) a BITMAP; the size is what was copied, 0 for anything else.
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
// Stock objects are never deleted (TRUE, as on Windows).
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);  // -1: the latest
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);

// System colours.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_3DFACE = COLOR_BTNFACE;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_HOTLIGHT = 26;
COLORREF GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);  // a stock brush

// Drawing (recorded while the renderer paints).
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
constexpr UINT DI_MASK = 0x1;
constexpr UINT DI_IMAGE = 0x2;
constexpr UINT DI_NORMAL = 0x3;
// cx and cy 0: the icon's own size.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flickerFree, UINT flags);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
// The colour bitmap of an icon carries the icon's size; the caller deletes both bitmaps.
BOOL GetIconInfo(HICON icon, ICONINFO* info);

// Icons with pictures: LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, flags) finds an image a
// module registered (kv::platform::RegisterIconImage) and gives it at cx x cy (0 x 0: its own size); an icon
// nobody registered loads as a blank 32 x 32 one. LR_SHARED icons are not destroyed.

// Cursors.
inline const LPCWSTR IDC_ARROW = reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32512));
inline const LPCWSTR IDC_HAND = reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32649));
// The system cursors (module null); a module's cursor resource is not modelled (null, ERROR_RESOURCE_NAME_NOT_FOUND).
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
HICON CopyIcon(HICON icon);  // also copies a cursor
BOOL DestroyCursor(HCURSOR cursor);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// System metrics of the stand-in's one screen (1920 x 1080, classic frame sizes).
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
int GetSystemMetrics(int index);

namespace kv::platform {

// An icon's picture: width x height pixels, 0xAARRGGBB, rows top first.
void RegisterIconImage(HINSTANCE module, UINT id, int width, int height, std::vector<std::uint32_t> pixels);

// The fixed font's metrics, the same for every font a window selects.
constexpr int kFontLineHeight = 13;  // also the dialog base unit of height
constexpr int kDialogBaseUnitX = 6;  // the dialog base unit of width
int FixedFontCharWidth(char16_t c);
int FixedFontTextWidth(std::u16string_view text);

namespace paint {

inline constexpr COLORREF CLR_INVALID_COLOR = 0xFFFFFFFFu;

// What a window drew while the renderer recorded it, in that window's client coordinates.
struct DrawOp {
    enum class Kind { FillRect, Text, Icon } kind = Kind::FillRect;
    RECT rect{};             // FillRect: the rectangle; Text: the text's box; Icon: where the picture goes
    COLORREF color = 0;      // FillRect: the brush; Text: the text colour
    COLORREF background = CLR_INVALID_COLOR;  // Text drawn opaquely: its background
    std::u16string text;
    bool underline = false, bold = false, italic = false;
    int iconWidth = 0, iconHeight = 0;  // Icon: the picture's size (it is drawn at rect's size)
    std::shared_ptr<const std::vector<std::uint32_t>> pixels;  // null: a blank icon
};

// Records the drawing of BeginPaint/GetDC of `window` on this thread into `ops` until the recorder goes.
class PaintRecorder {
public:
    PaintRecorder(HWND window, std::vector<DrawOp>* ops);
    ~PaintRecorder();
    PaintRecorder(const PaintRecorder&) = delete;
    PaintRecorder& operator=(const PaintRecorder&) = delete;

private:
    HWND m_window;
};

// The state a DC was left in after a control's colour request, for the renderer.
struct DcColors {
    COLORREF text = 0;
    COLORREF background = 0xFFFFFF;
    int mode = OPAQUE;
    bool underline = false;
};
// A DC of `window` that draws nowhere, for sending WM_CTLCOLOR* and reading what the handler set.
HDC CreateProbeDC(HWND window);
DcColors ReadProbeDC(HDC dc);
// The colour of a brush (solid or system), CLR_INVALID_COLOR for the hollow brush or an unknown one.
COLORREF BrushColor(HBRUSH brush);
// The font as LOGFONTW attributes; false for no font or an unknown one.
bool FontAttributes(HFONT font, bool* underline, bool* bold, bool* italic);

}  // namespace paint
}  // namespace kv::platform
