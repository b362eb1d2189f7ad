// IPv6 sockets on the loopback: connecting through every resolved address with a time limit,
// creating sockets for IPv6 literals, and the framework events that follow a connect.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/AsyncSocket_IPv6.h"
#include "foundation/RegistryTestSupport.h"
#include "platform/format.h"
#include "platform/messages.h"
#include "support/LoopbackTestSupport.h"
#include "tests/interface/winsock.h"

namespace {

// Every check on a socket runs against real loopback connections, and the log lines that the code
// under test writes are counted afterwards. A count of exactly one shows both that a step was
// reported and that it was not tried twice.
class AsyncSocketIPv6Test : public kv::test::RegistryTestBase {
protected:
    // The body runs before the members are destroyed. Without the reset, a host name defined by
    // one test would still resolve in the next.
    ~AsyncSocketIPv6Test() override { kv::platform::ResetHostsForTesting(); }

    // Asks the socket itself for its family instead of trusting what the owning object has
    // recorded. SOCKADDR_STORAGE has room for an address of either family. A failed query gives
    // -1, which equals neither AF_INET nor AF_INET6.
    static int LocalFamily(SOCKET s) {
        SOCKADDR_STORAGE address{};
        int length = sizeof(address);
        if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
        return address.ss_family;
    }

    static std::u16string Port(UINT port) { return kv::fmt::FormatW(u"%lu", port); }

    // Declared before the sockets member, so it is destroyed after it: Winsock is still started
    // while the sockets go away.
    kv::test::WinsockScope winsock;
    kv::test::LoopbackSockets sockets;
};

TEST_F(AsyncSocketIPv6Test, ConnectAnyReachesListenersOnBothLoopbacks) {
    for (const auto& [family, host] : {std::pair{AF_INET6, u"::1"}, std::pair{AF_INET, u"127.0.0.1"}}) {
        SCOPED_TRACE(family);
        USHORT port = 0;
        const SOCKET listener = sockets.Listener(family, port);
        // An arbitrary value that is not INVALID_SOCKET. A connector that returned true without
        // storing its socket would leave it here, and the send below would fail.
        SOCKET connected = 12345;
        ASSERT_TRUE(CSocketAnyConnector::ConnectAnyWithGetAddrInfoW(host, port, connected));
        sockets.Keep(connected);
        // The handshake is complete once the connect has returned, so the connection already waits
        // in the listener's queue and this accept does not hang.
        const SOCKET served = sockets.Keep(accept(listener, nullptr, nullptr));
        ASSERT_NE(served, INVALID_SOCKET);
        // A fatal check, because the blocking recv below would wait forever for a byte that was
        // not sent.
        ASSERT_EQ(send(connected, "x", 1, 0), 1);  // a blocking socket that works
        char byte = 0;
        EXPECT_EQ(recv(served, &byte, 1, 0), 1);
        EXPECT_EQ(1u, LogLinesWith(u"Connecting via GetAddrInfoW to [" + std::u16string(host) + u"]:" + Port(port) +
                                   u"...")
                          .size());
        EXPECT_EQ(1u, LogLinesWith(kv::fmt::FormatW(u"   Connection via family %d successfully established to: [%s]:%lu",
                                                    family, host, port))
                          .size());
    }
}

TEST_F(AsyncSocketIPv6Test, ConnectAnyFailsCleanlyOnAClosedPort) {
    const USHORT port = sockets.ClosedPort(AF_INET);
    // Starts as something other than INVALID_SOCKET, so that the check after the call proves that
    // the failing connector overwrote it.
    SOCKET connected = 12345;
    EXPECT_FALSE(CSocketAnyConnector::ConnectAnyWithGetAddrInfoW(u"127.0.0.1", port, connected));
    EXPECT_EQ(connected, INVALID_SOCKET);
    // Read before the log is searched, since the file access there may change the last error. It
    // also shows that writing the failure lines did not disturb the code the caller gets.
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    // Family 2 is AF_INET and 10061 is WSAECONNREFUSED, the same code as the last error above.
    const auto failed = LogLinesWith(u"   Failed to connect socket to [127.0.0.1]:" + Port(port) +
                                     u" (address family: 2) error: 10061");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(u"_ERR_"), std::u16string::npos);
    EXPECT_EQ(1u, LogLinesWith(u"   No Connection for any of the addresses of GetAddrInfoW established!").size());

    // Cut to 16 bits, 70000 would become port 4464 and a connect would be tried. Error 10109
    // (WSATYPE_NOT_FOUND) shows that the whole number reaches the name resolution and is refused
    // there.
    EXPECT_FALSE(CSocketAnyConnector::ConnectAnyWithGetAddrInfoW(u"127.0.0.1", 70000, connected));
    EXPECT_EQ(1u, LogLinesWith(u"   GetAddrInfoW failed with error: 10109").size());  // no port above 65535
}

