#include "capabilities/KVPrinterProps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/docproperties.h"
#include "platform/framework/Exceptions.h"
#include "platform/gdi.h"
#include "printers/PrinterCapabilityReader.h"
#include "printers/PropertyTestSupport.h"
#include "tests/interface/docproperties.h"
#include "tests/interface/gdi.h"
#include "tests/interface/spooler.h"

namespace {

using kv::platform::gdi::SetCapabilityHookForTesting;
using kv::platform::gdi::SetCreateDCFailureForTesting;
namespace spooler = kv::platform::spooler;

class KVPrinterPropsTest : public kv::test::PropertyTestBase {};

TEST_F(KVPrinterPropsTest, CapabilitiesComeFromTheDriver) {
    CKVPrinterProps props(nullptr);
    std::vector<Tray> trays;
    CKVPaperInfoList papers;
    std::vector<std::u16string> resolutions;
    DWORD duplex = 7, color = 7, languages = 7;
    ASSERT_TRUE(props.GetPrinterProps(u"Office Laser", &trays, &papers, &resolutions, &duplex, &color, &languages));
    ASSERT_EQ(trays.size(), 2u);
    EXPECT_EQ(trays[0].id, 7);
    EXPECT_EQ(trays[0].name, u"Automatically Select");
    EXPECT_EQ(trays[1].name, u"Tray 1");
    ASSERT_EQ(papers.GetCount(), 2u);
    const CKVPaperInfo& a4 = papers.GetAt(0);
    EXPECT_EQ(a4.m_paperId, 9u);
    EXPECT_EQ(a4.m_width, 2100u);
    EXPECT_EQ(a4.m_length, 2970u);
    EXPECT_EQ(a4.m_name, u"A4");
    // 42 tenths at 600 dpi are 99 pixels, which give back 42 after rounding.
    EXPECT_EQ(a4.m_areaLeft, 42);
    EXPECT_EQ(a4.m_areaTop, 42);
    EXPECT_EQ(a4.m_areaWidth, 2016);
    EXPECT_EQ(a4.m_areaHeight, 2886);
    EXPECT_EQ(resolutions, (std::vector<std::u16string>{u"600", u"300"}));
    EXPECT_EQ(duplex, 1u);
    EXPECT_EQ(color, 1u);      // the printer's DEVMODE says monochrome
    EXPECT_EQ(languages, 2u);  // PCL only
    EXPECT_EQ(kv::platform::gdi::OpenDeviceContextCount(), 0u);
    EXPECT_THROW(
        {
            try {
                papers.GetAt(2);
            } catch (CInvalidArgException* e) {
                e->Delete();
                throw 1;
            }
        },
        int);
}

TEST_F(KVPrinterPropsTest, EmptyOrUnknownPrinterFails) {
    CKVPrinterProps props(nullptr);
    std::vector<Tray> trays;
    EXPECT_FALSE(props.GetPrinterProps(u"", &trays, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(props.GetPrinterDefaultProps(u"", &trays, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(props.GetPrinterProps(u"Nowhere", &trays, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ErrorLinesWith(u"OpenPrinter for printer 'Nowhere' failed with error 1801."), 1u);
    EXPECT_TRUE(trays.empty());
}

TEST_F(KVPrinterPropsTest, DriverWithoutListsStillAnswersDuplex) {
    CKVPrinterProps props(nullptr);
    std::vector<Tray> trays;
    CKVPaperInfoList papers;
    std::vector<std::u16string> resolutions;
    DWORD duplex = 7;
    ASSERT_TRUE(props.GetPrinterProps(u"Plain", &trays, &papers, &resolutions, &duplex, nullptr, nullptr));
    EXPECT_TRUE(trays.empty());
    EXPECT_EQ(papers.GetCount(), 0u);
    EXPECT_EQ(duplex, 0u);
    EXPECT_EQ(LogLinesWith(u"Could not get printers trays.").size(), 1u);
    // A failing language query fails the whole query.
    DWORD languages = 0;
    EXPECT_FALSE(props.GetPrinterProps(u"Orphan", nullptr, nullptr, nullptr, nullptr, nullptr, &languages));
    EXPECT_EQ(LogLinesWith(u"Could not get Printers Language").size(), 1u);
}

TEST_F(KVPrinterPropsTest, DifferingPaperCountsGiveNoPapers) {
    SetCapabilityHookForTesting([](std::u16string_view, WORD capability, LPWSTR, int& result) {
        if (capability == DC_PAPERNAMES) {
            result = 3;
            return true;
        }
        if (capability == DC_PAPERS || capability == DC_PAPERSIZE) {
            result = 4;
            return true;
        }
        return false;
    });
    CKVPrinterProps props(nullptr);
    CKVPaperInfoList papers;
    EXPECT_FALSE(props.GetPapers(papers, u"Office Laser", u"IP_10.0.0.5"));
    EXPECT_EQ(papers.GetCount(), 0u);
    EXPECT_EQ(ErrorLinesWith(u"returned invalid capabilities (PaperNames=3, PaperIndexes=4, PaperSizes=4)"), 1u);
}

TEST_F(KVPrinterPropsTest, UnusableOrChangingCountsAreRefused) {
    struct Case {
        int first;
        int second;
        bool logged;
    };
    for (const Case c : {Case{0, 0, false}, Case{1000001, 1000001, true}, Case{2, 3, true}}) {
        SCOPED_TRACE(c.first);
        SetCapabilityHookForTesting([c](std::u16string_view, WORD capability, LPWSTR output, int& result) {
            if (capability != DC_ENUMRESOLUTIONS) return false;
            result = output == nullptr ? c.first : c.second;
            return true;
        });
        CKVPrinterProps props(nullptr);
        std::vector<std::u16string> resolutions;
        EXPECT_FALSE(props.GetResolutions(resolutions, u"Office Laser", u"IP_10.0.0.5"));
        EXPECT_TRUE(resolutions.empty());
    }
    EXPECT_EQ(ErrorLinesWith(u"returned unrealistic value 1000001."), 1u);
    EXPECT_EQ(ErrorLinesWith(u"returned invalid resolutions."), 1u);
}

TEST_F(KVPrinterPropsTest, ResolutionsUseTheHorizontalValue) {
    spooler::ChangeDriver(u"Laser", [](spooler::DriverSpec& d) { d.resolutions = {{300, 300}, {600, 600}, {1200, 600}}; });
    CKVPrinterProps props(nullptr);
    std::vector<std::u16string> resolutions;
    ASSERT_TRUE(props.GetResolutions(resolutions, u"Office Laser", u"IP_10.0.0.5"));
    EXPECT_EQ(resolutions, (std::vector<std::u16string>{u"300", u"600", u"1200"}));
}

TEST_F(KVPrinterPropsTest, PaperWithoutDeviceContextKeepsItsSizeWithoutArea) {
    SetCreateDCFailureForTesting([](std::u16string_view, const DEVMODEW* dm) { return dm && dm->dmPaperSize == 1; });
    CKVPrinterProps props(nullptr);
    CKVPaperInfoList papers;
    ASSERT_TRUE(props.GetPapers(papers, u"Office Laser", u"IP_10.0.0.5"));
    ASSERT_EQ(papers.GetCount(), 2u);
    EXPECT_TRUE(papers.GetAt(0).HasArea());
    const CKVPaperInfo& letter = papers.GetAt(1);
    EXPECT_EQ(letter.m_width, 2159u);
    EXPECT_FALSE(letter.HasArea());
    EXPECT_EQ(letter.m_areaLeft, -1);
    EXPECT_EQ(letter.m_areaHeight, -1);
    EXPECT_EQ(ErrorLinesWith(u"CreateDC for printer 'Office Laser' failed with error 87."), 1u);
}

// The device figures of a driver, as the printable-area measurement sees them.
class FixedDeviceProps : public CKVPrinterProps {
public:
    int GetDeviceCaps(HDC, int index) override {
        switch (index) {
        case LOGPIXELSX:
        case LOGPIXELSY: return 600;
        case PHYSICALOFFSETX:
        case PHYSICALOFFSETY: return 100;
        case HORZRES: return m_width;
        case VERTRES: return 6000;
        default: return 0;
        }
    }
    int m_width = 4800;
};

TEST_F(KVPrinterPropsTest, PrintableAreaIsRoundedHalfUp) {
    FixedDeviceProps props;
    CKVPaperInfoList papers;
    papers.Add(9, 2100, 2970, u"A4");
    ASSERT_TRUE(props.AddPapersMargins(papers, u"Office Laser"));
    const CKVPaperInfo& p = papers.GetAt(0);
    EXPECT_EQ(p.m_areaLeft, 42);     // 100 * 254 / 600 = 42.33
    EXPECT_EQ(p.m_areaTop, 42);
    EXPECT_EQ(p.m_areaWidth, 2032);  // 4800 * 254 / 600
    EXPECT_EQ(p.m_areaHeight, 2540);
    props.m_width = 0;  // an illegal figure: the area is not measured
    ASSERT_TRUE(props.AddPapersMargins(papers, u"Office Laser"));
    EXPECT_FALSE(papers.GetAt(0).HasArea());
    EXPECT_EQ(LogLinesWith(u"Retrieved illegal device context data from printer 'Office Laser'.").size(), 1u);
}

TEST_F(KVPrinterPropsTest, DefaultDuplexFollowsTheDevMode) {
    struct Case {
        DWORD fields;
        SHORT duplex;
        DWORD expected;
    };
    for (const Case c : {Case{0, 2, 1}, Case{DM_DUPLEX, 1, 1}, Case{DM_DUPLEX, 2, 8}, Case{DM_DUPLEX, 3, 4},
                         Case{DM_DUPLEX, 9, 1}}) {
        SCOPED_TRACE(c.duplex);
        spooler::ChangePrinter(u"Office Laser", [c](spooler::PrinterSpec& p) {
            p.devMode.dmFields = (p.devMode.dmFields & ~DM_DUPLEX) | c.fields;
            p.devMode.dmDuplex = c.duplex;
        });
        CKVPrinterProps props(nullptr);
        DWORD duplex = 0;
        ASSERT_TRUE(props.GetPrinterDefaultProps(u"Office Laser", nullptr, nullptr, nullptr, &duplex, nullptr, nullptr));
        EXPECT_EQ(duplex, c.expected);
    }
}

TEST_F(KVPrinterPropsTest, DefaultsTakeOneEntryEachFromTheDevMode) {
    CKVPrinterProps props(nullptr);
    std::vector<Tray> trays;
    CKVPaperInfoList papers;
    std::vector<std::u16string> resolutions;
    DWORD duplex = 0, color = 0, languages = 0;
    ASSERT_TRUE(props.GetPrinterDefaultProps(u"Office Laser", &trays, &papers, &resolutions, &duplex, &color, &languages));
    ASSERT_EQ(trays.size(), 1u);
    EXPECT_EQ(trays[0].id, 7);
    EXPECT_TRUE(trays[0].name.empty());
    ASSERT_EQ(papers.GetCount(), 1u);
    EXPECT_EQ(papers.GetAt(0).m_paperId, 9u);
    EXPECT_TRUE(papers.GetAt(0).m_name.empty());
    EXPECT_EQ(resolutions, std::vector<std::u16string>{u"600"});
    EXPECT_EQ(duplex, 8u);
    EXPECT_EQ(color, 1u);
    EXPECT_EQ(languages, 2u);
}

TEST_F(KVPrinterPropsTest, NoDevModeAnywhereGivesSuccessWithNothing) {
    spooler::CrashDriverInDocumentPropertiesForTesting(u"Plain", 0xC0000005);
    CKVPrinterProps props(nullptr);
    std::vector<Tray> trays;
    CKVPaperInfoList papers;
    std::vector<std::u16string> resolutions;
    DWORD duplex = 77;
    EXPECT_TRUE(props.GetPrinterDefaultProps(u"Plain", &trays, &papers, &resolutions, &duplex, nullptr, nullptr));
    EXPECT_TRUE(trays.empty());
    EXPECT_EQ(papers.GetCount(), 0u);
    EXPECT_TRUE(resolutions.empty());
    EXPECT_EQ(duplex, 77u);
    spooler::ResetDocumentPropertiesForTesting();
}

TEST_F(KVPrinterPropsTest, PostScriptDriverIsRecognisedByItsEscape) {
    CKVPrinterProps props(nullptr);
    DWORD mask = 0;
    ASSERT_TRUE(props.GetPrinterLanguages(&mask, u"Plain", u"LPT1:", nullptr));
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(LogLinesWith(u"is a postscript printer.").size(), 1u);
    EXPECT_FALSE(props.GetPrinterLanguages(&mask, nullptr, u"LPT1:", nullptr));
}

// Someone edits the printer between the size query and the read: the record has grown, and the
// spare room of the buffer is what the spooler must be offered to fill it.
TEST_F(KVPrinterPropsTest, PrinterRecordThatGrowsBetweenTheTwoReadsStillFits) {
    spooler::SetCallActionForTesting(spooler::Call::GetPrinter, [] {
        spooler::ChangePrinter(u"Office Laser", [](spooler::PrinterSpec& p) { p.comment += std::u16string(500, u'c'); });
    });
    CKVPrinterProps props(nullptr);
    std::vector<Tray> trays;
    CKVPaperInfoList papers;
    DWORD duplex = 0;
    EXPECT_TRUE(props.GetPrinterProps(u"Office Laser", &trays, &papers, nullptr, &duplex, nullptr, nullptr));
    EXPECT_TRUE(props.GetPrinterDefaultProps(u"Office Laser", &trays, &papers, nullptr, &duplex, nullptr, nullptr));
    EXPECT_EQ(papers.GetCount(), 3u);  // two papers, and the default one
    EXPECT_TRUE(LogLinesWith(u"GetPrinter(2) for printer 'Office Laser' failed").empty());
    spooler::SetCallActionForTesting(spooler::Call::GetPrinter, nullptr);
}

// A driver that names its technology in narrow or in wide characters is a PostScript printer
// either way; a technology that is not PostScript leaves the languages to the personalities.
TEST_F(KVPrinterPropsTest, PostScriptTechnologyIsRecognisedInEitherCharacterWidth) {
    struct Case {
        const char* what;
        std::vector<BYTE> answer;
        DWORD mask;
    };
    const auto narrow = [](const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); };
    const auto wide = [](const std::u16string& text) {
        std::vector<BYTE> bytes;
        for (char16_t c : text) bytes.insert(bytes.end(), {static_cast<BYTE>(c), static_cast<BYTE>(c >> 8)});
        return bytes;
    };
    const Case cases[] = {
        {"narrow", narrow("PostScript"), 1},
        {"wide", wide(u"Adobe PostScript"), 1},
        {"narrow, another technology", narrow("PCL XL"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kv::platform::gdi::SetEscapeHookForTesting([&c](std::u16string_view, int escape, const void* input, int,
                                                        int outputBytes, void* output, int& result) {
            DWORD asked = 0;
            if (escape == QUERYESCSUPPORT && input != nullptr) std::memcpy(&asked, input, sizeof asked);
            if (escape == QUERYESCSUPPORT) {
                result = asked == GETTECHNOLOGY ? 1 : 0;
            } else if (escape == GETTECHNOLOGY) {
                std::memcpy(output, c.answer.data(), std::min<size_t>(c.answer.size(), static_cast<size_t>(outputBytes)));
                result = 1;
            } else {
                return false;
            }
            return true;
        });
        CKVPrinterProps props(nullptr);
        DWORD mask = 0;
        ASSERT_TRUE(props.GetPrinterLanguages(&mask, u"Office Laser", u"IP_10.0.0.5", nullptr));
        EXPECT_EQ(mask, c.mask);
    }
    kv::platform::gdi::SetEscapeHookForTesting(nullptr);
}

TEST_F(KVPrinterPropsTest, ThePropertyRequestReadsThroughCKVPrinterPropsByDefault) {
    InstallPrinterCapabilityReader(nullptr);
    std::unique_ptr<IPrinterCapabilityReader> reader = CreatePrinterCapabilityReader();
    ASSERT_NE(reader, nullptr);
    DWORD duplex = 0;
    EXPECT_TRUE(reader->GetDuplexCapability(&duplex, u"Office Laser", nullptr));
    EXPECT_EQ(duplex, 1u);
}

}  // namespace
