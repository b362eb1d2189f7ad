/*
 * Creates and connects TCP sockets over IPv4 and IPv6 on top of the framework's socket classes.
 * Both Connect methods first let ConnectAnyWithGetAddrInfoW resolve the host and try its addresses
 * one by one; the raw socket that connects is handed to the object with Attach, and the
 * framework's own Connect follows when none does. The two Create methods differ: CAsyncSocket_IPv6
 * tries IPv4 and then IPv6, whereas CSocket_IPv6 goes by m_addressFamily, which an IPv6 literal
 * can change.
 */
#include "foundation/AsyncSocket_IPv6.h"

#include <string>

#include "foundation/DebugLog.h"

namespace {

LPCWSTR OrNa(LPCWSTR text) { return text != nullptr ? text : u"n/a"; }

bool IsEmpty(LPCWSTR text) { return text == nullptr || *text == 0; }

// A blocking connect that gives up after timeLimitMs: the socket connects without blocking and
// is waited for, then blocks again as the caller expects.
bool ConnectWithin(SOCKET s, const sockaddr* address, int length, DWORD timeLimitMs) {
    ULONG nonBlocking = 1;
    // With FIONBIO set, a connect that cannot finish at once returns WSAEWOULDBLOCK, and the wait
    // below can be limited. On failure the socket may stay non-blocking, which does not matter
    // because the caller closes it.
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return false;
    if (connect(s, address, length) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
        WSAPOLLFD entry{s, POLLWRNORM, 0};
        // WSAPoll takes a signed time-out and a negative one waits without limit, so limits above
        // 0x7FFFFFFF ms become -1: 20000 is passed as it is, 0xFFFFFFFF waits until the connect
        // ends.
        const int ready = WSAPoll(&entry, 1, timeLimitMs > 0x7FFFFFFFu ? -1 : static_cast<INT>(timeLimitMs));
        if (ready < 0) return false;
        if (ready == 0) {
            // A poll that runs out of time returns 0 and sets no error, so one is set here for the
            // caller to read.
            WSASetLastError(WSAETIMEDOUT);
            return false;
        }
        // Readiness only means that the connect has ended; a refused one is reported as ready too.
        // SO_ERROR holds the outcome, 0 for a connection, and anything else becomes the last
        // error.
        int error = 0;
        int size = sizeof(error);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) return false;
        if (error != 0) {
            WSASetLastError(error);
            return false;
        }
    }
    ULONG blocking = 0;
    return ioctlsocket(s, FIONBIO, &blocking) == 0;
}

// An IPv6 socket address for port and a literal (null or empty: any); false when the text is no
// IPv6 address or the port does not fit.
bool Ipv6Address(UINT port, LPCWSTR address, sockaddr_in6& out) {
    // Zeroing the structure leaves sin6_addr at ::, the any address, which a null or empty literal
    // keeps.
    out = sockaddr_in6{};
    out.sin6_family = AF_INET6;
    // Checked before the cast to 16 bits: 65536 would turn into 0, which lets the system pick a
    // port.
    if (port > 0xFFFF) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    out.sin6_port = htons(static_cast<USHORT>(port));
    // InetPtonW returns 1 for a valid address, 0 for other text and -1 on an error, hence the test
    // against 1.
    return IsEmpty(address) || InetPtonW(AF_INET6, address, &out.sin6_addr) == 1;
}

}  // namespace

