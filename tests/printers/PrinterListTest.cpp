// The printer list: building the model from saved and spooler printers with stable IDs, the preview
// printer, the settings taken from the configuration, and the read operations.
#include <gtest/gtest.h>

#include <map>

#include "platform/spooler.h"
#include "printers/PrinterList.h"
#include "printers/PrinterListTestSupport.h"
#include "printers/PrinterSettingIter.h"
#include "printers/SpoolerBufferSize.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;

namespace {

// The model as name -> ID.
std::map<std::u16string, LONG> IdsByName(CPrinterList& list) {
    std::map<std::u16string, LONG> ids;
    // The walk goes through the live map, so the lock stays held until the function returns. The
    // result is a copy, which callers can compare without it.
    CPrinterListLock::CScoped hold(list.GetLock());
    POSITION pos = list.GetPrinters().GetStartPosition();
    while (pos != nullptr) {
        LONG id = 0;
        Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
        list.GetPrinters().GetNextAssoc(pos, id, record);
        // Each record repeats its map key in m_printerId. A record filed under another ID fails
        // here, in each test that uses this helper.
        EXPECT_EQ(id, record->m_printerId);
        // Two records with one name would share an entry, so a duplicate shows up as a map smaller
        // than expected.
        ids[record->m_name] = id;
    }
    return ids;
}

}  // namespace

class PrinterListTest : public kv::test::PrinterListTestBase {
protected:
    // Registers itself as the configuration when constructed and withdraws when destroyed. It
    // exists before a test body creates its list and outlives that list.
    kv::test::FakeApplication app;
};

TEST_F(PrinterListTest, BuildsFromSavedAndSpoolerPrintersWithStableIds) {
    SavePrinterValues(7, u"Office", u"PCL5,KV Laser");
    SavePrinterValues(3, u"Gone", u"PS,Old Driver");  // no longer on the machine
    {
        CPrinterList list;
        ASSERT_TRUE(list.Initialize(nullptr, 0));
        const auto ids = IdsByName(list);
        // Office keeps its saved 7. The two printers without saved values take the free numbers 1
        // and 2, and Gone drops out because the spooler does not list it.
        const std::map<std::u16string, LONG> expected = {{u"Office", 7}, {u"Label", 1}, {u"\\\\printsrv\\Floor 3", 2}};
        EXPECT_EQ(expected, ids);
        CPrinterInfo office;
        ASSERT_TRUE(list.GetPrinterInfo(7, &office));
        // The saved type text is class and driver joined by a comma, so "PCL5,KV Laser" splits
        // into these two fields.
        EXPECT_EQ(u"PCL5", office.m_class);
        EXPECT_EQ(u"KV Laser", office.m_driver);
        EXPECT_EQ(u"Kelvane", office.m_vendorName);  // driver details were read
        EXPECT_EQ(1u, office.m_enabled);
        CPrinterInfo label;
        ASSERT_TRUE(list.GetPrinterInfo(1, &label));
        // Label had no saved type, so nothing supplies a class for it.
        EXPECT_EQ(u"", label.m_class);
        EXPECT_EQ(1u, label.m_enabled);  // DefPrintState 1: new printers start enabled
        // The save replaced the vanished printer's values by the model.
        EXPECT_FALSE(HasSavedPrinter(3));
        // New printers are written during Initialize itself; the test makes no separate call to
        // save them.
        EXPECT_TRUE(HasSavedPrinter(1));
        EXPECT_TRUE(HasSavedPrinter(2));
    }
    // A new list (a restart) finds the same IDs through the saved settings, whatever the spooler's order.
    spooler::RemovePrinter(u"Label");
    // Label is taken out and put back to disturb the spooler's order. Numbering by that order
    // could then give 1 to Floor 3.
    spooler::PrinterSpec label;
    label.name = u"Label";
    label.driver = u"KV Label";
    ASSERT_TRUE(spooler::AddPrinter(label));
    // The first list went out of scope above, so only the saved settings can carry the IDs over.
    CPrinterList again;
    ASSERT_TRUE(again.Initialize(nullptr, 0));
    const std::map<std::u16string, LONG> expected = {{u"Office", 7}, {u"Label", 1}, {u"\\\\printsrv\\Floor 3", 2}};
    EXPECT_EQ(expected, IdsByName(again));
}

