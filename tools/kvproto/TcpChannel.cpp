/*
 * Provides the byte channel over TCP: it resolves a host name, connects with a time limit, then
 * sends and receives on the connected socket. Connect tries the resolved addresses through
 * ConnectOne and hands the first open descriptor to a TcpChannel, whose destructor closes it.
 * Failures come back as text in error along with nullptr, false or -1.
 */
#include "tools/kvproto/TcpChannel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::remote {

namespace {

// Reads errno, so it has to run before close or any other call that may change it.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Non-blocking connect with a time limit, so that a host that does not answer does not hang the tool.
int ConnectOne(const addrinfo* ai, int timeoutMs, std::string& error) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        error = ErrnoText("socket");
        return -1;
    }
    // Kept so that the socket gets its earlier blocking mode back after the connect. Send depends
    // on that, since it treats EAGAIN as a failure.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect and leads to the wait below;
        // an immediate success skips it.
        if (errno != EINPROGRESS) {
            error = ErrnoText("connect");
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, timeoutMs);
        // A writable socket only means that the attempt has ended. SO_ERROR tells how: 0 for
        // success, otherwise an error code that is not in errno, hence the separate strerror call.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (n <= 0) {
            error = n == 0 ? "connect: timed out" : ErrnoText("poll");
            ::close(fd);
            return -1;
        }
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            error = std::string("connect: ") + std::strerror(soError);
            ::close(fd);
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    // Acknowledgements are single bytes answered by single packets: no coalescing delay.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

std::unique_ptr<TcpChannel> TcpChannel::Connect(const std::string& host, unsigned port, int timeoutMs,
                                                std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    int fd = -1;
    // Each address gets the full time limit, so two silent ones at 5000 ms take about 10 seconds.
    // If none connects, error holds the reason of the last attempt.
    for (const addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) fd = ConnectOne(ai, timeoutMs, error);
    ::freeaddrinfo(list);
    if (fd < 0) {
        error = "cannot connect to " + host + ":" + service + " (" + error + ")";
        return nullptr;
    }
    return std::unique_ptr<TcpChannel>(new TcpChannel(fd));
}

TcpChannel::~TcpChannel() { ::close(m_fd); }

bool TcpChannel::Send(std::span<const std::uint8_t> bytes, std::string& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a connection closed by the peer an EPIPE error instead of a SIGPIPE
        // that would end the process. send may take only part of the data, so the loop continues
        // from done.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = ErrnoText("send");
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns the number of bytes received, 0 when the peer has closed the connection, or -1 with
// error set. ReadExact words its message by the difference between 0 and -1.
long TcpChannel::ReceiveSome(std::uint8_t* buffer, std::size_t max, int timeoutMs, std::string& error) {
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            error = ErrnoText("poll");
            return -1;
        }
        if (ready == 0) {
            error = "no answer within " + std::to_string(timeoutMs) + " ms";
            return -1;
        }
        // Returns what has arrived, which may be less than max; collecting a full reply is left to
        // the caller.
        const ssize_t n = ::recv(m_fd, buffer, max, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = ErrnoText("recv");
            return -1;
        }
        return static_cast<long>(n);
    }
}

}  // namespace kv::remote
