// The framework's socket classes: each thread keeps one hidden window that receives the
// notifications of its sockets and hands them to the objects.
#include "platform/framework/Socket.h"

#include <map>

#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/window.h"

namespace {

// In this message wParam carries the socket, and lParam packs the event in its low word and the
// error in its high word.
constexpr UINT WM_SOCKET_NOTIFY = 0x0373;
constexpr const WCHAR* kSinkClass = u"KvSocketNotifySink";

}  // namespace

// The calling thread's notification window and the sockets it serves.
struct CSocketNotifySink {
    HWND window = nullptr;
    // The objects are not owned. An entry must be removed before its object is destroyed, or a
    // late notification would call into freed memory.
    std::map<SOCKET, CAsyncSocket*> sockets;

    // The window goes with the thread's last socket.
    static CSocketNotifySink& OfThisThread() {
        // One sink per thread means that a socket must be attached, detached and closed on the
        // same thread; on another one the lookup would search a different map.
        thread_local CSocketNotifySink sink;
        return sink;
    }

    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message != WM_SOCKET_NOTIFY) return DefWindowProcW(window, message, wParam, lParam);
        CSocketNotifySink& sink = OfThisThread();
        const auto it = sink.sockets.find(static_cast<SOCKET>(wParam));
        // The iterator is not used after the call, because the handler may close its socket and so
        // erase this entry.
        if (it != sink.sockets.end())  // a notification of a socket closed since is dropped
            it->second->OnNotify(WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
        return 0;
    }

    HWND Window() {
        if (window != nullptr) return window;
        // A window class belongs to the process, so the static makes the first thread register it
        // and later threads reuse it.
        static const ATOM registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &CSocketNotifySink::Procedure;
            wc.lpszClassName = kSinkClass;
            return RegisterClassW(&wc);
        }();
        (void)registered;
        // HWND_MESSAGE makes a message-only window: it is never shown and gets no broadcasts, but
        // posted notifications reach it.
        window = CreateWindowExW(0, kSinkClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        return window;
    }

    // Removing a socket that is not in the map erases nothing. Once the window is gone, the next
    // AsyncSelect on this thread makes a new one.
    void Remove(SOCKET s) {
        sockets.erase(s);
        if (sockets.empty() && window != nullptr) {
            DestroyWindow(window);
            window = nullptr;
        }
    }
};

// ---- CAsyncSocket ----

CAsyncSocket::CAsyncSocket() = default;

CAsyncSocket::~CAsyncSocket() {
    // The qualified name states which Close runs, since the derived part of the object is already
    // gone. Closing also takes this object out of the sink's map.
    if (m_hSocket != INVALID_SOCKET) CAsyncSocket::Close();
}

BOOL CAsyncSocket::Create(UINT port, int type, long events, LPCWSTR address) {
    if (!Socket(type, events)) return FALSE;
    if (Bind(port, address)) return TRUE;
    // Closing may overwrite the thread's last error, so the reason for the failed bind is saved
    // and put back for the caller.
    const int error = WSAGetLastError();
    Close();
    WSASetLastError(error);
    return FALSE;
}

BOOL CAsyncSocket::Socket(int type, long events, int protocol, int family) {
    const SOCKET s = ::socket(family, type, protocol);
    if (s == INVALID_SOCKET) return FALSE;
    if (Attach(s, events)) return TRUE;
    const int error = WSAGetLastError();
    ::closesocket(s);
    m_hSocket = INVALID_SOCKET;
    WSASetLastError(error);
    return FALSE;
}

