// The configuration's archive form: byte layout, older schemas, malformed archives, and the
// remote-listener operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/ConfigArchiveHost.h"
#include "config/ConfigHost.h"
#include "config/ExternModul.h"
#include "foundation/RegistryTestSupport.h"

namespace {

using Bytes = std::vector<BYTE>;

// Numbers go in low byte first, so 4001 (0x0FA1) as a DWORD is A1 0F 00 00.
void Put16(Bytes& b, WORD v) { b.insert(b.end(), {BYTE(v), BYTE(v >> 8)}); }
void Put32(Bytes& b, DWORD v) { b.insert(b.end(), {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}); }
// The framework's tag for a class seen for the first time: the mark 0xFFFF, the schema, the length
// of the name and the name without a terminator. The expected bytes are built by hand so that a
// change in the stored layout cannot hide behind a matching change in the loader.
void PutClass(Bytes& b, WORD schema, const char* name) {
    Put16(b, 0xFFFF);
    Put16(b, schema);
    Put16(b, static_cast<WORD>(std::strlen(name)));
    b.insert(b.end(), name, name + std::strlen(name));
}
// For example, "ab" becomes FF FE FF 02 61 00 62 00. The length has a single byte, in which 0xFF
// announces a longer form, so the text must stay under 255 characters.
void PutText(Bytes& b, const std::u16string& text) {  // the framework's wide text, short form
    b.insert(b.end(), {0xFF, 0xFE, 0xFF, static_cast<BYTE>(text.size())});
    for (char16_t c : text) Put16(b, c);
}

// The archive buffers its output. It lives in an inner scope so that its destructor writes the
// rest to the file before the length is read.
Bytes Stored(const std::function<void(CArchive&)>& write) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        write(ar);
    }
    Bytes bytes(static_cast<size_t>(file.GetLength()));
    file.SeekToBegin();
    file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    return bytes;
}

// Reads one object from the bytes. The caller owns it, and damaged input leaves as a framework
// exception instead of a null result.
CSerialObject* Loaded(const Bytes& bytes, const CRuntimeClass* expected) {
    CMemFile file;
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    return ar.ReadObject(expected);
}

// True when loading throws the framework's archive exception (which the catcher frees).
bool LoadThrowsArchiveException(const Bytes& bytes) {
    try {
        delete Loaded(bytes, RUNTIME_CLASS(CConfiguration));
    } catch (CArchiveException* e) {
        delete e;
        return true;
    }
    return false;
}

// Stands in for the running application, from which loading takes the fields an older archive
// lacks. The record is borrowed: the test keeps it alive while it is registered. Locking does
// nothing, as each test runs on one thread.
struct FakeApplication : kv::config::IApplicationConfiguration {
    CFullConfiguration* GetConfiguration() override { return record; }
    void LockConfiguration() override {}
    void UnlockConfiguration() override {}
    CFullConfiguration* record = nullptr;
};

struct FakeConnection : kv::config::IConnectionIndicator {
    BOOL IsConnected() override { return connected; }
    BOOL connected = FALSE;
};

class ConfigArchiveTest : public kv::test::RegistryTestBase {
protected:
    // The registered fakes are locals of the test bodies and are gone by now, so the global
    // pointers are cleared before another test can use them.
    ~ConfigArchiveTest() override {
        kv::config::SetApplicationConfiguration(nullptr);
        kv::config::SetConnectionIndicator(nullptr);
        kv::config::SetPrinterListArchive(nullptr);
    }
    // The id comes before the key here, but the archive stores the key before the id. Distinct
    // values in a test are what reveals a mix-up.
    static CKVConnInfo Listener(DWORD flags, const std::u16string& server, DWORD port, DWORD id, DWORD key) {
        CKVConnInfo info;
        info.m_dwFlags = flags;
        info.m_settings.server = server;
        info.m_settings.port = port;
        info.m_settings.clientId = id;
        info.m_settings.authenticationKey = key;
        return info;
    }
};