TEST_F(PrinterListTest, SavedIdsThatCollideOrAreInvalidGetNewOnes) {
    SavePrinterValues(5, u"Office", u"PCL5,KV Laser");
    SaveText(u"PName_0", u"Label,1");  // an ID that names no printer
    // An empty class before the comma is a valid type text; the driver follows it.
    SaveText(u"PType_0", u",KV Label");
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    auto ids = IdsByName(list);
    EXPECT_EQ(5, ids[u"Office"]);
    // Label's exact new ID is left open: it must be at least 1 and must not be Office's 5.
    // Indexing adds a missing name with the value 0, so this check, not the size below, notices a
    // missing Label.
    EXPECT_GE(ids[u"Label"], 1);
    EXPECT_NE(5, ids[u"Label"]);
    EXPECT_EQ(3u, ids.size());

}

// The result needs all usable saved IDs to be set aside before a new one is handed out. Numbering
// each record as it is read would give Label an ID that a later record still claims.
TEST_F(PrinterListTest, ARecordThatNeedsANewIdNeverTakesTheSavedIdOfALaterOne) {
    const struct {
        const char* what;
        std::vector<std::pair<const char16_t*, const char16_t*>> saved;  // value name, printer, in this order
    } cases[] = {
        {"invalid ID first", {{u"PName_0", u"Label,1"}, {u"PName_1", u"Office,1"}, {u"PName_2", u"\\\\printsrv\\Floor 3,1"}}},
        {"taken ID first", {{u"PName_1", u"Office,1"}, {u"PName_01", u"Label,1"}, {u"PName_2", u"\\\\printsrv\\Floor 3,1"}}},
    };
    for (const auto& c : cases) {
        // The first case ends with Label saved under 3. Left in place, that value would give the
        // second case its answer.
        CPrinterSettingIter().ResetAllPrinters(true);  // the previous case's saved list
        for (const auto& [value, text] : c.saved) SaveText(value, text);
        CPrinterList list;
        ASSERT_TRUE(list.Initialize(nullptr, 0)) << c.what;
        // In the first case Label's 0 is unusable, and 1 and 2 belong to the records after it, so
        // it gets 3. In the second, "01" reads as 1, which Office already holds, and 2 belongs to
        // Floor 3, so Label gets 3 again.
        const std::map<std::u16string, LONG> expected = {{u"Office", 1}, {u"\\\\printsrv\\Floor 3", 2}, {u"Label", 3}};
        EXPECT_EQ(expected, IdsByName(list)) << c.what;
    }
}

TEST_F(PrinterListTest, TwoSavedRecordsWithOneIdKeepOneRecordPerId) {
    SavePrinterValues(9, u"Office", u"PCL5,KV Laser");
    SaveText(u"PName_09", u"Label,1");  // the same ID written another way
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    auto ids = IdsByName(list);
    EXPECT_EQ(3u, ids.size());
    // Office is expected to keep the contested 9. Label's ID is looked at only if Office is
    // missing from the model.
    EXPECT_EQ(9, ids.count(u"Office") ? ids[u"Office"] : ids[u"Label"]);
    EXPECT_NE(ids[u"Office"], ids[u"Label"]);
    // The text is matched up to the new ID, which the test does not fix. The collision must be
    // logged exactly once.
    EXPECT_EQ(1u, ErrorLinesWith(u"found already used ID 9. new printer id: "));
}

TEST_F(PrinterListTest, AnEnumerationBeyondAMillionBytesStillBuildsTheList) {
    // As a print server with thousands of queues answers: here 20 printers with long comments.
    for (int i = 0; i < 20; ++i) {
        spooler::PrinterSpec printer;
        printer.name = u"Queue " + kv::text::FromUtf8(std::to_string(i));
        printer.driver = u"KV Laser";
        // 30000 two-byte characters make 60000 bytes per printer, so 20 printers need at least
        // 1200000 bytes for their comments alone.
        printer.comment = std::u16string(30000, u'c');
        ASSERT_TRUE(spooler::AddPrinter(printer));
    }
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    // The 20 queues come on top of the 3 sample printers.
    EXPECT_EQ(23, list.GetCount());
}

// Both limits are tested on either side: 999999 is the last size accepted for one record and
// 1000000 the first refused, while an enumeration may take exactly 64 MiB but not one byte more.
// Zero is refused by both checks.
TEST(SpoolerBufferSizeTest, OneRecordKeepsTheMillionByteRuleAndEnumerationsTakeUpTo64MiB) {
    const struct {
        DWORD bytes;
        bool record, enumeration;
    } cases[] = {{0, false, false},           {999999, true, true},          {1000000, false, true},
                 {64u << 20, false, true}, {(64u << 20) + 1, false, false}, {0xFFFFFFFFu, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.record, IsAcceptableSpoolerBufferSize(c.bytes)) << c.bytes;
        EXPECT_EQ(c.enumeration, IsAcceptableSpoolerEnumerationSize(c.bytes)) << c.bytes;
    }
}

