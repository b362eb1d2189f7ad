/*
 * An atomic count makes the first object start Winsock and the last clean it up.
 */
#include "foundation/WinsockStartup.h"

#include <atomic>

#include "platform/winsock.h"

namespace {
std::atomic<LONG> g_count{0};
std::atomic<LONG> g_result{0};
}  // namespace

CWinsockStartup::CWinsockStartup() {
    // fetch_add returns the count before adding, so only 0 + 1 starts Winsock.
    if (g_count.fetch_add(1) + 1 == 1) {
        WSADATA data;
        g_result.store(WSAStartup(MAKEWORD(2, 2), &data));
    }
}

CWinsockStartup::~CWinsockStartup() {
    if (g_count.fetch_sub(1) - 1 == 0) WSACleanup();
}

LONG CWinsockStartup::GetStartupCount() { return g_count.load(); }
LONG CWinsockStartup::GetStartupResult() { return g_result.load(); }
