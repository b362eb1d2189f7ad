// The configuration sheet: its buttons and closing, and what its OK stores from the pages that were opened.
#include "UiTestSupport.h"
#include "platform/menus.h"
#include "platform/text.h"
#include "tests/interface/menus.h"
#include "tests/interface/msgbox.h"

namespace kv::test {
namespace {

using namespace kv::platform::ui;
constexpr int kOffice = 0, kLabel = 1, kFloor3 = 2;  // rows and list entries, in printer-ID order

TEST_F(ConfSheetTest, ModelessSheetShowsOkAndCancelUnderItsTabsAndHidesApply) {
    OpenSheet();
    const WindowView view = Describe(SheetWindow());
    const ControlView& ok = Control(view, IDOK);
    const ControlView& cancel = Control(view, IDCANCEL);
    const ControlView* tab = view.FindClass(WC_TABCONTROLW);
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(ok.visible && ok.enabled && cancel.visible && cancel.enabled);
    EXPECT_FALSE(Control(view, IDHELP).visible);
    EXPECT_FALSE(Control(view, ID_APPLY_NOW).visible);
    EXPECT_EQ(Control(view, ID_APPLY_NOW).text, u"noApply");
    EXPECT_EQ(tab->tabs, (std::vector<std::u16string>{u"Setup", u"Assignment", u"Advanced"}));
    // Cancel ends at the tab control's right edge, OK 10 pixels before it; both 20 pixels wider than the
    // standard button; the sheet ends the tab control's margin below them.
    EXPECT_EQ(cancel.rect.right, tab->rect.right);
    EXPECT_EQ(cancel.rect.right - cancel.rect.left, 95);
    EXPECT_EQ(ok.rect.right, cancel.rect.left - 10);
    EXPECT_EQ(view.windows[0].rect.bottom, cancel.rect.bottom + (tab->rect.left - view.windows[0].rect.left));
    EXPECT_GT(cancel.rect.top, tab->rect.bottom);
    // A version record that is not the ICA client's leaves the system menu its Close.
    HMENU system = GetSystemMenu(SheetWindow(), FALSE);
    EXPECT_NE(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND), 0xFFFFFFFFu);
}

TEST_F(ConfSheetTest, UnderTheIcaClientTheSheetCannotBeClosedFromItsTitleBar) {
    app->GetConfiguration()->GetModVer()->LoadFromXML(u"<ClientInfo><ClientSpecifier>8</ClientSpecifier></ClientInfo>");
    OpenSheet();
    HMENU system = GetSystemMenu(SheetWindow(), FALSE);
    EXPECT_EQ(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND), 0xFFFFFFFFu);
    bool separator = false;
    for (const auto& item : kv::platform::DescribeMenu(system)) separator |= (item.flags & MF_SEPARATOR) && (item.flags & MF_GRAYED);
    EXPECT_TRUE(separator);
}

TEST_F(ConfSheetTest, CancelAndCloseAskTheOwnerToCloseWithoutSaving) {
    app->Set([](ConfigurationValues& v) { v.UseWDefault = 1; });
    OpenSheet();
    Click(GetDlgItem(CurrentPage(), kv::ui::IDC_USE_THIS_PRINTER));
    Pump();
    Click(GetDlgItem(SheetWindow(), IDCANCEL));
    Pump();
    EXPECT_EQ(TakeCloseRequest(), 2u);
    EXPECT_EQ(app->Values().UseWDefault, 1u);
    SendMessageW(SheetWindow(), WM_CLOSE, 0, 0);
    EXPECT_EQ(TakeCloseRequest(), 2u);
    EXPECT_TRUE(IsIconic(SheetWindow()));   // hidden, then minimised
    EXPECT_TRUE(IsWindow(SheetWindow()));  // the owner destroys it, never the sheet itself
}

TEST_F(ConfSheetTest, OkWithOnlyTheSetupPageOpenedChangesOnlyItsValues) {
    app->Set([](ConfigurationValues& v) {
        v.UseWDefault = 1;
        v.DefaultState = 0;
        v.Bandwidth = 5000000;
        v.SendProperties = 0;
    });
    const DWORD revision = app->list->GetRevision();
    OpenSheet();
    Click(Item(kv::ui::IDC_USE_THIS_PRINTER));
    Pump();
    ASSERT_TRUE(ChooseComboItem(Item(kv::ui::IDC_CURRENT_PRINTER), kFloor3));
    Click(Item(kv::ui::IDC_DEFAULT_AT_SERVER));
    Pump();
    PressOk();
    EXPECT_EQ(TakeCloseRequest(), 1u);
    const ConfigurationValues values = app->Values();
    EXPECT_EQ(values.UseWDefault, 0u);
    EXPECT_EQ(values.SelectedPrinter, u"\\\\printsrv\\Floor 3");
    EXPECT_EQ(values.DefaultState, 1u);
    EXPECT_EQ(values.Bandwidth, 5000000u);  // the Advanced page was never opened
    EXPECT_EQ(values.SendProperties, 0u);   // nor the Assignment page
    // Once for the changed default-at-server state, once for the default printer that OK sets.
    EXPECT_EQ(app->list->GetRevision(), revision + 2);
    CPrinterInfo floor3;
    ASSERT_TRUE(app->list->GetPrinterInfo(3, &floor3));
    EXPECT_EQ(floor3.m_enabled, 1u);
    EXPECT_TRUE(app->LockIsFree());
    EXPECT_EQ(app->lockOrderViolations, 0);
}

