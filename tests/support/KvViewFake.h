#pragma once
// The tests' stand-in of the viewer library "kvview.dll" (tests/support/kvview_fake.cpp): what it
// received and the switches that steer its answers. The test reaches the state through the
// library's extra entry point "KvViewTest_State" (GetProcAddress on the loaded module).
#include <mutex>
#include <string>
#include <vector>

#include "platform/types.h"

struct KvViewFakeWrite {
    bool async = false;
    std::vector<BYTE> data;
};

struct KvViewFakeState {
    std::mutex lock;  // guards everything below

    // Switches.
    DWORD version = 3;
    bool openFails = false;     // KVEMFOpenJob gives no job
    bool writeFails = false;    // both writes answer 0
    bool jobActive = true;      // KVEMFIsJobActive
    LONG lastError = 0;         // KVEMFGetLastError
    LONG jobLastError = 0;      // KVEMFJobGetLastError

    // What the library received.
    int openCalls = 0;
    DWORD openMode = 0;
    DWORD descriptionSize = 0;
    std::u16string printerName, documentName, userName;
    HWND notifyWindow = nullptr;
    std::vector<BYTE> devMode;   // dmSize + dmDriverExtra bytes of the DEVMODE, empty when none
    std::vector<KvViewFakeWrite> writes;
    std::vector<HANDLE> closedJobs;
    int closeViewCalls = 0;
    int isActiveCalls = 0;

    // Back to the defaults with nothing received (the library stays loaded between tests).
    void Reset() {
        std::lock_guard<std::mutex> guard(lock);
        version = 3;
        openFails = writeFails = false;
        jobActive = true;
        lastError = jobLastError = 0;
        openCalls = 0;
        openMode = descriptionSize = 0;
        printerName.clear();
        documentName.clear();
        userName.clear();
        notifyWindow = nullptr;
        devMode.clear();
        writes.clear();
        closedJobs.clear();
        closeViewCalls = isActiveCalls = 0;
    }

    std::vector<BYTE> AllData() {
        std::vector<BYTE> all;
        for (const auto& w : writes) all.insert(all.end(), w.data.begin(), w.data.end());
        return all;
    }
};

// The job handle the stand-in gives for its n-th opened job (1, 2, ...).
inline HANDLE KvViewFakeJobHandle(int n) { return reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x5000 + n)); }

extern "C" {
using PFN_KvViewTest_State = KvViewFakeState* (*)();
}
