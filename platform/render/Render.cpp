// The picture of a window: its description drawn control by control with cairo.
#include "platform/render/render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ControlsInternal.h"
#include "platform/UiAutomationInternal.h"
#include "platform/text.h"

namespace kv::platform::render {
namespace {

using kv::platform::detail::StripMnemonic;
using kv::platform::ui::ControlView;
namespace pd = kv::platform::detail;

constexpr const char* kFontFace = "DejaVu Sans Condensed";
constexpr double kFontSize = 10.0;
// Distance from the top of a text line to its baseline. cairo places text by the baseline, so Text
// adds this to the top of the line before it moves the pen.
constexpr double kAscent = 10.0;

// Channels in the range 0 to 1 that cairo expects; FromRef divides the 0 to 255 channels of a
// COLORREF by 255, so 240 becomes about 0.94.
struct Colour {
    double r, g, b;
};
Colour FromRef(COLORREF c) { return Colour{GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0}; }

const COLORREF kFace = RGB(240, 240, 240);
const COLORREF kWindow = RGB(255, 255, 255);
const COLORREF kBorder = RGB(122, 122, 122);
const COLORREF kLight = RGB(220, 220, 220);
const COLORREF kText = RGB(0, 0, 0);
const COLORREF kGrey = RGB(109, 109, 109);
const COLORREF kCaption = RGB(0, 84, 153);
const COLORREF kHighlight = RGB(0, 120, 215);

// Draws in picture coordinates on a cairo context it borrows: it neither references nor destroys
// m_cr, so the context must outlive the last drawing call. Callers turn screen rectangles into
// picture ones with Local first; the drawing methods add no origin themselves.
class Painter {
public:
    // The font is selected here because Width may be asked before the first Text, as the group box
    // does to size the gap in its frame.
    Painter(cairo_t* cr, POINT origin) : m_cr(cr), m_origin(origin) {
        cairo_select_font_face(m_cr, kFontFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(m_cr, kFontSize);
    }

    // Moves a screen rectangle so that the origin becomes 0,0: with the origin at 100,50 a control
    // whose left top corner is 110,70 lands at 10,20.
    RECT Local(const RECT& screen) const {
        return RECT{screen.left - m_origin.x, screen.top - m_origin.y, screen.right - m_origin.x, screen.bottom - m_origin.y};
    }

    void Fill(const RECT& r, COLORREF c) {
        const Colour k = FromRef(c);
        cairo_set_source_rgb(m_cr, k.r, k.g, k.b);
        cairo_rectangle(m_cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
        cairo_fill(m_cr);
    }

    // A cairo stroke lies half on each side of its path, so the path is drawn half a line width
    // inside the box. A box from 0 to 10 with width 1 has its path at 0.5 and 9.5 and covers
    // exactly the outermost pixels; without the inset the edges would blur over two pixels and
    // leave the box.
    void Frame(const RECT& r, COLORREF c, double width = 1.0) {
        const Colour k = FromRef(c);
        cairo_set_source_rgb(m_cr, k.r, k.g, k.b);
        cairo_set_line_width(m_cr, width);
        cairo_rectangle(m_cr, r.left + width / 2, r.top + width / 2, r.right - r.left - width, r.bottom - r.top - width);
        cairo_stroke(m_cr);
    }

    // Coordinates are taken as they are, with no inset. For a sharp one-pixel horizontal or
    // vertical line the caller passes the middle of the pixel, such as lineY + 0.5.
    void Line(double x0, double y0, double x1, double y1, COLORREF c, double width = 1.0) {
        const Colour k = FromRef(c);
        cairo_set_source_rgb(m_cr, k.r, k.g, k.b);
        cairo_set_line_width(m_cr, width);
        cairo_move_to(m_cr, x0, y0);
        cairo_line_to(m_cr, x1, y1);
        cairo_stroke(m_cr);
    }

    // Measures with the font selected in the context at the time of the call. The advance, unlike
    // the inked width, counts blanks at the ends, which is what wrapping and alignment need.
    double Width(const std::u16string& text) {
        const std::string utf8 = kv::text::ToUtf8(text);
        cairo_text_extents_t extents;
        cairo_text_extents(m_cr, utf8.c_str(), &extents);
        return extents.x_advance;
    }

    enum class Align { Left, Centre, Right };

    // Text in a box: one line, or wrapped at blanks as a static control wraps; clipped to the box.
    void Text(const RECT& box, const std::u16string& text, COLORREF c, Align align, bool vcentre, bool wrap = false,
              bool underline = false, bool bold = false) {
        if (text.empty()) return;
        std::vector<std::u16string> lines;
        if (wrap) {
            std::u16string line;
            size_t start = 0;
            // Greedy wrapping, one word a turn. For "ab cd" the words start at 0 and 3, and start
            // = 6 then ends the loop. The test is <= so that a text ending in a blank still gets
            // its empty last word, and substr never starts past the end.
            while (start <= text.size()) {
                size_t end = text.find(u' ', start);
                if (end == std::u16string::npos) end = text.size();
                const std::u16string word = text.substr(start, end - start);
                const std::u16string candidate = line.empty() ? word : line + u' ' + word;
                // The line is broken only when it already holds something. A single word wider
                // than the box therefore gets a line of its own and is cut by the clip, rather
                // than leaving an empty line before it.
                if (!line.empty() && Width(candidate) > box.right - box.left) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                start = end + 1;
            }
            lines.push_back(line);
        } else {
            lines.push_back(text);
        }
        // The clip and the bold face are undone by the restore at the end. Without it later
        // drawing would stay confined to this box, and later calls of Width would measure in bold.
        cairo_save(m_cr);
        cairo_rectangle(m_cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
        cairo_clip(m_cr);
        cairo_select_font_face(m_cr, kFontFace, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        const Colour k = FromRef(c);
        cairo_set_source_rgb(m_cr, k.r, k.g, k.b);
        const double height = static_cast<double>(lines.size()) * kFontLineHeight;
        // The lines are centred as one block. When the block is taller than the box, y starts
        // above the box and the clip cuts the text at both ends.
        double y = vcentre ? box.top + ((box.bottom - box.top) - height) / 2 : box.top;
        for (const auto& line : lines) {
            const double width = Width(line);
            double x = box.left;
            if (align == Align::Centre) x = box.left + ((box.right - box.left) - width) / 2;
            if (align == Align::Right) x = box.right - width;
            // The start is rounded down to a whole pixel, so centring an odd remainder does not
            // put the text between two pixels.
            cairo_move_to(m_cr, std::floor(x), std::floor(y) + kAscent);
            cairo_show_text(m_cr, kv::text::ToUtf8(line).c_str());
            if (underline) {
                cairo_set_line_width(m_cr, 1.0);
                // The baseline is on a whole pixel, so 1.5 below it is the middle of a pixel row
                // and the one-pixel underline fills just that row.
                cairo_move_to(m_cr, std::floor(x), std::floor(y) + kAscent + 1.5);
                cairo_line_to(m_cr, std::floor(x) + width, std::floor(y) + kAscent + 1.5);
                cairo_stroke(m_cr);
            }
            y += kFontLineHeight;
        }
        cairo_restore(m_cr);
    }

    // Draws an image stretched to the box; the vector holds width * height pixels in rows from the
    // top, with alpha in the highest byte. With no pixels a plain frame marks the place.
    void Pixels(const RECT& r, int width, int height, const std::vector<std::uint32_t>* pixels) {
        if (pixels == nullptr || pixels->empty()) {
            Frame(r, kBorder);
            return;
        }
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        const int stride = cairo_image_surface_get_stride(image);
        unsigned char* data = cairo_image_surface_get_data(image);
        // cairo requires a flush before its pixel memory is touched directly and
        // cairo_surface_mark_dirty afterwards; otherwise it may work from stale contents.
        cairo_surface_flush(image);
        for (int y = 0; y < height; ++y) {
            // Rows are found by the stride in bytes, which cairo chooses and which may be more
            // than width * 4.
            auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
            for (int x = 0; x < width; ++x) {
                // cairo takes alpha-premultiplied pixels.
                const std::uint32_t p = (*pixels)[static_cast<size_t>(y) * width + x];
                const std::uint32_t a = p >> 24;
                // Adding 127 rounds the division to the nearest value: channel 200 at alpha 128
                // gives (25600 + 127) / 255 = 100. Alpha 0 makes the channel 0 and alpha 255
                // leaves it as it was.
                auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
                row[x] = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
            }
        }
        cairo_surface_mark_dirty(image);
        cairo_save(m_cr);
        cairo_translate(m_cr, r.left, r.top);
        // The translation comes first, so the offset is in picture pixels and the scale applies to
        // the image alone. A 16-pixel image in a 32-pixel box is scaled by 2.
        cairo_scale(m_cr, static_cast<double>(r.right - r.left) / width, static_cast<double>(r.bottom - r.top) / height);
        cairo_set_source_surface(m_cr, image, 0, 0);
        cairo_paint(m_cr);
        cairo_restore(m_cr);
        cairo_surface_destroy(image);
    }

    void Check(const RECT& box, bool checked, bool radio, bool enabled) {
        const COLORREF fill = enabled ? kWindow : kFace;
        if (radio) {
            // The half pixel taken off the radius leaves room for the outline. A 13-pixel box
            // gives r = 6, and the one-pixel stroke around it reaches 6.5, exactly the edge of the
            // box.
            const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0, r = (box.right - box.left) / 2.0 - 0.5;
            Colour k = FromRef(fill);
            cairo_set_source_rgb(m_cr, k.r, k.g, k.b);
            // cairo_show_text leaves a current point behind, and cairo_save and cairo_restore do
            // not cover the path. Without a new sub-path cairo_arc would join that point to the
            // circle with a line.
            cairo_new_sub_path(m_cr);
            cairo_arc(m_cr, cx, cy, r, 0, 2 * 3.14159265);
            // The path is kept so that the stroke below outlines the same circle.
            cairo_fill_preserve(m_cr);
            k = FromRef(kBorder);
            cairo_set_source_rgb(m_cr, k.r, k.g, k.b);
            cairo_set_line_width(m_cr, 1);
            cairo_stroke(m_cr);
            if (checked) {
                k = FromRef(enabled ? kText : kGrey);
                cairo_set_source_rgb(m_cr, k.r, k.g, k.b);
                cairo_new_sub_path(m_cr);
                cairo_arc(m_cr, cx, cy, r * 0.45, 0, 2 * 3.14159265);
                cairo_fill(m_cr);
            }
            return;
        }
        Fill(box, fill);
        Frame(box, kBorder);
        if (checked) {
            const Colour k = FromRef(enabled ? kText : kGrey);
            cairo_set_source_rgb(m_cr, k.r, k.g, k.b);
            cairo_set_line_width(m_cr, 1.6);
            // The tick's offsets suit the 13-pixel box DrawButton passes: it runs from 2.5,6.5
            // down to 5.5,9.5 and up to 10.5,3. The last point is measured from the right edge.
            cairo_move_to(m_cr, box.left + 2.5, box.top + 6.5);
            cairo_line_to(m_cr, box.left + 5.5, box.top + 9.5);
            cairo_line_to(m_cr, box.right - 2.5, box.top + 3);
            cairo_stroke(m_cr);
        }
    }

private:
    cairo_t* m_cr;
    POINT m_origin;
};

// Window class names compare without regard to case on Windows, so "BUTTON" and "Button" choose
// the same drawing function.
bool Is(const ControlView& v, const char16_t* name) { return kv::text::EqualsNoCase(v.className, name); }

// The colours a static or button text takes: what its parent set in the colour request.
kv::platform::paint::DcColors TextColours(const ControlView& v, bool button) {
    HDC dc = kv::platform::paint::CreateProbeDC(v.hwnd);
    // Black is the colour that stays when the parent is missing or leaves the text colour alone.
    SetTextColor(dc, kText);
    const HWND parent = GetParent(v.hwnd);
    // The message is sent synchronously, so rendering runs the parent's own handler. What counts
    // is what the handler sets on the DC; the brush it returns is not used.
    if (parent != nullptr) SendMessageW(parent, button ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                        reinterpret_cast<LPARAM>(v.hwnd));
    // Read before the DC is released, since the colours are taken from it.
    kv::platform::paint::DcColors colours = kv::platform::paint::ReadProbeDC(dc);
    ReleaseDC(v.hwnd, dc);
    bool underline = false;
    // The underline comes from the control's font when its attributes can be read; otherwise the
    // value read from the DC stands.
    if (kv::platform::paint::FontAttributes(reinterpret_cast<HFONT>(SendMessageW(v.hwnd, WM_GETFONT, 0, 0)), &underline, nullptr, nullptr))
        colours.underline = underline;
    return colours;
}

// Lets the window paint itself: WM_PAINT is sent while a recorder collects the drawing operations,
// which are then repeated on the picture. The recorder has its own block, so it is gone before the
// operations are read.
void DrawRecorded(Painter& p, const ControlView& v) {
    std::vector<kv::platform::paint::DrawOp> ops;
    {
        kv::platform::paint::PaintRecorder recorder(v.hwnd, &ops);
        SendMessageW(v.hwnd, WM_PAINT, 0, 0);
    }
    const RECT client = p.Local(v.client);
    // Recorded rectangles are relative to the client area, so its place in the picture is added.
    // An operation at 5,5 in a client area at 1,30 is drawn at 6,35.
    auto shift = [&](RECT r) { return RECT{r.left + client.left, r.top + client.top, r.right + client.left, r.bottom + client.top}; };
    for (const auto& op : ops) {
        switch (op.kind) {
            case kv::platform::paint::DrawOp::Kind::FillRect: p.Fill(shift(op.rect), op.color); break;
            case kv::platform::paint::DrawOp::Kind::Text:
                // A valid background means opaque text: the whole rectangle is filled first, then
                // the text goes on top.
                if (op.background != kv::platform::paint::CLR_INVALID_COLOR) p.Fill(shift(op.rect), op.background);
                p.Text(shift(op.rect), op.text, op.color, Painter::Align::Left, false, false, op.underline, op.bold);
                break;
            case kv::platform::paint::DrawOp::Kind::Icon:
                p.Pixels(shift(op.rect), op.iconWidth, op.iconHeight, op.pixels.get());
                break;
        }
    }
}

void DrawTopLevel(Painter& p, const ControlView& v) {
    const RECT r = p.Local(v.rect);
    p.Fill(r, kFace);
    p.Frame(r, kBorder);
    const RECT client = p.Local(v.client);
    // Whether there is a caption is judged from the geometry: the client area must begin more than
    // 10 pixels below the window's top, which a border alone does not reach.
    if (client.top - r.top > 10) {
        const RECT caption{r.left + 1, r.top + 1, r.right - 1, client.top - 1};
        p.Fill(caption, kCaption);
        // The title stops 24 pixels before the right end of the caption, so a long one is clipped
        // before the close cross, whose box begins 20 pixels from that end.
        p.Text(RECT{caption.left + 6, caption.top, caption.right - 24, caption.bottom}, v.text, RGB(255, 255, 255),
               Painter::Align::Left, true, false, false, true);
        if (v.style & WS_SYSMENU) {
            const RECT close{caption.right - 20, caption.top + 2, caption.right - 3, caption.bottom - 2};
            p.Line(close.left + 4, close.top + 3, close.right - 4, close.bottom - 3, RGB(255, 255, 255), 1.5);
            p.Line(close.right - 4, close.top + 3, close.left + 4, close.bottom - 3, RGB(255, 255, 255), 1.5);
        }
    }
    p.Fill(client, kFace);
}

void DrawButton(Painter& p, const ControlView& v, std::u16string* drawn) {
    const RECT r = p.Local(v.rect);
    // The button type is a number in the low style bits, not a set of flags, so it is masked out
    // and compared as a whole.
    const DWORD type = v.style & BS_TYPEMASK;
    const std::u16string text = StripMnemonic(v.text);
    *drawn = text;
    if (type == BS_GROUPBOX) {
        const kv::platform::paint::DcColors colours = TextColours(v, true);
        const double width = p.Width(text);
        // The top edge of a group box runs through the middle of its caption line, not along the
        // top of the control.
        const LONG lineY = r.top + kFontLineHeight / 2;
        p.Line(r.left + 0.5, lineY + 0.5, r.left + 0.5, r.bottom - 0.5, kLight);
        p.Line(r.left + 0.5, r.bottom - 0.5, r.right - 0.5, r.bottom - 0.5, kLight);
        p.Line(r.right - 0.5, r.bottom - 0.5, r.right - 0.5, lineY + 0.5, kLight);
        p.Line(r.left + 0.5, lineY + 0.5, r.left + 6, lineY + 0.5, kLight);
        // The top edge is drawn in two pieces around the caption. For a caption 40 pixels wide the
        // gap goes from 6 to 50 and the text from 8 to 48, which leaves 2 pixels on each side.
        p.Line(r.left + 10 + width, lineY + 0.5, r.right - 0.5, lineY + 0.5, kLight);
        p.Text(RECT{r.left + 8, r.top, r.right, r.top + kFontLineHeight}, text, v.enabled ? colours.text : kGrey,
               Painter::Align::Left, false);
        return;
    }
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        p.Fill(r, v.enabled ? RGB(225, 225, 225) : kFace);
        // A default button keeps its two-pixel frame when disabled, but in the light colour
        // instead of the highlight.
        p.Frame(r, type == BS_DEFPUSHBUTTON && v.enabled ? kHighlight : (v.enabled ? kBorder : kLight),
                type == BS_DEFPUSHBUTTON ? 2.0 : 1.0);
        p.Text(r, text, v.enabled ? kText : kGrey, Painter::Align::Centre, true);
        return;
    }
    // Any type that reaches this point and is not one of these two is drawn as a check box.
    const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    const bool leftText = (v.style & BS_LEFTTEXT) != 0;
    // Centres the 13-pixel box in the height of the control: 21 pixels high gives (21 - 13) / 2 =
    // 4 pixels above it.
    const LONG boxTop = r.top + ((r.bottom - r.top) - 13) / 2;
    const RECT box = leftText ? RECT{r.right - 13, boxTop, r.right, boxTop + 13} : RECT{r.left, boxTop, r.left + 13, boxTop + 13};
    p.Check(box, v.check == BST_CHECKED, radio, v.enabled);
    const kv::platform::paint::DcColors colours = TextColours(v, true);
    // The label keeps 17 pixels free, the 13 of the box and a gap of 4, on whichever side the box
    // stands.
    const RECT label = leftText ? RECT{r.left, r.top, r.right - 17, r.bottom} : RECT{r.left + 17, r.top, r.right, r.bottom};
    p.Text(label, text, v.enabled ? colours.text : kGrey, leftText ? Painter::Align::Right : Painter::Align::Left, true);
}

void DrawStatic(Painter& p, const ControlView& v, std::u16string* drawn) {
    const RECT r = p.Local(v.rect);
    const kv::platform::paint::DcColors colours = TextColours(v, false);
    // With SS_NOPREFIX an ampersand is ordinary text and must stay; otherwise it marks the
    // mnemonic and is removed.
    const std::u16string text = (v.style & SS_NOPREFIX) ? v.text : StripMnemonic(v.text);
    *drawn = text;
    const DWORD type = v.style & SS_TYPEMASK;
    const Painter::Align align = type == SS_CENTER ? Painter::Align::Centre
                                 : type == SS_RIGHT ? Painter::Align::Right
                                                    : Painter::Align::Left;
    // SS_CENTERIMAGE means a single line centred vertically; without it the text starts at the top
    // and wraps.
    p.Text(r, text, v.enabled ? colours.text : kGrey, align, (v.style & SS_CENTERIMAGE) != 0, !(v.style & SS_CENTERIMAGE),
           colours.underline);
}

void DrawEdit(Painter& p, const ControlView& v, std::u16string* drawn) {
    const RECT r = p.Local(v.rect);
    const bool readOnly = (v.style & ES_READONLY) != 0;
    // A read-only edit without a border is not filled, so what was drawn beneath it shows through.
    if (!readOnly || (v.style & WS_BORDER)) p.Fill(r, v.enabled && !readOnly ? kWindow : kFace);
    if (v.style & WS_BORDER) p.Frame(r, v.focused ? kHighlight : kBorder);
    *drawn = v.text;
    p.Text(RECT{r.left + 3, r.top, r.right - 2, r.bottom}, v.text, v.enabled ? kText : kGrey, Painter::Align::Left, true);
}

void DrawCombo(Painter& p, const ControlView& v, std::u16string* drawn) {
    const RECT r = p.Local(v.rect);
    // The two low style bits hold the combo box type. A drop-down list has no edit field, so it
    // gets the face of a button instead of a white field.
    const bool list = (v.style & 0x3) == CBS_DROPDOWNLIST;
    p.Fill(r, v.enabled ? (list ? RGB(225, 225, 225) : kWindow) : kFace);
    p.Frame(r, v.focused ? kHighlight : kBorder);
    const RECT arrow{r.right - pd::kComboArrowWidth, r.top + 1, r.right - 1, r.bottom - 1};
    const double cx = (arrow.left + arrow.right) / 2.0, cy = (arrow.top + arrow.bottom) / 2.0;
    p.Line(cx - 4, cy - 2, cx, cy + 2, v.enabled ? kText : kGrey, 1.2);
    p.Line(cx, cy + 2, cx + 4, cy - 2, v.enabled ? kText : kGrey, 1.2);
    *drawn = v.text;
    p.Text(RECT{r.left + 4, r.top, arrow.left - 2, r.bottom}, v.text, v.enabled ? kText : kGrey, Painter::Align::Left, true);
    if (v.dropped) {
        // The 2 extra pixels are the frame's top and bottom lines; the items start one pixel
        // inside it. The open list reaches below the control's own rectangle.
        const RECT drop{r.left, r.bottom, r.right, r.bottom + static_cast<LONG>(v.items.size()) * pd::kComboItemHeight + 2};
        p.Fill(drop, kWindow);
        p.Frame(drop, kBorder);
        for (size_t i = 0; i < v.items.size(); ++i) {
            const RECT line{drop.left + 1, drop.top + 1 + static_cast<LONG>(i) * pd::kComboItemHeight, drop.right - 1,
                            drop.top + 1 + static_cast<LONG>(i + 1) * pd::kComboItemHeight};
            const bool selected = static_cast<int>(i) == v.selected;
            if (selected) p.Fill(line, kHighlight);
            p.Text(RECT{line.left + 3, line.top, line.right, line.bottom}, v.items[i], selected ? kWindow : kText,
                   Painter::Align::Left, true);
        }
    }
}

void DrawList(Painter& p, const ControlView& v, std::u16string* drawn) {
    const RECT r = p.Local(v.rect);
    p.Fill(r, v.background);
    if (v.style & WS_BORDER) p.Frame(r, kBorder);
    const RECT client = p.Local(v.client);
    const bool header = !(v.style & LVS_NOCOLUMNHEADER);
    if (header) {
        const RECT row{client.left, client.top, client.right, client.top + pd::kListHeaderHeight};
        p.Fill(row, kWindow);
        p.Line(row.left, row.bottom - 0.5, row.right, row.bottom - 0.5, kLight);
        LONG x = row.left;
        for (size_t c = 0; c < v.columns.size(); ++c) {
            // columnWidths runs parallel to columns and must have an entry for each; x adds the
            // widths up to find where the next column begins.
            const LONG width = v.columnWidths[c];
            p.Text(RECT{x + 6, row.top, x + width - 2, row.bottom}, v.columns[c], kText, Painter::Align::Left, true);
            p.Line(x + width - 0.5, row.top + 3, x + width - 0.5, row.bottom - 3, kLight);
            x += width;
            // The separator goes in only when something is already there, so "Name" and "Size" are
            // reported as "Name | Size". The reported text holds the headers, not the rows, and
            // stays empty without a header.
            if (!drawn->empty()) *drawn += u" | ";
            *drawn += v.columns[c];
        }
    }
    const bool checkBoxes = (v.extendedStyle & LVS_EX_CHECKBOXES) != 0;
    for (const auto& row : v.rows) {
        if (!row.visible) continue;
        const RECT line = p.Local(row.rect);
        if (line.top >= client.bottom) continue;
        // A last row that reaches past the client area is cut at its bottom edge, so neither the
        // selection nor the text runs over the border.
        const RECT clipped{line.left, line.top, line.right, std::min(line.bottom, client.bottom)};
        if (row.selected) p.Fill(clipped, v.focused ? kHighlight : kLight);
        // White ink is used only on the dark highlight. A selected row in a list without focus has
        // a light background and keeps its usual colour.
        const COLORREF ink = row.selected && v.focused ? kWindow : (v.enabled ? kText : kGrey);
        LONG x = line.left;
        // A row may have fewer texts than there are columns; the remaining cells stay blank.
        for (size_t c = 0; c < v.columns.size() && c < row.texts.size(); ++c) {
            LONG textLeft = x + 6;
            if (c == 0 && checkBoxes) {
                p.Check(p.Local(row.checkRect), row.check == 1, false, v.enabled);
                textLeft = p.Local(row.checkRect).right + 4;
            }
            p.Text(RECT{textLeft, clipped.top, x + v.columnWidths[c] - 2, clipped.bottom}, row.texts[c], ink,
                   Painter::Align::Left, true);
            x += v.columnWidths[c];
        }
    }
}

void DrawTabs(Painter& p, const ControlView& v, std::u16string* drawn) {
    const RECT r = p.Local(v.rect);
    const RECT area{r.left, r.top + pd::kTabRowHeight, r.right, r.bottom};
    p.Fill(area, kWindow);
    p.Frame(area, kBorder);
    for (size_t i = 0; i < v.tabs.size(); ++i) {
        RECT tab = p.Local(v.tabRects[i]);
        const bool current = static_cast<int>(i) == v.currentTab;
        // The current tab grows by 2 pixels at the left, top and right, and reaches one pixel into
        // the page area. Filling it after the area's frame wipes out the frame line below it, so
        // the tab opens into its page.
        if (current) tab = RECT{tab.left - 2, tab.top - 2, tab.right + 2, area.top + 1};
        p.Fill(tab, current ? kWindow : kFace);
        // Three sides only: the bottom is left to the frame of the page area.
        p.Line(tab.left + 0.5, tab.bottom, tab.left + 0.5, tab.top + 0.5, kBorder);
        p.Line(tab.left + 0.5, tab.top + 0.5, tab.right - 0.5, tab.top + 0.5, kBorder);
        p.Line(tab.right - 0.5, tab.top + 0.5, tab.right - 0.5, tab.bottom, kBorder);
        const std::u16string text = StripMnemonic(v.tabs[i]);
        p.Text(tab, text, kText, Painter::Align::Centre, true);
        if (!drawn->empty()) *drawn += u" | ";
        *drawn += text;
    }
}

}  // namespace

// Draws a window and its children into a picture the size of the window. The report is written
// only once drawing is done: the early failures leave it untouched, while a PNG that cannot be
// written gives false with the report filled in.
bool RenderWindow(HWND window, const std::string& pngPath, RenderReport* report) {
    if (!IsWindow(window)) return false;
    const ui::WindowView view = pd::automation::DescribeLocal(window);
    if (view.windows.empty()) return false;
    const ControlView& top = view.windows.front();
    // At least one pixel each way, so an empty window still yields a usable surface and the row
    // copy below has an element to point at.
    const int width = std::max<int>(1, top.rect.right - top.rect.left);
    const int height = std::max<int>(1, top.rect.bottom - top.rect.top);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // cairo returns an error surface rather than null, so the status tells whether it worked and
    // the surface is still destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    Painter p(cr, POINT{top.rect.left, top.rect.top});
    RenderReport local;
    local.width = width;
    local.height = height;
    // Windows are painted in the order of the description, later ones over earlier ones. The
    // top-level window fills its whole rectangle, so it has to come before its children.
    for (const auto& v : view.windows) {
        // Hidden windows are reported too, with their place and an empty text, but nothing is
        // drawn for them.
        RenderedItem item{v.hwnd, v.className, v.id, p.Local(v.rect), {}, v.visible};
        if (v.visible) {
            if (v.parent == nullptr) {
                DrawTopLevel(p, v);
                item.text = v.text;
                // The window's own painting goes over the frame and background just drawn.
                DrawRecorded(p, v);
            } else if (Is(v, u"#32770")) {
                p.Fill(p.Local(v.rect), kFace);
                DrawRecorded(p, v);
            } else if (Is(v, u"Button")) {
                DrawButton(p, v, &item.text);
            } else if (Is(v, u"Static")) {
                DrawStatic(p, v, &item.text);
            } else if (Is(v, u"Edit")) {
                DrawEdit(p, v, &item.text);
            } else if (Is(v, u"ComboBox")) {
                DrawCombo(p, v, &item.text);
            } else if (Is(v, WC_LISTVIEWW)) {
                DrawList(p, v, &item.text);
            } else if (Is(v, WC_TABCONTROLW)) {
                DrawTabs(p, v, &item.text);
            } else {
                // A class without a drawing function here is shown by what it paints itself.
                DrawRecorded(p, v);
            }
        }
        local.items.push_back(std::move(item));
    }
    cairo_destroy(cr);
    // Drawing must be complete in memory before the pixels are read directly.
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    local.pixels.resize(static_cast<size_t>(width) * height);
    // Copied row by row because cairo's rows may be padded: in the report pixel x,y is at y *
    // width + x. The values stay alpha-premultiplied as cairo holds them.
    for (int y = 0; y < height; ++y) std::memcpy(&local.pixels[static_cast<size_t>(y) * width], data + y * stride, static_cast<size_t>(width) * 4);
    bool ok = true;
    // Without a path no file is written and the call still succeeds, for callers that want the
    // report alone.
    if (!pngPath.empty()) ok = cairo_surface_write_to_png(surface, pngPath.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (report != nullptr) *report = std::move(local);
    return ok;
}

}  // namespace kv::platform::render
