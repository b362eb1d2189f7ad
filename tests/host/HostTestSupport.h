#pragma once
// Shared pieces of the host tests: a fixture with its own state folder, a machine configuration key,
// clean stand-in state and short documented waits; and small helpers that wait for the UI thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/ConfigurationSheet.h"
#include "host/FilePrinterWork.h"
#include "host/KlvclntApp.h"
#include "host/KlvclntAppImp.h"
#include "kvclnt.h"
#include "platform/actctx.h"
#include "platform/kernel.h"
#include "platform/menus.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/sids.h"
#include "tests/interface/KlvclntApp.h"
#include "tests/interface/actctx.h"
#include "tests/interface/kernel.h"
#include "tests/interface/menus.h"
#include "tests/interface/msgbox.h"
#include "tests/interface/security.h"
#include "tests/interface/shell.h"
#include "tests/interface/sids.h"

namespace kv::test {

inline std::string MakeTempFolder(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made != nullptr ? std::string(made) : std::string();
}

// Polls cond for up to timeoutMs (each look 1 ms apart); true as soon as it holds.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Machine-wide settings of the module (the values the configuration reads machine-only).
inline void SetMachineValue(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline size_t ThreadCount() {
    // ThreadSanitizer starts a background thread of its own once a program has created threads; make
    // sure it exists before anything is counted, so that it never looks like a thread left behind.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempFolder("kvhost");
        ASSERT_FALSE(m_dir.empty());
        kv::platform::SetStateDirForTesting(m_dir);
        SetMachineValue(u"DebugLevel", 0);
        kv::platform::ResetShellForTesting();
        kv::platform::ResetMenusForTesting();
        kv::platform::ResetMessageBoxesForTesting();
        kv::platform::ResetTokensForTesting();
        kv::platform::ResetTokenGroupsForTesting();
        kv::platform::ResetActivationContextsForTesting();
        kv::host::SetHostTimingsForTesting({0, 5, 5, 1000});
        TheAppImp()->ResetConfigurationForTesting();
        m_moduleSheetFactory = GetConfigurationSheetFactory();
        m_moduleFilePrinters = GetFilePrinterWork();
    }

    void TearDown() override {
        FinalizeDLL();
        TheAppImp()->ResetConfigurationForTesting();
        // Whatever a test put in, the module's own services are back for the next one.
        SetConfigurationSheetFactory(m_moduleSheetFactory);
        SetFilePrinterWork(m_moduleFilePrinters);
        kv::platform::SetClockForTesting(nullptr);
        kv::platform::ResetMessageBoxesForTesting();
        kv::host::SetHostTimingsForTesting({});
        kv::platform::SetStateDirForTesting("");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    static HWND MainWindow() { return TheApp()->GetMainWindowHandle(); }

    // Reads exactly count bytes of connection id (several calls when they come in several chunks).
    static std::vector<BYTE> ReadBytes(KV_CONNECTION_ID id, size_t count) {
        std::vector<BYTE> bytes;
        WaitUntil([&] {
            BYTE buffer[64];
            uint32_t got = 0;
            if (ReceiveDLLEx(id, buffer, sizeof(buffer), &got) == 1) bytes.insert(bytes.end(), buffer, buffer + got);
            return bytes.size() >= count;
        });
        return bytes;
    }

    std::string m_dir;
    ConfigurationSheetFactory m_moduleSheetFactory = nullptr;
    IFilePrinterWork* m_moduleFilePrinters = nullptr;
};

}  // namespace kv::test