TEST_F(AsyncSocketIPv6Test, ConnectAnyTriesTheNextAddressAfterAFailure) {
    USHORT port = 0;
    const SOCKET listener = sockets.Listener(AF_INET, port);  // nothing listens on ::1 at this port
    kv::platform::DefineHostForTesting(u"dual.test", {u"::1", u"127.0.0.1"});
    SOCKET connected = INVALID_SOCKET;
    ASSERT_TRUE(CSocketAnyConnector::ConnectAnyWithGetAddrInfoW(u"dual.test", port, connected));
    sockets.Keep(connected);
    // Only the second address is IPv4, so the family tells which attempt produced the socket.
    EXPECT_EQ(LocalFamily(connected), AF_INET);
    sockets.Keep(accept(listener, nullptr, nullptr));
    EXPECT_EQ(1u, LogLinesWith(u"   Failed to connect socket to [dual.test]:" + Port(port) + u" (address family: 23)")
                      .size());
    EXPECT_EQ(1u, LogLinesWith(u"   GetAddrInfoW response 2  Flags: 0x0  Family: 2 ").size());
}

TEST_F(AsyncSocketIPv6Test, ABlockingConnectGivesUpAtItsTimeLimit) {
    USHORT port = 0;
    sockets.Listener(AF_INET, port, 0);
    // The one connection the backlog holds; the next connect's handshake is never answered.
    SOCKET first = INVALID_SOCKET;
    ASSERT_TRUE(CSocketAnyConnector::ConnectAnyWithGetAddrInfoW(u"127.0.0.1", port, first));
    // This connection is never accepted. It has to stay in the queue, or there would be room for
    // the second one and that connect would succeed.
    sockets.Keep(first);
    SOCKET second = INVALID_SOCKET;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CSocketAnyConnector::ConnectAnyWithGetAddrInfoW(u"127.0.0.1", port, second, 200));
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // The limit is 200 ms. The lower bound shows that the call really waited instead of failing at
    // once, with some tolerance for timers. The upper bound shows that this limit ended the wait
    // and not the system's own, much longer one.
    EXPECT_GE(spent, std::chrono::milliseconds(150));
    EXPECT_LT(spent, std::chrono::milliseconds(900));
    EXPECT_EQ(1u, LogLinesWith(u"(address family: 2) error: 10060").size());
}

TEST_F(AsyncSocketIPv6Test, CreateSwitchesToIPv6ForAnIPv6Literal) {
    CSocket_IPv6 blocking;
    // The object starts out as IPv4, and the literal alone makes it change. The checks below
    // compare the family it records with the family of the real socket, as the two could drift
    // apart.
    ASSERT_TRUE(blocking.Create(0, SOCK_STREAM, u"::1"));
    EXPECT_EQ(blocking.GetAddressFamily(), AF_INET6);
    EXPECT_EQ(LocalFamily(blocking.m_hSocket), AF_INET6);
    EXPECT_EQ(1u, LogLinesWith(u"   IPv6 address was detected: '::1'  changing address family to <23> ...").size());
    EXPECT_EQ(1u, LogLinesWith(u"   IPv6 socket bound for <::1:0> (family 23)").size());

    CSocket_IPv6 v4;
    ASSERT_TRUE(v4.Create(0, SOCK_STREAM, u"127.0.0.1"));
    EXPECT_EQ(LocalFamily(v4.m_hSocket), AF_INET);
    CSocket_IPv6 bad;
    // The letter z is no hexadecimal digit, so the text is not taken for IPv6. The family stays at
    // 2, and the failure is therefore reported as one of IPv4.
    EXPECT_FALSE(bad.Create(0, SOCK_STREAM, u"::zz"));  // neither IPv6 nor IPv4
    EXPECT_EQ(1u, LogLinesWith(u"   Failed to create socket for IPv4 '::zz':0 (address family: 2)").size());

    // A family this class does not know is a failure, not a success without a socket.
    CSocket_IPv6 strange(5);
    // The null address is logged as 'n/a'.
    EXPECT_FALSE(strange.Create(0, SOCK_STREAM, nullptr));
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    EXPECT_EQ(strange.m_hSocket, INVALID_SOCKET);
    EXPECT_EQ(1u, LogLinesWith(u"   unexpected AddressFamily <5>. Failed to create socket for IP 'n/a':0").size());

    CAsyncSocket_IPv6 async;
    ASSERT_TRUE(async.Create(0, SOCK_STREAM, CAsyncSocket::kAllEvents, u"::1"));  // IPv4 first, then IPv6
    EXPECT_EQ(LocalFamily(async.m_hSocket), AF_INET6);
    EXPECT_EQ(1u, LogLinesWith(u"   CAsyncSocket::Create via IPv4 not successfully done: '::1':0").size());
    EXPECT_EQ(1u, LogLinesWith(u"   CreateIpv6:IPv6 socket bound for [::1]:0 ").size());
    CAsyncSocket_IPv6 unparsable;
    // Calls the IPv6 step directly, without the IPv4 attempt that Create makes first. The object
    // must be left without a socket.
    EXPECT_FALSE(unparsable.CreateIpv6(0, SOCK_STREAM, u"not an address"));
    EXPECT_EQ(unparsable.m_hSocket, INVALID_SOCKET);
    EXPECT_EQ(1u, LogLinesWith(u"   CreateIpv6:Failed to convert an IPv6 network address into its binary form. "
                               u"Address [not an address]:0 error: ")
                      .size());
}

