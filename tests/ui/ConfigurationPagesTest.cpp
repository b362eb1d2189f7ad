// The Setup, Assignment and Advanced pages as the user sees and changes them.
#include "UiTestSupport.h"
#include "platform/menus.h"
#include "platform/text.h"
#include "tests/interface/menus.h"
#include "tests/interface/msgbox.h"
#include "ui/PrinterClassDlg.h"

namespace kv::test {
namespace {

using namespace kv::platform::ui;
// Positions in the printer list, in the page's rows and in m_records, counted from 0. They are not
// printer IDs: Label is at position 1 but has ID 2.
constexpr int kOffice = 0, kLabel = 1, kFloor3 = 2;

using SetupPageTest = ConfSheetTest;
using AssignmentPageTest = ConfSheetTest;
using AdvancedPageTest = ConfSheetTest;

TEST_F(SetupPageTest, ShowsTheCurrentPrinterAndFollowsTheRadioButtons) {
    // The values are set before the sheet opens, so that the page starts out with them.
    app->Set([](ConfigurationValues& v) {
        v.UseWDefault = 0;
        v.SelectedPrinter = u"Label";
        v.DefaultState = 0;
    });
    OpenSheet();
    WindowView view = Describe(CurrentPage());
    const ControlView& list = Control(view, kv::ui::IDC_CURRENT_PRINTER);
    EXPECT_EQ(list.items, (std::vector<std::u16string>{u"Office", u"Label", u"\\\\printsrv\\Floor 3"}));
    // UseWDefault is 0, so the list shows SelectedPrinter, Label, and not the spooler's default,
    // Office.
    EXPECT_EQ(list.selected, kLabel);
    EXPECT_TRUE(list.enabled);
    EXPECT_EQ(Control(view, kv::ui::IDC_USE_THIS_PRINTER).check, BST_CHECKED);
    EXPECT_EQ(Control(view, kv::ui::IDC_INHERIT_DEFAULT).check, BST_UNCHECKED);
    EXPECT_EQ(Control(view, kv::ui::IDC_DEFAULT_AT_SERVER).check, BST_UNCHECKED);
    EXPECT_FALSE(Control(view, kv::ui::IDC_HYPERLINK).visible);
    EXPECT_FALSE(Control(view, kv::ui::IDC_LOGO_PLACEHOLDER).visible);
    Click(Item(kv::ui::IDC_INHERIT_DEFAULT));
    Pump();
    EXPECT_FALSE(IsWindowEnabled(Item(kv::ui::IDC_CURRENT_PRINTER)));
    // The page's own member follows the radio button at once, without OK having been pressed.
    EXPECT_EQ(sheet->m_setup.m_inherit, 1u);
}

TEST_F(SetupPageTest, InheritingShowsTheSystemsDefaultAndAdminOnlyLocksTheServerDefault) {
    // Both conditions are needed for the lock: the user is no administrator and AdminOnly is set.
    app->admin = false;
    app->Set([](ConfigurationValues& v) {
        v.UseWDefault = 1;
        v.AdminOnly = 1;
    });
    OpenSheet();
    WindowView view = Describe(CurrentPage());
    EXPECT_EQ(Control(view, kv::ui::IDC_CURRENT_PRINTER).selected, kOffice);  // the spooler's default printer
    EXPECT_FALSE(Control(view, kv::ui::IDC_CURRENT_PRINTER).enabled);
    EXPECT_EQ(Control(view, kv::ui::IDC_INHERIT_DEFAULT).check, BST_CHECKED);
    EXPECT_FALSE(Control(view, kv::ui::IDC_DEFAULT_AT_SERVER).enabled);
}

TEST_F(SetupPageTest, TheListsTooltipIsTheWholePrinterName) {
    app->Set([](ConfigurationValues& v) {
        v.UseWDefault = 0;
        v.SelectedPrinter = u"\\\\printsrv\\Floor 3";
    });
    OpenSheet();
    // A tooltip request built by hand. With TTF_IDISHWND set, idFrom carries the control's window
    // handle, not its ID. The structure starts zeroed, so a text pointer that is not null can only
    // come from the page's answer.
    NMTTDISPINFOW info{};
    info.hdr.code = TTN_NEEDTEXTW;
    info.hdr.idFrom = reinterpret_cast<UINT_PTR>(Item(kv::ui::IDC_CURRENT_PRINTER));
    info.uFlags = TTF_IDISHWND;
    EXPECT_EQ(SendMessageW(CurrentPage(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info)), TRUE);
    ASSERT_NE(info.lpszText, nullptr);
    EXPECT_EQ(std::u16string(info.lpszText), u"\\\\printsrv\\Floor 3");
    // The same request for another control goes unanswered: the pointer stays null.
    NMTTDISPINFOW other{};
    other.hdr.code = TTN_NEEDTEXTW;
    other.hdr.idFrom = reinterpret_cast<UINT_PTR>(Item(kv::ui::IDC_DEFAULT_AT_SERVER));
    other.uFlags = TTF_IDISHWND;
    SendMessageW(CurrentPage(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&other));
    EXPECT_EQ(other.lpszText, nullptr);
}

TEST_F(AssignmentPageTest, ListsEveryPrinterWithItsIdClassAndCheckBox) {
    // Changed before the sheet opens, so that one row differs from the others in both its box and
    // its class.
    app->list->SetPrinterInfo(2, u"Label", FALSE, u"PS", u"");
    OpenSheet(1);
    WindowView view = Describe(CurrentPage());
    const ControlView& list = Control(view, kv::ui::IDC_PRINTER_LIST);
    EXPECT_EQ(list.columns, (std::vector<std::u16string>{u"Printer", u"ID", u"Class"}));
    // 70, 15 and 15 per cent of the width left beside a vertical scroll bar, rounded down.
    const int width = static_cast<int>(list.client.right - list.client.left) - 17;
    // Multiplying before dividing matters in whole numbers, as 70 / 100 alone would be 0. A width
    // of 333 gives 233, 49 and 49, so 2 pixels are left over.
    EXPECT_EQ(list.columnWidths, (std::vector<int>{width * 70 / 100, width * 15 / 100, width * 15 / 100}));
    // An ASSERT, because the lines below index the rows and must not run when there are fewer.
    ASSERT_EQ(list.rows.size(), 3u);
    EXPECT_EQ(list.rows[kLabel].texts, (std::vector<std::u16string>{u"Label", u"2", u"PS"}));
    EXPECT_EQ(list.rows[kLabel].check, 0);
    EXPECT_EQ(list.rows[kOffice].check, 1);
    EXPECT_EQ(list.extendedStyle, static_cast<DWORD>(LVS_EX_CHECKBOXES));
    EXPECT_EQ(Control(view, kv::ui::IDC_SEND_PROPERTIES).check, BST_CHECKED);
    EXPECT_EQ(sheet->m_assignment.m_initialised, 1u);
}

TEST_F(AssignmentPageTest, RestrictedUsersCannotChangeAnAssignment) {
    app->admin = false;
    app->Set([](ConfigurationValues& v) { v.AdminOnly = 1; });
    OpenSheet(1);
    HWND list = Item(kv::ui::IDC_PRINTER_LIST);
    // The list's background takes the button-face colour when assignments are locked.
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(list, LVM_GETBKCOLOR, 0, 0)), GetSysColor(COLOR_BTNFACE));
    EXPECT_FALSE(IsWindowEnabled(Item(kv::ui::IDC_SEND_PROPERTIES)));
    ASSERT_TRUE(ClickListRow(list, kLabel, true));
    Pump();
    EXPECT_TRUE(Describe(list).windows[0].rows[kLabel].check == 1);  // flipped back at once
    // The record must agree with the box: putting back only the visible tick would still let the
    // change through.
    EXPECT_EQ(sheet->m_assignment.m_records[kLabel].m_enabled, 1u);
    // The context menu offers Reload only.
    kv::platform::QueueMenuAnswer(0);
    ClickListRow(list, kLabel, false, false, true);
    Pump();
    const auto menus = kv::platform::TrackedMenus();
    ASSERT_EQ(menus.size(), 1u);
    // The default entry is Reload; the two entries after it are greyed.
    EXPECT_TRUE(menus[0].items[0].isDefault);
    EXPECT_EQ(menus[0].items[1].flags & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(menus[0].items[2].flags & MF_GRAYED, MF_GRAYED);
    // Neither a double click nor Enter opens the class dialog.
    int dialogs = 0;
    // Counts any modal dialog that opens and ends it at once, so a wrongly opened one fails the
    // count below and does not hold up the test.
    kv::platform::SetModalDialogHandler([&dialogs](HWND d) {
        ++dialogs;
        EndDialog(d, IDCANCEL);
    });
    ClickListRow(list, kLabel, false, true);
    PressKey(list, VK_RETURN);
    Pump();
    EXPECT_EQ(dialogs, 0);
}

TEST_F(AssignmentPageTest, KeysAndTheMenuChangeTheSelectedRows) {
    OpenSheet(1);
    HWND list = Item(kv::ui::IDC_PRINTER_LIST);
    ClickListRow(list, kOffice, false);
    PressKey(list, 'A', kv::platform::kModControl);  // every row
    PressKey(list, VK_SPACE);                         // all take the opposite of the first one's box
    Pump();
    // The first row's box was ticked, so its opposite, 0, goes to all the rows, not a separate
    // flip for each.
    for (const CPrinterInfo& record : sheet->m_assignment.m_records) EXPECT_EQ(record.m_enabled, 0u) << kv::text::ToUtf8(record.m_name);
    ClickListRow(list, kLabel, false);  // Label alone is selected
    // Has to be queued before the right click, which shows the menu and takes the answer.
    kv::platform::QueueMenuAnswer(kv::ui::ID_ASSIGNMENT_SELECT);
    ClickListRow(list, kLabel, false, false, true);
    Pump();
    EXPECT_EQ(sheet->m_assignment.m_records[kLabel].m_enabled, 1u);
    // The menu command acts on the selection only: Office keeps the 0 it got from the space key.
    EXPECT_EQ(sheet->m_assignment.m_records[kOffice].m_enabled, 0u);
    // After the menu the page has the focus; back in the list, Enter edits the first selected row's class.
    ClickListRow(list, kLabel, false);
    std::u16string shownName;
    // Plays the user in the class dialog: notes the printer name on show, which tells which row is
    // being edited, then types a new class and presses OK.
    kv::platform::SetModalDialogHandler([&shownName](HWND d) {
        WCHAR text[64] = {};
        GetDlgItemTextW(d, kv::ui::IDC_CLASS_PRINTER_NAME, text, 64);
        shownName = text;
        ReplaceText(GetDlgItem(d, kv::ui::IDC_CLASS_COMBO), u"LABEL");
        Click(GetDlgItem(d, IDOK));
    });
    PressKey(list, VK_RETURN);
    Pump();
    EXPECT_EQ(shownName, u"Label");
    // The new class must arrive in three places: the page's record, the Class column of the row
    // and the configured list of classes.
    EXPECT_EQ(sheet->m_assignment.m_records[kLabel].m_class, u"LABEL");
    EXPECT_EQ(Describe(list).windows[0].rows[kLabel].texts[2], u"LABEL");
    EXPECT_EQ(app->Values().PrinterClasses.back(), u"LABEL");  // a new class joins the list
    EXPECT_EQ(app->lockOrderViolations, 0);
}

TEST_F(AssignmentPageTest, FollowsThePrinterListWithTheConfigurationLockFirst) {
    // A printer with the highest ID there is.
    {
        // The printer list is changed only while its lock is held. The block ends the hold before
        // the sheet opens; the blocks further down do the same before the windows are notified.
        CPrinterListLock::CScoped hold(app->list->GetLock());
        auto far = Kelvane::System::Types::CClassPtr<CPrinterInfo>(new CPrinterInfo);
        far->m_name = u"Far";
        // One below 2147483647, the largest signed 32-bit number.
        far->m_printerId = 2147483646;
        far->m_enabled = 1;
        // The key is the printer's own ID; RemoveKey below finds its printer by the same number.
        app->list->GetPrinters().SetAt(far->m_printerId, far);
    }
    OpenSheet(1);
    HWND list = Item(kv::ui::IDC_PRINTER_LIST);
    ControlView view = Describe(list).windows[0];
    ASSERT_EQ(view.rows.size(), 4u);
    EXPECT_EQ(view.rows[3].texts[1], u"2147483646");  // all ten digits
    // A printer goes and another's enabled flag changes: the open page follows.
    {
        CPrinterListLock::CScoped hold(app->list->GetLock());
        // Key 3 belongs to the printer on Floor 3, the third row, so Far moves up from row 3 to
        // row 2.
        app->list->GetPrinters().RemoveKey(3);
    }
    app->list->SetPrinterInfo(2, u"Label", FALSE, u"", u"");
    // The edits above go straight to the list. The page hears of them through this notice, and
    // Pump lets it handle the message before the rows are read.
    app->list->NotifyWindows();
    Pump();
    view = Describe(list).windows[0];
    ASSERT_EQ(view.rows.size(), 3u);
    EXPECT_EQ(view.rows[0].texts[0], u"Office");
    EXPECT_EQ(view.rows[1].texts[0], u"Label");
    EXPECT_EQ(view.rows[1].check, 0);
    EXPECT_EQ(view.rows[2].texts[1], u"2147483646");
    // One comes back: its row is put where its ID belongs.
    {
        CPrinterListLock::CScoped hold(app->list->GetLock());
        auto back = Kelvane::System::Types::CClassPtr<CPrinterInfo>(new CPrinterInfo);
        back->m_name = u"Back";
        back->m_printerId = 3;
        app->list->GetPrinters().SetAt(3, back);
    }
    app->list->NotifyWindows();
    Pump();
    // A description is a snapshot, so it is taken again after each change.
    view = Describe(list).windows[0];
    ASSERT_EQ(view.rows.size(), 4u);
    // ID 3 lies between Label's 2 and Far's 2147483646, so the row goes in at position 2 and not
    // at the end. Its enabled flag was never set, hence the empty box.
    EXPECT_EQ(view.rows[2].texts[0], u"Back");
    EXPECT_EQ(view.rows[2].check, 0);
    EXPECT_EQ(view.rows[0].selected, true);  // the topmost row is selected again
    EXPECT_EQ(app->lockOrderViolations, 0);
}

TEST_F(AdvancedPageTest, ShowsTheBandwidthInKilobitsAndTheVersions) {
    struct Case {
        DWORD configured;
        int checked;
        bool enabled;
        const char16_t* shown;
        DWORD storedAfterOk;
    };
    // Whole kilobits are shown: 2500000 / 1000 is 2500, and OK stores 2500 * 1000 again. 999 /
    // 1000 is 0, which counts as no limit: the box is clear, the field is disabled, and OK
    // replaces the 999 with 0.
    const Case cases[] = {{2500000, BST_CHECKED, true, u"2500", 2500000}, {999, BST_UNCHECKED, false, u"0", 0}};
    for (const Case& c : cases) {
        app->Set([&](ConfigurationValues& v) { v.Bandwidth = c.configured; });
        OpenSheet(2);
        const WindowView view = Describe(CurrentPage());
        EXPECT_EQ(Control(view, kv::ui::IDC_BANDWIDTH_LIMIT).check, c.checked);
        EXPECT_EQ(Control(view, kv::ui::IDC_BANDWIDTH).enabled, c.enabled);
        EXPECT_EQ(Control(view, kv::ui::IDC_BANDWIDTH).text, c.shown);
        EXPECT_FALSE(Control(view, kv::ui::IDC_TCP_PORT).visible);
        EXPECT_FALSE(Control(view, kv::ui::IDC_TCP_PORT_LABEL).visible);
        EXPECT_FALSE(Control(view, kv::ui::IDC_ADVANCED_CLOSE).enabled);
        EXPECT_FALSE(Control(view, kv::ui::IDC_USE_CONNECTION_SERVICE).enabled);
        // The static texts give way to the version record's texts (an empty one leaves the static empty).
        EXPECT_NE(Control(view, kv::ui::IDC_CLIENT_VERSIONS).text, u"Client found");
        EXPECT_EQ(Control(view, kv::ui::IDC_VIEWER_VERSIONS).text, u"");
        PressOk();
        EXPECT_EQ(app->Values().Bandwidth, c.storedAfterOk);
        EXPECT_EQ(TakeCloseRequest(), 1u);
        // Dropping the sheet lets the next round open a new one that starts from that case's
        // bandwidth.
        sheet.reset();
    }
}

TEST_F(AdvancedPageTest, TheDisabledCloseButtonIsRefusedWhenPressedAnyway) {
    OpenSheet(2);
    // A disabled button takes no mouse clicks, so the command is sent straight to the page to
    // reach the handler behind it.
    SendMessageW(CurrentPage(), WM_COMMAND, MAKEWPARAM(kv::ui::IDC_ADVANCED_CLOSE, BN_CLICKED), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"Operation is not allowed."}));
    // The icon bits are all zero: this refusal is a plain box without an icon.
    EXPECT_EQ(kv::platform::MessageBoxLog()[0].type & MB_ICONMASK, 0u);
}

}  // namespace
}  // namespace kv::test