// Binds to an IPv4 address given in numeric form; names are not resolved. Port 0 lets the system
// choose a free port, and a null or empty address leaves the zeroed field, which means all local
// interfaces.
BOOL CAsyncSocket::Bind(UINT port, LPCWSTR address) {
    if (port > 0xFFFF) {
        WSASetLastError(WSAEINVAL);
        return FALSE;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<USHORT>(port));
    if (address != nullptr && *address != 0 && InetPtonW(AF_INET, address, &local.sin_addr) != 1) {
        WSASetLastError(WSAEINVAL);
        return FALSE;
    }
    return ::bind(m_hSocket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

BOOL CAsyncSocket::Attach(SOCKET socket, long events) {
    m_hSocket = socket;
    // Entered in the map before events are requested, so that a notification finds its object.
    CSocketNotifySink::OfThisThread().sockets[socket] = this;
    return AsyncSelect(events);
}

SOCKET CAsyncSocket::Detach() {
    const SOCKET s = m_hSocket;
    if (s != INVALID_SOCKET) {
        // Cancels the notifications while the handle is still known here. The socket stays open
        // and non-blocking, and the caller now owns it.
        WSAAsyncSelect(s, nullptr, 0, 0);
        CSocketNotifySink::OfThisThread().Remove(s);
    }
    m_hSocket = INVALID_SOCKET;
    return s;
}

// Each call replaces the socket's earlier event selection. WSAAsyncSelect also makes the socket
// non-blocking, which is why calls can then fail with WSAEWOULDBLOCK.
BOOL CAsyncSocket::AsyncSelect(long events) {
    const HWND window = CSocketNotifySink::OfThisThread().Window();
    if (window == nullptr) {
        // A failed window creation sets no socket error, so one is supplied for callers that read
        // WSAGetLastError.
        WSASetLastError(WSAENOBUFS);
        return FALSE;
    }
    return WSAAsyncSelect(m_hSocket, window, WM_SOCKET_NOTIFY, events) == 0;
}

BOOL CAsyncSocket::Connect(LPCWSTR host, UINT port) {
    if (host == nullptr || port > 0xFFFF) {
        WSASetLastError(WSAEINVAL);
        return FALSE;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<USHORT>(port));
    // A numeric address is used directly; anything else is looked up as a name, which blocks the
    // thread until it is answered. Only the first IPv4 address found is tried.
    if (InetPtonW(AF_INET, host, &remote.sin_addr) != 1) {
        ADDRINFOW hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        ADDRINFOW* found = nullptr;
        if (GetAddrInfoW(host, nullptr, &hints, &found) != 0) return FALSE;
        remote.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        FreeAddrInfoW(found);
    }
    return Connect(reinterpret_cast<const SOCKADDR*>(&remote), sizeof(remote));
}

BOOL CAsyncSocket::Connect(const SOCKADDR* address, int length) { return ConnectHelper(address, length); }

// On a non-blocking socket FALSE with WSAEWOULDBLOCK means that the connection is under way; its
// outcome arrives later as FD_CONNECT.
BOOL CAsyncSocket::ConnectHelper(const SOCKADDR* address, int length) {
    return ::connect(m_hSocket, address, length) == 0;
}

void CAsyncSocket::Close() {
    if (m_hSocket == INVALID_SOCKET) return;
    // The entry goes before the handle is closed, because the system may give the same handle
    // value to a new socket. A second Close returns at the check above.
    CSocketNotifySink::OfThisThread().Remove(m_hSocket);
    ::closesocket(m_hSocket);
    m_hSocket = INVALID_SOCKET;
}

BOOL CAsyncSocket::Listen(int backlog) { return ::listen(m_hSocket, backlog) == 0; }

// The connected object must not hold a socket yet, because its handle is overwritten without being
// closed.
BOOL CAsyncSocket::Accept(CAsyncSocket& connected, SOCKADDR* address, int* length) {
    const SOCKET s = ::accept(m_hSocket, address, length);
    if (s == INVALID_SOCKET) return FALSE;
    // The accepted socket inherited this one's selection; it now notifies its own object.
    connected.m_hSocket = s;
    CSocketNotifySink::OfThisThread().sockets[s] = &connected;
    return TRUE;
}

// May take fewer bytes than asked; the result is the number accepted, or SOCKET_ERROR.
int CAsyncSocket::Send(const void* data, int length, int flags) {
    return ::send(m_hSocket, static_cast<const char*>(data), length, flags);
}

int CAsyncSocket::Receive(void* data, int length, int flags) {
    return ::recv(m_hSocket, static_cast<char*>(data), length, flags);
}

BOOL CAsyncSocket::ShutDown(int how) { return ::shutdown(m_hSocket, how) == 0; }
BOOL CAsyncSocket::GetSockName(SOCKADDR* address, int* length) { return ::getsockname(m_hSocket, address, length) == 0; }
BOOL CAsyncSocket::GetPeerName(SOCKADDR* address, int* length) { return ::getpeername(m_hSocket, address, length) == 0; }

void CAsyncSocket::OnNotify(long event, int error) {
    // Each notification message carries a single event, so comparing whole values is enough.
    switch (event) {
    case FD_READ: OnReceive(error); break;
    case FD_WRITE: OnSend(error); break;
    case FD_OOB: OnOutOfBandData(error); break;
    case FD_ACCEPT: OnAccept(error); break;
    case FD_CONNECT: OnConnect(error); break;
    case FD_CLOSE: OnClose(error); break;
    default: break;
    }
}

// ---- CSocket ----

BOOL CSocket::Create(UINT port, int type, LPCWSTR address) { return CAsyncSocket::Create(port, type, kAllEvents, address); }

// Records the event a running WaitFor is waiting for, then passes every event on, so the ordinary
// handlers also run during a wait.
void CSocket::OnNotify(long event, int error) {
    if (m_awaited != 0 && (event & m_awaited) != 0) {
        m_arrived = true;
        m_arrivedError = error;
    }
    // A peer that closes also ends a wait for data.
    if (m_awaited == FD_READ && event == FD_CLOSE) {
        m_arrived = true;
        m_arrivedError = error;
    }
    CAsyncSocket::OnNotify(event, error);
}

// Blocks the caller but keeps dispatching the thread's messages, because the awaited notification
// itself comes as a window message. Other windows' handlers can therefore run before this returns.
// With INFINITE the loop ends only when the event arrives; the error is meaningful only when the
// result is true.
bool CSocket::WaitFor(long event, DWORD timeLimitMs, int& error) {
    m_awaited = event;
    m_arrived = false;
    const ULONGLONG start = GetTickCount64();
    while (!m_arrived) {
        const ULONGLONG spent = GetTickCount64() - start;
        // Tested before the subtraction below, which would otherwise wrap. With a limit of 5000
        // and 1200 spent, the next wait lasts at most 3800.
        if (timeLimitMs != INFINITE && spent >= timeLimitMs) break;
        const DWORD wait = timeLimitMs == INFINITE ? INFINITE : static_cast<DWORD>(timeLimitMs - spent);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
        MSG msg;
        // Stops as soon as the event has arrived, leaving later messages in the queue for the
        // thread's own loop.
        while (!m_arrived && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {  // left for the thread's own loop
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    m_awaited = 0;
    error = m_arrivedError;
    return m_arrived;
}

BOOL CSocket::ConnectHelper(const SOCKADDR* address, int length) {
    if (CAsyncSocket::ConnectHelper(address, length)) return TRUE;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return FALSE;
    int error = 0;
    // Running out of time leaves the socket open; closing it is up to the caller.
    if (!WaitFor(FD_CONNECT, m_connectTimeLimitMs, error)) {
        WSASetLastError(WSAETIMEDOUT);
        return FALSE;
    }
    if (error != 0) {
        WSASetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Returns only when all bytes are accepted or an error occurs; on an error the count already sent
// is not reported. If 6000 of 10000 bytes are taken, the next call offers the remaining 4000 from
// offset 6000.
int CSocket::Send(const void* data, int length, int flags) {
    const char* bytes = static_cast<const char*>(data);
    int sent = 0;
    while (sent < length) {
        const int n = CAsyncSocket::Send(bytes + sent, length - sent, flags);
        if (n >= 0) {
            sent += n;
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
        int error = 0;
        // FD_WRITE is posted again only after a send has failed with WSAEWOULDBLOCK, so the wait
        // must follow such a failure and not precede the send.
        WaitFor(FD_WRITE, INFINITE, error);
        if (error != 0) {
            WSASetLastError(error);
            return SOCKET_ERROR;
        }
    }
    return sent;
}

// Returns as soon as some data is there, so the result may be less than length; 0 means that a
// stream's peer has closed. A wait ended by FD_CLOSE without an error leads to another recv, which
// delivers any remaining data first.
int CSocket::Receive(void* data, int length, int flags) {
    for (;;) {
        const int n = CAsyncSocket::Receive(data, length, flags);
        if (n >= 0 || WSAGetLastError() != WSAEWOULDBLOCK) return n;
        int error = 0;
        WaitFor(FD_READ, INFINITE, error);
        if (error != 0) {
            WSASetLastError(error);
            return SOCKET_ERROR;
        }
    }
}

// Waits without a time limit for a connection. The error from the wait is not examined, as the
// next accept call decides the outcome.
BOOL CSocket::Accept(CAsyncSocket& connected, SOCKADDR* address, int* length) {
    for (;;) {
        if (CAsyncSocket::Accept(connected, address, length)) return TRUE;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return FALSE;
        int error = 0;
        WaitFor(FD_ACCEPT, INFINITE, error);
    }
}
