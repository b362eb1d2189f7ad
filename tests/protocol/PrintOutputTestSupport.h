/*
 * Runs print jobs through the real printer list and output and gives tests the means to check what
 * came out. The fixture's constructor clears the process-wide spooler, logon, token and process
 * state, installs a configuration, sets up two printers with their drivers and builds the list
 * from them. SendJob then plays the remote side over a HostConnection and collects the
 * acknowledgements, while the file helpers read what the job left in the temporary folder. Because
 * much of this state is global, the destructor takes it down again.
 */
#pragma once
// A connection whose jobs go to the real printer output: the real printer list over the stand-in
// spooler with a version-3 and a version-4 driver, the module's own printer output, and
// helpers that send whole compressed jobs the way a remote side does.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ProtoTestSupport.h"
#include "config/ConfigHost.h"
#include "platform/logon.h"
#include "platform/process.h"
#include "platform/spooldocs.h"
#include "platform/text.h"
#include "printers/PrinterList.h"
#include "protocol/FilePrinter.h"
#include "tests/interface/logon.h"
#include "tests/interface/process.h"
#include "tests/interface/security.h"
#include "tests/interface/spooldocs.h"
#include "tests/interface/spooler.h"

namespace kv::test {

// Hands out the configuration and lock of the fake services, so the printer list and the protocol
// code work on the same values under the same lock. It keeps only a reference, so the services
// must outlive it, and GetConfiguration lends a pointer without giving up ownership.
class OutputApplicationConfiguration : public kv::config::IApplicationConfiguration {
public:
    explicit OutputApplicationConfiguration(FakeProtoServices& services) : m_services(services) {}
    CFullConfiguration* GetConfiguration() override { return m_services.config.get(); }
    void LockConfiguration() override { m_services.LockConfiguration(); }
    void UnlockConfiguration() override { m_services.UnlockConfiguration(); }

private:
    FakeProtoServices& m_services;
};

class PrintOutputTestBase : public ProtoTestBase {
protected:
    PrintOutputTestBase() : application(services) {
        namespace spooler = kv::platform::spooler;
        services.realOutput = true;
        // These stores are shared by the whole process, so whatever an earlier test left is
        // dropped before anything new is set up.
        spooler::ResetDocumentsForTesting();
        kv::platform::ResetLogonForTesting();
        kv::platform::ResetTokensForTesting();
        kv::platform::ResetStartedProcessesForTesting();
        CKVFilePrinter::FlushPrintList();
        services.config->UpdateFullValues([](FullConfigurationValues& v) {
            v.DefPrintState = 1;
            v.WatchPrinters = 0;
            v.CachePrinterProperties = 0;
            v.UseWDefault = 0;
            v.DefaultState = 1;
        });
        // Must precede the creation of the printer list, which is built under this configuration.
        kv::config::SetApplicationConfiguration(&application);
        spooler::DriverSpec v3;
        v3.name = u"Classic Driver";
        v3.version = DRIVER_VERSION_3;
        spooler::DriverSpec v4;
        v4.name = u"Class Driver";
        v4.version = DRIVER_VERSION_4;
        // Printers refer to their drivers by name, so the drivers are registered first, and both
        // must be there before the list is initialized.
        spooler::AddDriver(v3);
        spooler::AddDriver(v4);
        spooler::PrinterSpec classic;
        classic.name = u"Classic";
        classic.port = u"LPT1:";
        classic.driver = u"Classic Driver";
        spooler::PrinterSpec modern;
        modern.name = u"Modern";
        modern.port = u"LPT2:";
        modern.driver = u"Class Driver";
        spooler::AddPrinter(classic);
        spooler::AddPrinter(modern);
        list = std::make_unique<CPrinterList>();
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(list->Initialize(nullptr, 0));
        services.printerList = list.get();
        // IDs come from the list, so they can be looked up only after it has been initialized.
        classicId = IdOf(u"Classic");
        modernId = IdOf(u"Modern");
        // Short waits for the viewer hand-off.
        CKVFilePrinter::SetWaits(FilePrintWaits{2000, 2000, 100});
    }
    ~PrintOutputTestBase() override {
        CKVFilePrinter::FlushPrintList();
        CKVFilePrinter::SetWaits(FilePrintWaits{});
        // The services hold a plain pointer to the list, so it is cleared before the list is
        // destroyed. The global configuration pointer goes after the list, and before the member
        // it points to.
        services.printerList = nullptr;
        list.reset();
        kv::config::SetApplicationConfiguration(nullptr);
        kv::platform::spooler::ResetDocumentsForTesting();
        kv::platform::ResetLogonForTesting();
        kv::platform::ResetTokensForTesting();
        kv::platform::ResetStartedProcessesForTesting();
        // Ends any impersonation a job left on this thread, so the next test runs under the
        // process's own account.
        RevertToSelf();
    }

    // An unknown name is recorded as a failure but does not stop the test; the ID of an unfilled
    // record is returned then.
    LONG IdOf(const std::u16string& name) {
        CPrinterInfo info;
        EXPECT_TRUE(list->GetPrinterInfo(name.c_str(), &info)) << kv::text::ToUtf8(name);
        return info.m_printerId;
    }

    // Sends CMD_SEND_PRINT_DATA_COMPREX with the record and the packets, each after the previous
    // acknowledgement, and returns every acknowledgement after the header's two.
    Bytes SendJob(LONG printerId, const kv::remote::JobInfo& info, const std::vector<Bytes>& parts) {
        HostConnection host;
        host.Send(kv::remote::EncodeHeader(std::to_string(printerId), kv::remote::CMD_SEND_PRINT_DATA_COMPREX));
        EXPECT_EQ(Concat({Ack(0), Ack(1)}), host.Receive());
        Bytes replies;
        host.Send(kv::remote::EncodeJobInfo(info));
        Bytes r = host.Receive();
        replies.insert(replies.end(), r.begin(), r.end());
        // Stops as soon as the host no longer waits for a packet, as after a refusal. A job of
        // three parts gives four replies when all goes well and fewer when it is cut short.
        for (size_t i = 0; i < parts.size() && host.State() == PROTO_WAITPACKETHEADER; ++i) {
            host.Send(kv::remote::EncodePacket(kv::remote::PacketSequence(i, parts.size()), parts[i]));
            r = host.Receive();
            replies.insert(replies.end(), r.begin(), r.end());
        }
        return replies;
    }
    static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
    // proves that the file exists. Binary mode keeps line ends as they were written.
    static std::string FileText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path TempDir() const { return folder.Dir() / "temp"; }
    std::vector<std::filesystem::path> TempFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code ignored;
        // With the error code a missing folder gives an empty list instead of an exception. The
        // result is sorted because directory order is unspecified.
        for (const auto& e : std::filesystem::directory_iterator(TempDir(), ignored)) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    OutputApplicationConfiguration application;
    std::unique_ptr<CPrinterList> list;
    LONG classicId = 0;
    LONG modernId = 0;
};

}  // namespace kv::test