// Works through the resolver's list and stops at the first address that connects. The time limit
// starts anew for each address, so with the default of 20000 ms a name with three silent addresses
// can hold the caller for about a minute, name resolution not included.
BOOL CSocketAnyConnector::ConnectAnyWithGetAddrInfoW(LPCWSTR host, UINT port, SOCKET& socket, DWORD timeLimitMs) {
    socket = INVALID_SOCKET;
    KV_LOG(4, u"..\\AsyncSocket_IPv6:41 [CSocketAnyConnector::ConnectAnyWithGetAddrInfoW] ",
           u"Connecting via GetAddrInfoW to [%s]:%lu...", OrNa(host), port);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::u16string service = kv::fmt::FormatW(u"%lu", port);
    ADDRINFOW* addresses = nullptr;
    if (const int error = GetAddrInfoW(host, service.c_str(), &hints, &addresses); error != 0) {
        KV_LOG(1, u"..\\AsyncSocket_IPv6:52 [CSocketAnyConnector::ConnectAnyWithGetAddrInfoW] ",
               u"   GetAddrInfoW failed with error: %d", error);
        // GetAddrInfoW returns its error code directly; it is stored after the log call so that
        // the caller finds it with WSAGetLastError.
        WSASetLastError(error);
        return FALSE;
    }
    int index = 0;
    for (const ADDRINFOW* a = addresses; a != nullptr; a = a->ai_next) {
        ++index;
        KV_LOG(4, u"..\\AsyncSocket_IPv6:60 [CSocketAnyConnector::ConnectAnyWithGetAddrInfoW] ",
               u"   GetAddrInfoW response %d  Flags: 0x%x  Family: %d ", index, a->ai_flags, a->ai_family);
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        const SOCKET s = ::socket(a->ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            const int error = WSAGetLastError();
            KV_LOG(1, u"..\\AsyncSocket_IPv6:67 [CSocketAnyConnector::ConnectAnyWithGetAddrInfoW] ",
                   u"   Could not create a socket for address family: %d  error: %d", a->ai_family, error);
            continue;
        }
        if (!ConnectWithin(s, a->ai_addr, static_cast<int>(a->ai_addrlen), timeLimitMs)) {
            // Read before closesocket and the log call, which may change the last error, and put
            // back after them.
            const int error = WSAGetLastError();
            closesocket(s);
            KV_LOG(1, u"..\\AsyncSocket_IPv6:75 [CSocketAnyConnector::ConnectAnyWithGetAddrInfoW] ",
                   u"   Failed to connect socket to [%s]:%lu (address family: %d) error: %d", OrNa(host), port,
                   a->ai_family, error);
            WSASetLastError(error);
            continue;
        }
        // From here on the socket belongs to the caller; the address list is freed on this way out
        // as on the failing one.
        socket = s;
        KV_LOG(4, u"..\\AsyncSocket_IPv6:82 [CSocketAnyConnector::ConnectAnyWithGetAddrInfoW] ",
               u"   Connection via family %d successfully established to: [%s]:%lu", a->ai_family, OrNa(host), port);
        FreeAddrInfoW(addresses);
        return TRUE;
    }
    KV_LOG(4, u"..\\AsyncSocket_IPv6:87 [CSocketAnyConnector::ConnectAnyWithGetAddrInfoW] ",
           u"   No Connection for any of the addresses of GetAddrInfoW established!");
    FreeAddrInfoW(addresses);
    return FALSE;
}

// ---- CAsyncSocket_IPv6 ----

BOOL CAsyncSocket_IPv6::Create(UINT port, int type, long events, LPCWSTR address) {
    KV_LOG(4, u"..\\AsyncSocket_IPv6:96 [CAsyncSocket_IPv6::Create] ",
           u"CAsyncSocket_IPv6::Create for port %d; type %d; address <%s>) (first via IPv4 then IPv6)", port, type,
           OrNa(address));
    const BOOL created = CAsyncSocket::Create(port, type, events, address);
    KV_LOG(4, u"..\\AsyncSocket_IPv6:100 [CAsyncSocket_IPv6::Create] ",
           u"   CAsyncSocket::Create via IPv4 %s successfully done: '%s':%lu (last error: 0x%x)",
           created ? u"" : u"not", OrNa(address), port, WSAGetLastError());
    if (created) return TRUE;
    return CreateIpv6(port, type, address);
}