TEST_F(ConfigArchiveTest, ConnInfoHasItsByteForm) {
    CKVConnInfo info = Listener(1, u"ab", 4001, 17, 99);
    info.m_settings.waitTime = 300;
    info.m_settings.keepAlive = 60;
    Bytes expected;
    PutClass(expected, 8, "CKVConnInfo");
    Put32(expected, 1);
    PutText(expected, u"ab");
    // The order in the archive is port, key, id, wait time and keep-alive. 99 and 17 therefore
    // appear the other way round from the call above.
    for (DWORD v : {4001u, 99u, 17u, 300u, 60u}) Put32(expected, v);
    EXPECT_EQ(Stored([&](CArchive& ar) { ar.WriteObject(&info); }), expected);

    std::unique_ptr<CSerialObject> back(Loaded(expected, RUNTIME_CLASS(CKVConnInfo)));
    auto* read = static_cast<CKVConnInfo*>(back.get());
    EXPECT_EQ(read->m_settings.server, u"ab");
    EXPECT_EQ(read->m_settings.keepAlive, 60u);
    EXPECT_EQ(read->m_settings.authenticationKey, 99u);
}

TEST_F(ConfigArchiveTest, OldConnInfoTakesTheApplicationsKeepAlive) {
    FakeApplication application;
    CFullConfiguration record(FALSE);
    record.UpdateValues([](ConfigurationValues& v) { v.RemoteListener.m_settings.keepAlive = 45; });
    application.record = &record;
    kv::config::SetApplicationConfiguration(&application);
    Bytes bytes;
    PutClass(bytes, 2, "CKVConnInfo");
    Put32(bytes, 1);
    PutText(bytes, u"h");
    // Schema 2 ends after four numbers, with no keep-alive among them. The loader has to notice
    // this from the schema and take the 45 from the application's record.
    for (DWORD v : {1u, 2u, 3u, 4u}) Put32(bytes, v);
    std::unique_ptr<CSerialObject> back(Loaded(bytes, RUNTIME_CLASS(CKVConnInfo)));
    EXPECT_EQ(static_cast<CKVConnInfo*>(back.get())->m_settings.keepAlive, 45u);
}

TEST_F(ConfigArchiveTest, SchemaEightRoundTripKeepsEverythingButClientFlags) {
    FakeConnection connection;
    connection.connected = TRUE;
    kv::config::SetConnectionIndicator(&connection);
    CConfiguration source;
    source.UpdateValues([](ConfigurationValues& v) {
        // A value that must not survive: the record is stored with 0 in its place, as the first
        // word of the expected header and the loaded copy both show.
        v.ClientFlags = 128;
        v.AdminOnly = 1;
        v.Bandwidth = 5;
        v.BillingID = 6;
        v.PacketSize = 7;
        v.Port = 4321;
        v.StartDelay = 8;
        v.TrashInterval = 9;
        v.DefaultState = 0;
        v.UseWDefault = 0;
        v.SelectedPrinter = u"Laser";
        v.SpareWord = 11;
        v.PrinterClasses = {u"PCL5", u"PS"};
        v.RemoteListener.m_dwFlags = 1;
        v.RemoteListener.m_settings.server = u"srv";
        v.SendProperties = 0;
        v.CertName = u"cert";
        v.SpareText = u"spare";
        v.CertStore = 3;
    });
    const Bytes bytes = Stored([&](CArchive& ar) { ar.WriteObject(&source); });
    // Header: the class tag, then the first words of the record.
    Bytes head;
    PutClass(head, 8, "CConfiguration");
    // Most fields were given values of their own above, so a swapped pair shows up: 5, 6 and 7 are
    // bandwidth, billing id and packet size, 4321 is the port, 8 the start delay and 9 the trash
    // interval.
    for (DWORD v : {0u, 1u, 0u, 5u, 6u, 7u, 0u, 0u, 4321u, 8u, 0u, 9u, 0u, 0u, 99u}) Put32(head, v);
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);

    std::unique_ptr<CSerialObject> back(Loaded(bytes, RUNTIME_CLASS(CConfiguration)));
    const ConfigurationValues v = static_cast<CConfiguration*>(back.get())->GetValues();
    EXPECT_EQ(v.ClientFlags, 0u);
    EXPECT_EQ(v.FormatVersion, 8u);
    EXPECT_EQ(v.Port, 4321u);
    EXPECT_EQ(v.SelectedPrinter, u"Laser");
    EXPECT_EQ(v.SpareWord, 11u);
    EXPECT_EQ(v.PrinterClasses, (std::vector<std::u16string>{u"PCL5", u"PS"}));
    EXPECT_EQ(v.RemoteListener.m_settings.server, u"srv");
    EXPECT_EQ(v.SendProperties, 0u);
    EXPECT_EQ(v.CertName, u"cert");
    EXPECT_EQ(v.SpareText, u"spare");
    EXPECT_EQ(v.CertStore, 3u);
    // The text holds server, port and client id. The test sets neither number, so 4001 and 0 are
    // the listener's defaults.
    EXPECT_EQ(v.ConnectionStateText, u"Connected:  srv:4001 0 ");
}

