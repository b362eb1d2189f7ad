// Headless menus, the tray icon recorder with its taskbar switches, icons and the minimal dialog model.
#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "platform/menus.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "tests/interface/menus.h"
#include "tests/interface/shell.h"
#include "tests/interface/window.h"
#include "tests/platform/KernelTestSupport.h"

namespace {

constexpr const char16_t* kClass = u"KvTest.MenuOwner";
// Zero until the restart test registers the message; OwnerProc counts nothing before that.
UINT g_taskbarCreated = 0;
int g_taskbarCreatedSeen = 0;

// Counts the taskbar announcement and still hands every message to the default procedure. The
// counter is global because a window procedure has no access to the fixture.
LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_taskbarCreated != 0 && message == g_taskbarCreated) ++g_taskbarCreatedSeen;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Gives each test a real owner window plus clean menu and shell state. A test that destroys
// window_ creates it again at its end, so that TearDown has a window to destroy.
class MenuShellDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        kv::platform::ResetMenusForTesting();
        kv::platform::ResetShellForTesting();
        WNDCLASSW wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = kClass;
        ASSERT_NE(RegisterClassW(&wc), 0);
        window_ = CreateWindowExW(0, kClass, u"owner", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        // The window goes before its class, since a class cannot be unregistered while windows of
        // it exist.
        DestroyWindow(window_);
        UnregisterClassW(kClass, nullptr);
        kv::platform::ResetMenusForTesting();
        kv::platform::ResetShellForTesting();
        MSG msg;
        // The body is empty on purpose: removing the messages is enough. What stayed in this
        // thread's queue would otherwise reach the next test.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // Commands that reached the window as WM_COMMAND.
    std::vector<WORD> PostedCommands() {
        // Takes the commands off the queue in posting order, so a second call returns only what
        // was posted since. The low word of wParam is the command id.
        std::vector<WORD> out;
        MSG msg;
        while (PeekMessageW(&msg, window_, WM_COMMAND, WM_COMMAND, PM_REMOVE)) out.push_back(LOWORD(msg.wParam));
        return out;
    }

    kv::test::TempStateDir state_;
    HWND window_ = nullptr;
};

void RegisterTrayMenu() {
    using kv::platform::MenuResourceItem;
    // The resource has a single top-level item, the popup. Inside it the positions are Configure
    // 0, Reload 1, About 2, Log in 3, separator 4 and Close 5; the removals in the tray test
    // depend on this order.
    kv::platform::RegisterMenuResource(nullptr, 197, {{u"Tray", 0, MF_POPUP,
                                                       {{u"Confi&gure", 32772},
                                                        {u"&Reload Printers", 32776},
                                                        {u"&About", 32771},
                                                        {u"&Log in...", 32780},
                                                        {u"", 0, MF_SEPARATOR},
                                                        {u"&Close", 32773}}}});
}

