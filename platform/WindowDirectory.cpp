// Windows of other processes: a directory file in <StateDir>/windows lists the published top-level and
// message-only windows of every process of the state folder, and each process with published windows runs one
// receiver thread on a local datagram socket that turns what other processes post into queued messages.
//
// What crosses the process boundary is four integers (window, message, wParam, lParam); the receiver takes
// datagrams only from processes of the same user (kernel-checked credentials) and only for windows this process
// published, and marks them so a procedure can tell (kv::platform::IsMessageFromOtherProcess).
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/UiAutomationInternal.h"
#include "platform/WindowInternal.h"

namespace kv::platform::detail {
namespace {

constexpr size_t kMaxDirectoryBytes = 4 * 1024 * 1024;  // a larger directory file is taken as unreadable
constexpr std::uint32_t kWireMagic = 0x4D57564B;         // "KVWM"
constexpr std::uint32_t kWireVersion = 1;
constexpr size_t kMaxDatagramBytes = 4096;  // the largest datagram taken (an automation request with its text)

struct WireMessage {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t window;
    std::uint32_t message;
    std::uint32_t reserved;
    std::uint64_t wParam;
    std::int64_t lParam;
};
static_assert(sizeof(WireMessage) == 40, "the datagram layout is fixed");

// The receiver socket's name in the abstract namespace: nothing to clean up when a process dies, and the name is
// free again as soon as it is gone, which is how a stale directory entry is recognised.
sockaddr_un ReceiverAddress(DWORD processId, socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "kvclient-windows-" + std::to_string(getuid()) + "-" + std::to_string(processId);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// ---- the directory file ----

std::vector<PublishedWindow> ParseDirectory(const std::string& content) {
    std::vector<PublishedWindow> out;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string handle, kind, className, title;
        unsigned long long pid = 0, tid = 0;
        if (!(fields >> handle >> pid >> tid >> kind >> className >> title)) continue;
        PublishedWindow w;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(handle.c_str(), &end, 16);
        if (end == nullptr || *end != 0 || value == 0 || pid == 0 || pid > 0xFFFFFFFFull) continue;
        w.handle = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value));
        w.processId = static_cast<DWORD>(pid);
        w.threadId = static_cast<DWORD>(tid);
        w.messageOnly = kind == "m";
        if (ProcessOfWindowHandle(w.handle) != w.processId) continue;  // a handle always names its process
        if (!FromHex(className, &w.className) || !FromHex(title, &w.title)) continue;
        out.push_back(std::move(w));
    }
    return out;
}

std::string FormatDirectory(const std::vector<PublishedWindow>& windows) {
    std::ostringstream out;
    for (const auto& w : windows) {
        out << std::hex << reinterpret_cast<ULONG_PTR>(w.handle) << std::dec << ' ' << w.processId << ' '
            << w.threadId << ' ' << (w.messageOnly ? "m" : "t") << ' ' << ToHex(w.className) << ' '
            << ToHex(w.title) << '\n';
    }
    return out.str();
}

// Changes the directory of `windowsDir` under its lock.
template <typename Change>
void ModifyDirectory(const std::string& windowsDir, Change change) {
    WithWindowStateLock(windowsDir, [&] {
        const std::string path = windowsDir + "/directory";
        std::string content;
        std::vector<PublishedWindow> entries;
        if (ReadStateFile(path, kMaxDirectoryBytes, &content)) entries = ParseDirectory(content);
        if (change(entries)) WriteStateFile(path, FormatDirectory(entries));
    });
}

bool IsProcessReachable(DWORD processId) {
    if (processId == GetCurrentProcessId()) return true;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: keep the entry
    socklen_t length;
    sockaddr_un address = ReceiverAddress(processId, &length);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    const int error = errno;
    close(fd);
    return rc == 0 || (error != ECONNREFUSED && error != ENOENT);
}

// ---- this process's publications and its receiver ----

