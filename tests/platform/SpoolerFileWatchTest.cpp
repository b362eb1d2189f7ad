// printers.json edited while the spooler runs: the edit reaches the model, the change notifications
// and open handles as printers added, removed, renamed and changed; a broken edit keeps the printers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/SpoolerTestSupport.h"
#include "platform/spooler.h"
#include "platform/spoolnotify.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;

namespace {

// As an editor that writes a new file and renames it over the old one.
void ReplaceFile(const std::filesystem::path& path, const std::string& text) {
    // The new file lies beside the old one, so the rename stays within one file system and
    // replaces it in one step. The stream is a temporary that closes at the end of its statement,
    // which puts the text in the file before the rename.
    const std::filesystem::path temp = path.string() + ".new";
    std::ofstream(temp, std::ios::binary) << text;
    std::filesystem::rename(temp, path);
}

// As an editor that writes the file in place.
void RewriteInPlace(const std::filesystem::path& path, const std::string& text) {
    // The file is emptied first and filled afterwards, so unlike a rename it can be seen empty or
    // half written for a moment.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives an empty string when the call fails, which is how the tests recognise that there is no
// default printer.
std::u16string DefaultPrinter() {
    WCHAR name[300] = {};
    DWORD chars = 300;
    return GetDefaultPrinterW(name, &chars) ? std::u16string(name) : std::u16string();
}

// Asks for the size first, then for the data. The handle, not a name, picks the printer, so the
// answer shows a rename; for a printer that was removed the second call fails and "(gone)" is
// returned.
std::u16string NameThrough(HANDLE printer) {
    DWORD needed = 0;
    GetPrinterW(printer, 4, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterW(printer, 4, buffer.data(), needed, &needed)) return u"(" + std::u16string(u"gone") + u")";
    return reinterpret_cast<PRINTER_INFO_4W*>(buffer.data())->pPrinterName;
}

// Keeps the order of the model, which the tests compare with the order in the file.
std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    for (const auto& p : spooler::Printers()) names.push_back(p.name);
    return names;
}

// The common starting point: three printers on three different ports, two of them sharing a
// driver, with Label as the default.
const char* kThree = R"({
  "defaultPrinter": "Label",
  "printers": [
    {"name": "Office", "driver": "KV Laser", "port": "IP_10.0.0.5", "comment": "second floor"},
    {"name": "Label", "driver": "KV Label", "port": "USB001"},
    {"name": "Annex", "driver": "KV Laser", "port": "IP_10.0.0.9"}
  ],
  "drivers": [{"name": "KV Laser", "version": 3}, {"name": "KV Label", "version": 4}]
})";

}  // namespace

// Watches the whole server and one printer at the same time, so one edit can be checked from both
// sides. The handles on Label and Annex are opened before the edit, to see what becomes of a
// handle when its printer is renamed or removed.
TEST(SpoolerFileWatchTest, AnEditedFileReachesWatchersAndHandlesAsPrintersAddedRemovedRenamedAndChanged) {
    kv::test::SpoolerFolder folder;
    folder.WritePrinters(kThree);
    HANDLE server = nullptr, label = nullptr, annex = nullptr;
    ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
    std::u16string name = u"Label";
    ASSERT_TRUE(OpenPrinterW(name.data(), &label, nullptr));
    name = u"Annex";
    ASSERT_TRUE(OpenPrinterW(name.data(), &annex, nullptr));
    HANDLE all = FindFirstPrinterChangeNotification(server, PRINTER_CHANGE_PRINTER, 0, nullptr);
    HANDLE onLabel = FindFirstPrinterChangeNotification(label, PRINTER_CHANGE_PRINTER, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, all);
    ASSERT_NE(INVALID_HANDLE_VALUE, onLabel);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(all, 0));

    // Office changed, Label renamed (and the default printer with it), Annex removed, Kitchen added.
    ReplaceFile(folder.Dir() / "printers.json", R"({
      "defaultPrinter": "Label",
      "printers": [
        {"name": "Office", "driver": "KV Laser", "port": "IP_10.0.0.5", "comment": "moved to the third floor"},
        {"name": "Labels 2", "driver": "KV Label", "port": "USB001"},
        {"name": "Kitchen", "driver": "KV Label", "port": "USB002"}
      ],
      "drivers": [{"name": "KV Laser", "version": 3}, {"name": "KV Label", "version": 4}]
    })");
    // Nothing calls into the model between the edit and this wait, so the wait itself has to
    // notice the changed file. Labels 2 keeps the driver and the port USB001 of Label and is taken
    // as the same printer, whereas Kitchen has a port of its own and counts as new.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(all, 2000));
    DWORD change = 0;
    ASSERT_TRUE(FindNextPrinterChangeNotification(all, &change, nullptr, nullptr));
    // One edit made four changes, and they arrive as one value with three flags: Kitchen is the
    // addition, Annex the deletion, and Office and Labels 2 share the flag for a change.
    EXPECT_EQ(PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_DELETE_PRINTER | PRINTER_CHANGE_SET_PRINTER, change);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(onLabel, 2000));
    ASSERT_TRUE(FindNextPrinterChangeNotification(onLabel, &change, nullptr, nullptr));
    EXPECT_EQ(PRINTER_CHANGE_SET_PRINTER, change) << "a rename is a change of the same printer";

    EXPECT_EQ((std::vector<std::u16string>{u"Office", u"Labels 2", u"Kitchen"}), Names());
    EXPECT_EQ(u"moved to the third floor", spooler::FindPrinter(u"Office")->comment);
    EXPECT_EQ(u"Labels 2", NameThrough(label)) << "the handle follows its printer";
    EXPECT_EQ(u"(gone)", NameThrough(annex));
    // The file still says "Label", a name it no longer lists; the default follows the renamed
    // printer instead of being lost.
    EXPECT_EQ(u"Labels 2", DefaultPrinter());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(all, 0)) << "handed out once";

    // Without a waiter the next call sees an edit: here the removed file, a machine without printers.
    std::filesystem::remove(folder.Dir() / "printers.json");
    // Asking for the printers is enough to pick up the removal; no wait comes before it.
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(u"", DefaultPrinter());

    FindClosePrinterChangeNotification(all);
    FindClosePrinterChangeNotification(onLabel);
    ClosePrinter(annex);
    ClosePrinter(label);
    ClosePrinter(server);
}

