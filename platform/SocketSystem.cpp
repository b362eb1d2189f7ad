// POSIX sockets in Windows terms for the Winsock stand-in.
#include "platform/SocketSystem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::platform::sockets {
namespace {

constexpr int kWinInet = 2;
// The family numbers agree for IPv4, but Linux uses another one for IPv6, so addresses need
// translating in both directions.
constexpr int kWinInet6 = 23;

// Gives -1 for an unknown family. Zero is let through for Resolve, where it means either family;
// Create, ToNative and ParseAddress turn it down.
int NativeFamily(int family) {
    if (family == kWinInet) return AF_INET;
    if (family == kWinInet6) return AF_INET6;
    if (family == 0) return AF_UNSPEC;
    return -1;
}

int WindowsFamily(int family) { return family == AF_INET ? kWinInet : (family == AF_INET6 ? kWinInet6 : family); }

// Unlisted errors become 10022, so a real failure cannot turn into 0, which callers read as
// success.
int WinsockError(int e) {
    switch (e) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    case EAGAIN: case EINPROGRESS: return 10035;  // a connect in progress is WSAEWOULDBLOCK
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: case EPIPE: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: case EHOSTDOWN: return 10065;
    default: return 10022;
    }
}

// Must run directly after the failed call, before anything else can change errno.
int LastError() { return WinsockError(errno); }

// A Windows socket address as the system's: the layouts agree but for the family's number.
bool ToNative(const void* address, int length, sockaddr_storage& out, socklen_t& outLength) {
    if (address == nullptr || length < 2) return false;
    std::uint16_t family = 0;
    // Copied rather than read through a cast, since the caller's buffer need not be aligned.
    std::memcpy(&family, address, 2);
    const int native = NativeFamily(family);
    const int needed = native == AF_INET ? static_cast<int>(sizeof(sockaddr_in))
                                         : (native == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6)) : -1);
    // A longer buffer is accepted and its surplus ignored; a shorter one would make the copy below
    // read past its end.
    if (needed < 0 || length < needed) return false;
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, address, static_cast<std::size_t>(needed));
    // The copy brought in the Windows number, which the system would not recognise for IPv6.
    out.ss_family = static_cast<sa_family_t>(native);
    outLength = static_cast<socklen_t>(needed);
    return true;
}

// Returns 0 or a Winsock error directly, without going through errno.
int FromNative(const sockaddr_storage& native, socklen_t nativeLength, void* address, int* length) {
    // A caller that leaves out either pointer does not want the address, which is no error.
    if (address == nullptr || length == nullptr) return 0;
    const int size = static_cast<int>(nativeLength);
    if (*length < size) return 10014;  // WSAEFAULT
    std::memcpy(address, &native, static_cast<std::size_t>(size));
    const std::uint16_t family = static_cast<std::uint16_t>(WindowsFamily(native.ss_family));
    // Done after the copy, which has just put the system's family number into the first two bytes.
    std::memcpy(address, &family, 2);
    *length = size;
    return 0;
}

}  // namespace

// Like most calls here it returns 0 or a Winsock error; fd is of use to the caller after 0.
int Create(int family, int type, int protocol, int& fd) {
    const int native = NativeFamily(family);
    // A socket needs a definite family, so the "either" that Resolve accepts is refused here.
    if (native < 0 || native == AF_UNSPEC) return 10047;  // WSAEAFNOSUPPORT
    const int nativeType = type == 1 ? SOCK_STREAM : (type == 2 ? SOCK_DGRAM : -1);
    if (nativeType < 0) return 10044;  // WSAESOCKTNOSUPPORT
    // Close-on-exec keeps the socket from staying open in programs that this process starts.
    fd = ::socket(native, nativeType | SOCK_CLOEXEC, protocol);
    if (fd < 0) return LastError();
    if (native == AF_INET6) {
        const int only = 1;  // Windows sockets of family 23 take IPv6 only
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
    }
    return 0;
}

void Close(int fd) { ::close(fd); }

