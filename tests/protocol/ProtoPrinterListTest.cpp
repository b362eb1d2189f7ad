// The printer commands against the real printer list over the stand-in spooler: the printer-ID
// list in both entry forms, status, revision and the remote re-read.
#include <cstring>

#include "ProtoTestSupport.h"
#include "config/ConfigHost.h"
#include "foundation/ByteReader.h"
#include "platform/text.h"
#include "platform/messages.h"
#include "platform/spooler.h"
#include "platform/window.h"
#include "printers/PrinterList.h"
#include "tests/interface/spooler.h"

namespace kv::test {
namespace {

using namespace kv::remote;
namespace spooler = kv::platform::spooler;

// Sends printer commands through the protocol engine and compares most answers byte for byte with
// ones built by hand. The fixture registers drivers and printers in the spooler, initialises a
// printer list over them and hands that list to the fake services, where the engine finds it. A
// test then changes the list, the spooler or the settings, sends a command over a new connection
// and checks the reply, the log or the message queue. Settings and printers have to be in place
// before the list is initialised, since the IDs are looked up straight afterwards.
spooler::DriverSpec Driver(const std::u16string& name, const std::u16string& manufacturer) {
    spooler::DriverSpec driver;
    driver.name = name;
    driver.manufacturer = manufacturer;
    return driver;
}
spooler::PrinterSpec Printer(const std::u16string& name, const std::u16string& port, const std::u16string& driver) {
    spooler::PrinterSpec printer;
    printer.name = name;
    printer.port = port;
    printer.driver = driver;
    return printer;
}

// The application's configuration as the printer list reads it.
class FakeApplicationConfiguration : public kv::config::IApplicationConfiguration {
public:
    // Keeps a reference, so the services must live longer than this object. They do: they belong
    // to the base fixture, which is built first and destroyed last.
    explicit FakeApplicationConfiguration(FakeProtoServices& services) : m_services(services) {}
    CFullConfiguration* GetConfiguration() override { return m_services.config.get(); }
    // The engine's services lock the same recursive mutex, so both interfaces exclude other
    // threads together, and one thread may hold it through both at once.
    void LockConfiguration() override { m_services.LockConfiguration(); }
    void UnlockConfiguration() override { m_services.UnlockConfiguration(); }

private:
    FakeProtoServices& m_services;
};

class ProtoPrinterListTest : public ProtoTestBase {
protected:
    ProtoPrinterListTest() : application(services) {}
    // The list is built here, so that a derived fixture can choose the first printer ID.
    void SetUp() override {
        // A virtual call from the constructor would not reach a derived fixture's override. In
        // SetUp the whole object exists, so the override decides the first ID.
        const DWORD firstId = FirstPrinterId();
        services.config->UpdateFullValues([&](FullConfigurationValues& v) {
            v.DefPrintState = 1;  // new printers start enabled
            v.WatchPrinters = 0;  // the re-read reports what came and went
            v.CachePrinterProperties = 0;
            v.UseWDefault = 0;
            v.DefaultState = 1;
            v.newID = firstId;
        });
        // Has to come before the list is built, because the list gets its settings through this
        // object.
        kv::config::SetApplicationConfiguration(&application);
        spooler::AddDriver(Driver(u"Laser Driver", u"Acme"));
        spooler::AddDriver(Driver(u"Plain Driver", u""));
        spooler::AddPrinter(Printer(u"B\u00fcro Laser", u"LPT1:", u"Laser Driver"));
        spooler::AddPrinter(Printer(u"Plain", u"LPT2:", u"Plain Driver"));
        spooler::AddPrinter(Printer(u"Off", u"LPT3:", u"Plain Driver"));
        list = std::make_unique<CPrinterList>();
        EXPECT_TRUE(list->Initialize(nullptr, 0));
        services.printerList = list.get();
        laser = IdOf(u"B\u00fcro Laser");
        plain = IdOf(u"Plain");
        off = IdOf(u"Off");
        // The class is longer than its eight-place field and has a part after a comma. The lists
        // are expected to carry "PCL5e-l", seven characters and a closing zero.
        list->SetPrinterInfo(laser, u"B\u00fcro Laser", TRUE, u"PCL5e-long-class,extra", nullptr);
        list->SetPrinterInfo(plain, u"Plain", TRUE, u"PS", nullptr);
        // Off is the one printer disabled from the start; the list tests use it to tell "disabled"
        // from "disabled but default".
        list->SetPrinterInfo(off, u"Off", FALSE, u"TXT", nullptr);
    }
    virtual DWORD FirstPrinterId() const { return 0; }
    ~ProtoPrinterListTest() override {
        // The services hold a bare pointer, so it is cleared before the list is freed. The
        // configuration goes last, after the list that reads it.
        services.printerList = nullptr;
        list.reset();
        kv::config::SetApplicationConfiguration(nullptr);
    }