TEST_F(MenuShellDialogTest, TrayMenuFromResourceIsTrimmedAndTrackedWithScriptedPicks) {
    RegisterTrayMenu();
    // Taken before loading, so the final comparison shows that destroying the menu released the
    // submenu too.
    const size_t menusBefore = kv::platform::LiveMenuCount();
    HMENU loaded = LoadMenuW(nullptr, MAKEINTRESOURCEW(197));
    ASSERT_NE(loaded, nullptr);
    HMENU tray = GetSubMenu(loaded, 0);
    ASSERT_NE(tray, nullptr);
    // Removing Log in at position 3 moves the separator from 4 to 3, which the removal by position
    // below relies on.
    EXPECT_TRUE(RemoveMenu(tray, 32780, MF_BYCOMMAND));
    // The last argument makes 0 a position, so Configure becomes the default item, not a command
    // with id 0.
    EXPECT_TRUE(SetMenuDefaultItem(tray, 0, TRUE));
    EXPECT_TRUE(RemoveMenu(loaded, 32773, MF_BYCOMMAND));  // by command, submenus are searched
    EXPECT_TRUE(RemoveMenu(tray, 3, MF_BYPOSITION));       // the separator
    EXPECT_FALSE(RemoveMenu(tray, 32773, MF_BYCOMMAND));
    EXPECT_EQ(GetLastError(), ERROR_MENU_ITEM_NOT_FOUND);

    ASSERT_EQ(GetMenuItemCount(tray), 3);
    EXPECT_EQ(GetMenuItemID(tray, 0), 32772u);
    EXPECT_EQ(GetMenuItemID(loaded, 0), 0xFFFFFFFFu);  // a submenu has no command
    EXPECT_EQ(GetMenuDefaultItem(tray, FALSE, 0), 32772u);
    WCHAR text[32];
    // The count includes the ampersand but not the terminator: 1 + 6 + 1 + 8 = 16.
    EXPECT_EQ(GetMenuStringW(tray, 32776, text, 32, MF_BYCOMMAND), 16);
    EXPECT_EQ(std::u16string(text), u"&Reload Printers");

    // Each TrackPopupMenu call uses up one answer, even one that is refused. The first call picks
    // 32776, the second finds 32773 gone and picks nothing, and the third gets 32771.
    kv::platform::QueueMenuAnswer(32776);
    kv::platform::QueueMenuAnswer(32773);  // removed: the user cannot pick it
    kv::platform::QueueMenuAnswer(32771);
    kv::platform::SetCursorPosForTesting(POINT{40, 50});
    POINT at;
    ASSERT_TRUE(GetCursorPos(&at));
    // Without TPM_RETURNCMD the result only says that the menu was shown, so the second call is
    // also TRUE although nothing was picked. The choice itself arrives as a posted WM_COMMAND.
    EXPECT_TRUE(TrackPopupMenu(tray, 0, at.x, at.y, 0, window_, nullptr));
    EXPECT_TRUE(TrackPopupMenu(tray, 0, at.x, at.y, 0, window_, nullptr));
    EXPECT_EQ(TrackPopupMenu(tray, TPM_RETURNCMD, 0, 0, 0, window_, nullptr), 32771);
    EXPECT_EQ(TrackPopupMenu(tray, TPM_RETURNCMD, 0, 0, 0, window_, nullptr), 0);  // nothing scripted: dismissed
    // Only the first pick was posted. 32771 was handed back as a return value and must not arrive
    // a second time as a message.
    EXPECT_EQ(PostedCommands(), (std::vector<WORD>{32776}));

    const auto tracked = kv::platform::TrackedMenus();
    // All four calls are recorded, including the refused pick and the dismissal; both show as
    // chosen 0.
    ASSERT_EQ(tracked.size(), 4u);
    EXPECT_EQ(tracked[0].at.x, 40);
    EXPECT_EQ(tracked[0].owner, window_);
    EXPECT_EQ(tracked[0].chosen, 32776u);
    EXPECT_EQ(tracked[1].chosen, 0u);
    ASSERT_EQ(tracked[0].items.size(), 3u);
    EXPECT_TRUE(tracked[0].items[0].isDefault);
    EXPECT_EQ(tracked[0].items[0].text, u"Confi&gure");
    EXPECT_EQ(tracked[0].items[2].text, u"&About");

    EXPECT_TRUE(DestroyMenu(loaded));  // with its submenu
    EXPECT_EQ(kv::platform::LiveMenuCount(), menusBefore);
    EXPECT_FALSE(IsMenu(tray));
    // No resource 198 was registered, so loading fails instead of giving an empty menu.
    EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(198)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(MenuShellDialogTest, GreyedItemCannotBePicked) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 7, u"Greyed");
    kv::platform::QueueMenuAnswer(7);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, window_, nullptr), 0);
    EnableMenuItem(menu, 7, MF_BYCOMMAND | MF_ENABLED);
    // The first answer was used up by the refused pick, so it has to be queued again once the item
    // is enabled.
    kv::platform::QueueMenuAnswer(7);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, window_, nullptr), 7);
    DestroyMenu(menu);
}