TEST(SpoolerFileWatchTest, AnEditWithAMistakeKeepsThePrintersAndIsSaidOnce) {
    kv::test::SpoolerFolder folder;
    folder.WritePrinters(kThree);
    // Loads the good file before stderr is captured, so there are printers to keep and the capture
    // holds only what the broken edits cause.
    ASSERT_EQ(3u, Names().size());
    // The mistake is the key "name" given twice in one object.
    const std::string broken = R"({"printers": [{"name": "Office", "name": "Office 2"}]})";
    testing::internal::CaptureStderr();
    RewriteInPlace(folder.Dir() / "printers.json", broken);
    // Reading the names between the two saves makes the spooler look at each of them; otherwise
    // both could pass as a single edit and the check for one message would prove nothing.
    const auto afterFirst = Names();
    RewriteInPlace(folder.Dir() / "printers.json", broken);  // saved again, as editors do
    const auto afterSecond = Names();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(3u, afterFirst.size());
    EXPECT_EQ(3u, afterSecond.size());
    EXPECT_NE(std::string::npos, said.find("printers.json: printers[0].name: given twice; the printers stay as they were"))
        << said;
    // Counting line ends shows that the second save of the same mistake added no further message.
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    EXPECT_NE(std::string::npos, spooler::LastLoadError().find("given twice"));

    // Mended, the file is applied; a default printer the file now names is taken.
    RewriteInPlace(folder.Dir() / "printers.json",
                   R"({"defaultPrinter": "Office 2", "printers": [{"name": "Office 2", "driver": "KV Laser"}]})");
    EXPECT_EQ((std::vector<std::u16string>{u"Office 2"}), Names());
    EXPECT_EQ(u"Office 2", DefaultPrinter());
    // A file that loads also clears the error kept from the broken one.
    EXPECT_EQ("", spooler::LastLoadError());
}

TEST(SpoolerFileWatchTest, TheUsersChoicesAndTheSpoolersOwnSaveSurviveTheirOwnEvents) {
    kv::test::SpoolerFolder folder;
    folder.WritePrinters(kThree);
    // What the file cannot hold, and the user's own default printer.
    ASSERT_TRUE(spooler::ChangeDriver(u"KV Laser", [](spooler::DriverSpec& d) { d.driverAttributes = 0x10; }));
    spooler::SetDefaultPrinter(u"Office");
    ASSERT_TRUE(spooler::SaveToFile());
    // The attribute was set in memory and is not held by the file, so reading the saved file back
    // would have lost it.
    EXPECT_EQ(0x10u, spooler::FindDriver(u"KV Laser")->driverAttributes) << "our own write is not read back";

    // An edit that leaves defaultPrinter as the file had it keeps the user's choice.
    ReplaceFile(folder.Dir() / "printers.json", R"({
      "defaultPrinter": "Office",
      "printers": [{"name": "Office", "driver": "KV Laser", "comment": "edited"}, {"name": "Label", "driver": "KV Label"}],
      "drivers": [{"name": "KV Laser", "version": 3}, {"name": "KV Label", "version": 4}]
    })");
    // Confirms that the first edit is in the model before the user chooses another default.
    EXPECT_EQ(u"edited", spooler::FindPrinter(u"Office")->comment);
    spooler::SetDefaultPrinter(u"Label");
    ReplaceFile(folder.Dir() / "printers.json", R"({
      "defaultPrinter": "Office",
      "printers": [{"name": "Office", "driver": "KV Laser", "comment": "edited again"}, {"name": "Label", "driver": "KV Label"}],
      "drivers": [{"name": "KV Laser", "version": 3}, {"name": "KV Label", "version": 4}]
    })");
    EXPECT_EQ(u"edited again", spooler::FindPrinter(u"Office")->comment);
    // The file said "Office" before and after the last edit, so that entry did not change and the
    // choice of Label stands. A changed entry would be taken, as the mended file in the test above
    // shows.
    EXPECT_EQ(u"Label", DefaultPrinter());
}
