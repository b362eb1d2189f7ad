/*
 * Checks what the GDI calls report about a printer: its capability lists, their errors, and the
 * measurements of a device context made from a DEVMODE. All expected values derive from the one
 * printer and driver described in the JSON, which the fixture writes to the spooler's folder
 * before each test. GDI state is reset on both sides of a test, because one of them counts the
 * open device contexts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "SpoolerTestSupport.h"
#include "platform/errors.h"
#include "platform/gdi.h"
#include "tests/interface/gdi.h"
#include "tests/interface/spooler.h"

namespace kv::test {
namespace {

// The printer's own settings, 300 dpi and monochrome, differ from what the driver can do, 600 dpi
// and colour, so a result shows which of the two it came from. The Letter paper has no printable
// area on purpose.
const char* const kCapablePrinter = R"({
  "printers": [{"name": "P", "driver": "D", "port": "LPT1:",
                "devmode": {"paperSize": 1, "color": "monochrome", "printQuality": 300, "yResolution": 300}}],
  "drivers": [{"name": "D",
    "bins": [{"id": 7, "name": "Exactly twenty-four chr"}],
    "papers": [{"id": 9, "name": "A4", "width": 2100, "length": 2970, "printable": [50, 60, 2050, 2900]},
               {"id": 1, "name": "Letter", "width": 2159, "length": 2794}],
    "resolutions": [[600, 600]], "duplex": true, "color": true, "languages": ["PCL6"]}]
})";

class GdiDeviceCapsTest : public ::testing::Test {
protected:
    GdiDeviceCapsTest() {
        kv::platform::gdi::ResetForTesting();
        folder.WritePrinters(kCapablePrinter);
    }
    ~GdiDeviceCapsTest() override { kv::platform::gdi::ResetForTesting(); }
    SpoolerFolder folder;
};

TEST_F(GdiDeviceCapsTest, ListsUseTheWindowsLayouts) {
    // Without an output buffer the call only returns the number of entries, which is how a caller
    // learns what to allocate.
    EXPECT_EQ(DeviceCapabilitiesW(u"P", u"LPT1:", DC_PAPERS, nullptr, nullptr), 2);
    WORD numbers[4] = {};
    // The output parameter is typed as text for every capability, but what is written depends on
    // the query: WORDs here, POINTs for paper sizes. The entries keep the driver's order, 9 before
    // 1, so the two lists match by index.
    ASSERT_EQ(DeviceCapabilitiesW(u"P", nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(numbers), nullptr), 2);
    EXPECT_EQ(numbers[0], 9);
    EXPECT_EQ(numbers[1], 1);
    POINT sizes[2] = {};
    // The lower-case "p" also shows that printer names match without regard to case.
    ASSERT_EQ(DeviceCapabilitiesW(u"p", nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes), nullptr), 2);
    EXPECT_EQ(sizes[1].x, 2159);
    EXPECT_EQ(sizes[1].y, 2794);
    // A bin name that fills its 24 characters carries no terminator; the next slot follows at once.
    WCHAR binNames[48];
    std::fill(std::begin(binNames), std::end(binNames), u'#');
    ASSERT_EQ(DeviceCapabilitiesW(u"P", nullptr, DC_BINNAMES, binNames, nullptr), 1);
    // The name has 23 characters, so its terminator takes the last place of the 24-character slot,
    // and the '#' after it shows that nothing was written beyond.
    EXPECT_EQ(std::u16string(binNames, 23), u"Exactly twenty-four chr");
    EXPECT_EQ(binNames[23], u'\0');
    EXPECT_EQ(binNames[24], u'#');
    EXPECT_EQ(DeviceCapabilitiesW(u"P", nullptr, DC_DUPLEX, nullptr, nullptr), 1);
    EXPECT_EQ(DeviceCapabilitiesW(u"P", nullptr, DC_COLORDEVICE, nullptr, nullptr), 1);
}

TEST_F(GdiDeviceCapsTest, FailuresSetTheLastError) {
    struct Case {
        LPCWSTR device;
        WORD capability;
        DWORD error;
    };
    // The last row uses a printer that exists, so only the unknown capability can be the cause.
    for (const Case c : {Case{nullptr, DC_PAPERS, ERROR_INVALID_PRINTER_NAME}, Case{u"Nope", DC_BINS, ERROR_INVALID_PRINTER_NAME},
                         Case{u"P", 999, ERROR_NOT_SUPPORTED}}) {
        SetLastError(0);
        EXPECT_EQ(DeviceCapabilitiesW(c.device, nullptr, c.capability, nullptr, nullptr), -1);
        EXPECT_EQ(GetLastError(), c.error);
    }
    kv::platform::spooler::StopService();
    EXPECT_EQ(DeviceCapabilitiesW(u"P", nullptr, DC_PAPERS, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(CreateDCW(nullptr, u"P", nullptr, nullptr), nullptr);
    kv::platform::spooler::StartService();
}

TEST_F(GdiDeviceCapsTest, DeviceContextFollowsTheDevMode) {
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    // Paper 9 selects the A4 entry with its printable area, in place of the printer's default
    // paper 1.
    dm.dmPaperSize = 9;
    dm.dmFields = DM_COLOR;
    dm.dmColor = DMCOLOR_MONOCHROME;
    HDC mono = CreateDCW(nullptr, u"P", nullptr, &dm);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(GetDeviceCaps(mono, LOGPIXELSX), 600);
    // Paper measures are in tenths of a millimetre and an inch has 254 of them: 50 * 600 / 254 is
    // 118 pixels, rounded down. The printable width is right minus left, 2050 - 50 = 2000, or 4724
    // pixels.
    EXPECT_EQ(GetDeviceCaps(mono, PHYSICALOFFSETX), 50 * 600 / 254);
    EXPECT_EQ(GetDeviceCaps(mono, PHYSICALOFFSETY), 60 * 600 / 254);
    EXPECT_EQ(GetDeviceCaps(mono, HORZRES), 2000 * 600 / 254);
    EXPECT_EQ(GetDeviceCaps(mono, BITSPIXEL), 1);
    EXPECT_EQ(GetDeviceCaps(mono, NUMCOLORS), 2);
    dm.dmColor = DMCOLOR_COLOR;
    dm.dmPaperSize = 1;  // no printable area given: the whole sheet
    HDC color = CreateDCW(nullptr, u"P", nullptr, &dm);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(GetDeviceCaps(color, BITSPIXEL), 24);
    EXPECT_EQ(GetDeviceCaps(color, PHYSICALOFFSETX), 0);
    EXPECT_EQ(GetDeviceCaps(color, VERTRES), 2794 * 600 / 254);
    EXPECT_EQ(kv::platform::gdi::OpenDeviceContextCount(), 2u);
    EXPECT_TRUE(DeleteDC(mono));
    EXPECT_TRUE(DeleteDC(color));
    // A deleted handle is refused a second time, and its capabilities read as 0.
    EXPECT_FALSE(DeleteDC(color));
    EXPECT_EQ(GetDeviceCaps(color, LOGPIXELSX), 0);
    DWORD escape = POSTSCRIPT_PASSTHROUGH;
    HDC pcl = CreateDCW(nullptr, u"P", nullptr, nullptr);
    // QUERYESCSUPPORT asks whether an escape is available. The driver lists only PCL6, so
    // PostScript passthrough must be answered with 0.
    EXPECT_EQ(ExtEscape(pcl, QUERYESCSUPPORT, sizeof escape, reinterpret_cast<LPCSTR>(&escape), 0, nullptr), 0);
    DeleteDC(pcl);
}

}  // namespace
}  // namespace kv::test
