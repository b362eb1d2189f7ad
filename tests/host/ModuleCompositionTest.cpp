// What the module's composition root wires where no exported function reaches: the configuration's
// archive form and its link to the printer list, the component versions' viewer library (this
// program links the same root as the shipped module), and the exported-function cache, which the
// shipped module frees when it is unloaded.
#include <cstdio>
#include <fstream>

#include "HostTestSupport.h"
#include "config/Config.h"
#include "platform/framework/Archive.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "printers/PrinterList.h"
#include "protocol/KvView.h"
#include "tests/interface/spooler.h"

namespace {

using kv::test::HostFixture;

class ModuleCompositionTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        std::ofstream(m_dir + "/printers.json") << R"({
          "printers": [{"name": "Office", "driver": "KV Laser", "port": "LPT1:"},
                       {"name": "Label", "driver": "KV Laser", "port": "USB001"}],
          "drivers": [{"name": "KV Laser", "version": 3}]})";
        kv::platform::spooler::ResetForTesting();
    }
    void TearDown() override {
        HostFixture::TearDown();
        kv::platform::spooler::ResetForTesting();
    }

    static CFullConfiguration& Configuration() { return *TheAppImp()->GetConfiguration(); }
    static CPrinterList& List() { return *TheAppImp()->GetPrinterList(); }
};

// The archive of the running application's record holds the printer list's records, and loading it
// back replaces the list.
TEST_F(ModuleCompositionTest, TheConfigurationArchiveCarriesTheApplicationsPrinters) {
    ASSERT_EQ(InitializeDLL(1), 1);
    ASSERT_EQ(List().GetCount(), 2);
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        Configuration().Serialize(ar);
    }
    file.SeekToBegin();
    DWORD head[7] = {};
    ASSERT_EQ(file.Read(head, sizeof head), sizeof head);
    EXPECT_EQ(head[6], 2u);  // the record count

    ASSERT_TRUE(kv::platform::spooler::RemovePrinter(u"Label"));
    List().Initialize(nullptr, 0);
    ASSERT_EQ(List().GetCount(), 1);
    file.SeekToBegin();
    {
        CArchive ar(&file, CArchive::load);
        CConfiguration loaded;
        loaded.Serialize(ar);
    }
    CPrinterInfo info;
    EXPECT_EQ(List().GetCount(), 2);
    EXPECT_TRUE(List().GetPrinterInfo(u"Label", &info));
    ASSERT_EQ(FinalizeDLL(), 1);
}

// The configuration sheet's OK copies the edited record into the application's; the selected
// printer reaches the printer list, which tells the remote side through a new revision.
TEST_F(ModuleCompositionTest, AnAssignedConfigurationReachesThePrinterList) {
    ASSERT_EQ(InitializeDLL(1), 1);
    const DWORD revision = List().GetRevision();
    CConfiguration edited;
    edited = Configuration();
    edited.UpdateValues([](ConfigurationValues& v) {
        v.UseWDefault = 0;
        v.SelectedPrinter = u"Label";
    });
    static_cast<CConfiguration&>(Configuration()) = edited;
    std::u16string name;
    ASSERT_TRUE(List().GetDefaultPrinterName(name));
    EXPECT_EQ(name, u"Label");
    EXPECT_GT(List().GetRevision(), revision);
    ASSERT_EQ(FinalizeDLL(), 1);
}

// The component versions load the viewer library through the application's viewer object, found
// where an installer registers it (App Paths).
TEST_F(ModuleCompositionTest, TheComponentVersionsReadTheApplicationsViewerLibrary) {
    const char* binary = std::getenv("KV_TEST_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const std::u16string viewer = kv::text::FromUtf8(std::string(binary) + "/tests/support/viewer/kvview.dll");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\kvview.dll",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(viewer.c_str()),
                             static_cast<DWORD>((viewer.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(InitializeDLL(1), 1);
    ASSERT_NE(Configuration().GetModVer(), nullptr);
    Configuration().GetModVer()->GetViewerVersionText();
    EXPECT_NE(TheAppImp()->GetKvView()->GetModuleHandle(), nullptr);
    ASSERT_EQ(FinalizeDLL(), 1);
    EXPECT_EQ(TheAppImp()->GetKvView()->GetModuleHandle(), nullptr);  // the exit step unloaded it
}

// A library that the shipped module's exported-function cache loaded is freed when the module is
// unloaded (at the host's exit, as the module stays mapped after dlclose), before what the host
// registered ahead of loading the module.
TEST(ModuleUnloadTest, TheExportedFunctionCacheIsFreedWithTheModule) {
    const char* binary = std::getenv("KV_TEST_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const std::string module = std::string(binary) + "/libkvclnt.so";
    // The cache has no caller and no export: its address comes from the module's symbol table.
    FILE* nm = popen(("nm -C '" + module + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::string offset;
    char line[4096];
    while (fgets(line, sizeof line, nm) != nullptr) {
        const std::string text(line);
        // The function itself, not a part the compiler split off ("[clone .cold]").
        if (text.find(" GetDllProcAddress(") != std::string::npos && text.find("[clone") == std::string::npos)
            offset = text.substr(0, text.find(' '));
    }
    pclose(nm);
    ASSERT_FALSE(offset.empty()) << "GetDllProcAddress is not in the symbol table of " << module;

    const std::string command = "'" + std::string(binary) + "/tests/support/kv_unload_child' '" + module + "' " +
                                offset + " kvunloadprobe.dll 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    while (fgets(line, sizeof line, child) != nullptr) output += line;
    EXPECT_EQ(pclose(child), 0) << output;
    EXPECT_EQ(output, "probe loaded\nprobe unloaded\nhost exit handler\n");
}

}  // namespace
