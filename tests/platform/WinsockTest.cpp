// Winsock of the stand-in on the loopback: start-up counting, Windows families and error codes,
// name resolution, and WSAAsyncSelect notifications through a window's message loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/window.h"
#include "platform/winsock.h"
#include "support/LoopbackTestSupport.h"
#include "tests/interface/winsock.h"

namespace {

// The destructor body resets the host names first, then the members go in reverse order, so the
// sockets are closed while Winsock is still started.
class WinsockTest : public ::testing::Test {
protected:
    ~WinsockTest() override { kv::platform::ResetHostsForTesting(); }

    kv::test::WinsockScope winsock;  // first built, last gone
    kv::test::LoopbackSockets sockets;
};

// It has no fixture because the first calls must find Winsock not started. Each successful
// WSAStartup is paired with a WSACleanup, which leaves the count at 0 for the tests that follow.
TEST(WinsockStartupTest, CallsNeedAStartUpAndStartUpsAreCounted) {
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    WSADATA data;
    // The low byte is the major version, so this asks for 0.9. A refused start-up does not count:
    // the total below is 2, from the requests for 3.0 and 1.1.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));  // the highest this stand-in offers
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(kv::platform::WinsockStartupCountForTesting(), 2);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    // The count goes from 2 to 1 here, and the socket stays open until the next call brings it to
    // 0.
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);  // the last one closes what is still open
    // Winsock is started again so that closesocket judges the old handle itself; without this the
    // error would be WSANOTINITIALISED.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(WSACleanup(), 0);
}

TEST_F(WinsockTest, LoopbackConnectionsCarryWindowsFamilies) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family);
        USHORT port = 0;
        const SOCKET listener = sockets.Listener(family, port);
        const SOCKET client = sockets.Keep(socket(family, SOCK_STREAM, IPPROTO_TCP));
        SOCKADDR_STORAGE address{};
        const int length = kv::test::LoopbackAddress(family, port, address);
        // A blocking connect on the same thread works because the listener's queue completes the
        // connection before accept is called.
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
        SOCKADDR_STORAGE peer{};
        int peerLength = sizeof(peer);
        const SOCKET served = sockets.Keep(accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength));
        ASSERT_NE(served, INVALID_SOCKET);
        EXPECT_EQ(peer.ss_family, family);
        // The sizes of sockaddr_in and sockaddr_in6, which shows that the length was cut down from
        // the larger storage passed in.
        EXPECT_EQ(peerLength, family == AF_INET ? 16 : 28);
        ASSERT_EQ(send(client, "ping", 4, 0), 4);
        // Zero-filled, so the four received bytes form a terminated string.
        char buffer[8] = {};
        ASSERT_EQ(recv(served, buffer, sizeof(buffer), 0), 4);
        EXPECT_STREQ(buffer, "ping");
        // Only the sending direction is closed. The receiver sees this as a read of 0 bytes, not
        // as an error.
        EXPECT_EQ(shutdown(client, SD_SEND), 0);
        EXPECT_EQ(recv(served, buffer, sizeof(buffer), 0), 0);  // the peer's orderly close
    }
}

