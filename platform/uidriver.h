#pragma once
// The user of the stand-in's windows. There is no screen, keyboard or mouse: a driver — a test, or a person
// through a tool — reads what the windows show and acts as a user would, in this process or in another
// process of the same user and state folder (as a UI-automation client drives another program on Windows).
//
// Reading: Describe gives a window with all its descendants as they are shown: class, ID, text (a password
// edit shows its password characters, a tooltip the tip it shows), styles, screen rectangles, visibility,
// enabled and focus state, check state, the items of combo boxes, the columns and rows of list views and the
// tabs of tab controls. The description is made on the window's own thread the next time it takes messages.
//
// Acting: every action is input — mouse clicks at a point of a control, keys, typed characters — put into the
// input queue of the control's thread, which takes it in order after its posted messages, exactly where the
// system puts hardware input. A disabled or hidden control gets no mouse input, as on Windows. Actions return
// once the input is queued, not once it was handled; a driver on another thread waits for what it expects to
// see (a dialog that opens, a text that changes).
//
// User-driven mode: while on, a modal dialog, a popup menu, a folder browser and a message box of the process
// wait for the driver to end, pick or answer them, instead of ending at once (the default, so that nothing can
// hang a program that nobody drives).
//
// Across processes only integers and bounded texts travel (the description of a window, a typed text of at
// most kMaxTypedChars characters, a folder path), and only between processes of the same user (checked by the
// kernel) that share the state folder.
#include <string>
#include <vector>

#include "platform/controls.h"

namespace kv::platform::ui {

constexpr size_t kMaxTypedChars = 1024;

struct RowView {
    std::vector<std::u16string> texts;  // one a column
    bool selected = false;
    bool focused = false;
    int check = -1;        // -1 without check boxes, else 0 or 1
    bool visible = false;  // scrolled into view
    RECT rect{};           // screen coordinates of the row and of its check box (when visible)
    RECT checkRect{};
};

struct ControlView {
    HWND hwnd = nullptr;
    HWND parent = nullptr;  // null for the described window itself
    int depth = 0;
    std::u16string className;
    int id = 0;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};    // window rectangle, screen coordinates
    RECT client{};  // client area, screen coordinates
    bool visible = false;  // this window and all its ancestors are shown
    bool enabled = false;
    bool focused = false;
    int check = -1;  // buttons that can be checked: BST_*; -1 otherwise
    // Combo boxes.
    std::vector<std::u16string> items;
    int selected = -1;
    bool dropped = false;
    // List views.
    std::vector<std::u16string> columns;
    std::vector<int> columnWidths;
    std::vector<RowView> rows;
    int topIndex = 0;
    DWORD extendedStyle = 0;
    COLORREF background = 0;
    COLORREF textBackground = 0;
    // Tab controls.
    std::vector<std::u16string> tabs;
    std::vector<RECT> tabRects;  // screen coordinates
    int currentTab = -1;
};

struct WindowView {
    std::vector<ControlView> windows;  // [0] the described window, then its descendants depth first

    // The first visible or hidden descendant with this ID (null when there is none); with parent, only among
    // that window's descendants.
    const ControlView* Find(int id, HWND parent = nullptr) const;
    const ControlView* FindByText(const std::u16string& text) const;  // mnemonic marks ignored
    const ControlView* FindByHandle(HWND hwnd) const;
    const ControlView* FindClass(const std::u16string& className) const;
};

// An open message box, popup menu or folder browser of a process.
struct BoxView {
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
};
struct MenuItemView {
    std::u16string text;
    UINT id = 0;
    bool enabled = true;
    bool isDefault = false;
    bool separator = false;
};
struct PendingView {
    std::vector<BoxView> boxes;                    // open message boxes, oldest first
    std::vector<std::vector<MenuItemView>> menus;  // open popup menus, oldest first
    std::vector<std::u16string> browsers;          // titles of open folder browsers
};

// Reading. False when the window is gone, the process cannot be reached or its thread did not answer in time.
bool Describe(HWND window, WindowView* out, DWORD timeoutMs = 5000);
// processId 0: this process.
bool DescribePending(DWORD processId, PendingView* out, DWORD timeoutMs = 5000);

// User-driven mode of a process (0: this one). While on, message boxes are held open too.
bool SetUserDriven(DWORD processId, bool on);

// Mouse input at a point of the control's client area; the centre when point is null.
bool Click(HWND control, const POINT* point = nullptr);
bool DoubleClick(HWND control, const POINT* point = nullptr);
bool RightClick(HWND control, const POINT* point = nullptr);
// A key press (down and up) with modifiers (kModShift, kModControl, kModAlt of input.h) for the window that has
// the focus in the thread of `anyWindowOfThread`.
bool PressKey(HWND anyWindowOfThread, WORD virtualKey, UINT modifiers = 0);
// Typed characters, for the focused window of that thread.
bool TypeChars(HWND anyWindowOfThread, const std::u16string& text);
// Clicks a control, selects all its text (Ctrl+A) and types text in its place.
bool ReplaceText(HWND control, const std::u16string& text);
// Opens the combo box's list and clicks its item.
bool ChooseComboItem(HWND combo, int index);
// Scrolls the list view's row into view (mouse wheel) and clicks it: its check box or its label.
bool ClickListRow(HWND list, int row, bool checkBox, bool doubleClick = false, bool right = false);
bool ClickTab(HWND tabControl, int index);

// Open message boxes, menus and folder browsers of a process (0: this one), oldest first.
bool AnswerMessageBox(DWORD processId, int answer);
bool ChooseMenuItem(DWORD processId, UINT commandId);  // 0 dismisses the menu
bool AnswerFolderBrowser(DWORD processId, const std::u16string* path);  // null cancels

}  // namespace kv::platform::ui