TEST_F(MenuShellDialogTest, SystemMenuIsPerWindowAndCanBeExtended) {
    HMENU system = GetSystemMenu(window_, FALSE);
    ASSERT_NE(system, nullptr);
    // Asking again gives the same handle, so items appended to it last until the menu is reverted.
    EXPECT_EQ(GetSystemMenu(window_, FALSE), system);
    const int standard = GetMenuItemCount(system);
    // 0xFFFFFFFF is the answer for an item that does not exist, so this checks that the standard
    // menu has a Close command.
    EXPECT_NE(GetMenuState(system, static_cast<UINT>(SC_CLOSE), MF_BYCOMMAND), 0xFFFFFFFFu);
    ASSERT_TRUE(AppendMenuW(system, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuW(system, MF_STRING, 101, u"Configuration"));
    ASSERT_TRUE(AppendMenuW(system, MF_STRING, 0xE140, u"About..."));
    EXPECT_EQ(GetMenuItemCount(system), standard + 3);
    // The separator took index standard, so Configuration follows at standard + 1 and About at
    // standard + 2.
    EXPECT_EQ(GetMenuItemID(system, standard + 1), 101u);
    EXPECT_EQ(GetSystemMenu(window_, TRUE), nullptr);  // reverted: a fresh standard menu next time
    EXPECT_EQ(GetMenuItemCount(GetSystemMenu(window_, FALSE)), standard);
}

// Window and uID together identify a tray icon. Both are the same in every block built for one
// window, so later calls reach the icon that was added first.
NOTIFYICONDATAW IconData(HWND window, UINT flags, const std::u16string& tip, HICON icon) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = flags;
    data.uCallbackMessage = 0x400;
    data.hIcon = icon;
    // szTip has 128 elements. Copying at most 127 leaves the last one zero from the
    // initialisation, so the tip stays terminated.
    std::copy_n(tip.data(), std::min<size_t>(tip.size(), 127), data.szTip);
    return data;
}

TEST_F(MenuShellDialogTest, TrayIconAddModifyDeleteFollowTheShellsRules) {
    // The system reaches the call through the shell library, looked up by name.
    HMODULE shell = LoadLibraryW(u"SHELL32.DLL");
    ASSERT_NE(shell, nullptr);
    // The lookup by name cannot check types, so this signature must match that of the exported
    // function.
    auto notify = reinterpret_cast<BOOL (*)(DWORD, NOTIFYICONDATAW*)>(
        reinterpret_cast<void (*)()>(GetProcAddress(shell, "Shell_NotifyIconW")));
    ASSERT_NE(notify, nullptr);
    ASSERT_NE(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);

    HICON icon = reinterpret_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(209), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr);
    auto add = IconData(window_, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"Kelvane Client VC", icon);
    EXPECT_TRUE(notify(NIM_ADD, &add));
    EXPECT_FALSE(notify(NIM_ADD, &add));  // already there
    // Leaves out NIF_MESSAGE, so the callback message set by the add must survive the change. The
    // 200-character tip is cut to 127 by IconData.
    auto modify = IconData(window_, NIF_ICON | NIF_TIP, std::u16string(200, u'x'), icon);
    EXPECT_TRUE(notify(NIM_MODIFY, &modify));
    auto icons = kv::platform::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].callbackMessage, 0x400u);
    EXPECT_EQ(icons[0].tip.size(), 127u);
    EXPECT_EQ(icons[0].icon, icon);
    EXPECT_TRUE(notify(NIM_DELETE, &add));
    EXPECT_FALSE(notify(NIM_DELETE, &add));
    EXPECT_FALSE(notify(NIM_MODIFY, &modify));
    // Two adds, two modifies and two deletes: refused calls are recorded as well.
    EXPECT_EQ(kv::platform::TrayCalls().size(), 6u);
    // Deleting the tray entry did not destroy the icon; it still belongs to the caller. The second
    // attempt fails because the handle is gone.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    FreeLibrary(shell);
}

TEST_F(MenuShellDialogTest, AbsentTaskbarRefusesIconsAndARestartAnnouncesItself) {
    kv::platform::SetTaskbarPresent(false);
    EXPECT_EQ(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);
    // The same block is refused now and accepted once the taskbar is back, so the null icon is not
    // what causes the refusal.
    auto add = IconData(window_, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"tip", nullptr);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &add));

    kv::platform::SetTaskbarPresent(true);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &add));
    // The id must be known before the messages are dispatched, or OwnerProc would not recognise
    // the announcement. The counter is global and is therefore cleared here.
    g_taskbarCreated = RegisterWindowMessageW(u"TaskbarCreated");
    g_taskbarCreatedSeen = 0;
    kv::platform::RestartTaskbar();
    EXPECT_TRUE(kv::platform::TrayIcons().empty());  // the new shell knows no icons
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    // The announcement is a queued message, so it counts only after the loop above has dispatched
    // it, and it must come exactly once.
    EXPECT_EQ(g_taskbarCreatedSeen, 1);
    EXPECT_NE(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);
}