TEST_F(ConfSheetTest, OkStoresAssignmentsAndTheBandwidthAndRaisesTheRevisionOnce) {
    app->Set([](ConfigurationValues& v) {
        v.SendProperties = 0;
        v.DefaultState = 1;
    });
    const DWORD revision = app->list->GetRevision();
    OpenSheet();
    ShowPage(1);
    ASSERT_TRUE(ClickListRow(Item(kv::ui::IDC_PRINTER_LIST), kLabel, true));
    Click(Item(kv::ui::IDC_SEND_PROPERTIES));
    Pump();
    ShowPage(2);
    Click(Item(kv::ui::IDC_BANDWIDTH_LIMIT));
    Pump();
    ReplaceText(Item(kv::ui::IDC_BANDWIDTH), u"2500");
    Pump();
    PressOk();
    EXPECT_EQ(TakeCloseRequest(), 1u);
    const ConfigurationValues values = app->Values();
    EXPECT_EQ(values.Bandwidth, 2500000u);
    EXPECT_EQ(values.SendProperties, 1u);
    CPrinterInfo label;
    ASSERT_TRUE(app->list->GetPrinterInfo(2, &label));
    EXPECT_EQ(label.m_enabled, 0u);
    // The default printer that OK sets raised the revision (and the list raises it for the changed printer):
    // switching the sending of properties on does not raise it again.
    EXPECT_EQ(app->list->GetRevision(), revision + 2);
    EXPECT_EQ(app->lockOrderViolations, 0);
}

TEST_F(ConfSheetTest, UsersRestrictedByAdminOnlyStoreOnlyTheirPrinterChoice) {
    app->admin = false;
    app->Set([](ConfigurationValues& v) {
        v.AdminOnly = 1;
        v.UseWDefault = 1;
        v.Bandwidth = 0;
    });
    OpenSheet();
    Click(Item(kv::ui::IDC_USE_THIS_PRINTER));
    Pump();
    ShowPage(1);
    ShowPage(2);
    // The bandwidth controls are disabled: the user cannot switch the limit on.
    Click(Item(kv::ui::IDC_BANDWIDTH_LIMIT));
    Pump();
    EXPECT_EQ(IsDlgButtonChecked(CurrentPage(), kv::ui::IDC_BANDWIDTH_LIMIT), BST_UNCHECKED);
    PressOk();
    EXPECT_EQ(TakeCloseRequest(), 1u);
    EXPECT_EQ(app->Values().UseWDefault, 0u);
    EXPECT_EQ(app->Values().AdminOnly, 1u);
}

TEST_F(ConfSheetTest, ARefusedBandwidthKeepsTheSheetOpenAndReleasesTheLock) {
    struct Case {
        const char16_t* typed;
        bool accepted;
        DWORD stored;
    };
    const Case cases[] = {{u"0", false, 0}, {u"10001", false, 0}, {u"10000", true, 10000000}, {u"1", true, 1000}};
    for (const Case& c : cases) {
        app->Set([](ConfigurationValues& v) { v.Bandwidth = 0; });
        kv::platform::ClearMessageBoxLog();
        OpenSheet(2);
        Click(Item(kv::ui::IDC_BANDWIDTH_LIMIT));
        Pump();
        ReplaceText(Item(kv::ui::IDC_BANDWIDTH), c.typed);
        Pump();
        PressOk();
        EXPECT_TRUE(app->LockIsFree()) << kv::text::ToUtf8(c.typed);
        EXPECT_EQ(app->Values().Bandwidth, c.stored) << kv::text::ToUtf8(c.typed);
        if (c.accepted) {
            EXPECT_EQ(TakeCloseRequest(), 1u);
            continue;
        }
        EXPECT_EQ(TakeCloseRequest(), 0u);
        const auto boxes = kv::platform::MessageBoxLog();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"Enter an integer between 1 and 10000.");
        EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
        EXPECT_EQ(boxes[0].type & (MB_TASKMODAL | MB_TOPMOST), MB_TASKMODAL | MB_TOPMOST);
        EXPECT_EQ(GetFocus(), Item(kv::ui::IDC_BANDWIDTH));
        WCHAR shown[16] = {};
        GetDlgItemTextW(CurrentPage(), kv::ui::IDC_BANDWIDTH, shown, 16);
        EXPECT_EQ(std::u16string(shown), u"0");
        sheet.reset();
    }
}

TEST_F(ConfSheetTest, KeyboardHookGivesTheModelessSheetItsNavigation) {
    OpenSheet();
    // Ctrl+Tab through the module's plain loop: the sheet's hook hands it to the pre-translation.
    PressKey(SheetWindow(), VK_TAB, kv::platform::kModControl);
    Pump();
    EXPECT_EQ(sheet->GetActiveIndex(), 1);
    PressKey(SheetWindow(), VK_ESCAPE);
    Pump();
    EXPECT_EQ(TakeCloseRequest(), 2u);
    // The hook goes with the sheet.
    sheet.reset();
    PressKey(owner, VK_TAB, kv::platform::kModControl);
    Pump();
}

}  // namespace
}  // namespace kv::test