TEST_F(PrinterListTest, ThePreviewPrinterIsAddedUnsavedAndMovesOffATakenId) {
    // Set before the list is created, because the constructor copies its settings from the
    // configuration. The 7 is chosen to clash with Office's saved ID.
    app.Set([](FullConfigurationValues& v) { v.PreviewPrinter = 7; });
    SavePrinterValues(7, u"Office", u"PCL5,KV Laser");
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    auto ids = IdsByName(list);
    ASSERT_EQ(1u, ids.count(u"Client Preview"));
    const LONG previewId = ids[u"Client Preview"];
    EXPECT_NE(7, previewId);
    EXPECT_EQ(7, ids[u"Office"]);
    // The replacement ID goes back into the list's settings, so code that looks up
    // PreviewPrinterId finds the preview printer and not Office.
    EXPECT_EQ(previewId, list.GetSettings().PreviewPrinterId);
    EXPECT_EQ(1u, ErrorLinesWith(u"PreviewPrinter set to ID 7 but ID is already used by other printer. new preview id: "));
    CPrinterInfo preview;
    ASSERT_TRUE(list.GetPrinterInfo(previewId, &preview));
    EXPECT_EQ(u"$KVOG$", preview.m_class);
    EXPECT_EQ(1u, preview.m_virtual);
    EXPECT_EQ(1u, preview.m_propertiesBlocked);
    EXPECT_FALSE(HasSavedPrinter(previewId));  // the preview printer is never written
    EXPECT_TRUE(HasSavedPrinter(7));

    // A free preview ID is kept; no real printer is given it.
    app.Set([](FullConfigurationValues& v) { v.PreviewPrinter = 50; });
    // An existing list works on its copied settings. The new preview ID reaches it only through
    // this call, and the model only through the Initialize that follows.
    list.CopyPrinterListConfigFromAppConfig();
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    ids = IdsByName(list);
    EXPECT_EQ(50, ids[u"Client Preview"]);
    // Three spooler printers and one preview printer: the rebuild leaves no second preview record
    // under the earlier ID.
    EXPECT_EQ(4u, ids.size());
    for (const auto& [name, id] : ids) {
        if (name != u"Client Preview") {
            EXPECT_NE(50, id);
        }
    }
}

TEST_F(PrinterListTest, WithTheIdListOffTheModelIsTheSavedListAndNothingIsWritten) {
    app.Set([](FullConfigurationValues& v) { v.SetIDList = 0; });
    SavePrinterValues(4, u"Office", u"PCL5,Saved Driver");
    SavePrinterValues(6, u"Not Here", u"PS,Other");
    CPrinterList list;
    const CPrinterListSettings settings = list.GetSettings();
    // With SetIDList at 0 the list's own settings ignore the system printers and have both
    // detections off, even before Initialize.
    EXPECT_EQ(1, settings.IgnoreSystemPrinters);
    EXPECT_EQ(0, settings.AddRemoveDetectionEnabled);
    EXPECT_EQ(0, settings.ChangeDetectionEnabled);
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    // Not Here stays although the spooler does not know it, while Label and Floor 3, known only to
    // the spooler, do not appear.
    const std::map<std::u16string, LONG> expected = {{u"Office", 4}, {u"Not Here", 6}};
    EXPECT_EQ(expected, IdsByName(list));
    CPrinterInfo office;
    ASSERT_TRUE(list.GetPrinterInfo(4, &office));
    // The spooler's driver for Office is KV Laser, so the saved text shows that the record was not
    // refreshed from there.
    EXPECT_EQ(u"Saved Driver", office.m_driver);
    // No revision value is stored either, so the settings store is left as the test filled it.
    EXPECT_FALSE(Exists(u"PrinterRevision"));
    EXPECT_FALSE(HasSavedPrinter(1));
}

TEST_F(PrinterListTest, AStoppedSpoolerLeavesTheListEmpty) {
    spooler::StopService();
    CPrinterList list;
    EXPECT_FALSE(list.Initialize(nullptr, 0));
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(1u, ErrorLinesWith(u"Initializing system printer enumerator failed."));
    spooler::StartService();
    // The failed attempt leaves the object usable: the same list can be initialized once the
    // service runs.
    EXPECT_TRUE(list.Initialize(nullptr, 0));
    EXPECT_EQ(3, list.GetCount());
}