// Records the framework events of a socket as they arrive through the message loop.
class RecordingSocket : public CAsyncSocket_IPv6 {
public:
    // The handlers only store the event and its error. OnReceive reads nothing, so the data stays
    // in the socket until the test calls Receive.
    void OnSend(int error) override { events.push_back({FD_WRITE, error}); }
    void OnReceive(int error) override { events.push_back({FD_READ, error}); }
    void OnConnect(int error) override { events.push_back({FD_CONNECT, error}); }
    void OnClose(int error) override { events.push_back({FD_CLOSE, error}); }

    // Dispatches messages until the event has been recorded, for about one second at most. The
    // list is searched before each wait, so an event that arrived during an earlier call returns
    // true at once. Events are never removed, so waiting twice for the same one does not wait for
    // a new one.
    bool RunUntil(long event) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : events)
                if (e.first == event) return true;
            // Sleeps until a message arrives, but no longer than 20 ms, so that the deadline is
            // checked even when nothing comes. The loop below then empties the queue.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
        return false;
    }
    std::vector<std::pair<long, int>> events;
};

TEST_F(AsyncSocketIPv6Test, ConnectedSocketsNotifyThroughTheMessageLoop) {
    USHORT port = 0;
    const SOCKET listener = sockets.Listener(AF_INET6, port);
    RecordingSocket client;
    // Create was not called before. The family check that follows shows that Connect itself leaves
    // the object with an IPv6 socket.
    ASSERT_TRUE(client.Connect(u"::1", port));
    EXPECT_EQ(LocalFamily(client.m_hSocket), AF_INET6);
    ASSERT_TRUE(client.RunUntil(FD_WRITE));
    const SOCKET served = sockets.Keep(accept(listener, nullptr, nullptr));
    ASSERT_EQ(send(served, "hi", 2, 0), 2);
    ASSERT_TRUE(client.RunUntil(FD_READ));
    char buffer[4] = {};
    // Two bytes come back although the buffer holds four. The read has to come before the wait for
    // FD_CLOSE, because Winsock reports the close only after the pending data has been read.
    EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), 2);
    sockets.Close(served);
    ASSERT_TRUE(client.RunUntil(FD_CLOSE));

    // Nothing listens: the name resolution fails, and so does the framework's IPv4 connect.
    const USHORT closed = sockets.ClosedPort(AF_INET);
    RecordingSocket refused;
    ASSERT_TRUE(refused.Create());
    EXPECT_TRUE(refused.Connect(u"127.0.0.1", closed));  // in progress: OnConnect tells the outcome
    ASSERT_TRUE(refused.RunUntil(FD_CONNECT));
    EXPECT_EQ(refused.events.back().second, WSAECONNREFUSED);
    EXPECT_EQ(1u, LogLinesWith(u"   Connection via IPv4 successfully established: '127.0.0.1':" + Port(closed)).size());

    CSocket_IPv6 blocking(AF_INET, 300);
    ASSERT_TRUE(blocking.Create());
    // In contrast to the asynchronous class above, the blocking one waits for the outcome, so the
    // refusal is the return value and no message loop is needed.
    EXPECT_FALSE(blocking.Connect(u"127.0.0.1", closed));
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    // 0x274d is 10061, WSAECONNREFUSED, printed in hexadecimal here.
    EXPECT_EQ(1u, LogLinesWith(u"   Connection via IPv4 not successfully established: '127.0.0.1':" + Port(closed) +
                               u" (last error: 0x274d)")
                      .size());
}

}  // namespace
