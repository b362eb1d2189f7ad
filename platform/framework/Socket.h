#pragma once
// The application framework's socket classes over the Winsock stand-in. CAsyncSocket selects its
// events for a hidden notification window of the thread that created or attached it, so that its
// OnReceive, OnSend, OnAccept, OnConnect and OnClose run from that thread's message loop. CSocket
// makes the calls block, handling the thread's messages while it waits; its connect waits at most
// its connect time limit.
#include "platform/framework/Exceptions.h"
#include "platform/winsock.h"

class CAsyncSocket : public CObject {
public:
    static constexpr long kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

    CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;
    ~CAsyncSocket() override;  // closes the socket

    // An IPv4 socket of the type with the events selected, bound to the port and the address (a
    // dotted IPv4 text; null or empty for any). A failed bind closes the socket again.
    BOOL Create(UINT port = 0, int type = SOCK_STREAM, long events = kAllEvents, LPCWSTR address = nullptr);
    BOOL Socket(int type = SOCK_STREAM, long events = kAllEvents, int protocol = 0, int family = PF_INET);
    BOOL Bind(UINT port, LPCWSTR address = nullptr);  // WSAEINVAL for a port above 65535 or no IPv4 text
    BOOL Attach(SOCKET socket, long events = kAllEvents);
    SOCKET Detach();
    BOOL AsyncSelect(long events = kAllEvents);
    // IPv4: the host as a dotted address or a name that resolves to one.
    BOOL Connect(LPCWSTR host, UINT port);
    BOOL Connect(const SOCKADDR* address, int length);
    virtual void Close();
    BOOL Listen(int backlog = 5);
    virtual BOOL Accept(CAsyncSocket& connected, SOCKADDR* address = nullptr, int* length = nullptr);
    virtual int Send(const void* data, int length, int flags = 0);
    virtual int Receive(void* data, int length, int flags = 0);
    BOOL ShutDown(int how = SD_SEND);
    BOOL GetSockName(SOCKADDR* address, int* length);
    BOOL GetPeerName(SOCKADDR* address, int* length);
    static int GetLastError() { return WSAGetLastError(); }

    operator SOCKET() const { return m_hSocket; }

    virtual void OnReceive(int /*error*/) {}
    virtual void OnSend(int /*error*/) {}
    virtual void OnOutOfBandData(int /*error*/) {}
    virtual void OnAccept(int /*error*/) {}
    virtual void OnConnect(int /*error*/) {}
    virtual void OnClose(int /*error*/) {}

    SOCKET m_hSocket = INVALID_SOCKET;

protected:
    virtual BOOL ConnectHelper(const SOCKADDR* address, int length);
    // Hands one notification to its handler; CSocket also notes what its waits look for.
    virtual void OnNotify(long event, int error);

    friend struct CSocketNotifySink;
};

class CSocket : public CAsyncSocket {
public:
    static constexpr DWORD kDefaultConnectTimeLimitMs = 20000;

    explicit CSocket(DWORD connectTimeLimitMs = kDefaultConnectTimeLimitMs) : m_connectTimeLimitMs(connectTimeLimitMs) {}

    // A socket of the type with every event, bound to the port and address.
    BOOL Create(UINT port = 0, int type = SOCK_STREAM, LPCWSTR address = nullptr);
    // A connect that does not end within the time limit fails with WSAETIMEDOUT.
    using CAsyncSocket::Connect;
    int Send(const void* data, int length, int flags = 0) override;     // until all is sent
    int Receive(void* data, int length, int flags = 0) override;        // until data or the peer's close
    BOOL Accept(CAsyncSocket& connected, SOCKADDR* address = nullptr, int* length = nullptr) override;

    DWORD GetConnectTimeLimit() const { return m_connectTimeLimitMs; }

protected:
    BOOL ConnectHelper(const SOCKADDR* address, int length) override;
    void OnNotify(long event, int error) override;

private:
    // Handles the thread's messages until the event arrives (its error in error) or the time
    // passes; false at the time-out.
    bool WaitFor(long event, DWORD timeLimitMs, int& error);

    DWORD m_connectTimeLimitMs;
    long m_awaited = 0;
    bool m_arrived = false;
    int m_arrivedError = 0;
};