TEST_F(MenuShellDialogTest, MissingIconResourceFailsToLoad) {
    kv::platform::SetIconMissingForTesting(179, true);
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(179), IMAGE_ICON, 16, 16, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    HICON a = LoadIconW(nullptr, MAKEINTRESOURCEW(209));
    HICON b = LoadIconW(nullptr, MAKEINTRESOURCEW(209));
    EXPECT_NE(a, nullptr);
    // Each load gives a handle of its own, even for the same resource, so both have to be
    // destroyed.
    EXPECT_NE(a, b);
    DestroyIcon(a);
    DestroyIcon(b);
}

// Slot 0 counts clicks on OK, slot 1 clicks on the check box 1001. Tests clear the slots they
// read, since the values outlive a dialog.
int g_commands[3];
// The lParam of WM_INITDIALOG is the string passed when the dialog was created, and it becomes the
// text of control 1104. Only OK ends the dialog; a click on 1001 is merely counted.
INT_PTR AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetDlgItemTextW(dialog, 1104, reinterpret_cast<LPCWSTR>(lParam));
        return TRUE;
    }
    if (message == WM_COMMAND) {
        if (LOWORD(wParam) == IDOK) {
            ++g_commands[0];
            EndDialog(dialog, IDOK);
        }
        if (LOWORD(wParam) == 1001) ++g_commands[1];
        return TRUE;
    }
    return FALSE;
}

