#pragma once
// Drives a connection the way the host does: a CVCConn, Connect, chunks of at most 512 bytes
// through OnData, replies read back with Receive. The application's services are a fake with a
// real configuration record (not read from the registry), a state folder of the test's own with
// the log on, and the headless message boxes reset.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/Config.h"
#include "foundation/RegistryTestSupport.h"
#include "platform/msgbox.h"
#include "platform/spooler.h"
#include "protocol/AppServices.h"
#include "protocol/AsyncPropertyRequest.h"
#include "protocol/PrintObj.h"
#include "protocol/Proto.h"
#include "protocol/VCConn.h"
#include "tests/interface/msgbox.h"
#include "tests/interface/spooler.h"
#include "tests/protocol/RecordingPrintOutput.h"
#include "tools/kvproto/RemoteProtocol.h"

namespace kv::test {

using kv::remote::Bytes;

class FakeProtoServices : public kv::proto::IProtoAppServices {
public:
    FakeProtoServices() : config(std::make_unique<CFullConfiguration>(FALSE)) {}

    CFullConfiguration* GetConfiguration() override { return config.get(); }
    void LockConfiguration() override { configLock.lock(); }
    void UnlockConfiguration() override { configLock.unlock(); }
    CPrinterList* GetPrinterList() override { return printerList; }
    DWORD IsSpoolerReady() override { return spoolerReady; }
    void AddPendingDeletion(const std::u16string& path) override {
        std::lock_guard<std::mutex> guard(pendingLock);
        pending.push_back(path);
    }
    HWND GetMainWindow() override { return mainWindow; }
    int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type) override {
        return MessageBoxW(nullptr, text, caption != nullptr ? caption : u"Kelvane Client", type);
    }
    // Recorded unless a test asks for the module's own output.
    std::unique_ptr<IPrintOutput> CreatePrintOutput() override {
        if (realOutput) return std::make_unique<CPrinterObj>();
        return std::make_unique<RecordingPrintOutput>(outputs);
    }

    std::unique_ptr<CFullConfiguration> config;
    std::recursive_mutex configLock;
    CPrinterList* printerList = nullptr;
    DWORD spoolerReady = 1;
    std::mutex pendingLock;
    std::vector<std::u16string> pending;
    HWND mainWindow = nullptr;
    RecordedOutputs outputs;
    bool realOutput = false;
};

// One connection as the host holds it.
class HostConnection {
public:
    HostConnection() { EXPECT_EQ(0u, conn.Connect()); }

    // Feeds the bytes in chunks of at most `chunk` bytes, as the host's 0x443 handling does.
    void Send(const Bytes& bytes, size_t chunk = 512) {
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const size_t n = std::min(chunk, bytes.size() - at);
            ASSERT_EQ(0u, conn.OnData(static_cast<DWORD>(n), bytes.data() + at));
        }
    }
    // Everything queued so far, read with a buffer of `bufferSize` bytes.
    Bytes Receive(DWORD bufferSize = 4096) {
        Bytes all;
        std::vector<BYTE> buffer(bufferSize);
        for (;;) {
            DWORD got = 0;
            EXPECT_EQ(0u, conn.Receive(buffer.data(), bufferSize, &got));
            if (got == 0) break;
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        }
        return all;
    }
    CProto& Engine() { return *conn.GetEngine(); }
    DWORD State() { return conn.GetEngine()->GetState(); }

    CVCConn conn;
};

class ProtoTestBase : public RegistryTestBase {
protected:
    ProtoTestBase() {
        kv::platform::ResetMessageBoxesForTesting();
        kv::platform::spooler::ResetForTesting();
        kv::proto::SetProtoAppServices(&services);
    }
    ~ProtoTestBase() override {
        kv::platform::ResetMessageBoxesForTesting();
        EXPECT_TRUE(CProto::WaitForMessageBoxThreads(1000));
        // A property request left behind by a closed engine is freed once its thread is gone, as the UI
        // thread does at its end; a test that leaves one running would otherwise leak it.
        for (int i = 0; i < 400 && CAsyncPropertyRequest::ReapAbandoned() != 0; ++i) Sleep(5);
        EXPECT_EQ(CAsyncPropertyRequest::ReapAbandoned(), 0u);
        kv::proto::SetProtoAppServices(nullptr);
        kv::platform::spooler::ResetForTesting();
    }

    static Bytes Concat(std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    static Bytes Ack(BYTE value) { return Bytes{value}; }

    FakeProtoServices services;
};

}  // namespace kv::test
