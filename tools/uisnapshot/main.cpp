// uisnapshot: writes a PNG picture of each page of the configuration sheet and of each configuration dialog,
// as the module shows them for a demo state folder (three printers, a bandwidth limit, a file printer's
// directory). The sheet is opened the way the tray icon opens it; the dialogs are shown modally and pictured
// by the hand that would use them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/KelvWnd.h"
#include "host/KlvclntApp.h"
#include "host/KlvclntAppImp.h"
#include "platform/dialogs.h"
#include "platform/propsheet.h"
#include "platform/render/render.h"
#include "ui/BBPwDlg.h"
#include "ui/ConnSvcPage.h"
#include "ui/KVAddPrinterDlg.h"
#include "ui/PrinterClassDlg.h"

namespace {

const char* kUsage = R"(usage: uisnapshot [--out DIR]

Writes a PNG picture of each page of the configuration sheet and of each configuration dialog into DIR
(default build/ui), made from a fresh demo state folder in DIR/state.
)";

const char* kMachineKey = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Kelvane\Client]
"DebugLevel"=dword:00000000
)";

const char* kUserKey = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\SOFTWARE\Kelvane\Client]
"Bandwidth"=dword:002625a0
"UseWDefault"=dword:00000000
"SelectedPrinter"="Colour Proofer"
"PrinterClasses"="PCL5,PS,TXT,FILE"
)";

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

std::string g_out;
int g_written = 0;

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool Picture(HWND window, const std::string& name) {
    const std::string path = g_out + "/" + name + ".png";
    if (!kv::platform::render::RenderWindow(window, path)) {
        std::fprintf(stderr, "uisnapshot: could not draw %s\n", name.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    ++g_written;
    return true;
}

// Shows a dialog modally; the picture is taken as it opens, then it is cancelled.
template <class Dialog>
void PictureDialog(Dialog& dialog, const std::string& name) {
    kv::platform::SetModalDialogHandler([name](HWND window) {
        Picture(window, name);
        EndDialog(window, IDCANCEL);
    });
    dialog.DoModal();
    kv::platform::SetModalDialogHandler({});
}

void Write(const std::filesystem::path& path, const char* text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

int main(int argc, char** argv) {
    g_out = "build/ui";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            g_out = argv[++i];
        } else {
            std::fputs(kUsage, a == "-h" || a == "--help" ? stdout : stderr);
            return a == "-h" || a == "--help" ? 0 : 64;
        }
    }
    const std::filesystem::path state = std::filesystem::absolute(g_out) / "state";
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    std::filesystem::create_directories(state / "files");
    Write(state / "machine.reg", kMachineKey);
    Write(state / "user.reg", kUserKey);
    Write(state / "printers.json", kPrinters);
    setenv("KV_STATE_DIR", state.c_str(), 1);

    kv::host::PrepareModule();
    CKlvclntApp* app = TheApp();
    if (app == nullptr || !app->StartApplication() || !TheAppImp()->CreatePrinterList()) {
        std::fprintf(stderr, "uisnapshot: the module did not start\n");
        return 1;
    }
    CKelvWnd* window = app->GetMainWnd();
    // As a double click on the tray icon opens it.
    SendMessageW(window->GetSafeHwnd(), KV_WM_TRAYICON, 0, WM_LBUTTONDBLCLK);
    Pump();
    IConfigurationSheet* sheet = window->GetSheet();
    if (sheet == nullptr || sheet->GetSafeHwnd() == nullptr) {
        std::fprintf(stderr, "uisnapshot: the configuration sheet did not open\n");
        return 1;
    }
    const char* pages[] = {"sheet-setup", "sheet-assignment", "sheet-advanced"};
    for (int page = 0; page < 3; ++page) {
        SendMessageW(sheet->GetSafeHwnd(), PSM_SETCURSEL, static_cast<WPARAM>(page), 0);
        Pump();
        Picture(sheet->GetSafeHwnd(), pages[page]);
    }

    CPrinterClassDlg classDialog(u"Étiquettes Küche", u"PCL5", nullptr);
    PictureDialog(classDialog, "dialog-printer-class");
    CBBPwDlg passwordDialog(8, 10, nullptr);
    PictureDialog(passwordDialog, "dialog-device-password");
    CKVAddPrinterDlg addDialog(nullptr);
    PictureDialog(addDialog, "dialog-file-printer-add");
    CKVAddPrinterDlg changeDialog(u"Invoices to PDF", (state / "files").u16string(), nullptr);
    PictureDialog(changeDialog, "dialog-file-printer-change");

    // The connection-service page is built but never shown by the module: pictured in a sheet of its own.
    {
        CConnSvcPage page;
        CPropertySheet own(u"Connection Service", nullptr, 0);
        own.AddPage(&page);
        own.Create();
        Pump();
        Picture(own.GetSafeHwnd(), "page-connection-service");
        own.DestroyWindow();
    }

    SendMessageW(window->GetSafeHwnd(), KV_WM_SHEET_CLOSED, 2, 0);
    Pump();
    app->StopApplication();
    TheAppImp()->DeletePrinterList();
    std::printf("%d pictures in %s\n", g_written, g_out.c_str());
    return g_written == 8 ? 0 : 1;
}