    // Looks the ID up by name, so tests do not depend on the order in which IDs were handed out. A
    // missing name fails the test but does not stop it.
    LONG IdOf(const std::u16string& name) {
        CPrinterInfo info;
        EXPECT_TRUE(list->GetPrinterInfo(name.c_str(), &info)) << kv::text::ToUtf8(name);
        return info.m_printerId;
    }
    void SelectDefault(const std::u16string& name) {
        services.config->UpdateValues([&](ConfigurationValues& v) { v.SelectedPrinter = name; });
    }
    // Opens a new connection for one command. The greeting byte 0 is read off first; otherwise it
    // would stand in front of the reply that the tests compare.
    Bytes Ask(DWORD command, const char* printerId = "0", DWORD flags = 0) {
        HostConnection host;
        EXPECT_EQ(Ack(0), host.Receive());
        host.Send(EncodeHeader(printerId, command, 0, flags));
        return host.Receive();
    }

    // The expected entries, written from the wire layout.
    static void Entry8(kv::ByteWriter& w, LONG id, const std::string& cls, const std::string& name,
                       const std::string& driver, const std::string& vendor) {
        // The ID is decimal text in 12 bytes, so a value such as 40000 fits here, unlike in the
        // wide entry.
        w.FixedCString(std::to_string(id), 12);
        w.FixedCString(cls, 8);
        Bytes variable;
        for (const std::string* s : {&name, &driver}) {
            variable.insert(variable.end(), s->begin(), s->end());
            variable.push_back(0);
        }
        variable.push_back(0);  // the empty text
        variable.insert(variable.end(), vendor.begin(), vendor.end());
        variable.push_back(0);
        variable.push_back(0);  // the closing NUL
        w.U16(static_cast<std::uint16_t>(variable.size()));
        w.Append(variable);
    }
    static void EntryW(kv::ByteWriter& w, LONG id, const std::u16string& cls, const std::u16string& name,
                       const std::u16string& driver, const std::u16string& vendor) {
        w.U16(static_cast<std::uint16_t>(id));
        // The class takes eight 16-bit units, filled up with zeros.
        for (size_t i = 0; i < 8; ++i) w.U16(i < cls.size() ? cls[i] : 0);
        kv::ByteWriter variable;
        variable.WString(name);
        variable.WString(driver);
        variable.WString(u"");
        variable.WString(vendor);
        variable.U16(0);
        // The length counts bytes, not 16-bit characters.
        w.U16(static_cast<std::uint16_t>(variable.Size()));
        w.Append(variable.Bytes());
    }
    static Bytes WithHead(const kv::ByteWriter& entries, WORD count, int16_t defaultId) {
        kv::ByteWriter all;
        // The length leaves out its own four bytes but includes count and default ID, hence the 4.
        // An empty list therefore has length 4.
        all.U32(static_cast<std::uint32_t>(entries.Size() + 4));
        all.U16(count);
        all.I16(defaultId);
        all.Append(entries.Bytes());
        Bytes reply{ACK_ACCEPTED};
        reply.insert(reply.end(), all.Bytes().begin(), all.Bytes().end());
        return reply;
    }

