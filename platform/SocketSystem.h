#pragma once
// The operating system's sockets behind the Winsock stand-in. SocketSystem.cpp is the only file
// that includes the system's socket headers (their names clash with Winsock's), so this interface
// speaks Windows: address families 2 and 23, socket addresses in their Windows layouts, results
// as 0 or a Winsock error code.
#include <string>
#include <vector>

#include "platform/types.h"

namespace kv::platform::sockets {

int Create(int family, int type, int protocol, int& fd);
void Close(int fd);
int Bind(int fd, const void* address, int length);
int Listen(int fd, int backlog);
int Accept(int fd, int& accepted, void* address, int* length);
int Connect(int fd, const void* address, int length);
int Send(int fd, const void* data, int length, int& done);
int Receive(int fd, void* data, int length, bool peek, int& done);
int Shutdown(int fd, int how);
int LocalAddress(int fd, void* address, int* length);
int PeerAddress(int fd, void* address, int* length);
int SetNonBlocking(int fd, bool on);
int PendingError(int fd, int& error);  // the socket's error as a Winsock code, cleared by the read

struct Resolved {
    int flags = 0;
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::vector<BYTE> address;  // a Windows socket address
    std::string canonicalName;  // UTF-8; only on the first entry when asked for
};
int Resolve(const char* node, const char* service, int flags, int family, int type, int protocol,
            std::vector<Resolved>& results);
// inet_pton: 1, 0, or -1 for a family other than 2 and 23.
int ParseAddress(int family, const std::string& text, void* address);

// poll(2) with the stand-in's flags.
constexpr short kReadable = 0x1;
constexpr short kWritable = 0x2;
constexpr short kHangup = 0x4;
constexpr short kError = 0x8;
constexpr short kInvalid = 0x10;
struct PollEntry {
    int fd;
    short want;
    short got;
};
// Ready entries, 0 at the time-out (-1 waits without end), or -1 with error set.
int Poll(PollEntry* entries, std::size_t count, int timeoutMs, int& error);

// A pipe that wakes a poll: read end first.
bool MakeWakePipe(int fds[2]);
void Wake(int writeEnd);
void Drain(int readEnd);
void ClosePipe(int fds[2]);

}  // namespace kv::platform::sockets