int Bind(int fd, const void* address, int length) {
    sockaddr_storage native{};
    socklen_t nativeLength = 0;
    // A null or short address and an unsupported family all end here as WSAEFAULT.
    if (!ToNative(address, length, native, nativeLength)) return 10014;
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&native), nativeLength) == 0 ? 0 : LastError();
}

int Listen(int fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : LastError(); }

int Accept(int fd, int& accepted, void* address, int* length) {
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof(native);
    // accept4 sets close-on-exec in the same step, so no program started by another thread can
    // inherit the socket in between.
    accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&native), &nativeLength, SOCK_CLOEXEC);
    if (accepted < 0) return LastError();
    // If the peer's address does not fit the caller's buffer the call fails as a whole, so the new
    // connection is closed here; the caller must not use accepted then.
    if (const int e = FromNative(native, nativeLength, address, length); e != 0) {
        ::close(accepted);
        return e;
    }
    return 0;
}

// On a non-blocking socket a connection under way comes back as 10035. Its outcome can be had
// later from PendingError, once Poll reports the socket writable.
int Connect(int fd, const void* address, int length) {
    sockaddr_storage native{};
    socklen_t nativeLength = 0;
    if (!ToNative(address, length, native, nativeLength)) return 10014;
    int result = 0;
    // An interrupted call is repeated, so the caller does not see 10004 from here.
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&native), nativeLength);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : LastError();
}

int Send(int fd, const void* data, int length, int& done) {
    // Without MSG_NOSIGNAL, sending on a connection the peer has closed would raise SIGPIPE and by
    // default end the process; so it gives EPIPE, reported as 10054.
    const ssize_t n = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n < 0) return LastError();
    // May be less than length; the caller has to send the rest.
    done = static_cast<int>(n);
    return 0;
}

int Receive(int fd, void* data, int length, bool peek, int& done) {
    // With peek the data stays queued and the next call gets it again. On a stream, success with
    // done = 0 for a non-zero length means the peer has finished sending.
    const ssize_t n = ::recv(fd, data, static_cast<std::size_t>(length), peek ? MSG_PEEK : 0);
    if (n < 0) return LastError();
    done = static_cast<int>(n);
    return 0;
}

int Shutdown(int fd, int how) {
    // Every value other than 0 and 1 shuts down both directions.
    const int native = how == 0 ? SHUT_RD : (how == 1 ? SHUT_WR : SHUT_RDWR);
    return ::shutdown(fd, native) == 0 ? 0 : LastError();
}

int LocalAddress(int fd, void* address, int* length) {
    sockaddr_storage native{};
    // Goes in as the room available and comes back as the address's true size, which FromNative
    // checks against the caller's buffer.
    socklen_t nativeLength = sizeof(native);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&native), &nativeLength) != 0) return LastError();
    return FromNative(native, nativeLength, address, length);
}

int PeerAddress(int fd, void* address, int* length) {
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof(native);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&native), &nativeLength) != 0) return LastError();
    return FromNative(native, nativeLength, address, length);
}

int SetNonBlocking(int fd, bool on) {
    // The present flags are read first so that just O_NONBLOCK changes and the others survive.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return LastError();
    return ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0 ? 0 : LastError();
}

// The return value tells whether the query worked; error receives the socket's own pending error.
// Reading it clears it, so a second call gives 0 unless something new has failed.
int PendingError(int fd, int& error) {
    int value = 0;
    socklen_t size = sizeof(value);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &size) != 0) return LastError();
    error = WinsockError(value);
    return 0;
}