// Works in the order convert, create, bind, attach. The object takes over the handle only after
// the bind has succeeded, so a failed bind has to close it here.
BOOL CAsyncSocket_IPv6::CreateIpv6(UINT port, int type, LPCWSTR address) {
    Close();  // a socket held before is closed, not dropped
    sockaddr_in6 local{};
    if (!Ipv6Address(port, address, local)) {
        const int error = WSAGetLastError();
        KV_LOG(4, u"..\\AsyncSocket_IPv6:111 [CAsyncSocket_IPv6::CreateIpv6] ",
               u"   CreateIpv6:Failed to convert an IPv6 network address into its binary form. Address [%s]:%lu error: %d",
               OrNa(address), port, error);
        return FALSE;
    }
    const SOCKET s = ::socket(AF_INET6, type, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        KV_LOG(1, u"..\\AsyncSocket_IPv6:119 [CAsyncSocket_IPv6::CreateIpv6] ",
               u"   CreateIpv6: Failed to create socket for IPv6 [%s]:%lu error: %d", OrNa(address), port, error);
        return FALSE;
    }
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        const int error = WSAGetLastError();
        closesocket(s);
        KV_LOG(1, u"..\\AsyncSocket_IPv6:126 [CAsyncSocket_IPv6::CreateIpv6] ",
               u"   CreateIpv6:Failed to bind socket for IPv6 [%s]:%lu error: %d", OrNa(address), port, error);
        WSASetLastError(error);
        return FALSE;
    }
    KV_LOG(4, u"..\\AsyncSocket_IPv6:131 [CAsyncSocket_IPv6::CreateIpv6] ", u"   CreateIpv6:IPv6 socket bound for [%s]:%d ",
           OrNa(address), port);
    return Attach(s, kAllEvents);
}

BOOL CAsyncSocket_IPv6::Connect(LPCWSTR host, UINT port) {
    KV_LOG(4, u"..\\AsyncSocket_IPv6:137 [CAsyncSocket_IPv6::Connect] ", u"CAsyncSocket_IPv6 about to connect to [%s]:%d)",
           OrNa(host), port);
    SOCKET connected = INVALID_SOCKET;
    if (CSocketAnyConnector::ConnectAnyWithGetAddrInfoW(host, port, connected, m_connectTimeLimitMs)) {
        // The socket held until now is closed only once a new one is connected, so that the
        // fallback below can still use it.
        Close();
        return Attach(connected, kAllEvents);
    }
    // Clears what the failed attempts left behind; otherwise an old WSAEWOULDBLOCK could pass for
    // a connect in progress in the check below.
    WSASetLastError(0);
    BOOL result = CAsyncSocket::Connect(host, port);
    if (!result && WSAGetLastError() == WSAEWOULDBLOCK) result = TRUE;  // the connect goes on; OnConnect tells
    KV_LOG(4, u"..\\AsyncSocket_IPv6:148 [CAsyncSocket_IPv6::Connect] ",
           u"   Connection via IPv4%s successfully established: '%s':%lu (last error: 0x%x)", result ? u"" : u" NOT",
           OrNa(host), port, WSAGetLastError());
    return result;
}

// ---- CSocket_IPv6 ----

