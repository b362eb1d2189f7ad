// Feeds arbitrary chunk sequences into one connection of the module, through SendDLLEx as a host
// does, with a state folder holding the configuration's machine key and a few spooler printers.
// Each input gets a fresh connection; the greeting of the next connection proves that the UI thread
// has handled every chunk (and the close) of the previous one, so a crash belongs to its input.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fuzz/ChunkFormat.h"
#include "kvclnt.h"

namespace {

KV_CONNECTION_ID g_connection = 0;

const char* kPrinters = R"({
  "defaultPrinter": "Office Laser",
  "printers": [
    {"name": "Office Laser", "driver": "Kelvane Laser PCL6", "port": "IP_127.0.0.1"},
    {"name": "Étiquettes Küche", "driver": "Kelvane Label", "port": "USB001", "status": ["paused"]},
    {"server": "printsrv", "name": "Floor 3", "attributes": ["connection"], "driver": "Kelvane Laser PCL6"}
  ],
  "drivers": [
    {"name": "Kelvane Laser PCL6", "manufacturer": "Kelvane", "version": 3},
    {"name": "Kelvane Label", "manufacturer": "Kelvane Labels", "version": 4}
  ]
})";

void PrepareState() {
    std::string dir;
    if (const char* given = std::getenv("KV_STATE_DIR"); given && *given) {
        dir = given;
    } else {
        dir = (std::filesystem::temp_directory_path() / ("kvfuzz-" + std::to_string(::getpid()))).string();
        ::setenv("KV_STATE_DIR", dir.c_str(), 1);
    }
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/machine.reg") << "Windows Registry Editor Version 5.00\n\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvane\\Client]\n";
    std::ofstream(dir + "/printers.json") << kPrinters;
}

// A new connection whose greeting byte has arrived. A module that does not greet within the limit
// has hung on an earlier input: abort so that libFuzzer reports it.
KV_CONNECTION_ID OpenGreeted() {
    KV_CONNECTION_ID id = 0;
    if (!OpenDLLEx(&id)) {
        std::fprintf(stderr, "fuzz: OpenDLLEx failed with %u\n", GetLastError());
        std::abort();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::uint8_t byte = 0;
        std::uint32_t count = 0;
        if (ReceiveDLLEx(id, &byte, 1, &count) && count == 1) return id;
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "fuzz: no greeting on a new connection: the UI thread is stuck\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Reads and drops whatever the connection queued, so replies do not pile up.
void Drain(KV_CONNECTION_ID id) {
    std::uint8_t buffer[4096];
    std::uint32_t count = 0;
    while (ReceiveDLLEx(id, buffer, sizeof buffer, &count) && count > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareState();
    if (InitializeDLL(1) != 1) {
        std::fprintf(stderr, "fuzz: InitializeDLL(1) failed\n");
        std::abort();
    }
    g_connection = OpenGreeted();
    return 0;
}

namespace {

bool g_finalized = false;

void FinalizeAtExit() {
    if (g_finalized) return;
    g_finalized = true;
    CloseDLLEx(g_connection);
    FinalizeDLL();
}

// libFuzzer ends the process with exit(). The module's UI thread must be stopped before static
// destruction frees what it uses, and the module creates some statics lazily, on the first input
// that needs them: exit handlers run in reverse order, so the handler is registered again after
// inputs 1, 2, 4, 8, ... and the latest registration runs before every static made until then.
void RegisterFinalizer(std::uint64_t input) {
    if ((input & (input - 1)) == 0) std::atexit(FinalizeAtExit);
}

std::uint64_t g_inputs = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::fuzz::ForEachChunk(data, size, [](const std::uint8_t* chunk, std::size_t length) {
        SendDLLEx(g_connection, chunk, static_cast<std::uint32_t>(length));
        Drain(g_connection);
    });
    CloseDLLEx(g_connection);
    const KV_CONNECTION_ID previous = g_connection;
    g_connection = OpenGreeted();
    Drain(previous);
    RegisterFinalizer(++g_inputs);
    return 0;
}