    FakeApplicationConfiguration application;
    std::unique_ptr<CPrinterList> list;
    LONG laser = 0, plain = 0, off = 0;
};

TEST_F(ProtoPrinterListTest, PrinterIdListInBothEntryForms) {
    // The disabled default printer is listed and named in the head; in map order.
    SelectDefault(u"OFF");
    struct Printer {
        LONG id;
        std::u16string cls, name, driver, vendor;
    };
    std::vector<Printer> printers = {{laser, u"PCL5e-l", u"B\u00fcro Laser", u"Laser Driver", u"Acme"},
                                     {plain, u"PS", u"Plain", u"Plain Driver", u""},
                                     {off, u"TXT", u"Off", u"Plain Driver", u""}};
    // The list answers in ascending ID order, so the expected entries are sorted the same way
    // before they are written.
    std::sort(printers.begin(), printers.end(), [](const Printer& a, const Printer& b) { return a.id < b.id; });
    kv::ByteWriter narrow, wide;
    for (const Printer& p : printers) {
        Entry8(narrow, p.id, kv::text::ToUtf8(p.cls), kv::text::ToUtf8(p.name), kv::text::ToUtf8(p.driver),
               kv::text::ToUtf8(p.vendor));
        EntryW(wide, p.id, p.cls, p.name, p.driver, p.vendor);
    }
    const Bytes narrowReply = Ask(CMD_GET_PRINTER_ID_LIST);
    EXPECT_EQ(WithHead(narrow, 3, static_cast<int16_t>(off)), narrowReply);
    const Bytes wideReply = Ask(CMD_GET_PRINTER_ID_LISTW);
    EXPECT_EQ(WithHead(wide, 3, static_cast<int16_t>(off)), wideReply);

    // The remote side's parser reads the same names back.
    kv::remote::PrinterList parsed;
    // The parser starts after the acknowledgement byte, which is not part of the list.
    std::string error;
    ASSERT_TRUE(ParsePrinterList(std::span(wideReply).subspan(1), true, parsed, error)) << error;
    ASSERT_EQ(3u, parsed.entries.size());
    EXPECT_EQ(off, parsed.defaultId);
    EXPECT_EQ(1, std::count_if(parsed.entries.begin(), parsed.entries.end(),
                               [](const PrinterEntry& e) { return e.name == "B\xC3\xBCro Laser" && e.vendor == "Acme"; }));
}

TEST_F(ProtoPrinterListTest, DisabledPrintersOutsideTheDefaultAreLeftOut) {
    SelectDefault(u"");
    list->SetPrinterInfo(laser, u"B\u00fcro Laser", FALSE, nullptr, nullptr);
    list->SetPrinterInfo(plain, u"Plain", FALSE, nullptr, nullptr);
    // Off is disabled already, so no printer is left: length 4, count 0 and default ID -1, sent as
    // FF FF.
    EXPECT_EQ(Concat({Ack(1), Bytes{4, 0, 0, 0, 0, 0, 0xFF, 0xFF}}), Ask(CMD_GET_PRINTER_ID_LIST));
}

TEST_F(ProtoPrinterListTest, StatusReplyCarriesBothWords) {
    spooler::ChangePrinter(u"Plain", [](spooler::PrinterSpec& p) { p.status = 0x10; });
    list->SetPrinterStatusHigh(plain, 5);
    const Bytes reply = Ask(CMD_GET_PRINTER_STATUS, std::to_string(plain).c_str());
    // After the acknowledgement come 14 bytes, and here the length includes its own four: 4 + 4 +
    // 4 + 2. The spooler's status 0x10 and the high word 5 follow as separate four-byte values.
    EXPECT_EQ((Bytes{1, 14, 0, 0, 0, 0x10, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF}), reply);
    EXPECT_EQ(Ack(ACK_REFUSED), Ask(CMD_GET_PRINTER_STATUS, "4711"));
}

TEST_F(ProtoPrinterListTest, RevisionIsSentAfterItsAcknowledgement) {
    const DWORD revision = list->GetRevision();
    // The revision goes out lowest byte first; 0x0102 would arrive as 02 01 00 00.
    EXPECT_EQ((Bytes{1, static_cast<BYTE>(revision), static_cast<BYTE>(revision >> 8), static_cast<BYTE>(revision >> 16),
                     static_cast<BYTE>(revision >> 24)}),
              Ask(CMD_GET_CONF_CHANGES_NOTIFY));
}

// Checks the acknowledgement and returns the UTF-16 text after it as UTF-8. A reply of one byte
// gives an empty string; the -1 keeps an empty reply from being indexed.
std::string ReloadText(const Bytes& reply) {
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ(1, reply.empty() ? -1 : reply[0]);
    return reply.size() > 1 ? DecodeUtf16Le(std::span(reply).subspan(1)) : std::string();
}

TEST_F(ProtoPrinterListTest, ReReadReportsWhatCameAndWent) {
    // With flag 1 the text is a single UTF-16 line feed, without the version line.
    EXPECT_EQ((Bytes{1, '\n', 0}), Ask(CMD_REREADPRINTERCONF, "0", 1));

    std::vector<std::pair<LONG, std::string>> known = {{laser, "B\xC3\xBCro Laser"}, {plain, "Plain"}, {off, "Off"}};
    // Pairs sort by ID first, as numbers, which puts 9 before 10 as the reply does.
    std::sort(known.begin(), known.end());
    std::string allOld = "FORMATVERSION=1\n";
    for (const auto& [pid, name] : known) allOld += "old," + std::to_string(pid) + "," + name + "\n";
    EXPECT_EQ(allOld + "\n", ReloadText(Ask(CMD_REREADPRINTERCONF, "0", 2)));

    spooler::RemovePrinter(u"Off");
    spooler::AddPrinter(Printer(u"New One", u"LPT4:", u"Plain Driver"));
    const std::string text = ReloadText(Ask(CMD_REREADPRINTERCONF, "0", 0));
    // The new printer has an ID only after the re-read, so it can't be looked up earlier.
    const LONG added = IdOf(u"New One");
    // Fixes the order: the deleted printer directly follows the version line, and the new one
    // stands last, before the blank line that ends the text.
    EXPECT_EQ(0u, text.rfind("FORMATVERSION=1\ndel," + std::to_string(off) + ",Off\n", 0)) << text;
    EXPECT_NE(std::string::npos, text.find("new," + std::to_string(added) + ",New One\n\n")) << text;
    EXPECT_NE(std::string::npos, text.find("old," + std::to_string(plain) + ",Plain\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("old," + std::to_string(added))) << text;
}

TEST_F(ProtoPrinterListTest, ReReadAsksTheHiddenWindowToRebuildTheSheet) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"ProtoReloadTestWindow";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, u"hidden", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    services.mainWindow = window;
    // The text is not needed here, but the call still checks that the command was accepted.
    ReloadText(Ask(CMD_REREADPRINTERCONF, "0", 2));
    MSG msg{};
    // The filter lets only message 0x414 through. It has to be posted, not sent, because
    // PeekMessageW does not return sent messages; the window belongs to this thread, so its queue
    // is the right one.
    EXPECT_TRUE(PeekMessageW(&msg, window, 0x414, 0x414, PM_REMOVE));
    EXPECT_EQ(0u, msg.wParam);
    EXPECT_EQ(0, msg.lParam);
    services.mainWindow = nullptr;
    DestroyWindow(window);
    UnregisterClassW(wc.lpszClassName, nullptr);
}

TEST_F(ProtoPrinterListTest, ViewerJobForAnUnknownPrinterIsRefused) {
    HostConnection host;
    host.Send(EncodeHeader("4711", CMD_SEND_PRINT_DATA_COMPREX));
    JobInfo info;
    info.flags = JOB_TO_VIEWER;
    host.Send(EncodeJobInfo(info));
    host.Send(EncodePacket(0, Bytes(10, 'x')));
    // The first 0 is the greeting, which was not read off. Two steps are accepted before the final
    // 0 refuses the job. Send itself expects OnData to return 0, so the refusal shows in the reply
    // and not as a failed call.
    EXPECT_EQ((Bytes{0, 1, 1, 0}), host.Receive());
    EXPECT_FALSE(LogLinesWith(u"Invalid printer id specified!").empty());
}

// Printer IDs from 40000 on do not fit the 16-bit fields.
class ProtoHighPrinterIdTest : public ProtoPrinterListTest {
protected:
    // Read as a signed 16-bit number, 40000 would turn into -25536.
    DWORD FirstPrinterId() const override { return 40000; }
};

TEST_F(ProtoHighPrinterIdTest, HighIdsAreOnlyInTheNarrowListAndNeverTheDefault) {
    // Makes sure the start value reached the list; with small IDs the checks below would test
    // nothing.
    ASSERT_GE(plain, 40000);
    SelectDefault(u"Plain");
    kv::remote::PrinterList parsed;
    std::string error;
    const Bytes narrow = Ask(CMD_GET_PRINTER_ID_LIST);
    ASSERT_TRUE(ParsePrinterList(std::span(narrow).subspan(1), false, parsed, error)) << error;
    // Plain is selected and enabled, yet the head says -1, because its ID does not fit the signed
    // default field.
    EXPECT_EQ(-1, parsed.defaultId);
    EXPECT_EQ(2u, parsed.entries.size());  // the two enabled printers, with their full IDs
    for (const PrinterEntry& e : parsed.entries) EXPECT_GE(e.id, 40000);
    EXPECT_FALSE(LogLinesWith(u"cannot be set as default for KVAC").empty());

    // Both enabled printers are left out of the wide list, and each omission ends in an empty but
    // accepted reply, with a log line to explain it.
    EXPECT_EQ(Concat({Ack(1), Bytes{4, 0, 0, 0, 0, 0, 0xFF, 0xFF}}), Ask(CMD_GET_PRINTER_ID_LISTW));
    EXPECT_FALSE(LogLinesWith(u"too high ID to be sent to KVAC").empty());
}

}  // namespace
}  // namespace kv::test