TEST_F(WinsockTest, ErrorsHaveTheirWindowsCodes) {
    const USHORT port = sockets.ClosedPort(AF_INET);
    const SOCKET client = sockets.Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    SOCKADDR_STORAGE address{};
    const int length = kv::test::LoopbackAddress(AF_INET, port, address);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(socket(5, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    EXPECT_EQ(send(12345, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    // Family 23 takes IPv6 only, so it binds beside an IPv4 socket on the same port.
    USHORT shared = 0;
    sockets.Listener(AF_INET, shared);
    const SOCKET v6 = sockets.Keep(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(shared);
    // The address is left all zero, the IPv6 wildcard, so only the separation of the families
    // keeps it from clashing with the IPv4 listener.
    EXPECT_EQ(bind(v6, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    // Eight bytes cannot hold a sockaddr_in6. The socket is already bound, so the code also shows
    // that the length is judged before that.
    EXPECT_EQ(bind(v6, reinterpret_cast<sockaddr*>(&any), 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    // A non-blocking connect reports WSAEWOULDBLOCK; WSAPoll waits for it.
    USHORT open = 0;
    sockets.Listener(AF_INET, open);
    const SOCKET pending = sockets.Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ULONG on = 1;
    ASSERT_EQ(ioctlsocket(pending, FIONBIO, &on), 0);
    kv::test::LoopbackAddress(AF_INET, open, address);
    const int rc = connect(pending, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in));
    // On the loopback the connection may be complete at once, so success is accepted too, and the
    // error is checked only on failure.
    if (rc != 0) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    WSAPOLLFD entry{pending, POLLWRNORM, 0};
    EXPECT_EQ(WSAPoll(&entry, 1, 1000), 1);
    EXPECT_TRUE(entry.revents & POLLWRNORM);
    // Starts at -1, so the 0 expected below must come from the call. A socket can also be reported
    // ready after a failed connect, and SO_ERROR tells the two apart.
    int error = -1, size = sizeof(error);
    EXPECT_EQ(getsockopt(pending, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size), 0);
    EXPECT_EQ(error, 0);
    char none;
    // Nothing was sent to this socket. As it is non-blocking, the read fails at once where a
    // blocking one would wait.
    EXPECT_EQ(recv(pending, &none, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // With nothing to read, the poll runs out its 20 ms and answers 0, the number of ready
    // entries.
    WSAPOLLFD quiet{pending, POLLRDNORM, 0};
    EXPECT_EQ(WSAPoll(&quiet, 1, 20), 0);
}

TEST_F(WinsockTest, NamesResolveToWindowsAddresses) {
    ADDRINFOW hints{};
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    ASSERT_EQ(GetAddrInfoW(u"::1", u"8080", &hints, &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ai_family, AF_INET6);
    EXPECT_EQ(found->ai_addrlen, sizeof(sockaddr_in6));
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
    EXPECT_EQ(v6->sin6_family, AF_INET6);
    // The port is stored in network byte order and has to be turned round before comparing.
    EXPECT_EQ(ntohs(v6->sin6_port), 8080);
    EXPECT_EQ(v6->sin6_addr.s6_addr[15], 1);
    // The caller owns each result list and frees it before found is used for the next one.
    FreeAddrInfoW(found);

    // Defined with capitals and looked up without them, so host names are matched without regard
    // to case.
    kv::platform::DefineHostForTesting(u"Printers.Test", {u"::1", u"127.0.0.1"});
    ASSERT_EQ(GetAddrInfoW(u"printers.test", u"1", &hints, &found), 0);
    ASSERT_NE(found->ai_next, nullptr);
    EXPECT_EQ(found->ai_family, AF_INET6);  // in the order given
    EXPECT_EQ(found->ai_next->ai_family, AF_INET);
    FreeAddrInfoW(found);
    // The family in the hints now filters the two addresses of the host down to the IPv4 one.
    hints.ai_family = AF_INET;
    ASSERT_EQ(GetAddrInfoW(u"printers.test", u"1", &hints, &found), 0);
    EXPECT_EQ(found->ai_family, AF_INET);
    EXPECT_EQ(found->ai_next, nullptr);
    FreeAddrInfoW(found);

    // Each row fails for its own reason: a service given as a name, a port above 65535, an
    // unsupported family, a name where only numeric addresses are allowed, an IPv6 address asked
    // for as IPv4, and neither node nor service.
    struct Case {
        const char16_t* node;
        const char16_t* service;
        int family;
        int flags;
        int expected;
    } cases[] = {
        {u"127.0.0.1", u"http", AF_UNSPEC, 0, WSATYPE_NOT_FOUND},
        {u"127.0.0.1", u"70000", AF_UNSPEC, 0, WSATYPE_NOT_FOUND},
        {u"127.0.0.1", u"80", 5, 0, WSAEAFNOSUPPORT},
        {u"not-a-number", u"80", AF_UNSPEC, AI_NUMERICHOST, WSAHOST_NOT_FOUND},
        {u"::1", u"80", AF_INET, 0, WSAHOST_NOT_FOUND},
        {nullptr, nullptr, AF_UNSPEC, 0, WSAHOST_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ADDRINFOW h{};
        h.ai_family = c.family;
        h.ai_flags = c.flags;
        // A pointer that is not null beforehand, so the null check below proves that a failed call
        // clears the result.
        found = reinterpret_cast<ADDRINFOW*>(1);
        EXPECT_EQ(GetAddrInfoW(c.node, c.service, &h, &found), c.expected);
        EXPECT_EQ(found, nullptr);
        // The code is both returned and left as the last error.
        EXPECT_EQ(WSAGetLastError(), c.expected);
    }

    in6_addr v6address{};
    EXPECT_EQ(InetPtonW(AF_INET6, u"fe80::1", &v6address), 1);
    EXPECT_EQ(v6address.s6_addr[0], 0xFE);
    in_addr v4{};
    EXPECT_EQ(InetPtonW(AF_INET, u"10.1.2.3", &v4), 1);
    // The address is kept in network byte order: 10, 1, 2, 3 are the bytes 0A, 01, 02, 03.
    EXPECT_EQ(v4.s_addr, htonl(0x0A010203));
    // The answer 0 means that the text is no address of this family, while -1 means that the
    // family itself is not supported and sets an error.
    EXPECT_EQ(InetPtonW(AF_INET, u"::1", &v4), 0);
    EXPECT_EQ(InetPtonW(7, u"1.2.3.4", &v4), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

// A message-only window that records the notifications it gets.
struct Notifications {
    static constexpr UINT kMessage = WM_USER + 7;
    struct Note {
        SOCKET socket;
        long event;
        int error;
    };
    Notifications() {
        // A static local, so the class is registered once by the first object and then shared; a
        // second registration of the name would fail.
        static const ATOM registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &Notifications::Procedure;
            wc.lpszClassName = u"WinsockTestSink";
            return RegisterClassW(&wc);
        }();
        (void)registered;
        window = CreateWindowExW(0, u"WinsockTestSink", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        // Set only after the window exists, so the messages sent during creation find null here,
        // and Procedure has to check for it.
        Current() = this;
    }
    ~Notifications() {
        DestroyWindow(window);
        Current() = nullptr;
    }
    // A window procedure gets no object, so this pointer leads it to one. One per thread is
    // enough, as a window's messages are dispatched on the thread that made it, but only one
    // object can be in use per thread at a time. The reference lets the constructor and destructor
    // assign it.
    static Notifications*& Current() {
        thread_local Notifications* current = nullptr;
        return current;
    }
    static LRESULT Procedure(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
        // wParam is the socket; lParam packs the event in its low word and the error in its high
        // word.
        if (message == kMessage && Current() != nullptr)
            Current()->notes.push_back({static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam)});
        return DefWindowProcW(w, message, wParam, lParam);
    }
    // Runs the message loop until a note for the socket and event came, or the time passed.
    bool WaitFor(SOCKET s, long event, std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Notes from earlier calls count as well, so an old one satisfies the wait at once.
            // Clear notes first when a new event is meant.
            for (const Note& n : notes)
                if (n.socket == s && n.event == event) return true;
            // Returns when a message arrives or after 20 ms, so the deadline is looked at
            // regularly even if nothing comes. It removes no message; the loop below does.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
        return false;
    }
    // Looks only at notes already collected and does not run the message loop, so call WaitFor
    // first.
    int Count(SOCKET s, long event) const {
        int n = 0;
        for (const Note& note : notes) n += note.socket == s && note.event == event;
        return n;
    }
    HWND window = nullptr;
    std::vector<Note> notes;
};

TEST_F(WinsockTest, SelectedEventsArriveThroughTheMessageLoopOnceUntilReEnabled) {
    Notifications sink;
    USHORT port = 0;
    const SOCKET listener = sockets.Listener(AF_INET6, port);
    // The listener itself reports only FD_ACCEPT. The other events are selected for the sockets
    // accepted from it, which take over the selection.
    ASSERT_EQ(WSAAsyncSelect(listener, sink.window, Notifications::kMessage, FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE), 0);
    const SOCKET client = sockets.Keep(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_EQ(WSAAsyncSelect(client, sink.window, Notifications::kMessage, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE), 0);
    SOCKADDR_STORAGE address{};
    const int length = kv::test::LoopbackAddress(AF_INET6, port, address);
    // Selecting events has made the socket non-blocking, so connect cannot finish here and its
    // outcome arrives as FD_CONNECT.
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(sink.WaitFor(client, FD_CONNECT));
    ASSERT_TRUE(sink.WaitFor(listener, FD_ACCEPT));
    const SOCKET served = sockets.Keep(accept(listener, nullptr, nullptr));
    ASSERT_NE(served, INVALID_SOCKET);
    ASSERT_TRUE(sink.WaitFor(served, FD_WRITE));  // the accepted socket has the listener's selection

    ASSERT_EQ(send(client, "ab", 2, 0), 2);
    ASSERT_TRUE(sink.WaitFor(served, FD_READ));
    ASSERT_EQ(send(client, "cd", 2, 0), 2);
    // Used only to run the loop for 100 ms; the wait is expected to time out, so its result is
    // ignored. The second send adds no FD_READ because recv has not been called since the first.
    sink.WaitFor(served, FD_CLOSE, std::chrono::milliseconds(100));  // nothing else comes until the data is read
    EXPECT_EQ(sink.Count(served, FD_READ), 1);
    char buffer[8] = {};
    // Takes one byte of "abcd" and leaves three, enough for a new FD_READ.
    EXPECT_EQ(recv(served, buffer, 1, 0), 1);
    // Clearing after the read loses nothing, since a note is added only when the message loop
    // runs.
    sink.notes.clear();
    ASSERT_TRUE(sink.WaitFor(served, FD_READ));  // re-enabled by the read, with data left
    EXPECT_EQ(recv(served, buffer, sizeof(buffer), 0), 3);

    sockets.Close(client);
    ASSERT_TRUE(sink.WaitFor(served, FD_CLOSE));
    // An error of 0 marks an orderly close by the peer.
    EXPECT_EQ(sink.notes.back().error, 0);
    EXPECT_EQ(recv(served, buffer, sizeof(buffer), 0), 0);

    // A connect that is refused comes as FD_CONNECT with the error, and nothing else.
    const int refusedLength = kv::test::LoopbackAddress(AF_INET6, sockets.ClosedPort(AF_INET6), address);
    const SOCKET refused = sockets.Keep(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_EQ(WSAAsyncSelect(refused, sink.window, Notifications::kMessage, FD_CONNECT | FD_WRITE | FD_CLOSE), 0);
    connect(refused, reinterpret_cast<sockaddr*>(&address), refusedLength);
    // Drops the notes of the earlier sockets, so the sizes checked below count this connection
    // only.
    sink.notes.clear();
    ASSERT_TRUE(sink.WaitFor(refused, FD_CONNECT));
    ASSERT_EQ(sink.notes.size(), 1u);  // an unconnected socket tells nothing before
    EXPECT_EQ(sink.notes.front().error, WSAECONNREFUSED);
    sink.WaitFor(refused, FD_CLOSE, std::chrono::milliseconds(100));
    EXPECT_EQ(sink.notes.size(), 1u);  // and nothing after a failed connect
    ULONG off = 0;
    EXPECT_EQ(ioctlsocket(refused, FIONBIO, &off), SOCKET_ERROR);  // a selected socket stays non-blocking
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

}  // namespace
