// The pictures of the sheet's pages and of the dialogs: every shown control is drawn at its place with its
// text, and the Setup page carries the logo.
#include "UiTestSupport.h"
#include "platform/ControlsInternal.h"
#include "platform/render/render.h"
#include "platform/text.h"
#include "ui/BBPwDlg.h"
#include "ui/KVAddPrinterDlg.h"
#include "ui/PrinterClassDlg.h"

namespace kv::test {
namespace {

using kv::platform::render::RenderReport;

constexpr std::uint32_t kFace = 0xFFF0F0F0;

class ConfigurationPicturesTest : public ConfSheetTest {
protected:
    // Every shown control lies in the picture, something is drawn inside it, and a text control shows its text.
    static void ExpectEveryControlDrawn(const RenderReport& report, const std::string& what) {
        ASSERT_GT(report.items.size(), 1u) << what;
        for (size_t i = 1; i < report.items.size(); ++i) {
            const auto& item = report.items[i];
            if (!item.visible) continue;
            const std::string name = what + " control " + std::to_string(item.id);
            EXPECT_GE(item.rect.left, 0) << name;
            EXPECT_GE(item.rect.top, 0) << name;
            EXPECT_LE(item.rect.right, report.width) << name;
            EXPECT_LE(item.rect.bottom, report.height) << name;
            const bool textual = kv::text::EqualsNoCase(item.className, u"Button") ||
                                 kv::text::EqualsNoCase(item.className, u"Static");
            WCHAR shown[256] = {};
            GetWindowTextW(item.hwnd, shown, 256);
            if (textual) {
                EXPECT_EQ(item.text, kv::platform::detail::StripMnemonic(shown)) << name;
            }
            if (textual && item.text.empty()) continue;  // an empty static draws nothing
            bool inked = false;
            for (LONG y = std::max<LONG>(item.rect.top, 0); y < std::min<LONG>(item.rect.bottom, report.height) && !inked; ++y)
                for (LONG x = std::max<LONG>(item.rect.left, 0); x < std::min<LONG>(item.rect.right, report.width) && !inked; ++x)
                    inked = report.pixels[static_cast<size_t>(y) * report.width + x] != kFace;
            EXPECT_TRUE(inked) << name;
        }
    }
    static RenderReport Render(HWND window) {
        RenderReport report;
        EXPECT_TRUE(kv::platform::render::RenderWindow(window, "", &report));
        return report;
    }
    // Pictures a dialog as it opens and checks it while it is still there.
    template <class Dialog>
    void ExpectDialogDrawn(Dialog& dialog, const std::string& what) {
        kv::platform::SetModalDialogHandler([&what](HWND d) {
            RenderReport report;
            EXPECT_TRUE(kv::platform::render::RenderWindow(d, "", &report));
            ExpectEveryControlDrawn(report, what);
            EndDialog(d, IDCANCEL);
        });
        dialog.DoModal();
        kv::platform::SetModalDialogHandler({});
    }
};

TEST_F(ConfigurationPicturesTest, EveryPageShowsItsControlsAndTheSetupPageItsLogo) {
    OpenSheet();
    for (int page = 0; page < 3; ++page) {
        sheet->SetActivePage(page);
        Pump();
        const RenderReport report = Render(SheetWindow());
        ExpectEveryControlDrawn(report, "page " + std::to_string(page));
        if (page != 0) continue;
        // The logo's orange fills the placeholder's top left.
        RECT placeholder{};
        GetWindowRect(Item(kv::ui::IDC_LOGO_PLACEHOLDER), &placeholder);
        RECT sheetRect{};
        GetWindowRect(SheetWindow(), &sheetRect);
        const LONG x = placeholder.left - sheetRect.left + 24, y = placeholder.top - sheetRect.top + 6;
        const std::uint32_t pixel = report.pixels[static_cast<size_t>(y) * report.width + x];
        EXPECT_EQ(pixel & 0x00FFFFFF, 0x00F79500u);
    }
}

TEST_F(ConfigurationPicturesTest, EveryDialogShowsItsControls) {
    CPrinterClassDlg classDialog(u"Label", u"PS", nullptr);
    ExpectDialogDrawn(classDialog, "class dialog");
    CBBPwDlg passwordDialog(10, 10, nullptr);
    ExpectDialogDrawn(passwordDialog, "password dialog");
    CKVAddPrinterDlg fileDialog(u"Label", folder.Dir().u16string(), nullptr);
    ExpectDialogDrawn(fileDialog, "file printer dialog");
}

}  // namespace
}  // namespace kv::test