struct Publications {
    // lifecycle guards the receiver (thread and descriptors); it is held while the receiver starts or is joined
    // and is never taken by the receiver thread. lock guards published and cleaned, which the receiver reads; it
    // is taken after lifecycle, never before.
    std::mutex lifecycle;
    std::thread receiver;
    int socketFd = -1;
    int stopFd = -1;
    std::mutex lock;
    std::map<HWND, std::string> published;  // window -> the windows folder it is listed in
    std::set<std::string> cleaned;          // folders where entries of an earlier process with our id were dropped
};
Publications& ThePublications() {
    static auto* p = new Publications;  // never destroyed; the receiver is stopped by ReceiverStopper below
    return *p;
}

void ReceiveLoop(int socketFd, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{socketFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;

        alignas(WireMessage) char datagram[kMaxDatagramBytes];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int))];
        iovec io{datagram, sizeof(datagram)};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        const ssize_t n = recvmsg(socketFd, &header, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) continue;

        const ucred* credentials = nullptr;
        int passedFd = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                credentials = reinterpret_cast<const ucred*>(CMSG_DATA(c));
            }
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                // Every descriptor that came along is ours to close; the first one is a reply channel.
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t k = 0; k < count; ++k) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof(int));
                    if (passedFd < 0) passedFd = fd; else close(fd);
                }
            }
        }
        const bool trusted = n > 0 && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && credentials != nullptr &&
                             credentials->uid == getuid() && credentials->pid > 0;
        // The UI driver's requests come from processes of this user too.
        if (trusted && automation::IsAutomationDatagram(datagram, static_cast<size_t>(n))) {
            automation::HandleDatagram(datagram, static_cast<size_t>(n), passedFd);
            continue;
        }
        if (passedFd >= 0) close(passedFd);
        WireMessage wire{};
        if (n == static_cast<ssize_t>(sizeof(wire))) std::memcpy(&wire, datagram, sizeof(wire));
        // Only whole datagrams of our form, from a process of this user, for a window this process published.
        if (!trusted || n != static_cast<ssize_t>(sizeof(wire)) || wire.magic != kWireMagic ||
            wire.version != kWireVersion || wire.reserved != 0) {
            continue;
        }
        const HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(wire.window));
        {
            std::lock_guard<std::mutex> lock(ThePublications().lock);
            if (!ThePublications().published.count(window)) continue;
        }
        LocalWindowInfo info;
        if (!GetLocalWindowInfo(window, &info) || info.child || info.virtualWindow) continue;
        MSG msg{};
        msg.hwnd = window;
        msg.message = wire.message;
        msg.wParam = static_cast<WPARAM>(wire.wParam);
        msg.lParam = static_cast<LPARAM>(wire.lParam);
        msg.time = static_cast<DWORD>(GetTickCount64());
        PostToThreadQueue(info.threadId, msg, static_cast<DWORD>(credentials->pid));
    }
}

// Called with the lifecycle lock held.
bool StartReceiverLocked(Publications& p) {
    if (p.socketFd >= 0) return true;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    socklen_t length;
    sockaddr_un address = ReceiverAddress(GetCurrentProcessId(), &length);
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return false;
    }
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        close(fd);
        return false;
    }
    p.socketFd = fd;
    p.stopFd = stopFd;
    p.receiver = std::thread(ReceiveLoop, fd, stopFd);
    return true;
}

void StopReceiverLocked(Publications& p) {
    if (p.socketFd < 0) return;
    const std::uint64_t one = 1;
    if (write(p.stopFd, &one, sizeof(one)) < 0) {
        // An eventfd write cannot fail with a count of one; the join below would then wait, so close first.
        shutdown(p.socketFd, SHUT_RDWR);
    }
    p.receiver.join();
    close(p.socketFd);
    close(p.stopFd);
    p.socketFd = -1;
    p.stopFd = -1;
}

// Windows left published at exit still have a receiver: stop it before the process's statics go.
struct ReceiverStopper {
    ~ReceiverStopper() {
        std::lock_guard<std::mutex> lifecycle(ThePublications().lifecycle);
        StopReceiverLocked(ThePublications());
    }
} g_receiverStopper;

bool SendWire(DWORD processId, const WireMessage& wire) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t length;
    sockaddr_un address = ReceiverAddress(processId, &length);
    ssize_t n;
    do {
        n = sendto(fd, &wire, sizeof(wire), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n == static_cast<ssize_t>(sizeof(wire));
}

}  // namespace

