// The configuration sheet of the shipped module, used as a person uses it: kvhost runs the module, the
// tray icon's Configure or the setup entry KVCSetupW("") opens the sheet, and this test, another process of
// the same user and state folder, drives it through the platform's UI driver. What OK saves lands in the
// state folder's .reg files and changes the printer list that the remote side gets.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/kernel.h"
#include "platform/menus.h"
#include "platform/uidriver.h"
#include "tests/interface/kernel.h"
#include "tests/tools/ToolsProcess.h"

namespace {

using namespace kv::platform::ui;
using kv::test::HostProcess;

const char* kPrinters = R"({
  "defaultPrinter": "Office Laser",
  "printers": [
    {"name": "Office Laser", "driver": "Kelvane Laser PCL6", "port": "IP_127.0.0.1"},
    {"name": "Étiquettes Küche", "driver": "Kelvane Label", "port": "USB001"},
    {"name": "Colour Proofer", "driver": "Kelvane Laser PCL6", "port": "LPT1:"}
  ],
  "drivers": [
    {"name": "Kelvane Laser PCL6", "manufacturer": "Kelvane", "version": 3},
    {"name": "Kelvane Label", "manufacturer": "Kelvane Labels", "version": 3}
  ]
})";

constexpr int kLabelRow = 1;     // rows and list entries in printer-ID order
constexpr int kProoferEntry = 2;