BOOL CSocket_IPv6::Create(UINT port, int type, LPCWSTR address) {
    KV_LOG(4, u"..\\AsyncSocket_IPv6:157 [CSocket_IPv6::Create] ", u"CSocket_IPv6 about to create socket for <%s:%d> (family %d)",
           OrNa(address), port, m_addressFamily);
    in6_addr probe{};
    // An IPv6 literal overrides any other family, so Create with ::1 on an AF_INET object
    // continues on the IPv6 path. The change stays in the object: a later Create without an
    // address makes an IPv6 socket too.
    if (!IsEmpty(address) && m_addressFamily != AF_INET6 && InetPtonW(AF_INET6, address, &probe) == 1) {
        KV_LOG(4, u"..\\AsyncSocket_IPv6:161 [CSocket_IPv6::Create] ",
               u"   IPv6 address was detected: '%s'  changing address family to <%d> ...", address, AF_INET6);
        m_addressFamily = AF_INET6;
    }
    if (m_addressFamily == AF_INET) {
        (void)type;  // the framework's blocking socket is a stream socket
        const BOOL created = CAsyncSocket::Create(port, SOCK_STREAM, kAllEvents, address);
        if (created) {
            KV_LOG(4, u"..\\AsyncSocket_IPv6:169 [CSocket_IPv6::Create] ", u"   IPv4 socket bound for <%s:%d> (family %d)",
                   OrNa(address), port, m_addressFamily);
        } else {
            KV_LOG(1, u"..\\AsyncSocket_IPv6:172 [CSocket_IPv6::Create] ",
                   u"   Failed to create socket for IPv4 '%s':%lu (address family: %d)", OrNa(address), port,
                   m_addressFamily);
        }
        return created;
    }
    if (m_addressFamily != AF_INET6) {
        // An address family this class does not know makes no socket: that is a failure.
        Close();
        KV_LOG(1, u"..\\AsyncSocket_IPv6:180 [CSocket_IPv6::Create] ",
               u"   unexpected AddressFamily <%d>. Failed to create socket for IP '%s':%lu", m_addressFamily,
               OrNa(address), port);
        WSASetLastError(WSAEAFNOSUPPORT);
        return FALSE;
    }
    Close();
    sockaddr_in6 local{};
    if (!Ipv6Address(port, address, local)) {
        const int error = WSAGetLastError();
        KV_LOG(1, u"..\\AsyncSocket_IPv6:190 [CSocket_IPv6::Create] ",
               u"   Failed to convert an IPv6 network address into its binary form. Address '%s':%lu error: %d",
               OrNa(address), port, error);
        return FALSE;
    }
    const SOCKET s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        KV_LOG(1, u"..\\AsyncSocket_IPv6:198 [CSocket_IPv6::Create] ",
               u"   Failed to create socket for IPv6 '%s':%lu (address family: %d) error: %d", OrNa(address), port,
               m_addressFamily, error);
        return FALSE;
    }
    // Port 0 in local lets the system choose a free port, and the any address binds to all IPv6
    // addresses of the machine.
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        const int error = WSAGetLastError();
        closesocket(s);
        KV_LOG(1, u"..\\AsyncSocket_IPv6:206 [CSocket_IPv6::Create] ",
               u"   Failed to bind socket for IPv6 '%s':%lu (address family: %d) error: %d", OrNa(address), port,
               m_addressFamily, error);
        WSASetLastError(error);
        return FALSE;
    }
    KV_LOG(4, u"..\\AsyncSocket_IPv6:212 [CSocket_IPv6::Create] ", u"   IPv6 socket bound for <%s:%d> (family %d)",
           OrNa(address), port, m_addressFamily);
    return Attach(s, kAllEvents);
}

// A successful name-based connect brings its own socket and drops the one that Create made, so the
// port and address bound there count only for the fallback to CSocket::Connect. m_addressFamily
// keeps its value whichever family connects.
BOOL CSocket_IPv6::Connect(LPCWSTR host, UINT port) {
    KV_LOG(4, u"..\\AsyncSocket_IPv6:218 [CSocket_IPv6::Connect] ", u"CSocket_IPv6 about to connect to <%s:%d>)", OrNa(host),
           port);
    SOCKET connected = INVALID_SOCKET;
    if (CSocketAnyConnector::ConnectAnyWithGetAddrInfoW(host, port, connected, GetConnectTimeLimit())) {
        Close();
        return Attach(connected, kAllEvents);
    }
    const BOOL result = CSocket::Connect(host, port);
    KV_LOG(4, u"..\\AsyncSocket_IPv6:226 [CSocket_IPv6::Connect] ",
           u"   Connection via IPv4 %s successfully established: '%s':%lu (last error: 0x%x)", result ? u"" : u"not",
           OrNa(host), port, WSAGetLastError());
    return result;
}
