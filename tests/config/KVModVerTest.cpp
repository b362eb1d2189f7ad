// Component versions: module file versions, the client specifier from the host's modules, the
// display texts and the "ClientInfo" document.
#include <gtest/gtest.h>

#include "capabilities/PTStorage.h"

#include "config/ConfigHost.h"
#include "config/ConfigTestSupport.h"
#include "config/KVModVer.h"
#include "config/ModuleVersion.h"
#include "config/PTLibraryVersion.h"
#include "foundation/RegistryTestSupport.h"
#include "foundation/Xml.h"
#include "platform/format.h"
#include "platform/modules.h"
#include "platform/resources.h"

namespace {

using kv::test::ConfigCompanion;

// Checks the version record the client keeps about itself and its components: versions read from
// library files, the specifier derived from the loaded modules, the display texts, and the XML
// document written and read back. The viewer and the PrintTicket library are reached through
// process-wide hooks, which the tests fill with fakes or real modules and the fixture clears
// afterwards. A CKVModVer fills its record through Init, which GetXML does not need to have been
// called before, or takes one from LoadFromXML. This constant is the version expected for the test
// program itself.
const std::u16string kOwnVersion = kv::fmt::FormatW(u"%d.%d.%d.%d", KV_CLIENT_VERSION_MAJOR, KV_CLIENT_VERSION_MINOR,
                                                    KV_CLIENT_VERSION_BUILD, KV_CLIENT_VERSION_REVISION);

class KVModVerTest : public kv::test::RegistryTestBase {
protected:
    ~KVModVerTest() override {
        // The viewer hook is given the address of an object local to a test body, so it must not
        // stay set for the next test.
        kv::config::SetViewerLibrary(nullptr);
        kv::config::SetPTLibraryVersionFactory(nullptr);
    }
};

// A viewer library object that loads nothing, or the given module.
class FakeViewer : public kv::config::IViewerLibrary {
public:
    explicit FakeViewer(HMODULE module) : m_module(module) {}
    // The handle appears only after Load, which forces the code under test to request the library
    // by name.
    HMODULE GetModuleHandle() override { return m_loaded ? m_module : nullptr; }
    BOOL Load(LPCWSTR fileName) override {
        loads.push_back(fileName);
        m_loaded = true;
        // With a null module the load counts as failed, and GetModuleHandle keeps returning null.
        return m_module != nullptr;
    }
    // Holds the requested names in call order, so a test can check both the file and the number of
    // loads.
    std::vector<std::u16string> loads;

private:
    HMODULE m_module;
    bool m_loaded = false;
};

class FailingPTLibrary : public kv::config::IPTLibraryVersion {
public:
    // Leaves both outputs untouched; the failure alone has to keep the PrintTicket part out of the
    // record.
    BOOL GetDLLFileVersion(DWORD&, DWORD&) override { return FALSE; }
};

TEST_F(KVModVerTest, ModuleFileVersionIsReadFromTheFile) {
    // Starts at 1 so that the zero below shows the output is written even when there is no module.
    DWORD packed = 1;
    EXPECT_EQ(CKVModVer::GetModuleFileVersion(nullptr, &packed), u"");
    EXPECT_EQ(packed, 0u);

    const HMODULE rdp = LoadLibraryW(ConfigCompanion("KVClnRDP.dll").c_str());
    ASSERT_NE(rdp, nullptr);
    EXPECT_EQ(CKVModVer::GetModuleFileVersion(rdp, &packed), u"13.2.5.77");
    // Major takes the top byte, minor the next and build the low 16 bits, giving 0x0D020005; the
    // revision 77 appears only in the text.
    EXPECT_EQ(packed, (13u << 24) | (2u << 16) | 5u);
    FreeLibrary(rdp);

    EXPECT_EQ(CKVModVer::GetModuleFileVersion(kv::platform::ThisModuleHandle()), kOwnVersion);
}

TEST_F(KVModVerTest, ClientSpecifierComesFromTheHostsModules) {
    {
        // Each scope builds a new object, because the specifier depends on which modules are
        // loaded when it is worked out. Here KVClnRDP.dll is not loaded yet, so the library bit is
        // the fallback.
        CKVModVer versions;
        EXPECT_EQ(versions.GetClientSpecifierString(), u"RDP/ICA");
        EXPECT_EQ(versions.GetClientSpecifier(), CKVModVer::kSpecifierLibrary);
    }
    const HMODULE rdp = LoadLibraryW(ConfigCompanion("KVClnRDP.dll").c_str());
    ASSERT_NE(rdp, nullptr);
    {
        CKVModVer versions;
        EXPECT_EQ(versions.GetClientSpecifierString(), u"RDP");  // no library bit once a module bit was found
        EXPECT_EQ(versions.GetClientSpecifier(), CKVModVer::kSpecifierRdp);
        versions.SetDefaultClientSpecifier();
        // The default adds the library bit to the RDP bit already found, yet the text stays "RDP":
        // the general "RDP/ICA" is dropped once a specific name is there.
        EXPECT_EQ(versions.GetClientSpecifier(), CKVModVer::kSpecifierLibrary | CKVModVer::kSpecifierRdp);
        EXPECT_EQ(versions.ClientSpecifierToString(), u"RDP");
    }
    FreeLibrary(rdp);
}

TEST_F(KVModVerTest, SpecifierTexts) {
    struct Case {
        int specifier;
        const char16_t* text;
    } cases[] = {
        {0, u"Unknown type"},      {18, u"RDP (Service)"}, {2, u"Service"},
        {4, u"RDP/ICA"},           {1 | 4, u"TCP/IP, RDP/ICA"},
        {8 | 16 | 32, u"ICA, RDP, VMware\u00AE"},
    };
    for (const auto& c : cases) {
        CKVModVer versions;
        // A received document can set any specifier, whatever modules the test process has loaded.
        ASSERT_TRUE(versions.LoadFromXML(kv::fmt::FormatW(u"<ClientInfo><ClientSpecifier>%d</ClientSpecifier></ClientInfo>",
                                                          c.specifier)));
        EXPECT_EQ(versions.ClientSpecifierToString(), c.text) << c.specifier;
    }
}

TEST_F(KVModVerTest, InitFillsTheRecordOnceWithViewerAndPrintTicketVersions) {
    const HMODULE viewerModule = LoadLibraryW(ConfigCompanion("KVClnRDP.dll").c_str());  // any versioned library
    FakeViewer viewer(viewerModule);
    kv::config::SetViewerLibrary(&viewer);
    // The PrintTicket library is found through the application paths of the machine hive, by the
    // storage the module installs.
    kv::config::SetPTLibraryVersionFactory(&CreatePTStorage);
    kv::test::WriteRegText(HKEY_LOCAL_MACHINE,
                           u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\RUZurerUzuzir.dll", u"",
                           ConfigCompanion("RUZurerUzuzir.dll") + u'\0');

    CKVModVer versions;
    versions.Init();
    EXPECT_TRUE(versions.IsInitialised());
    EXPECT_EQ(versions.GetClientVersion(), kOwnVersion);
    EXPECT_EQ(versions.GetClientType(), CKVModVer::kClientTypeWindows);
    // One request by plain file name, made by Init because the fake had no handle to offer before.
    EXPECT_EQ(viewer.loads, std::vector<std::u16string>{u"kvview.dll"});
    EXPECT_EQ(versions.GetViewerVersionText(), u"KVView.dll 13.2.5.77");
    EXPECT_EQ(versions.GetPrintTicketDLLVersionText(), u"RUZurerUzuzir.dll 5.6.7.8");
    // "RDP" rather than "RDP/ICA", because the library borrowed as the viewer, KVClnRDP.dll, is
    // also the module that decides the specifier.
    EXPECT_EQ(versions.GetVersionText(), u"Kelvane Client for RDP " + kOwnVersion);
    EXPECT_EQ(viewer.loads.size(), 1u);  // initialised once
    // Unhooked before the module is freed and before the local viewer goes out of scope; the
    // fixture's destructor runs later than both.
    kv::config::SetViewerLibrary(nullptr);
    FreeLibrary(viewerModule);
}

TEST_F(KVModVerTest, MissingComponentsLeaveTheirPartsOut) {
    kv::config::SetPTLibraryVersionFactory([]() -> std::unique_ptr<kv::config::IPTLibraryVersion> {
        return std::make_unique<FailingPTLibrary>();
    });
    CKVModVer versions;
    // No viewer hook is set in this test. A component without a version gives an empty text, not a
    // bare file name.
    EXPECT_EQ(versions.GetViewerVersionText(), u"");
    EXPECT_EQ(versions.GetPrintTicketDLLVersionText(), u"");
    // Elements of absent components are left out altogether. The 4 is the library bit, as no
    // client module is loaded.
    EXPECT_EQ(versions.GetXML(), u"\r\n<ClientInfo>\r\n  <VerClient32>" + kOwnVersion +
                                     u"</VerClient32>\r\n  <ClientSpecifier>4</ClientSpecifier>\r\n</ClientInfo>");
}

TEST_F(KVModVerTest, ClientInfoDocumentRoundTrips) {
    kv::config::SetPTLibraryVersionFactory([]() -> std::unique_ptr<kv::config::IPTLibraryVersion> {
        return std::make_unique<FailingPTLibrary>();
    });
    CKVModVer sender;
    const std::u16string document = sender.GetXML();
    CKVModVer receiver;
    ASSERT_TRUE(receiver.LoadFromXML(document));
    EXPECT_EQ(receiver.GetClientVersion(), kOwnVersion);
    EXPECT_EQ(receiver.GetClientSpecifier(), sender.GetClientSpecifier());
    // Reading a document does not count as Init, so the next GetXML may build the record anew.
    // Sender and receiver are the same module here, so the result equals the document.
    EXPECT_FALSE(receiver.IsInitialised());
    EXPECT_EQ(receiver.GetXML(), document);  // a later Init shows this module's own record
}

TEST_F(KVModVerTest, ReceivedDocumentRules) {
    CKVModVer versions;
    // Covers several reading rules at once: the root name matches in any case, VerClientJAVA
    // replaces the version and type given by VerClient32, VerKVView95 serves as the viewer
    // version, and "16x" is read as 16 up to the first non-digit.
    ASSERT_TRUE(versions.LoadFromXML(
        u"<clientinfo><VerClient32>1.0</VerClient32><VerClientJAVA>2.0</VerClientJAVA>"
        u"<VerKVView95>3.0</VerKVView95><VerKVViewXPS>4.0</VerKVViewXPS><ClientSpecifier>16x</ClientSpecifier>"
        u"<VerPrintTicketDLL>5.0</VerPrintTicketDLL></clientinfo>"));
    EXPECT_EQ(versions.GetClientVersion(), u"2.0");
    EXPECT_EQ(versions.GetClientType(), CKVModVer::kClientTypeJava);
    EXPECT_EQ(versions.GetViewerVersion(), u"3.0");
    EXPECT_EQ(versions.GetXpsViewerVersion(), u"4.0");
    EXPECT_EQ(versions.GetPrintTicketVersion(), u"5.0");
    EXPECT_EQ(versions.GetClientSpecifier(), 16u);
    EXPECT_EQ(versions.GetClientTypeName(), u"Kelvane Client JAVA");
    EXPECT_EQ(versions.GetClientSpecifierString(), u"RDP");  // a received specifier stays

    EXPECT_FALSE(versions.LoadFromXML(u"<Other/>"));
    // Only the wrong root element is expected to log this line, and it is counted before the empty
    // document is tried.
    EXPECT_EQ(LogLinesWith(u"wrong node supplied").size(), 1u);
    EXPECT_FALSE(versions.LoadFromXML(u""));
    ASSERT_TRUE(versions.LoadFromXML(u"<ClientInfo><VerKVView>1</VerKVView><VerKVView95>2</VerKVView95></ClientInfo>"));
    // When both names are present, VerKVView is kept and the later VerKVView95 does not replace
    // it.
    EXPECT_EQ(versions.GetViewerVersion(), u"1");
}

}  // namespace