// Builds a schema 1 record by hand. The framework numbers classes and objects together from 1: the
// configuration class is 1, its object 2, the module class 3 and the first module 4. With back
// references, later modules are just the number 4 and have no texts of their own.
Bytes SchemaOneRecord(DWORD externModules, bool backReferences) {
    Bytes b;
    PutClass(b, 1, "CConfiguration");
    for (DWORD v : {5u, 0u, 0u, 1u, 2u, 3u, 0u, externModules, 4100u, 0u, 0u, 1u, 1u, 1u, 99u}) Put32(b, v);
    PutText(b, u"P");
    Put32(b, 0);
    for (DWORD i = 0; i < externModules; ++i) {
        if (i == 0 || !backReferences) {
            // The class is described in full once. Later objects name it as 0x8003, its index with
            // the top bit set, and adding another class or object ahead of the modules would shift
            // that index.
            if (i == 0) PutClass(b, 1, "CExternModul");
            else Put16(b, 0x8000 | 3);  // the class again (index 3)
            PutText(b, u"second");
            PutText(b, u"first");
        } else {
            Put16(b, 4);  // the first module object (index 4) once more
        }
    }
    Put32(b, 1);
    PutText(b, u"TXT");
    return b;
}

TEST_F(ConfigArchiveTest, SchemaOneTakesLaterFieldsFromTheApplication) {
    FakeApplication application;
    CFullConfiguration record(FALSE);
    record.UpdateValues([](ConfigurationValues& v) {
        v.RemoteListener.m_settings.server = u"app";
        v.CertName = u"appcert";
        v.CertStore = 2;
    });
    application.record = &record;
    kv::config::SetApplicationConfiguration(&application);
    // Both forms announce three modules but differ in length. If the loader misread a back
    // reference, it would lose its place and the printer class TXT at the end would not come out
    // right.
    for (bool backReferences : {false, true}) {
        SCOPED_TRACE(backReferences);
        std::unique_ptr<CSerialObject> back(Loaded(SchemaOneRecord(3, backReferences), RUNTIME_CLASS(CConfiguration)));
        const ConfigurationValues v = static_cast<CConfiguration*>(back.get())->GetValues();
        EXPECT_EQ(v.FormatVersion, 1u);
        // The client flags of a schema 1 archive are kept as read, unlike those of a record stored
        // with schema 8, which come back as 0.
        EXPECT_EQ(v.ClientFlags, 5u);
        EXPECT_EQ(v.Port, 4100u);
        EXPECT_EQ(v.SelectedPrinter, u"P");
        EXPECT_EQ(v.RemoteListener.m_settings.server, u"app");
        EXPECT_EQ(v.CertName, u"appcert");
        EXPECT_EQ(v.CertStore, 2u);
        EXPECT_EQ(v.SendProperties, 0u);
        EXPECT_TRUE(v.ConnectionStateText.empty());
        ASSERT_FALSE(v.PrinterClasses.empty());
        EXPECT_EQ(v.PrinterClasses.back(), u"TXT");
    }
}

TEST_F(ConfigArchiveTest, MalformedArchivesThrow) {
    Bytes whole = SchemaOneRecord(0, false);
    // The record is 104 bytes long. The cuts fall inside the class name, after the fifth number
    // and inside the last text, so the end of data is met in the header, between fields and within
    // a text.
    for (size_t cut : {size_t{10}, size_t{40}, whole.size() - 3}) {
        Bytes shortBytes(whole.begin(), whole.begin() + static_cast<long>(cut));
        EXPECT_TRUE(LoadThrowsArchiveException(shortBytes)) << cut;
    }
    // Printer records announced but no printer list to take them: loading stops after element 17.
    Bytes withRecords = whole;
    withRecords[22 + 6 * 4] = 2;  // element 7
    std::unique_ptr<CSerialObject> back(Loaded(withRecords, RUNTIME_CLASS(CConfiguration)));
    EXPECT_EQ(static_cast<CConfiguration*>(back.get())->GetValues().Port, 4100u);
    // A printer-class count beyond the cap.
    Bytes hugeClasses(whole.begin(), whole.end() - 4 - 2 * 3 - 4);
    // The 14 bytes removed are the class count (4) and the text TXT (4 + 3 * 2). The new count
    // stands at the very end, and loading must refuse it with an archive exception.
    Put32(hugeClasses, 0x7FFFFFFF);
    EXPECT_TRUE(LoadThrowsArchiveException(hugeClasses));
}

