// The configuration user interface's templates, strings, menu and icons.
#include "ui/ConfGuiResources.h"

#include <cmath>
#include <vector>

#include "foundation/ModuleResources.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/menus.h"
#include "platform/paint.h"
#include "platform/resources.h"

namespace kv::ui {
namespace {

using kv::platform::DialogItemTemplate;
using kv::platform::DialogTemplate;

// WS_CHILD lets a property sheet embed these templates as pages; kDialogStyle has WS_POPUP
// instead, for windows that stand on their own.
constexpr DWORD kPageStyle = WS_CHILD | WS_CAPTION | DS_SHELLFONT;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
// The bit equals WS_POPUP, so the mark works only in a style handed to Item, which removes it. In
// a dialog's own style the same bit makes a popup window.
constexpr DWORD kHidden = 0x80000000u;  // marks an item made without WS_VISIBLE (not a window style of items)

DialogItemTemplate Item(int id, const char16_t* className, const char16_t* text, DWORD style, short x, short y,
                        short cx, short cy, DWORD exStyle = 0) {
    DialogItemTemplate item;
    item.id = id;
    item.className = className;
    item.text = text;
    // Items are visible unless marked: SS_LEFT, which is 0, becomes WS_VISIBLE, while SS_LEFT |
    // kHidden becomes 0. Merely leaving out WS_VISIBLE does not hide an item.
    item.style = (style & kHidden) ? (style & ~kHidden) : (style | WS_VISIBLE);
    item.exStyle = exStyle;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    return item;
}

DialogTemplate Dialog(const char16_t* caption, DWORD style, short cx, short cy, std::vector<DialogItemTemplate> items) {
    DialogTemplate t;
    t.caption = caption;
    t.style = style;
    t.cx = cx;
    t.cy = cy;
    t.items = std::move(items);
    return t;
}

constexpr DWORD kGroupBox = BS_GROUPBOX;
constexpr DWORD kNumberEdit = ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Items are listed in tab order, and a label with a shortcut comes directly before its field: a
// static control passes its & shortcut on to the next control, so Alt+P on "TCP &port:" lands in
// the port field. An item inserted between the two would take the focus instead.
void RegisterTemplates(HINSTANCE self) {
    using kv::platform::RegisterDialogTemplate;
    // WS_GROUP on the first radio button opens a group that ends before the next WS_GROUP, on
    // "Default at server". The two radio buttons in it exclude each other.
    RegisterDialogTemplate(self, IDD_SETUP, Dialog(u"Setup", kPageStyle, 259, 108, {
        Item(IDC_STATIC, u"Button", u"Current printer", kGroupBox, 7, 41, 246, 64),
        Item(IDC_INHERIT_DEFAULT, u"Button", u"&Inherit system's default printer", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 15, 56, 230, 12),
        Item(IDC_USE_THIS_PRINTER, u"Button", u"Use &this printer:", BS_AUTORADIOBUTTON, 15, 72, 64, 12, WS_EX_TRANSPARENT),
        Item(IDC_CURRENT_PRINTER, u"ComboBox", u"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 88, 72, 157, 74),
        Item(IDC_DEFAULT_AT_SERVER, u"Button", u"&Default at server", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 15, 90, 120, 9),
        Item(IDC_LOGO_PLACEHOLDER, u"Button", u"placeholder logo", kGroupBox | kHidden, 7, 6, 80, 32),
        Item(IDC_HYPERLINK, u"Static", u"Powered by Kelvane", SS_NOTIFY | SS_CENTERIMAGE | kHidden, 150, 16, 12, 12),
    }));
    // The check box has the number 1074, as has IDC_USE_CONNECTION_SERVICE on the Advanced page.
    // That works because control numbers are looked up within one dialog; the two must not meet in
    // the same template.
    RegisterDialogTemplate(self, IDD_ASSIGNMENT, Dialog(u"Assignment", kPageStyle, 260, 109, {
        Item(IDC_STATIC, u"Button", u"Printer assignment", kGroupBox, 7, 7, 246, 80),
        Item(IDC_PRINTER_LIST, WC_LISTVIEWW, u"", LVS_REPORT | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP, 15, 18, 230, 62),
        Item(IDC_SEND_PROPERTIES, u"Button", u"&Enable sending properties", BS_AUTOCHECKBOX | BS_LEFTTEXT | WS_TABSTOP, 144, 95, 99, 9),
    }));
    // The viewer text ends at 16 + 162 = 178, short of the Close button at 190, because its rows
    // 87 to 98 reach into the button's 95 to 109. The client text ends at row 83, above the
    // button, so it can be wider.
    RegisterDialogTemplate(self, IDD_ADVANCED, Dialog(u"Advanced", kPageStyle, 267, 116, {
        Item(IDC_BANDWIDTH_LIMIT, u"Button", u"&Bandwidth (kbit/s (kbps)):", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 16, 16, 98, 12),
        Item(IDC_BANDWIDTH, u"Edit", u"", kNumberEdit, 114, 16, 48, 12),
        Item(IDC_TCP_PORT_LABEL, u"Static", u"TCP &port:", SS_RIGHT, 174, 15, 35, 12),
        Item(IDC_TCP_PORT, u"Edit", u"", kNumberEdit, 212, 15, 40, 12),
        Item(IDC_USE_CONNECTION_SERVICE, u"Button", u"&Use Connection Service", BS_AUTOCHECKBOX | WS_DISABLED | WS_TABSTOP, 16, 35, 120, 10),
        Item(IDC_ADVANCED_CLOSE, u"Button", u"&Close", BS_PUSHBUTTON | WS_TABSTOP, 190, 95, 62, 14),
        Item(IDC_CLIENT_VERSIONS, u"Static", u"Client found", SS_LEFT, 16, 72, 243, 11),
        Item(IDC_VIEWER_VERSIONS, u"Static", u"KVView found", SS_LEFT, 16, 87, 162, 11),
        Item(IDC_PRINTTICKET_VERSION, u"Static", u"RUZurerUzuzir found", SS_LEFT, 16, 102, 162, 11),
    }));
    // The keep-alive label and field are hidden but still created, so the page's data exchange
    // finds a control for IDC_CONNSVC_KEEPALIVE. They overlap the mode text (rows 90 to 102, x 10
    // to 240), so showing them takes a new layout.
    RegisterDialogTemplate(self, IDD_CONNECTION_SERVICE, Dialog(u"Connection Service", kPageStyle, 267, 108, {
        Item(1097, u"Static", u"Connection &server address:", SS_LEFT, 10, 15, 93, 12),
        Item(IDC_CONNSVC_ADDRESS, u"Edit", u"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 109, 15, 65, 12),
        Item(1101, u"Static", u"TCP &port:", SS_RIGHT, 175, 15, 35, 12),
        Item(IDC_CONNSVC_PORT, u"Edit", u"", ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP, 212, 15, 40, 12),
        Item(1098, u"Static", u"Client &ID:", SS_LEFT, 10, 39, 35, 12),
        Item(IDC_CONNSVC_CLIENT_ID, u"Edit", u"", ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP, 48, 39, 40, 12),
        Item(1100, u"Static", u"Authentication ke&y:", SS_RIGHT, 123, 39, 87, 12),
        Item(IDC_CONNSVC_AUTH_KEY, u"Edit", u"", ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP, 212, 39, 40, 12),
        Item(1099, u"Static", u"Connection &retry interval (s):", SS_LEFT, 10, 64, 87, 12),
        Item(IDC_CONNSVC_RETRY, u"Edit", u"", ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP, 109, 64, 65, 12),
        Item(1102, u"Static", u"&Keep alive interval (s):", SS_LEFT | kHidden, 109, 96, 90, 12),
        Item(IDC_CONNSVC_KEEPALIVE, u"Edit", u"", ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP | kHidden, 213, 96, 40, 12),
        Item(IDC_CONNSVC_MODE, u"Static", u"Connection Mode disabled", SS_LEFT, 10, 90, 230, 12),
    }));
    // The combo box's height of 64 includes its open list, so while closed it does not cover the
    // buttons at row 62.
    RegisterDialogTemplate(self, IDD_PRINTER_CLASS, Dialog(u"Printer Class", kDialogStyle, 256, 83, {
        Item(IDC_STATIC, u"Static", u"Select printer class name for:", SS_LEFT, 7, 7, 242, 9),
        Item(IDC_CLASS_PRINTER_NAME, u"Edit", u"", ES_READONLY | ES_AUTOHSCROLL, 7, 20, 242, 12),
        Item(IDC_CLASS_COMBO, u"ComboBox", u"", CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 7, 38, 242, 64),
        Item(IDOK, u"Button", u"&OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 143, 62, 50, 14),
        Item(IDCANCEL, u"Button", u"C&ancel", BS_PUSHBUTTON | WS_TABSTOP, 199, 62, 50, 14),
    }));
    RegisterDialogTemplate(self, IDD_DEVICE_PASSWORD, Dialog(u"Device password required", kDialogStyle | DS_SYSMODAL, 186, 87, {
        Item(1088, u"Static", u"Please enter your device password", SS_LEFT, 14, 17, 113, 11),
        Item(IDC_PASSWORD_COUNTER, u"Static", u"(1/10)", SS_LEFT, 129, 17, 34, 12),
        Item(1090, u"Static", u"&Password: ", SS_LEFT, 14, 38, 41, 11),
        Item(IDC_PASSWORD, u"Edit", u"", ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 58, 36, 114, 13),
        Item(IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 58, 55, 50, 14),
        Item(IDCANCEL, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 121, 55, 50, 14),
    }));
    // The group box has its own number because CKVAddPrinterDlg::OnInitDialog replaces its text;
    // the labels share IDC_STATIC, so none of them can be addressed by number.
    RegisterDialogTemplate(self, IDD_FILE_PRINTER, Dialog(u"File printer", kDialogStyle, 199, 151, {
        Item(IDC_FILE_PRINTER_TITLE, u"Button", u"Add new virtual file printer", kGroupBox, 7, 7, 185, 109),
        Item(IDC_STATIC, u"Static", u"Choose &name:", SS_LEFT, 14, 23, 165, 10),
        Item(IDC_FILE_PRINTER_NAME, u"Edit", u"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 14, 37, 172, 13),
        Item(IDC_STATIC, u"Static", u"Select &class:", SS_LEFT, 14, 54, 165, 10),
        Item(IDC_CLASS_COMBO, u"ComboBox", u"", CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 14, 65, 120, 64),
        Item(IDC_STATIC, u"Static", u"Choose &directory:", SS_LEFT, 14, 81, 167, 10),
        Item(IDC_FILE_PRINTER_DIRECTORY, u"Edit", u"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 14, 95, 139, 13),
        Item(IDC_BROWSE_DIRECTORY, u"Button", u"...", BS_PUSHBUTTON | WS_TABSTOP, 158, 95, 28, 14),
        Item(IDOK, u"Button", u"&OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 87, 130, 50, 14),
        Item(IDCANCEL, u"Button", u"C&ancel", BS_PUSHBUTTON | WS_TABSTOP, 142, 130, 50, 14),
    }));
}

// The logo: an orange rounded square with a white "K", drawn with a soft edge.
std::vector<std::uint32_t> LogoPixels(int size) {
    // Zero is full transparency, which the loop relies on when it skips a pixel outside the shape.
    std::vector<std::uint32_t> pixels(static_cast<size_t>(size) * size, 0);
    const double s = size;
    const double radius = s * 0.22;
    // Worked for size 48: the radius is 10.56 and the straight part reaches 13.44 from the centre.
    // The corner pixel (0.5, 0.5) lies 10.06 past it both ways, giving 14.23 - 10.56 = 3.67,
    // outside; (0.5, 24.5) gives 10.06 - 10.56 = -0.5, just inside.
    auto inside = [&](double x, double y) {
        // Distance outside the rounded square (negative inside).
        const double qx = std::max(std::abs(x - s / 2) - (s / 2 - radius), 0.0);
        const double qy = std::max(std::abs(y - s / 2) - (s / 2 - radius), 0.0);
        return std::sqrt(qx * qx + qy * qy) - radius;
    };
    // Distance from p to the segment a-b. Clamping t to 0..1 measures from the nearer end when p
    // lies beyond the segment, which rounds the stroke ends. The points a and b must differ, or
    // the division is by zero.
    auto segment = [](double px, double py, double ax, double ay, double bx, double by) {
        const double vx = bx - ax, vy = by - ay;
        const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
        const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
        return std::sqrt(dx * dx + dy * dy);
    };
    // Half the stroke's width, as it is compared with the distance from the middle line: 4.08 at
    // size 48, so lines about 8 pixels wide.
    const double stroke = s * 0.085;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            const double edge = std::clamp(0.5 - inside(cx, cy), 0.0, 1.0);
            if (edge <= 0) continue;
            // The smallest of the three distances joins the stem, the upper arm and the leg into
            // one shape without seams.
            const double k = std::min({segment(cx, cy, s * 0.34, s * 0.24, s * 0.34, s * 0.76),
                                       segment(cx, cy, s * 0.36, s * 0.52, s * 0.66, s * 0.24),
                                       segment(cx, cy, s * 0.44, s * 0.45, s * 0.68, s * 0.76)});
            // A pixel centre exactly on the stroke's border gets 0.5, fading to 0 or 1 half a
            // pixel to either side.
            const double white = std::clamp(stroke - k + 0.5, 0.0, 1.0);
            const auto channel = [&](double orange, double light) {
                return static_cast<std::uint32_t>(std::lround(orange + (light - orange) * white));
            };
            const std::uint32_t alpha = static_cast<std::uint32_t>(std::lround(edge * 255));
            // Packed as alpha, red, green, blue from the top byte down. The colours are not
            // multiplied by alpha: a pixel off the letter with edge 0.5 keeps its full orange and
            // gets alpha 128.
            pixels[static_cast<size_t>(y) * size + x] =
                (alpha << 24) | (channel(0xF7, 255) << 16) | (channel(0x95, 255) << 8) | channel(0x00, 255);
        }
    }
    return pixels;
}

}  // namespace

// The static's initialiser runs once even with several threads calling, later calls do nothing,
// and if it throws the next call tries again. It has to run before a dialog, menu or icon
// registered here is used.
void RegisterConfGuiResources() {
    static const bool registered = [] {
        HINSTANCE self = kv::platform::ThisModuleHandle();
        kv::foundation::RegisterModuleStrings();
        kv::platform::RegisterStringTable(self, {
            {IDS_COLUMN_PRINTER, u"Printer"},
            {IDS_COLUMN_ID, u"ID"},
            {IDS_COLUMN_CLASS, u"Class"},
            {IDS_CHOOSE_DIRECTORY, u"Please choose a directory:"},
            {IDS_ENTER_VALID_NAME, u"Please enter a valid name"},
            {IDS_CREATE_DIRECTORY, u"The given directory does not exist. Should it be created?"},
            {IDS_DIRECTORY_NOT_CREATED, u"The directory could not be created"},
            {IDS_ADD_FILE_PRINTER, u"Add new virtual file printer"},
            {IDS_CHANGE_FILE_PRINTER, u"Change virtual file printer"},
            {IDS_PASSWORD_COUNTER, u"(%ld/%ld)."},
        });
        RegisterTemplates(self);
        kv::platform::RegisterMenuResource(self, IDR_ASSIGNMENT_MENU,
                                           {{u"Assignment", 0, MF_POPUP,
                                             {{u"&Reload", ID_ASSIGNMENT_RELOAD, MF_STRING | MF_DEFAULT},
                                              {u"&Select", ID_ASSIGNMENT_SELECT},
                                              {u"&Unselect", ID_ASSIGNMENT_UNSELECT}}}});
        // Each icon is drawn at its own size rather than scaled, which keeps the soft edge one
        // pixel wide. The size given to LogoPixels has to match the width and height beside it: 48
        // x 48 takes 2304 pixels.
        kv::platform::RegisterIconImage(self, IDI_LOGO, 48, 48, LogoPixels(48));
        kv::platform::RegisterIconImage(self, IDI_SHEET, 32, 32, LogoPixels(32));
        return true;
    }();
    (void)registered;
}

}  // namespace kv::ui