bool Eventually(const std::function<bool()>& cond, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The top-level window of the state folder whose title begins with `prefix`.
HWND FindTitled(const std::u16string& prefix) {
    for (HWND w = FindWindowExW(nullptr, nullptr, nullptr, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, nullptr, nullptr)) {
        WCHAR title[256] = {};
        GetWindowTextW(w, title, 256);
        if (std::u16string(title).rfind(prefix, 0) == 0) return w;
    }
    return nullptr;
}

std::vector<std::string> RemotePrinterNames(const HostProcess& host) {
    std::vector<std::string> names;
    const kv::test::ToolResult r = host.Remote({"--json", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return names;
    const boost::json::value list = boost::json::parse(r.out);
    for (const boost::json::value& p : list.at("printers").as_array())
        names.emplace_back(p.at("name").as_string().c_str());
    return names;
}

class ConfigurationEndToEndTest : public ::testing::Test {
protected:
    void TearDown() override { kv::platform::SetStateDirForTesting(""); }

    // Opens the sheet's window and the description of one of its controls, waiting for it to show.
    HWND WaitForSheet() {
        HWND sheet = nullptr;
        EXPECT_TRUE(Eventually([&] { return (sheet = FindTitled(u"Kelvane Client Windows")) != nullptr; }));
        return sheet;
    }
    // The control with this ID on the sheet's current page (or on the sheet itself).
    ControlView Find(HWND sheet, int id) {
        ControlView found;
        EXPECT_TRUE(Eventually([&] {
            WindowView view;
            if (!Describe(sheet, &view)) return false;
            for (const auto& v : view.windows) {
                if (v.id == id && v.visible) {
                    found = v;
                    return true;
                }
            }
            return false;
        })) << "control " << id;
        return found;
    }
    bool WaitFor(HWND sheet, int id, const std::function<bool(const ControlView&)>& shown) {
        return Eventually([&] {
            WindowView view;
            if (!Describe(sheet, &view)) return false;
            for (const auto& v : view.windows)
                if (v.id == id && v.visible && shown(v)) return true;
            return false;
        });
    }
    // The user's part: Use this printer, the Colour Proofer, the label printer unticked, 2500 kbit/s, OK.
    void ChangeEveryPageAndPressOk(HWND sheet) {
        Click(Find(sheet, 1065).hwnd);
        ASSERT_TRUE(WaitFor(sheet, 1030, [](const ControlView& v) { return v.enabled; }));
        ASSERT_TRUE(ChooseComboItem(Find(sheet, 1030).hwnd, kProoferEntry));
        ASSERT_TRUE(WaitFor(sheet, 1030, [](const ControlView& v) { return v.text == u"Colour Proofer"; }));

        const HWND tab = Find(sheet, 0x3020).hwnd;
        ASSERT_TRUE(ClickTab(tab, 1));
        ASSERT_TRUE(WaitFor(sheet, 1001, [](const ControlView& v) { return v.rows.size() == 3; }));
        ASSERT_TRUE(ClickListRow(Find(sheet, 1001).hwnd, kLabelRow, true));
        ASSERT_TRUE(WaitFor(sheet, 1001, [](const ControlView& v) { return v.rows[kLabelRow].check == 0; }));

        ASSERT_TRUE(ClickTab(tab, 2));
        Click(Find(sheet, 1042).hwnd);
        ASSERT_TRUE(WaitFor(sheet, 1041, [](const ControlView& v) { return v.enabled; }));
        ASSERT_TRUE(ReplaceText(Find(sheet, 1041).hwnd, u"2500"));
        ASSERT_TRUE(WaitFor(sheet, 1041, [](const ControlView& v) { return v.text == u"2500"; }));
        Click(Find(sheet, IDOK).hwnd);
        EXPECT_TRUE(Eventually([&] { return !IsWindow(sheet); })) << "the sheet stays open";
    }
    static std::string UserKey(const std::filesystem::path& state) { return kv::test::ReadWholeFile(state / "user.reg"); }
};

TEST_F(ConfigurationEndToEndTest, TrayConfigureOpensTheSheetAndOkSavesWhatThePagesShow) {
    HostProcess host(kPrinters);
    ASSERT_TRUE(host.Running());
    EXPECT_EQ(RemotePrinterNames(host).size(), 3u);
    kv::platform::SetStateDirForTesting(host.State().string());
    HWND hidden = nullptr;
    ASSERT_TRUE(Eventually([&] { return (hidden = FindWindowW(nullptr, u".marlo Client [Hidden]")) != nullptr; }));
    const DWORD pid = static_cast<DWORD>(host.Pid());
    ASSERT_TRUE(SetUserDriven(pid, true));

    // A right click on the tray icon opens its menu; the user picks Configure.
    ASSERT_TRUE(PostMessageW(hidden, 0x400, 0, 0x205 /* WM_RBUTTONUP */));
    PendingView pending;
    ASSERT_TRUE(Eventually([&] { return DescribePending(pid, &pending) && !pending.menus.empty(); })) << host.Log();
    ASSERT_EQ(pending.menus[0].size(), 3u);
    EXPECT_EQ(pending.menus[0][0].text, u"Confi&gure");
    EXPECT_TRUE(pending.menus[0][0].isDefault);
    ASSERT_TRUE(ChooseMenuItem(pid, 32772));

    const HWND sheet = WaitForSheet();
    ASSERT_NE(sheet, nullptr) << host.Log();
    ChangeEveryPageAndPressOk(sheet);

    const std::string user = UserKey(host.State());
    EXPECT_NE(user.find("\"Bandwidth\"=dword:002625a0"), std::string::npos) << user;
    EXPECT_NE(user.find("\"UseWDefault\"=dword:00000000"), std::string::npos) << user;
    EXPECT_NE(user.find("\"SelectedPrinter\"=\"Colour Proofer\""), std::string::npos) << user;
    EXPECT_NE(user.find("Étiquettes Küche,0"), std::string::npos) << user;
    // The remote side's list: the unticked printer is gone.
    EXPECT_EQ(RemotePrinterNames(host), (std::vector<std::string>{"Office Laser", "Colour Proofer"}));

    // Opened again from a double click on the icon: Cancel changes nothing.
    ASSERT_TRUE(PostMessageW(hidden, 0x400, 0, 0x203 /* WM_LBUTTONDBLCLK */));
    const HWND again = WaitForSheet();
    ASSERT_NE(again, nullptr);
    Click(Find(again, 1064).hwnd);  // inherit the system's default
    ASSERT_TRUE(WaitFor(again, 1030, [](const ControlView& v) { return !v.enabled; }));
    Click(Find(again, IDCANCEL).hwnd);
    EXPECT_TRUE(Eventually([&] { return !IsWindow(again); }));
    EXPECT_EQ(UserKey(host.State()), user);
    EXPECT_EQ(host.Stop(), 0) << host.Log();
}

TEST_F(ConfigurationEndToEndTest, SetupEntryShowsTheSheetAndAPageNeverOpenedKeepsItsValues) {
    HostProcess prepared(kPrinters, [](const std::filesystem::path& state) {
        std::ofstream(state / "user.reg", std::ios::binary)
            << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Kelvane\\Client]\n"
               "\"Bandwidth\"=dword:004c4b40\n\"SendProperties\"=dword:00000000\n";
    });
    ASSERT_TRUE(prepared.Running());
    ASSERT_EQ(prepared.Stop(), 0);  // the printers are known and saved; now the setup entry alone
    const std::filesystem::path state = prepared.State();
    const pid_t pid = kv::test::Spawn({(kv::test::ToolsBinaryDir() / "kvhost" / "kvhost").string(), "--state",
                                       state.string(), "--setup", ""},
                                      prepared.Root() / "setup.out", prepared.Root() / "setup.err");
    ASSERT_GT(pid, 0);
    kv::platform::SetStateDirForTesting(state.string());
    const HWND sheet = WaitForSheet();
    ASSERT_NE(sheet, nullptr) << kv::test::ReadWholeFile(prepared.Root() / "setup.err");
    ASSERT_TRUE(SetUserDriven(static_cast<DWORD>(pid), true));
    Click(Find(sheet, 1065).hwnd);
    ASSERT_TRUE(WaitFor(sheet, 1030, [](const ControlView& v) { return v.enabled; }));
    ASSERT_TRUE(ChooseComboItem(Find(sheet, 1030).hwnd, kProoferEntry));
    ASSERT_TRUE(WaitFor(sheet, 1030, [](const ControlView& v) { return v.text == u"Colour Proofer"; }));
    Click(Find(sheet, IDOK).hwnd);
    // KVCSetupW returns once the sheet has closed: the program ends.
    EXPECT_EQ(kv::test::WaitFor(pid, std::chrono::seconds(30)), 0) << kv::test::ReadWholeFile(prepared.Root() / "setup.err");
    const std::string user = UserKey(state);
    EXPECT_NE(user.find("\"SelectedPrinter\"=\"Colour Proofer\""), std::string::npos) << user;
    EXPECT_NE(user.find("\"Bandwidth\"=dword:004c4b40"), std::string::npos) << user;      // Advanced: never opened
    EXPECT_NE(user.find("\"SendProperties\"=dword:00000000"), std::string::npos) << user;  // Assignment: never opened
}

}  // namespace