TEST_F(ConfigArchiveTest, ExternModulStoresSecondTextFirst) {
    CExternModul module;
    module.m_first = u"a";
    module.m_second = u"b";
    Bytes expected;
    PutClass(expected, 1, "CExternModul");
    PutText(expected, u"b");
    PutText(expected, u"a");
    EXPECT_EQ(Stored([&](CArchive& ar) { ar.WriteObject(&module); }), expected);
}

// The accepted form is id:key@host with an optional :port, and 4001 is used when the port is
// absent. A missing key, an empty host, an id that is no number and a null text are each ignored
// as a whole.
TEST_F(ConfigArchiveTest, RemoteListenerSettingText) {
    struct Case {
        const char16_t* text;
        bool changes;
        DWORD id, key, port;
        std::u16string host;
    } cases[] = {
        {u"12:34@host", true, 12, 34, 4001, u"host"},
        {u"12:34@host:5000", true, 12, 34, 5000, u"host"},
        {u"12@host:5000", false, 0, 0, 0, u""},
        {u"12:34@", false, 0, 0, 0, u""},
        {u"x:34@host", false, 0, 0, 0, u""},
        {nullptr, false, 0, 0, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? kv::text::ToUtf8(c.text) : "null");
        CConfiguration record;
        // The value 6 serves as a marker: a successful call sets the flags to 1, so a 6 that is
        // still there shows the listener was left alone.
        record.UpdateValues([](ConfigurationValues& v) { v.RemoteListener.m_dwFlags = 6; });
        record.SetRemoteListener(c.text);
        const CKVConnInfo listener = record.Get(&ConfigurationValues::RemoteListener);
        if (!c.changes) {
            EXPECT_EQ(listener.m_dwFlags, 6u);
            continue;
        }
        EXPECT_EQ(listener.m_dwFlags, 1u);
        EXPECT_EQ(listener.m_settings.clientId, c.id);
        EXPECT_EQ(listener.m_settings.authenticationKey, c.key);
        EXPECT_EQ(listener.m_settings.port, c.port);
        EXPECT_EQ(listener.m_settings.server, c.host);
    }
    CConfiguration record;
    // A host of 300 characters is cut to 255 instead of being refused.
    record.SetRemoteListener((u"1:2@" + std::u16string(300, u'h') + u":77").c_str());
    EXPECT_EQ(record.Get(&ConfigurationValues::RemoteListener).m_settings.server.size(), 255u);
}

TEST_F(ConfigArchiveTest, ListenerComparisonAndStateText) {
    // With flags 0 on both sides the remaining fields do not count, so these two are equal despite
    // differing throughout. With flags 1 the server is compared without regard to case, and a
    // different port is enough to make them unequal.
    EXPECT_FALSE(Listener(0, u"a", 1, 1, 1) != Listener(0, u"b", 2, 2, 2));
    EXPECT_FALSE(Listener(1, u"Host", 1, 1, 1) != Listener(1, u"hOST", 1, 1, 1));
    EXPECT_TRUE(Listener(1, u"h", 1, 1, 1) != Listener(1, u"h", 2, 1, 1));

    CConfiguration record;
    // A new record has no listener set up, so it gives no text even when told that the connection
    // is up.
    EXPECT_TRUE(record.GetConnectionStateText(TRUE).empty());
    record.UpdateValues([](ConfigurationValues& v) { v.RemoteListener = ConfigArchiveTest::Listener(1, u"s", 9, 3, 4242); });
    EXPECT_EQ(record.GetConnectionStateText(FALSE), u"Not connected");
    const std::u16string connected = record.GetConnectionStateText(TRUE);
    EXPECT_EQ(connected, u"Connected:  s:9 3 ");
    // The key 4242 must not appear in the state text, which shows only the server, the port and
    // the client id.
    EXPECT_EQ(connected.find(u"4242"), std::u16string::npos);
}

}  // namespace