int Resolve(const char* node, const char* service, int flags, int family, int type, int protocol,
            std::vector<Resolved>& results) {
    // Cleared first, so a failed lookup leaves no results of an earlier one.
    results.clear();
    const int nativeFamily = NativeFamily(family);
    if (nativeFamily < 0) return 10047;
    addrinfo hints{};
    // Translates the three flag bits handled here and drops the others. AI_NUMERICSERV is added in
    // every case, so service must be a port number such as "80", not a name.
    hints.ai_flags = ((flags & 0x1) ? AI_PASSIVE : 0) | ((flags & 0x2) ? AI_CANONNAME : 0) |
                     ((flags & 0x4) ? AI_NUMERICHOST : 0) | AI_NUMERICSERV;
    hints.ai_family = nativeFamily;
    hints.ai_socktype = type == 1 ? SOCK_STREAM : (type == 2 ? SOCK_DGRAM : 0);
    hints.ai_protocol = protocol;
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(node, service, &hints, &list);
    // The returns in this switch need no freeaddrinfo, since getaddrinfo hands over a list just on
    // success.
    switch (status) {
    case 0: break;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_ADDRFAMILY: return 11001;  // WSAHOST_NOT_FOUND
    case EAI_AGAIN: return 11002;
    case EAI_SERVICE: return 10109;
    case EAI_SOCKTYPE: return 10044;
    case EAI_FAMILY: return 10047;
    case EAI_MEMORY: return 8;
    case EAI_BADFLAGS: return 10022;
    default: return 11003;  // WSANO_RECOVERY
    }
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        Resolved r;
        // The caller's own flags are given back, not the translated ones.
        r.flags = flags;
        r.family = WindowsFamily(a->ai_family);
        r.type = a->ai_socktype == SOCK_STREAM ? 1 : (a->ai_socktype == SOCK_DGRAM ? 2 : a->ai_socktype);
        r.protocol = a->ai_protocol;
        r.address.resize(a->ai_addrlen);
        std::memcpy(r.address.data(), a->ai_addr, a->ai_addrlen);
        const std::uint16_t windowsFamily = static_cast<std::uint16_t>(r.family);
        // Overwrites the system's family number at the start of the copied address, as FromNative
        // does.
        std::memcpy(r.address.data(), &windowsFamily, 2);
        // getaddrinfo puts the canonical name on the first entry of its list alone.
        if (results.empty() && a->ai_canonname != nullptr) r.canonicalName = a->ai_canonname;
        results.push_back(std::move(r));
    }
    ::freeaddrinfo(list);
    // A list with nothing but other families counts as host not found.
    return results.empty() ? 11001 : 0;
}

// Returns 1 for a parsed address, 0 for text that is not one, and -1 for an unsupported family.
// The address is written in network byte order and needs 4 bytes for IPv4 or 16 for IPv6.
int ParseAddress(int family, const std::string& text, void* address) {
    const int native = NativeFamily(family);
    if (native != AF_INET && native != AF_INET6) return -1;
    return ::inet_pton(native, text.c_str(), address) == 1 ? 1 : 0;
}

// Returns the number of entries with events, 0 after a timeout, or -1 with error set; error is
// left alone otherwise.
int Poll(PollEntry* entries, std::size_t count, int timeoutMs, int& error) {
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events = static_cast<short>(((entries[i].want & kReadable) ? POLLIN : 0) |
                                           ((entries[i].want & kWritable) ? POLLOUT : 0));
    }
    int ready = 0;
    do {
        ready = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        error = LastError();
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const short r = fds[i].revents;
        // poll reports hangup, error and an invalid descriptor without being asked, so got can
        // hold bits that want did not.
        entries[i].got = static_cast<short>(((r & POLLIN) ? kReadable : 0) | ((r & POLLOUT) ? kWritable : 0) |
                                            ((r & POLLHUP) ? kHangup : 0) | ((r & POLLERR) ? kError : 0) |
                                            ((r & POLLNVAL) ? kInvalid : 0));
    }
    return ready;
}

bool MakeWakePipe(int fds[2]) {
    // Both ends must be non-blocking: Wake must not wait on a full pipe, and Drain relies on the
    // read failing once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    return true;
}

void Wake(int writeEnd) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(writeEnd, &byte, 1);  // a full pipe wakes as well
}

void Drain(int readEnd) {
    char buffer[64];
    // Takes out all the bytes waiting, so several calls of Wake before this count as one.
    while (::read(readEnd, buffer, sizeof(buffer)) > 0) {
    }
}

void ClosePipe(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace kv::platform::sockets