TEST_F(PrinterListTest, OutOfRangeStartAndPreviewIdsAreLoggedAndSwitchedOff) {
    app.Set([](FullConfigurationValues& v) {
        // One above the highest accepted ID, 0x7ffffffe.
        v.newID = 0x7fffffff;
        // This value would be negative as a LONG, so the range check has to work on the unsigned
        // number.
        v.PreviewPrinter = 0x80000000u;
        v.MaxCacheWorkerThreads = 0;
    });
    CPrinterList list;
    const CPrinterListSettings settings = list.GetSettings();
    // The values are corrected while the constructor copies them, so the settings are already
    // valid before Initialize.
    EXPECT_EQ(0, settings.PrinterStartId);
    EXPECT_EQ(0, settings.PreviewPrinterId);
    // A worker count of 0 is replaced by 10, and the test expects no log line for it.
    EXPECT_EQ(10u, settings.MaxWorkerThreadCount);
    EXPECT_EQ(1u, ErrorLinesWith(u"NewID (0x7fffffff) was higher than 0x7ffffffe. set to 0 (default) instead. "));
    EXPECT_EQ(1u, ErrorLinesWith(u"PreviewPrinter (0x80000000) was higher than 0x7ffffffe. set to 0 (disabled) instead. "));
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    // A start ID of 0 means that numbering begins at 1, and Office is the first to be numbered.
    EXPECT_EQ(1, IdsByName(list)[u"Office"]);
}

TEST_F(PrinterListTest, StartIdReservesTheIdsBelowIt) {
    app.Set([](FullConfigurationValues& v) { v.newID = 100; });
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    for (const auto& [name, id] : IdsByName(list)) EXPECT_GE(id, 100) << kv::test::Narrow(name);
}

TEST_F(PrinterListTest, FindsRecordsByIdAndByExactName) {
    spooler::PrinterSpec lower;
    lower.name = u"printer a";
    lower.driver = u"KV Laser";
    spooler::PrinterSpec upper = lower;
    upper.name = u"Printer A";
    ASSERT_TRUE(spooler::AddPrinter(upper));
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    CPrinterInfo info;
    ASSERT_TRUE(list.GetPrinterInfo(u"Printer A", &info));
    // Kept separately, since the calls below are handed the same info record.
    const LONG id = info.m_printerId;
    EXPECT_FALSE(list.GetPrinterInfo(u"printer a", &info));  // names are compared exactly
    // A null name and a null target are both answered with FALSE.
    EXPECT_FALSE(list.GetPrinterInfo(static_cast<LPCWSTR>(nullptr), &info));
    EXPECT_FALSE(list.GetPrinterInfo(u"Printer A", nullptr));
    CPrinterInfo byId;
    ASSERT_TRUE(list.GetPrinterInfo(id, &byId));
    EXPECT_EQ(u"Printer A", byId.m_name);
    EXPECT_FALSE(list.GetPrinterInfo(id + 1000, &byId));
    EXPECT_FALSE(list.GetPrinterInfo(-1, &byId));  // no default-printer substitution here
    EXPECT_TRUE(list.PrinterExists(u"Printer A"));
    EXPECT_FALSE(list.PrinterExists(u"PRINTER A"));
}

