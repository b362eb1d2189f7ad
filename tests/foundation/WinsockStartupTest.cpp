// The module's Winsock start-up: one Winsock start-up while any of the objects lives.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/WinsockStartup.h"
#include "platform/winsock.h"
#include "tests/interface/winsock.h"

namespace {

TEST(WinsockStartupObjectTest, TheFirstStartsAndTheLastCleansUp) {
    const int before = kv::platform::WinsockStartupCountForTesting();
    auto first = std::make_unique<CWinsockStartup>();
    EXPECT_EQ(CWinsockStartup::GetStartupResult(), 0);
    {
        CWinsockStartup second;
        EXPECT_EQ(CWinsockStartup::GetStartupCount(), 2);
        EXPECT_EQ(kv::platform::WinsockStartupCountForTesting(), before + 1);  // Winsock was started once
    }
    const SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);  // Winsock still works
    EXPECT_NE(s, INVALID_SOCKET);
    closesocket(s);
    first.reset();
    EXPECT_EQ(CWinsockStartup::GetStartupCount(), 0);
    EXPECT_EQ(kv::platform::WinsockStartupCountForTesting(), before);
}

}  // namespace
