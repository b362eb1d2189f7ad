#pragma once
// Viewer jobs through a connection: the tests' "kvview.dll" (tests/support/kvview_fake.cpp) kept
// loaded for the whole test so its switches can be set before the engine loads it, a driven
// clock for the temporary-reject timer, and builders of the inner block stream.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ProtoTestSupport.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/text.h"
#include "protocol/KvView.h"
#include "tests/interface/kernel.h"
#include "tests/interface/modules.h"
#include "tests/support/KvViewFake.h"

namespace kv::test {

class ViewerTestBase : public ProtoTestBase {
protected:
    ViewerTestBase() {
        kv::proto::DefaultKvView()->Unload();
        kv::platform::ResetModulesForTesting();
        const char* binary = std::getenv("KV_TEST_BINARY_DIR");
        const std::u16string folder = kv::text::FromUtf8(std::string(binary != nullptr ? binary : ".") + "/tests/support/viewer");
        SetDllDirectoryW(folder.c_str());
        keep = LoadLibraryW((folder + u"/kvview.dll").c_str());
        EXPECT_NE(nullptr, keep) << "tests/support/viewer/kvview.dll not built";
        auto stateOf = keep != nullptr ? reinterpret_cast<PFN_KvViewTest_State>(reinterpret_cast<void (*)()>(
                                             GetProcAddress(keep, "KvViewTest_State")))
                                       : nullptr;
        fake = stateOf != nullptr ? stateOf() : &spare;
        fake->Reset();
        clock.ticks = [this] { return now.load(); };
        kv::platform::SetClockForTesting(&clock);
        services.mainWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7710));
    }
    ~ViewerTestBase() override {
        kv::proto::DefaultKvView()->Unload();
        if (keep != nullptr) FreeLibrary(keep);
        kv::platform::ResetModulesForTesting();
        kv::platform::SetClockForTesting(nullptr);
    }

    // A connection that sent CMD_SEND_PRINT_DATA_COMPREX and its job-info record, both accepted.
    std::unique_ptr<HostConnection> OpenViewerJob(WORD flags = kv::remote::JOB_TO_VIEWER, const char* printerId = "-1") {
        auto host = std::make_unique<HostConnection>();
        host->Send(kv::remote::EncodeHeader(printerId, CMD_SEND_PRINT_DATA_COMPREX));
        kv::remote::JobInfo info;
        info.flags = flags;
        info.userName = "viewer user";
        info.documentName = "viewer doc";
        host->Send(kv::remote::EncodeJobInfo(info));
        EXPECT_EQ((Bytes{0, 1, 1}), host->Receive());
        return host;
    }
    // One packet, and the bytes the engine answered to it.
    Bytes SendPacket(HostConnection& host, WORD sequence, const Bytes& data) {
        host.Send(kv::remote::EncodePacket(sequence, data));
        return host.Receive();
    }
    // Message 0x401 as the hidden window hands it on: true when a connection held the job.
    bool Deliver(HostConnection& host, DWORD code, HANDLE job) {
        CVCConn* conns[] = {&host.conn};
        return kv::proto::DispatchViewerJobEvent(conns, 1, code, reinterpret_cast<LPARAM>(job));
    }
    void Tick(HostConnection& host, ULONGLONG advanceMs) {
        now += advanceMs;
        host.conn.SendTempRejectsIfRequired();
    }
    std::vector<KvViewFakeWrite> Writes() {
        std::lock_guard<std::mutex> guard(fake->lock);
        return fake->writes;
    }

    // The first decompressed packet of a viewer job: 5 bytes the engine skips, then the blocks.
    static Bytes FirstPacket(std::initializer_list<Bytes> blocks) {
        Bytes all = {9, 9, 9, 9, 9};
        for (const Bytes& b : blocks) all.insert(all.end(), b.begin(), b.end());
        return all;
    }
    static Bytes Block(BYTE type, const Bytes& payload, DWORD length = 0) {
        if (length == 0) length = static_cast<DWORD>(payload.size() + 5);
        Bytes b = {type, static_cast<BYTE>(length), static_cast<BYTE>(length >> 8), static_cast<BYTE>(length >> 16),
                   static_cast<BYTE>(length >> 24)};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }
    // A DEVMODE payload of `size` bytes: dmSize 220, dmDriverExtra up to the end, and the "KVPD"
    // trailer with `trailer` flags in its last 8 bytes when `withTrailer`.
    static Bytes DevMode(size_t size, bool withTrailer, DWORD trailer, WORD driverExtra = 0xFFFF) {
        Bytes dm(size, 0);
        for (size_t i = 0; i < 64 && i < size; ++i) dm[i] = static_cast<BYTE>('A' + i % 26);
        const WORD dmSize = 220;
        if (driverExtra == 0xFFFF) driverExtra = static_cast<WORD>(size - dmSize);
        std::memcpy(dm.data() + 68, &dmSize, 2);
        std::memcpy(dm.data() + 70, &driverExtra, 2);
        if (withTrailer) {
            const size_t end = dmSize + driverExtra;
            std::memcpy(dm.data() + end - 8, "KVPD", 4);
            std::memcpy(dm.data() + end - 4, &trailer, 4);
        }
        return dm;
    }
    // Print data: the start byte 0 followed by text.
    static Bytes PrintData(size_t size, BYTE seed = 1) {
        Bytes data(size);
        data[0] = 0;
        for (size_t i = 1; i < size; ++i) data[i] = static_cast<BYTE>('a' + (i * seed) % 23);
        return data;
    }

    HMODULE keep = nullptr;
    KvViewFakeState spare;
    KvViewFakeState* fake = nullptr;
    std::atomic<ULONGLONG> now{1000000};
    kv::platform::Clock clock;
};

}  // namespace kv::test