TEST_F(PrinterListTest, StatusWordsForAPrinterTheDefaultPrinterAndUnknownIds) {
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    const LONG office = IdsByName(list)[u"Office"];
    const LONG label = IdsByName(list)[u"Label"];
    // A marker value: the zero expected after a refused call can then only come from the call
    // itself.
    DWORD status = 0xDEAD;

    // No default printer anywhere: -1 is refused.
    app.Set([](FullConfigurationValues& v) {
        v.UseWDefault = 0;
        v.SelectedPrinter.clear();
    });
    // Both sources of a default printer were switched off above, so -1 has nothing to stand for.
    EXPECT_FALSE(list.GetPrinterStatusHigh(-1, &status, FALSE));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(1u, ErrorLinesWith(u"Invalid printer id specified."));
    status = 0xDEAD;
    // This call takes an unsigned ID, so -1 is written as 0xFFFFFFFF.
    EXPECT_FALSE(list.GetPrinterStatusLow(0xFFFFFFFFu, &status));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(2u, ErrorLinesWith(u"Invalid printer id specified."));
    EXPECT_FALSE(list.GetPrinterStatusHigh(0, &status, FALSE));
    EXPECT_EQ(3u, ErrorLinesWith(u"Invalid printer id specified."));
    EXPECT_FALSE(list.GetPrinterStatusHigh(4711, &status, FALSE));  // unknown: FALSE without that line
    EXPECT_FALSE(list.GetPrinterStatusLow(4711, &status));
    EXPECT_EQ(3u, ErrorLinesWith(u"Invalid printer id specified."));

    // The configured printer is the default: -1 reaches it.
    app.Set([](FullConfigurationValues& v) { v.SelectedPrinter = u"Office"; });
    // The list was not initialized again: unlike the copied settings, the configured default
    // printer is looked up when asked for.
    EXPECT_EQ(office, list.GetDefaultPrinterId());
    ASSERT_TRUE(list.GetPrinterStatusLow(0xFFFFFFFFu, &status));
    // The sample data has Office paused, so this value shows that the status came from the right
    // printer.
    EXPECT_EQ(static_cast<DWORD>(PRINTER_STATUS_PAUSED), status);
    ASSERT_TRUE(list.GetPrinterStatusLow(static_cast<DWORD>(label), &status));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(1u, LogLinesWith(u"Reqesting status of 'Office'...").size());

    // The list's own default printer wins over the configuration's.
    list.SetDefaultPrinterW(u"Label");
    EXPECT_EQ(label, list.GetDefaultPrinterId());
    // The value is stored under the default printer, now Label. 3 sets bits 0 and 1, so the read
    // below can show which of them a reset clears.
    list.SetPrinterStatusHigh(-1, 3);
    // A resetting read returns the value from before the reset: 3 here, and 2 on the next read.
    ASSERT_TRUE(list.GetPrinterStatusHigh(-1, &status, TRUE));
    EXPECT_EQ(3u, status);
    ASSERT_TRUE(list.GetPrinterStatusHigh(label, &status, FALSE));
    EXPECT_EQ(2u, status);  // the resetting read cleared bit 0

    // A printer that the spooler lost meanwhile: the open fails and is logged.
    spooler::RemovePrinter(u"Office");
    // The model still holds the ID, so the call passes the ID check and fails only at the spooler.
    EXPECT_FALSE(list.GetPrinterStatusLow(static_cast<DWORD>(office), &status));
    EXPECT_EQ(1u, ErrorLinesWith(u"OpenPrinter failed with error"));
}

TEST_F(PrinterListTest, ComparesConnectionNamesByServerWithoutCaseAndPrinterExactly) {
    // The pair \\ab and \\abc guards against comparing servers only over the shorter name's
    // length. \\srv\a\b shows that everything after the server counts as the printer part.
    const struct {
        const char16_t* a;
        const char16_t* b;
        BOOL same;
    } cases[] = {
        {u"\\\\SRV\\p", u"\\\\srv\\p", TRUE},
        {u"\\\\srv\\P", u"\\\\srv\\p", FALSE},
        {u"\\\\ab\\p", u"\\\\abc\\p", FALSE},
        {u"\\\\srv", u"\\\\SRV", FALSE},  // no printer part: compared exactly
        {u"\\\\srv", u"\\\\srv", TRUE},
        {u"p", u"\\\\srv\\p", FALSE},
        {u"Office", u"Office", TRUE},
        {u"Office", u"office", FALSE},
        {u"\\\\srv\\a\\b", u"\\\\SRV\\a\\b", TRUE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.same, CPrinterList::IsSamePrinterName(c.a, c.b)) << kv::test::Narrow(c.a) << " / " << kv::test::Narrow(c.b);
        // The answer must not depend on the argument order, which matters most for servers of
        // unequal length.
        EXPECT_EQ(c.same, CPrinterList::IsSamePrinterName(c.b, c.a));
    }
    // A null name on either side counts as different.
    EXPECT_FALSE(CPrinterList::IsSamePrinterName(nullptr, u"p"));
    EXPECT_FALSE(CPrinterList::IsSamePrinterName(u"p", nullptr));
}

TEST_F(PrinterListTest, ReadsDriverAndVendorStraightFromTheSpooler) {
    std::u16string driver, vendor;
    ASSERT_TRUE(CPrinterList::GetPrinterDriverDirectly(u"Office", driver, vendor));
    EXPECT_EQ(u"KV Laser", driver);
    EXPECT_EQ(u"Kelvane", vendor);
    // An empty name is refused with its own message, not the one for a failed open.
    EXPECT_FALSE(CPrinterList::GetPrinterDriverDirectly(u"", driver, vendor));
    EXPECT_EQ(1u, ErrorLinesWith(u"Invalid printer specified for GetPrinterDriverDirectly."));
    EXPECT_FALSE(CPrinterList::GetPrinterDriverDirectly(u"Nowhere", driver, vendor));
    // The successful read had put KV Laser here; a failed call must not leave that old text
    // behind.
    EXPECT_EQ(u"", driver);
    EXPECT_EQ(1u, ErrorLinesWith(u"OpenPrinter failed for GetPrinterDriverDirectly with error"));
}
