#pragma once
// Sockets that create and connect IPv6 as well as IPv4: CAsyncSocket_IPv6 and CSocket_IPv6
// extend the framework's classes, and CSocketAnyConnector connects to a host name by trying every
// address that the name resolves to. Nothing in the module creates these sockets (the host's
// channel carries all protocol traffic); Winsock is started when the module is loaded.
#include "platform/framework/Socket.h"

class CSocketAnyConnector {
public:
    // A connect that gets no answer is given up after this long.
    static constexpr DWORD kDefaultConnectTimeLimitMs = 20000;

    // Connects a new blocking TCP socket to host (a name or a numeric address) and port, trying
    // each IPv4 and IPv6 address of the name in the order the resolver gives them, each for at
    // most timeLimitMs. TRUE with the connected socket (the caller's to close); FALSE with
    // INVALID_SOCKET and the last address's error as the thread's last error.
    static BOOL ConnectAnyWithGetAddrInfoW(LPCWSTR host, UINT port, SOCKET& socket,
                                           DWORD timeLimitMs = kDefaultConnectTimeLimitMs);
};

class CAsyncSocket_IPv6 : public CAsyncSocket {
public:
    explicit CAsyncSocket_IPv6(DWORD connectTimeLimitMs = CSocketAnyConnector::kDefaultConnectTimeLimitMs)
        : m_connectTimeLimitMs(connectTimeLimitMs) {}
    ~CAsyncSocket_IPv6() override = default;

    // IPv4 first (the framework's create), then IPv6.
    BOOL Create(UINT port = 0, int type = SOCK_STREAM, long events = kAllEvents, LPCWSTR address = nullptr);
    // Bound to the IPv6 literal address (null or empty: any), with every event selected.
    BOOL CreateIpv6(UINT port, int type, LPCWSTR address);
    // By name resolution first; else the framework's IPv4 connect, where a connect in progress
    // counts as success.
    BOOL Connect(LPCWSTR host, UINT port);

private:
    DWORD m_connectTimeLimitMs;
};

class CSocket_IPv6 : public CSocket {
public:
    // addressFamily: 2 (IPv4) for a new socket; Create switches to 23 for an IPv6 literal.
    explicit CSocket_IPv6(int addressFamily = AF_INET,
                          DWORD connectTimeLimitMs = CSocketAnyConnector::kDefaultConnectTimeLimitMs)
        : CSocket(connectTimeLimitMs), m_addressFamily(addressFamily) {}
    ~CSocket_IPv6() override = default;

    // A stream socket of the object's address family bound to port and address; a family other
    // than 2 and 23 fails with WSAEAFNOSUPPORT.
    BOOL Create(UINT port = 0, int type = SOCK_STREAM, LPCWSTR address = nullptr);
    BOOL Connect(LPCWSTR host, UINT port);
    int GetAddressFamily() const { return m_addressFamily; }

private:
    int m_addressFamily;
};
