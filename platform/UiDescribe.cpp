// What a window shows, as the UI driver reads it: made on the window's thread from the controls' own answers,
// and its text form for other processes.
#include <sstream>

#include "platform/ControlsInternal.h"
#include "platform/UiAutomationInternal.h"
#include "platform/WindowInternal.h"
#include "platform/menus.h"
#include "platform/msgbox.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace kv::platform::detail::automation {
namespace {

// Describing stops quietly at this limit, while parsing refuses a text that exceeds it.
constexpr size_t kMaxWindows = 4096;     // a description holds no more windows than this
constexpr size_t kMaxItems = 65536;      // nor more items, rows or tabs a control
constexpr size_t kMaxTextChars = 32767;  // nor longer texts

// Maps two opposite corners from the window's client coordinates to the screen, so the rectangle
// keeps its size.
RECT ToScreen(HWND window, RECT r) {
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ClientToScreen(window, &a);
    ClientToScreen(window, &b);
    return RECT{a.x, a.y, b.x, b.y};
}

// The buffer starts zeroed, so a failed call gives an empty name.
std::u16string ClassOf(HWND window) {
    WCHAR name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// Takes the class name from the caller, because only an Edit control's password style calls for
// masking; the same style bit means other things in other classes.
std::u16string TextOf(HWND window, const std::u16string& className) {
    // One extra unit makes room for the terminator that GetWindowTextW writes; the resize below
    // then trims the string to the count really copied.
    std::u16string text(static_cast<size_t>(std::max(GetWindowTextLengthW(window), 0)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    // A password is shown as its password characters, never as itself.
    if (kv::text::EqualsNoCase(className, u"Edit") && (Style(window) & ES_PASSWORD)) {
        // Asks the control for its own mask character and falls back to the default when it
        // reports none. The length survives: a password of six characters masked with '*' reads as
        // "******".
        WCHAR masked = static_cast<WCHAR>(SendMessageW(window, EM_GETPASSWORDCHAR, 0, 0));
        // Overwrites the real characters in the buffer before the mask goes in.
        std::fill(text.begin(), text.end(), u'\0');
        text.assign(text.size(), masked != 0 ? masked : kDefaultPasswordChar);
    }
    return text;
}

// Fills the list part of a view that DescribeOne has begun. It works by messages alone, so it
// reports what the control itself answers.
void DescribeList(HWND window, ui::ControlView& v) {
    // The number of columns is not asked for: columns are read from 0 upwards until the control
    // refuses one. Headers and widths are pushed together, so both vectors keep equal lengths,
    // which Serialize relies on.
    for (int c = 0;; ++c) {
        WCHAR header[256] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = header;
        column.cchTextMax = 256;
        if (!SendMessageW(window, LVM_GETCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column))) break;
        v.columns.push_back(header);
        v.columnWidths.push_back(column.cx);
    }
    // Must be read before the rows, since the check state of a row depends on it.
    v.extendedStyle = static_cast<DWORD>(SendMessageW(window, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    v.background = static_cast<COLORREF>(SendMessageW(window, LVM_GETBKCOLOR, 0, 0));
    v.textBackground = static_cast<COLORREF>(SendMessageW(window, LVM_GETTEXTBKCOLOR, 0, 0));
    v.topIndex = static_cast<int>(SendMessageW(window, LVM_GETTOPINDEX, 0, 0));
    const int perPage = static_cast<int>(SendMessageW(window, LVM_GETCOUNTPERPAGE, 0, 0));
    // Limits the count before the loop, so that a huge list cannot make the description grow
    // without bound.
    const int count = static_cast<int>(std::min<LRESULT>(SendMessageW(window, LVM_GETITEMCOUNT, 0, 0), kMaxItems));
    // A list without columns still has item texts, so at least subitem 0 is read for each row.
    const size_t columns = std::max<size_t>(v.columns.size(), 1);
    for (int i = 0; i < count; ++i) {
        ui::RowView row;
        for (size_t c = 0; c < columns; ++c) {
            // Zeroed for each cell, so an unanswered message leaves an empty text. Longer cell
            // texts are cut to fit the buffer.
            WCHAR text[1024] = {};
            LVITEMW item{};
            item.iSubItem = static_cast<int>(c);
            item.pszText = text;
            item.cchTextMax = 1024;
            SendMessageW(window, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            row.texts.push_back(text);
        }
        const UINT state = static_cast<UINT>(SendMessageW(window, LVM_GETITEMSTATE, static_cast<WPARAM>(i),
                                                          LVIS_SELECTED | LVIS_FOCUSED | LVIS_STATEIMAGEMASK));
        row.selected = (state & LVIS_SELECTED) != 0;
        row.focused = (state & LVIS_FOCUSED) != 0;
        // The state image index sits in bits 12 to 15, and in a checkbox list 1 is unchecked and 2
        // is checked: 0x2000 >> 12 is 2, so check is 1. Without the checkbox style the field keeps
        // its default.
        if (v.extendedStyle & LVS_EX_CHECKBOXES) row.check = ((state & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 0;
        // With top index 5 and 10 rows a page, rows 5 to 14 count as visible. Rows outside that
        // range keep their default rectangles.
        row.visible = i >= v.topIndex && i < v.topIndex + perPage;
        if (row.visible) {
            // The message reads the wanted part from the rectangle's left member and then
            // overwrites the whole rectangle, so each request needs a freshly set one.
            RECT r{LVIR_BOUNDS, 0, 0, 0};
            SendMessageW(window, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
            row.rect = ToScreen(window, r);
            // The icon part serves as the place of the row's checkbox.
            RECT box{LVIR_ICON, 0, 0, 0};
            SendMessageW(window, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&box));
            row.checkRect = ToScreen(window, box);
        }
        v.rows.push_back(std::move(row));
    }
}

// Reads what all windows share first and then asks further questions by class. Windows of other
// classes keep the view's defaults for the remaining fields.
ui::ControlView DescribeOne(HWND window, HWND parent, int depth) {
    ui::ControlView v;
    v.hwnd = window;
    v.parent = parent;
    v.depth = depth;
    v.className = ClassOf(window);
    v.id = static_cast<int>(GetWindowLongPtrW(window, GWLP_ID));
    v.text = TextOf(window, v.className);
    v.style = Style(window);
    v.exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    GetWindowRect(window, &v.rect);
    RECT client{};
    GetClientRect(window, &client);
    // GetClientRect answers relative to the client area's own corner, so the result has to be
    // moved to the screen to be comparable with the window's rectangle.
    v.client = ToScreen(window, client);
    v.visible = IsWindowVisible(window) != FALSE;
    v.enabled = IsWindowEnabled(window) != FALSE;
    // GetFocus knows only the calling thread's focus, one reason why this must run on the window's
    // own thread.
    v.focused = GetFocus() == window;
    if (kv::text::EqualsNoCase(v.className, u"Button")) {
        // The button type is a number in the low style bits, not a set of flags, so it is masked
        // out and compared whole. Push buttons and group boxes have no check state and are
        // skipped.
        const DWORD type = v.style & BS_TYPEMASK;
        if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_GROUPBOX)
            v.check = static_cast<int>(SendMessageW(window, BM_GETCHECK, 0, 0));
    } else if (kv::text::EqualsNoCase(v.className, u"ComboBox")) {
        const int count = static_cast<int>(std::min<LRESULT>(SendMessageW(window, CB_GETCOUNT, 0, 0), kMaxItems));
        for (int i = 0; i < count; ++i) {
            // An error answer is negative and is clamped to 0, leaving a buffer for just the
            // terminator; the resize after the second message does the same and gives an empty
            // item.
            std::u16string item(static_cast<size_t>(std::max<LRESULT>(SendMessageW(window, CB_GETLBTEXTLEN, i, 0), 0)) + 1, u'\0');
            item.resize(static_cast<size_t>(std::max<LRESULT>(
                SendMessageW(window, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data())), 0)));
            v.items.push_back(std::move(item));
        }
        v.selected = static_cast<int>(SendMessageW(window, CB_GETCURSEL, 0, 0));
        v.dropped = SendMessageW(window, CB_GETDROPPEDSTATE, 0, 0) != 0;
    } else if (kv::text::EqualsNoCase(v.className, WC_LISTVIEWW)) {
        DescribeList(window, v);
    } else if (kv::text::EqualsNoCase(v.className, WC_TABCONTROLW)) {
        const int count = static_cast<int>(std::min<LRESULT>(SendMessageW(window, TCM_GETITEMCOUNT, 0, 0), kMaxItems));
        for (int i = 0; i < count; ++i) {
            WCHAR text[256] = {};
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = text;
            item.cchTextMax = 256;
            SendMessageW(window, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
            v.tabs.push_back(text);
            // A rectangle is pushed for every tab, even if the message fails, so the tabs and
            // their rectangles stay in step.
            RECT r{};
            SendMessageW(window, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
            v.tabRects.push_back(ToScreen(window, r));
        }
        v.currentTab = static_cast<int>(SendMessageW(window, TCM_GETCURSEL, 0, 0));
    }
    return v;
}

// Goes depth first, so a window stands before its descendants and the order shows the nesting
// together with the depth. At the limit further windows are left out without an error.
void DescribeTree(HWND window, HWND parent, int depth, ui::WindowView* out) {
    if (out->windows.size() >= kMaxWindows) return;
    out->windows.push_back(DescribeOne(window, parent, depth));
    // Follows the sibling chain from the first child, so the children come in z-order, topmost
    // first.
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        DescribeTree(child, window, depth + 1, out);
}

// ---- text form: one line a window, row, item or tab; texts as hex ----

std::string Hex(const std::u16string& text) { return ToHex(text.substr(0, kMaxTextChars)); }

// Begins with a space and ends without one, so it can follow any field directly; GetRect reads the
// four numbers in the same order.
void PutRect(std::ostream& out, const RECT& r) { out << ' ' << r.left << ' ' << r.top << ' ' << r.right << ' ' << r.bottom; }
bool GetRect(std::istream& in, RECT* r) { return static_cast<bool>(in >> r->left >> r->top >> r->right >> r->bottom); }

// Handles cross the process boundary as plain integers. They are rebuilt bit for bit here and not
// checked to name a window.
HWND HandleFrom(unsigned long long value) { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value)); }
unsigned long long HandleValue(HWND window) { return reinterpret_cast<ULONG_PTR>(window); }

// Takes one field up to the next blank, so texts with spaces or line breaks survive as hex. It
// fails on a missing field, on one that FromHex refuses and on a text above the limit that Hex
// cuts to.
bool GetHex(std::istream& in, std::u16string* text) {
    std::string field;
    return static_cast<bool>(in >> field) && FromHex(field, text) && text->size() <= kMaxTextChars;
}

}  // namespace

// A handle that names no window gives an empty view, not an error.
ui::WindowView DescribeLocal(HWND window) {
    ui::WindowView view;
    if (IsWindow(window)) DescribeTree(window, nullptr, 0, &view);
    // A null parent marks the described window itself; Find relies on this to skip it and to end
    // its climb.
    if (!view.windows.empty()) view.windows.front().parent = nullptr;
    return view;
}

// Collects the message boxes, menus and folder browsers that are open in this process and await an
// answer.
ui::PendingView PendingLocal() {
    ui::PendingView view;
    for (const auto& box : kv::platform::OpenMessageBoxes()) view.boxes.push_back(ui::BoxView{box.text, box.caption, box.type});
    for (const auto& menu : kv::platform::OpenMenus()) {
        std::vector<ui::MenuItemView> items;
        for (const auto& item : menu) {
            // An item counts as enabled only if it is neither grayed nor disabled.
            items.push_back(ui::MenuItemView{item.text, item.id, !(item.flags & (MF_GRAYED | MF_DISABLED)), item.isDefault,
                                             (item.flags & MF_SEPARATOR) != 0});
        }
        view.menus.push_back(std::move(items));
    }
    view.browsers = kv::platform::OpenFolderBrowsers();
    return view;
}

// Writes one C line for each window, followed by the lines for its items (I), columns (L), rows
// (R) and tabs (T). These carry no handle: they belong to the nearest C line above, so the order
// matters. Parse must read the fields in exactly this order.
std::string Serialize(const ui::WindowView& view) {
    std::ostringstream out;
    for (const auto& v : view.windows) {
        // Handles and styles are written in hex. The switch back to decimal is needed because the
        // stream keeps its base for all later numbers.
        out << "C " << std::hex << HandleValue(v.hwnd) << ' ' << HandleValue(v.parent) << ' ' << v.style << ' '
            << v.exStyle << std::dec << ' ' << v.depth << ' ' << v.id << ' ' << Hex(v.className) << ' ' << Hex(v.text);
        PutRect(out, v.rect);
        PutRect(out, v.client);
        out << ' ' << v.visible << ' ' << v.enabled << ' ' << v.focused << ' ' << v.check << ' ' << v.selected << ' '
            << v.dropped << ' ' << v.topIndex << ' ' << v.extendedStyle << ' ' << v.background << ' ' << v.textBackground
            << ' ' << v.currentTab << '\n';
        for (const auto& item : v.items) out << "I " << Hex(item) << '\n';
        for (size_t c = 0; c < v.columns.size(); ++c) out << "L " << Hex(v.columns[c]) << ' ' << v.columnWidths[c] << '\n';
        for (const auto& row : v.rows) {
            out << "R " << row.selected << ' ' << row.focused << ' ' << row.check << ' ' << row.visible;
            PutRect(out, row.rect);
            PutRect(out, row.checkRect);
            // The number of cells precedes them, since it varies and Parse has to know how many
            // fields to read.
            out << ' ' << row.texts.size();
            for (const auto& text : row.texts) out << ' ' << Hex(text);
            out << '\n';
        }
        for (size_t t = 0; t < v.tabs.size(); ++t) {
            out << "T " << Hex(v.tabs[t]);
            PutRect(out, v.tabRects[t]);
            out << '\n';
        }
    }
    return out.str();
}

// Returns false at the first line it cannot read. The view may then hold the windows parsed so
// far, so callers should use it only on success.
bool Parse(const std::string& text, ui::WindowView* view) {
    view->windows.clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        // Blank lines are skipped.
        if (!(in >> tag)) continue;
        if (tag == "C") {
            if (view->windows.size() >= kMaxWindows) return false;
            ui::ControlView v;
            unsigned long long hwnd = 0, parent = 0;
            // The base has to change at the same fields as in Serialize, or a handle would be read
            // as a decimal number.
            if (!(in >> std::hex >> hwnd >> parent >> v.style >> v.exStyle >> std::dec >> v.depth >> v.id) ||
                !GetHex(in, &v.className) || !GetHex(in, &v.text) || !GetRect(in, &v.rect) || !GetRect(in, &v.client) ||
                !(in >> v.visible >> v.enabled >> v.focused >> v.check >> v.selected >> v.dropped >> v.topIndex >>
                  v.extendedStyle >> v.background >> v.textBackground >> v.currentTab))
                return false;
            v.hwnd = HandleFrom(hwnd);
            v.parent = HandleFrom(parent);
            view->windows.push_back(std::move(v));
            continue;
        }
        // A detail line needs a window before it to belong to.
        if (view->windows.empty()) return false;
        // The reference is taken anew for each line, because adding a window may move the vector's
        // elements.
        ui::ControlView& v = view->windows.back();
        // The limit holds for the sum of all detail lines of one window, not for each kind.
        if (v.items.size() + v.rows.size() + v.tabs.size() + v.columns.size() >= kMaxItems) return false;
        if (tag == "I") {
            std::u16string item;
            if (!GetHex(in, &item)) return false;
            v.items.push_back(std::move(item));
        } else if (tag == "L") {
            std::u16string header;
            int width = 0;
            if (!GetHex(in, &header) || !(in >> width)) return false;
            v.columns.push_back(std::move(header));
            v.columnWidths.push_back(width);
        } else if (tag == "R") {
            ui::RowView row;
            size_t texts = 0;
            // The number of cells is bounded before the loop, so a false count cannot make it run
            // long.
            if (!(in >> row.selected >> row.focused >> row.check >> row.visible) || !GetRect(in, &row.rect) ||
                !GetRect(in, &row.checkRect) || !(in >> texts) || texts > 256)
                return false;
            for (size_t k = 0; k < texts; ++k) {
                std::u16string cell;
                if (!GetHex(in, &cell)) return false;
                row.texts.push_back(std::move(cell));
            }
            v.rows.push_back(std::move(row));
        } else if (tag == "T") {
            std::u16string tab;
            RECT r{};
            if (!GetHex(in, &tab) || !GetRect(in, &r)) return false;
            v.tabs.push_back(std::move(tab));
            v.tabRects.push_back(r);
        } else {
            // An unknown tag rejects the whole text.
            return false;
        }
    }
    return true;
}

// An M line opens a menu and the N lines after it are its items, so a menu without items still
// appears. Boxes use B lines and folder browsers F lines.
std::string Serialize(const ui::PendingView& view) {
    std::ostringstream out;
    for (const auto& box : view.boxes) out << "B " << box.type << ' ' << Hex(box.text) << ' ' << Hex(box.caption) << '\n';
    for (const auto& menu : view.menus) {
        out << "M\n";
        for (const auto& item : menu)
            out << "N " << item.id << ' ' << item.enabled << ' ' << item.isDefault << ' ' << item.separator << ' '
                << Hex(item.text) << '\n';
    }
    for (const auto& title : view.browsers) out << "F " << Hex(title) << '\n';
    return out.str();
}

bool Parse(const std::string& text, ui::PendingView* view) {
    *view = ui::PendingView{};
    std::istringstream lines(text);
    std::string line;
    size_t entries = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        if (!(in >> tag)) continue;
        // Counts the lines of all kinds together, menu openings included.
        if (++entries > kMaxItems) return false;
        if (tag == "B") {
            ui::BoxView box;
            if (!(in >> box.type) || !GetHex(in, &box.text) || !GetHex(in, &box.caption)) return false;
            view->boxes.push_back(std::move(box));
        } else if (tag == "M") {
            view->menus.emplace_back();
        } else if (tag == "N") {
            ui::MenuItemView item;
            // An item is refused when no M line has opened a menu for it.
            if (view->menus.empty() || !(in >> item.id >> item.enabled >> item.isDefault >> item.separator) ||
                !GetHex(in, &item.text))
                return false;
            view->menus.back().push_back(std::move(item));
        } else if (tag == "F") {
            std::u16string title;
            if (!GetHex(in, &title)) return false;
            view->browsers.push_back(std::move(title));
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace kv::platform::detail::automation

namespace kv::platform::ui {

// Returns the first match in tree order, or null. The described window itself is skipped, so its
// own id cannot hide a control's. The pointer refers into the view and lasts only as long as its
// windows vector is unchanged.
const ControlView* WindowView::Find(int id, HWND parent) const {
    for (const auto& v : windows) {
        // Ids may repeat in different parts of a window, which is what the parent argument
        // settles.
        if (v.id != id || v.parent == nullptr) continue;
        if (parent == nullptr) return &v;
        // Among the descendants of parent.
        for (HWND up = v.parent; up != nullptr;) {
            if (up == parent) return &v;
            const ControlView* p = FindByHandle(up);
            up = p != nullptr ? p->parent : nullptr;
        }
    }
    return nullptr;
}

// Only the window's text is stripped, not the argument, so callers pass the text in its stripped
// form. The comparison is exact, including case, and the described window takes part.
const ControlView* WindowView::FindByText(const std::u16string& text) const {
    for (const auto& v : windows)
        if (detail::StripMnemonic(v.text) == text) return &v;
    return nullptr;
}

// A linear search, which Find repeats for each step of its climb.
const ControlView* WindowView::FindByHandle(HWND hwnd) const {
    for (const auto& v : windows)
        if (v.hwnd == hwnd) return &v;
    return nullptr;
}

// Ignores case, as Windows does for class names, and gives the first match in tree order, possibly
// the described window itself.
const ControlView* WindowView::FindClass(const std::u16string& className) const {
    for (const auto& v : windows)
        if (kv::text::EqualsNoCase(v.className, className)) return &v;
    return nullptr;
}

}  // namespace kv::platform::ui