TEST_F(MenuShellDialogTest, DialogControlsAreFoundByIdAndClicksReachTheProcedure) {
    g_commands[0] = g_commands[1] = 0;
    HWND dialog = kv::platform::CreateHeadlessDialog(
        window_, u"About", AboutProc, reinterpret_cast<LPARAM>(u"1.2.3"),
        {{IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON},
         {1001, u"Button", u"Enabled", BS_AUTOCHECKBOX},
         {1104, u"Static", u"", 0},
         {1200, u"Edit", u"", 0}});
    ASSERT_NE(dialog, nullptr);
    WCHAR text[16];
    // The text is there without any message loop, so WM_INITDIALOG ran before the dialog was
    // returned. The length of 5 leaves out the terminator.
    EXPECT_EQ(GetDlgItemTextW(dialog, 1104, text, 16), 5u);
    EXPECT_EQ(std::u16string(text), u"1.2.3");
    EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);

    EXPECT_EQ(IsDlgButtonChecked(dialog, 1001), BST_UNCHECKED);
    // Sent, not posted: the box has changed and AboutProc has counted the click by the time the
    // call returns.
    SendDlgItemMessageW(dialog, 1001, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1001), BST_CHECKED);
    EXPECT_EQ(g_commands[1], 1);
    // Setting the state by code sends no command. The count is still 1 at the last check, after
    // this call and the disabled click.
    CheckDlgButton(dialog, 1001, BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1001), BST_UNCHECKED);
    EnableWindow(GetDlgItem(dialog, 1001), FALSE);
    SendDlgItemMessageW(dialog, 1001, BM_CLICK, 0, 0);  // a disabled control cannot be clicked
    EXPECT_EQ(g_commands[1], 1);

    struct Case {
        const char16_t* text;
        BOOL isSigned;
        BOOL translated;
        UINT value;
    };
    // The whole text must be a number that fits. 4294967295 is the largest unsigned value and one
    // more fails; 2147483648 is one too many for a signed read. A minus sign needs isSigned,
    // leading blanks are skipped, and a failure gives 0.
    const Case cases[] = {
        {u"42", FALSE, TRUE, 42},       {u"  7", FALSE, TRUE, 7},        {u"-5", TRUE, TRUE, static_cast<UINT>(-5)},
        {u"-5", FALSE, FALSE, 0},       {u"4294967295", FALSE, TRUE, 4294967295u},
        {u"4294967296", FALSE, FALSE, 0}, {u"2147483648", TRUE, FALSE, 0}, {u"12a", FALSE, FALSE, 0},
        {u"", FALSE, FALSE, 0},
    };
    for (const Case& c : cases) {
        SetDlgItemTextW(dialog, 1200, c.text);
        // Neither TRUE nor FALSE, so the comparison fails if the call leaves the flag unwritten.
        BOOL translated = -1;
        EXPECT_EQ(GetDlgItemInt(dialog, 1200, &translated, c.isSigned), c.value) << kv::text::ToUtf8(c.text);
        EXPECT_EQ(translated, c.translated) << kv::text::ToUtf8(c.text);
    }

    INT_PTR result = 0;
    EXPECT_FALSE(kv::platform::DialogEnded(dialog, &result));
    SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
    EXPECT_TRUE(kv::platform::DialogEnded(dialog, &result));
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(g_commands[0], 1);
    // Ending a dialog stores its result but leaves the window, which still has to be destroyed.
    EXPECT_TRUE(DestroyWindow(dialog));
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(MenuShellDialogTest, OwnerDestroyTakesOwnedDialogAlong) {
    HWND dialog = kv::platform::CreateHeadlessDialog(window_, u"About", AboutProc, reinterpret_cast<LPARAM>(u""),
                                                     {{1104, u"Static", u"", 0}});
    ASSERT_NE(dialog, nullptr);
    // Fetched while the dialog exists, since the handle could not be looked up afterwards. It
    // shows that the controls go along with their dialog.
    HWND control = GetDlgItem(dialog, 1104);
    ASSERT_TRUE(DestroyWindow(window_));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(control));
    window_ = CreateWindowExW(0, kClass, u"owner", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(MenuShellDialogTest, APopupGivenAChildAsOwnerIsOwnedByItsTopLevelWindow) {
    HWND child = CreateWindowExW(0, kClass, u"", WS_CHILD, 0, 0, 0, 0, window_, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // The owner passed in is a child window, which cannot own a popup, so ownership moves up to
    // window_. Destroying window_ then has to take the popup too.
    HWND popup = CreateWindowExW(0, kClass, u"", WS_POPUP, 0, 0, 0, 0, child, nullptr, nullptr, nullptr);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetWindow(popup, GW_OWNER), window_);
    ASSERT_TRUE(DestroyWindow(window_));
    EXPECT_FALSE(IsWindow(popup)) << "left behind when its owner went";
    window_ = CreateWindowExW(0, kClass, u"owner", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// Plays the user of a modal dialog: the click makes AboutProc count it and end the dialog with
// IDOK.
void ClickOk(HWND dialog) { SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0); }

TEST_F(MenuShellDialogTest, ModalDialogDisablesItsOwnerUntilItEnds) {
    g_commands[0] = 0;
    // RunModalDialog destroys the dialog it ran, so every run needs a new one.
    auto make = [&] {
        return kv::platform::CreateHeadlessDialog(window_, u"About", AboutProc, reinterpret_cast<LPARAM>(u""),
                                                  {{IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON}});
    };
    kv::platform::SetModalDialogHandler(ClickOk);
    HWND dialog = make();
    // The handler must be set before this call, which returns only when the dialog has ended. The
    // click goes through AboutProc, whose EndDialog value becomes the result.
    EXPECT_EQ(kv::platform::RunModalDialog(dialog), IDOK);
    EXPECT_EQ(g_commands[0], 1);
    EXPECT_FALSE(IsWindow(dialog));
    // The owner must be usable again afterwards, or its window would stay locked for the user.
    EXPECT_TRUE(IsWindowEnabled(window_));

    kv::platform::SetModalDialogHandler(nullptr);  // nobody there: ends as if Escape were pressed
    EXPECT_EQ(kv::platform::RunModalDialog(make()), IDCANCEL);
    // The count has not moved, so the IDCANCEL result did not come from a click on OK.
    EXPECT_EQ(g_commands[0], 1);
}

}  // namespace
