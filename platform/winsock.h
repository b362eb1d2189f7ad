#pragma once
// Winsock 2 with Win32 names, layouts and error codes, over the operating system's sockets.
// - Address families are the Windows numbers (AF_INET 2, AF_INET6 23) in every structure; socket
//   addresses have the Windows layouts. An AF_INET6 socket takes IPv6 only, as on Windows.
// - Every call but WSAStartup, the error calls, the byte-order helpers and InetPtonW fails with
//   WSANOTINITIALISED while no WSAStartup is in force (the start-ups are counted).
// - WSAGetLastError is the thread's last error, with Windows codes (WSAECONNREFUSED and the like).
// - WSAAsyncSelect posts FD_* notifications to a window through the message queues, with the
//   Windows re-enabling rules: after FD_READ no other until recv, after FD_ACCEPT none until
//   accept, FD_WRITE once writable and again after a send that would have blocked, FD_CONNECT
//   once a connect completes, FD_CLOSE once the peer has closed and its data was read. A socket
//   under WSAAsyncSelect does not block, and one accepted from it inherits its selection.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

using SOCKET = UINT_PTR;
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;
using ADDRESS_FAMILY = USHORT;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int AF_INET6 = 23;
constexpr int PF_INET = AF_INET;
constexpr int PF_INET6 = AF_INET6;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;
constexpr int SOMAXCONN = 0x7FFFFFFF;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_ERROR = 0x1007;
constexpr long FIONBIO = static_cast<long>(0x8004667Eu);
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;
constexpr int MSG_PEEK = 0x2;

constexpr ULONG INADDR_ANY = 0;
constexpr ULONG INADDR_LOOPBACK = 0x7F000001;
constexpr ULONG INADDR_NONE = 0xFFFFFFFFu;

struct in_addr {
    ULONG s_addr;  // network byte order
};
struct in6_addr {
    BYTE s6_addr[16];
};
using IN_ADDR = in_addr;
using IN6_ADDR = in6_addr;

struct sockaddr {
    ADDRESS_FAMILY sa_family;
    CHAR sa_data[14];
};
struct sockaddr_in {
    ADDRESS_FAMILY sin_family;
    USHORT sin_port;  // network byte order
    in_addr sin_addr;
    CHAR sin_zero[8];
};
struct sockaddr_in6 {
    ADDRESS_FAMILY sin6_family;
    USHORT sin6_port;  // network byte order
    ULONG sin6_flowinfo;
    in6_addr sin6_addr;
    ULONG sin6_scope_id;
};
struct alignas(8) SOCKADDR_STORAGE {
    ADDRESS_FAMILY ss_family;
    CHAR ss_pad[126];
};
using SOCKADDR = sockaddr;
using PSOCKADDR = sockaddr*;
using SOCKADDR_IN = sockaddr_in;
using SOCKADDR_IN6 = sockaddr_in6;
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr_in6) == 28);

constexpr int AI_PASSIVE = 0x1;
constexpr int AI_CANONNAME = 0x2;
constexpr int AI_NUMERICHOST = 0x4;

struct ADDRINFOW {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    LPWSTR ai_canonname;
    sockaddr* ai_addr;
    ADDRINFOW* ai_next;
};
using PADDRINFOW = ADDRINFOW*;

// Winsock error codes.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSATYPE_NOT_FOUND = 10109;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    USHORT iMaxSockets;
    USHORT iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

inline constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

// Versions 1.0 to 2.2 are accepted (wVersion the one asked for, at most 2.2); a version below
// 1.0 fails with WSAVERNOTSUPPORTED. Every successful start-up needs one WSACleanup.
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

inline constexpr USHORT htons(USHORT v) { return static_cast<USHORT>((v >> 8) | (v << 8)); }
inline constexpr USHORT ntohs(USHORT v) { return htons(v); }
inline constexpr ULONG htonl(ULONG v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline constexpr ULONG ntohl(ULONG v) { return htonl(v); }

SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
// A blocking socket waits for the connection as long as the system's own limit; callers that
// need a shorter one connect without blocking and wait with WSAPoll.
int connect(SOCKET s, const sockaddr* address, int length);
int send(SOCKET s, const char* data, int length, int flags);
int recv(SOCKET s, char* data, int length, int flags);
int shutdown(SOCKET s, int how);
int getsockname(SOCKET s, sockaddr* address, int* length);
int getpeername(SOCKET s, sockaddr* address, int* length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);  // SOL_SOCKET / SO_ERROR
int ioctlsocket(SOCKET s, long command, ULONG* argument);                 // FIONBIO

constexpr SHORT POLLRDNORM = 0x0100;
constexpr SHORT POLLRDBAND = 0x0200;
constexpr SHORT POLLIN = POLLRDNORM | POLLRDBAND;
constexpr SHORT POLLWRNORM = 0x0010;
constexpr SHORT POLLOUT = POLLWRNORM;
constexpr SHORT POLLERR = 0x0001;
constexpr SHORT POLLHUP = 0x0002;
constexpr SHORT POLLNVAL = 0x0004;
struct WSAPOLLFD {
    SOCKET fd;
    SHORT events;
    SHORT revents;
};
// The count of entries with events, 0 when the time-out passed, SOCKET_ERROR on failure.
int WSAPoll(WSAPOLLFD* entries, ULONG count, INT timeoutMs);

constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;
// The notification's lParam: the event in the low word, the error in the high word.
inline constexpr WORD WSAGETSELECTEVENT(LPARAM l) { return LOWORD(static_cast<DWORD_PTR>(l)); }
inline constexpr WORD WSAGETSELECTERROR(LPARAM l) { return HIWORD(static_cast<DWORD_PTR>(l)); }
// Posts message (wParam the socket) to window for the events; 0 events ends the notifications.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);

// Resolves node (a name or a numeric address; null with AI_PASSIVE: the any address) and service
// (a decimal port up to 65535; null: port 0). Returns 0 or the Winsock error (also the last error):
// WSAHOST_NOT_FOUND for a name that does not resolve, WSATYPE_NOT_FOUND for a service that is no
// port, WSAEAFNOSUPPORT for a family other than 0, 2 and 23.
int GetAddrInfoW(LPCWSTR node, LPCWSTR service, const ADDRINFOW* hints, PADDRINFOW* result);
void FreeAddrInfoW(PADDRINFOW list);
// 1 with the address written, 0 for a text that is no address of the family, -1 with
// WSAEAFNOSUPPORT for another family.
INT InetPtonW(INT family, LPCWSTR text, void* address);
