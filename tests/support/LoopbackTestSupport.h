#pragma once
// Sockets on the loopback for tests (127.0.0.1 and ::1 only), closed when the holder goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/winsock.h"

namespace kv::test {

// The loopback address of the family with the port; its length.
inline int LoopbackAddress(int family, USHORT port, SOCKADDR_STORAGE& out) {
    out = SOCKADDR_STORAGE{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(sockaddr_in);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr.s6_addr[15] = 1;
    return sizeof(sockaddr_in6);
}

// Winsock started for the holder's life.
class WinsockScope {
public:
    WinsockScope() {
        WSADATA data;
        EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    ~WinsockScope() { WSACleanup(); }
    WinsockScope(const WinsockScope&) = delete;
    WinsockScope& operator=(const WinsockScope&) = delete;
};

class LoopbackSockets {
public:
    LoopbackSockets() = default;
    LoopbackSockets(const LoopbackSockets&) = delete;
    LoopbackSockets& operator=(const LoopbackSockets&) = delete;
    ~LoopbackSockets() {
        for (SOCKET s : m_sockets) closesocket(s);
    }

    SOCKET Keep(SOCKET s) {
        if (s != INVALID_SOCKET) m_sockets.push_back(s);
        return s;
    }
    void Close(SOCKET s) {
        closesocket(s);
        std::erase(m_sockets, s);
    }

    // A listener on the loopback of the family at a port of the system's choosing.
    SOCKET Listener(int family, USHORT& port, int backlog = 5) {
        const SOCKET s = Keep(socket(family, SOCK_STREAM, IPPROTO_TCP));
        SOCKADDR_STORAGE address{};
        int length = LoopbackAddress(family, 0, address);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(s, backlog), 0);
        length = sizeof(address);
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);  // at the same place in both
        return s;
    }

    // A port nothing listens on: a socket bound to it that does not listen keeps it so while the
    // holder lives, so that no other test takes it meanwhile, and connects to it are refused.
    USHORT ClosedPort(int family) {
        const SOCKET s = Keep(socket(family, SOCK_STREAM, IPPROTO_TCP));
        SOCKADDR_STORAGE address{};
        int length = LoopbackAddress(family, 0, address);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), length), 0);
        length = sizeof(address);
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }

private:
    std::vector<SOCKET> m_sockets;
};

}  // namespace kv::test