bool SendToWindowReceiver(DWORD processId, const void* data, size_t size, int passFd) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t length;
    sockaddr_un address = ReceiverAddress(processId, &length);
    iovec io{const_cast<void*>(data), size};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = length;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    ssize_t n;
    do {
        n = sendmsg(fd, &header, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n == static_cast<ssize_t>(size);
}

void PublishWindow(const PublishedWindow& window) {
    const std::string dir = CurrentWindowsDir();
    Publications& p = ThePublications();
    bool cleanFirst;
    {
        std::lock_guard<std::mutex> lifecycle(p.lifecycle);
        if (!StartReceiverLocked(p)) return;  // unreachable from outside: the window stays local
        std::lock_guard<std::mutex> lock(p.lock);
        p.published[window.handle] = dir;
        cleanFirst = p.cleaned.insert(dir).second;
    }
    const DWORD me = GetCurrentProcessId();
    ModifyDirectory(dir, [&](std::vector<PublishedWindow>& entries) {
        std::erase_if(entries, [&](const PublishedWindow& e) {
            // Entries with our process id that we did not write belong to an ended process that had our id.
            return e.handle == window.handle || (cleanFirst && e.processId == me);
        });
        entries.push_back(window);
        return true;
    });
}

void UpdatePublishedTitle(HWND window, const std::u16string& title) {
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(ThePublications().lock);
        auto it = ThePublications().published.find(window);
        if (it == ThePublications().published.end()) return;
        dir = it->second;
    }
    ModifyDirectory(dir, [&](std::vector<PublishedWindow>& entries) {
        bool changed = false;
        for (auto& e : entries) {
            if (e.handle == window) {
                e.title = title;
                changed = true;
            }
        }
        return changed;
    });
}

void UnpublishWindow(HWND window) {
    Publications& p = ThePublications();
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(p.lock);
        auto it = p.published.find(window);
        if (it == p.published.end()) return;
        dir = it->second;
        p.published.erase(it);
    }
    ModifyDirectory(dir, [&](std::vector<PublishedWindow>& entries) {
        return std::erase_if(entries, [&](const PublishedWindow& e) { return e.handle == window; }) > 0;
    });
    // No thread is left behind once the last window is gone (a module unloaded after its windows must not
    // leave a thread running its code).
    std::lock_guard<std::mutex> lifecycle(p.lifecycle);
    {
        std::lock_guard<std::mutex> lock(p.lock);
        if (!p.published.empty()) return;
    }
    StopReceiverLocked(p);
}

std::vector<PublishedWindow> OtherProcessWindows() {
    const DWORD me = GetCurrentProcessId();
    std::vector<PublishedWindow> live;
    ModifyDirectory(CurrentWindowsDir(), [&](std::vector<PublishedWindow>& entries) {
        std::map<DWORD, bool> reachable;
        const size_t before = entries.size();
        std::erase_if(entries, [&](const PublishedWindow& e) {
            auto it = reachable.find(e.processId);
            if (it == reachable.end()) it = reachable.emplace(e.processId, IsProcessReachable(e.processId)).first;
            return !it->second;
        });
        for (const auto& e : entries) {
            if (e.processId != me) live.push_back(e);
        }
        return entries.size() != before;
    });
    return live;
}

bool FindOtherProcessWindow(HWND window, PublishedWindow* found) {
    if (window == nullptr || IsWindowHandleOfThisProcess(window)) return false;
    for (auto& w : OtherProcessWindows()) {
        if (w.handle == window) {
            *found = w;
            return true;
        }
    }
    return false;
}

bool PostToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PublishedWindow target;
    if (!FindOtherProcessWindow(window, &target)) return false;
    WireMessage wire{};
    wire.magic = kWireMagic;
    wire.version = kWireVersion;
    wire.window = reinterpret_cast<ULONG_PTR>(window);
    wire.message = message;
    wire.wParam = static_cast<std::uint64_t>(wParam);
    wire.lParam = static_cast<std::int64_t>(lParam);
    return SendWire(target.processId, wire);
}

}  // namespace kv::platform::detail
