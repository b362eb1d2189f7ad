// Winsock over the system's sockets: the socket table, the start-up count, the calls, and the
// watcher thread that turns socket readiness into WSAAsyncSelect notifications.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SocketSystem.h"
#include "platform/WinsockInternal.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/winsock.h"

namespace {

namespace sys = kv::platform::sockets;

// The count lives behind a function so that code outside this file reaches the same one.
std::atomic<int>& Startups() { return kv::platform::detail::WinsockStartups(); }

// The numeric addresses defined for a name, or false.
bool TestHostAddresses(LPCWSTR node, std::vector<std::u16string>& addresses) {
    // A null node is a legal request in GetAddrInfoW and simply matches nothing here. Otherwise
    // the first matching name wins, and its list is copied out under the host table's lock, so the
    // caller can resolve the addresses without holding it.
    if (node == nullptr) return false;
    auto& h = kv::platform::detail::DefinedHosts();
    std::lock_guard<std::mutex> guard(h.lock);
    for (const auto& [name, list] : h.names) {
        if (kv::text::EqualsNoCase(name, node)) {
            addresses = list;
            return true;
        }
    }
    return false;
}

// State of one socket handle, shared between the calling threads and the watcher. An event is
// reported while its bit is in both events and armed: posting clears the armed bit, and the
// matching call (accept for FD_ACCEPT, recv for FD_READ, a blocked send for FD_WRITE) sets it
// again through Rearm. One message therefore goes out per re-enabling call, not one per poll.
struct Entry {
    int fd = -1;
    bool listening = false;
    bool nonBlocking = false;
    HWND window = nullptr;  // WSAAsyncSelect's target; null while nothing is selected
    UINT message = 0;
    long events = 0;          // selected
    long armed = 0;           // may be posted now (the re-enabling rules)
    bool connecting = false;  // a connect that the watcher reports with FD_CONNECT
    bool connected = false;   // connected or accepted: only then are reads, writes and closes told
    bool dataPending = false; // the watcher saw data nobody has read yet
};

// A notification collected under the table lock and sent after it is released. It holds copies, so
// it does not depend on the entry still being there.
struct Post {
    HWND window;
    UINT message;
    SOCKET socket;
    long event;
    int error;
};

// Two locks with a fixed order: control, then lock. The watcher thread itself takes just lock,
// which is why StopWatcher can join it while holding control.
struct Table {
    std::mutex lock;  // guards entries, next, stop and wake
    std::map<SOCKET, std::shared_ptr<Entry>> entries;
    SOCKET next = 0x100;
    bool stop = false;
    int wake[2] = {-1, -1};
    std::mutex control;  // serialises starting and stopping the watcher; taken before lock
    std::thread watcher;
};

// Never destroyed: a call may come after static destruction began.
Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

// For calls whose failure value is SOCKET_ERROR; socket and accept return INVALID_SOCKET and set
// the error themselves.
int Fail(int error) {
    WSASetLastError(error);
    return SOCKET_ERROR;
}

// Gate at the head of the socket calls: without a start-up in force they fail with
// WSANOTINITIALISED before looking at their other arguments.
bool Started() {
    if (Startups().load() > 0) return true;
    WSASetLastError(WSANOTINITIALISED);
    return false;
}

// The shared pointer keeps the record alive after the lock is released, even if another thread
// erases the handle meanwhile. It does not keep the descriptor open.
std::shared_ptr<Entry> Find(SOCKET s) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.entries.find(s);
    return it != t.entries.end() ? it->second : nullptr;
}

// Called with the table lock held, after a change the watcher must see.
void WakeWatcherLocked(Table& t) {
    if (t.wake[1] >= 0) sys::Wake(t.wake[1]);
}

// Lets the given events be posted again and wakes the watcher, whose running poll was built from
// the old armed bits. Unselected bits do no harm, as Wanted and Notice mask armed with events.
// Does nothing for an unknown handle or a socket without a selection.
void Rearm(SOCKET s, long events, bool readConsumed = false) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.entries.find(s);
    if (it == t.entries.end() || it->second->window == nullptr) return;
    it->second->armed |= events;
    if (readConsumed) it->second->dataPending = false;
    WakeWatcherLocked(t);
}

void Watch();

// Does nothing if the watcher already runs, so each WSAAsyncSelect may call it. The pipe must
// exist and stop must be false before the thread starts, because Watch reads both in its first
// pass. If no pipe can be made, no thread is started.
void StartWatcher() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> control(t.control);
    if (t.watcher.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        if (!sys::MakeWakePipe(t.wake)) return;
        t.stop = false;
    }
    t.watcher = std::thread(Watch);
}

// Sets stop, wakes the poll and waits for the thread to end. It must not be called with the table
// lock held, since it takes that lock itself and the watcher needs it to see stop.
void StopWatcher() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> control(t.control);
    if (!t.watcher.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        t.stop = true;
        WakeWatcherLocked(t);
    }
    // Joined outside the table lock, which Watch has to take before it can return. The pipe is
    // closed after the join, so the thread is no longer polling its read end.
    t.watcher.join();
    std::lock_guard<std::mutex> guard(t.lock);
    sys::ClosePipe(t.wake);
    // With -1 here, WakeWatcherLocked does nothing until StartWatcher makes a new pipe.
    t.wake[0] = t.wake[1] = -1;
}

// The watcher is needed while any socket is under WSAAsyncSelect.
void StopWatcherWhenIdle() {
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [id, e] : t.entries)
            if (e->window != nullptr) return;
    }
    StopWatcher();
}

// Translates the selected and armed events into what poll should wait for; zero leaves the socket
// out of the poll set. For a listening socket FD_ACCEPT means readable. Once posted it is
// disarmed, so the result is zero until accept rearms it, and a waiting connection does not make
// the watcher spin.
short Wanted(const Entry& e) {
    const long live = e.events & e.armed;
    if (e.listening) return (live & FD_ACCEPT) ? sys::kReadable : 0;
    if (e.connecting) return (live & FD_CONNECT) ? sys::kWritable : 0;
    if (!e.connected) return 0;  // a socket not yet connected has nothing to tell
    short want = 0;
    // A peer's close shows only once its data is read, so pending data wakes no one for FD_CLOSE.
    if ((live & FD_READ) || ((live & FD_CLOSE) && !e.dataPending)) want |= sys::kReadable;
    if (live & FD_WRITE) want |= sys::kWritable;
    return want;
}

// Turns one socket's poll result into posts and updates its state. Runs with the table lock held,
// so it only collects the posts and leaves sending them to Watch. The live mask is taken once at
// the start, while armed changes as events are handled.
void Notice(SOCKET id, Entry& e, short got, std::vector<Post>& posts) {
    const long live = e.events & e.armed;
    // Queues the event if it was selected and armed, and disarms it in either case.
    auto post = [&](long event, int error) {
        if (live & event) posts.push_back({e.window, e.message, id, event, error});
        e.armed &= ~event;
    };
    if (e.listening) {
        post(FD_ACCEPT, 0);
        return;
    }
    if (e.connecting) {
        int error = 0;
        // Writability only says that the connect has ended; the pending error says how. On zero
        // the socket becomes connected, and the next pass can report FD_READ, FD_WRITE and
        // FD_CLOSE.
        sys::PendingError(e.fd, error);
        e.connecting = false;
        e.connected = error == 0;
        post(FD_CONNECT, error);
        if (error != 0) e.armed = 0;  // a failed connect reports nothing else
        return;
    }
    if (got & (sys::kReadable | sys::kHangup | sys::kError)) {
        char byte = 0;
        int n = 0;
        // Peeks at one byte, leaving it for the program's recv. The outcome separates three cases
        // that poll reports alike: data waiting, an orderly close (success with no bytes) and an
        // error.
        const int rc = sys::Receive(e.fd, &byte, 1, true, n);
        if (rc == 0 && n > 0) {
            // Remembered even when FD_READ is not live. Say FD_READ was posted and not yet
            // answered while FD_CLOSE is still armed: without this flag Wanted would keep asking
            // for readability, and poll would return at once over the same unread byte. A recv
            // that is not a peek clears it.
            e.dataPending = true;
            if (live & FD_READ) post(FD_READ, 0);
        } else if (rc == 0) {
            post(FD_CLOSE, 0);  // the peer closed in order
            // A closed stream stays readable, so FD_READ is disarmed along with FD_CLOSE to take
            // readability out of the poll set.
            e.armed &= ~FD_READ;
        } else if (rc != WSAEWOULDBLOCK) {
            post(FD_CLOSE, rc);
            e.armed &= ~(FD_READ | FD_WRITE);
        }
    }
    // armed is tested again besides live, because the error branch above may just have withdrawn
    // FD_WRITE.
    if ((got & sys::kWritable) && (live & FD_WRITE) && (e.armed & FD_WRITE)) post(FD_WRITE, 0);
}

// The watcher thread's loop: build the poll set under the lock, wait without it, take the lock
// again to turn results into posts, then send them unlocked. The set is rebuilt on every pass, so
// a change to the table takes effect once the wake pipe ends the current poll.
void Watch() {
    Table& t = TheTable();
    for (;;) {
        std::vector<sys::PollEntry> polls;
        std::vector<SOCKET> ids;
        {
            std::lock_guard<std::mutex> guard(t.lock);
            if (t.stop) return;
            // The pipe takes slot 0, with INVALID_SOCKET as its partner in ids. Both vectors thus
            // share their indices, and the result loop starts at 1.
            polls.push_back({t.wake[0], sys::kReadable, 0});
            ids.push_back(INVALID_SOCKET);
            for (const auto& [id, e] : t.entries) {
                if (e->window == nullptr) continue;
                if (const short want = Wanted(*e)) {
                    polls.push_back({e->fd, want, 0});
                    ids.push_back(id);
                }
            }
        }
        int error = 0;
        // There is no timeout, so a change made without WakeWatcherLocked would go unnoticed until
        // some other socket stirs.
        if (sys::Poll(polls.data(), polls.size(), -1, error) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // nothing to spin on
            continue;
        }
        // Emptied before the table is read again. A wake that comes later leaves the pipe readable
        // and ends the next poll, so no change is lost.
        if (polls[0].got != 0) sys::Drain(polls[0].fd);
        std::vector<Post> posts;
        {
            std::lock_guard<std::mutex> guard(t.lock);
            if (t.stop) return;
            for (std::size_t i = 1; i < polls.size(); ++i) {
                if (polls[i].got == 0) continue;
                const auto it = t.entries.find(ids[i]);
                // The socket may have been closed, or selected anew, since the poll began.
                if (it == t.entries.end() || it->second->fd != polls[i].fd || it->second->window == nullptr) continue;
                Notice(ids[i], *it->second, polls[i].got, posts);
            }
        }
        // Sent without the table lock, so other socket calls are not held up. A notice collected
        // just before a socket is closed or its selection cancelled can therefore still arrive.
        // The event is the low word of lParam and the error the high word: FD_CLOSE (0x20) with
        // WSAECONNRESET (10054, 0x2746) gives 0x27460020.
        for (const Post& p : posts)
            PostMessageW(p.window, p.message, p.socket,
                         MAKELPARAM(static_cast<WORD>(p.event), static_cast<WORD>(p.error)));
    }
}

// Gives a descriptor its handle and a copy of the state in like. Handles run 0x100, 0x104, 0x108
// and are not taken back on close, so a stale handle does not come to name a newer socket. The
// wake matters for accepted sockets, which may arrive with a selection already in force.
SOCKET Register(int fd, const Entry& like) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto entry = std::make_shared<Entry>(like);
    entry->fd = fd;
    const SOCKET id = t.next;
    t.next += 4;  // socket handles are multiples of four, as the system's are
    t.entries[id] = std::move(entry);
    WakeWatcherLocked(t);
    return id;
}

}  // namespace

// Failures come back as the return value and leave the count alone; each success needs its own
// WSACleanup.
int WSAStartup(WORD version, WSADATA* data) {
    if (data == nullptr) return WSAEFAULT;
    if (LOBYTE(version) < 1) return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof(*data));
    const WORD highest = MAKEWORD(2, 2);
    // The low byte is the major version. A request above 2.2 is answered with 2.2, a lower one
    // with itself: 2.3 and 3.0 both give 2.2, while 1.1 stays 1.1.
    const bool above = LOBYTE(version) > 2 || (LOBYTE(version) == 2 && HIBYTE(version) > 2);
    data->wVersion = above ? highest : version;
    data->wHighVersion = highest;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    ++Startups();
    return 0;
}

int WSACleanup() {
    int count = Startups().load();
    // A failed exchange reloads count, so the zero test is repeated on the fresh value and two
    // threads cannot both take the last start-up. From 2 the count drops to 1 and the sockets stay
    // open; from 1 it drops to 0 and they are closed.
    do {
        if (count <= 0) return Fail(WSANOTINITIALISED);
    } while (!Startups().compare_exchange_weak(count, count - 1));
    if (count - 1 == 0) {
        // The last clean-up closes every socket that is still open.
        StopWatcher();
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [id, e] : t.entries) sys::Close(e->fd);
        t.entries.clear();
    }
    return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int family, int type, int protocol) {
    if (!Started()) return INVALID_SOCKET;
    int fd = -1;
    if (const int e = sys::Create(family, type, protocol, fd); e != 0) {
        WSASetLastError(e);
        return INVALID_SOCKET;
    }
    return Register(fd, Entry{});
}

// The handle leaves the table before its descriptor is closed. From then on Find fails, and the
// watcher drops a late poll result because it looks the handle up again.
int closesocket(SOCKET s) {
    if (!Started()) return SOCKET_ERROR;
    std::shared_ptr<Entry> entry;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        const auto it = t.entries.find(s);
        if (it == t.entries.end()) return Fail(WSAENOTSOCK);
        entry = it->second;
        t.entries.erase(it);
        WakeWatcherLocked(t);
    }
    sys::Close(entry->fd);
    // This may have been the last selected socket, in which case the watcher is no longer needed.
    if (entry->window != nullptr) StopWatcherWhenIdle();
    return 0;
}

int bind(SOCKET s, const sockaddr* address, int length) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (const int rc = sys::Bind(e->fd, address, length); rc != 0) return Fail(rc);
    return 0;
}

int listen(SOCKET s, int backlog) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    // The backlog is capped at 4096, so a huge value such as SOMAXCONN is cut down before it
    // reaches the system.
    if (const int rc = sys::Listen(e->fd, std::min(backlog, 4096)); rc != 0) return Fail(rc);
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    // Set after the system call has succeeded. From here Wanted and Notice treat readability as a
    // waiting connection instead of data.
    e->listening = true;
    WakeWatcherLocked(t);
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    if (!Started()) return INVALID_SOCKET;
    const auto e = Find(s);
    if (!e) {
        WSASetLastError(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    int fd = -1;
    const int rc = sys::Accept(e->fd, fd, address, length);
    // Rearmed whether or not a connection was taken, so with several waiting the watcher posts
    // FD_ACCEPT again for the next one.
    Rearm(s, FD_ACCEPT);
    if (rc != 0) {
        WSASetLastError(rc);
        return INVALID_SOCKET;
    }
    // The accepted socket has the listening socket's selection.
    Entry like;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        like.window = e->window;
        like.message = e->message;
        like.events = e->events;
        // The accepted socket starts with its read, write and close events armed, whatever the
        // listener has already reported. FD_ACCEPT and FD_CONNECT are left out, as neither applies
        // to a connected socket.
        like.armed = e->events & ~(FD_ACCEPT | FD_CONNECT);
        like.nonBlocking = e->window != nullptr;
        like.connected = true;
    }
    if (like.nonBlocking) sys::SetNonBlocking(fd, true);
    return Register(fd, like);
}

// With a selection in force even an immediate success returns WSAEWOULDBLOCK, so the caller has
// one path to handle: wait for FD_CONNECT. Without one, the system's result is passed on.
int connect(SOCKET s, const sockaddr* address, int length) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    const int rc = sys::Connect(e->fd, address, length);
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    if (e->window != nullptr && (rc == 0 || rc == WSAEWOULDBLOCK)) {
        // Under WSAAsyncSelect the outcome always comes as FD_CONNECT.
        e->connecting = true;
        // Arms FD_CONNECT too, which WSAAsyncSelect had left out.
        e->armed = e->events;
        WakeWatcherLocked(t);
        return Fail(WSAEWOULDBLOCK);
    }
    if (rc == 0 || rc == WSAEWOULDBLOCK) e->connected = true;  // in progress counts: a later selection tells the rest
    return rc == 0 ? 0 : Fail(rc);
}

int send(SOCKET s, const char* data, int length, int /*flags*/) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (data == nullptr || length < 0) return Fail(WSAEFAULT);
    int done = 0;
    const int rc = sys::Send(e->fd, data, length, done);
    // FD_WRITE is posted once and then stays quiet until a send finds the buffer full; this is
    // where it is armed again. The return value may be less than length, and the caller sends the
    // rest.
    if (rc == WSAEWOULDBLOCK) Rearm(s, FD_WRITE);
    return rc == 0 ? done : Fail(rc);
}

int recv(SOCKET s, char* data, int length, int flags) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (data == nullptr || length < 0) return Fail(WSAEFAULT);
    int done = 0;
    const bool peek = (flags & MSG_PEEK) != 0;
    const int rc = sys::Receive(e->fd, data, length, peek, done);
    // A read that consumes data allows the next FD_READ, even if it found nothing. If 100 bytes
    // wait and the program takes 40, the watcher sees the other 60 and posts again. A peek
    // consumes nothing and so changes nothing.
    if (!peek) Rearm(s, FD_READ | FD_OOB, true);
    return rc == 0 ? done : Fail(rc);
}

int shutdown(SOCKET s, int how) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    // Relies on SD_RECEIVE, SD_SEND and SD_BOTH being consecutive.
    if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
    const int rc = sys::Shutdown(e->fd, how);
    return rc == 0 ? 0 : Fail(rc);
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (address == nullptr || length == nullptr) return Fail(WSAEFAULT);
    const int rc = sys::LocalAddress(e->fd, address, length);
    return rc == 0 ? 0 : Fail(rc);
}

int getpeername(SOCKET s, sockaddr* address, int* length) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (address == nullptr || length == nullptr) return Fail(WSAEFAULT);
    const int rc = sys::PeerAddress(e->fd, address, length);
    return rc == 0 ? 0 : Fail(rc);
}

// Supports SO_ERROR at SOL_SOCKET alone; other options give WSAENOPROTOOPT. The value buffer must
// hold an int, and length is set to the size written.
int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (level != SOL_SOCKET || name != SO_ERROR) return Fail(WSAENOPROTOOPT);
    if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
    int error = 0;
    if (const int rc = sys::PendingError(e->fd, error); rc != 0) return Fail(rc);
    std::memcpy(value, &error, sizeof(error));
    *length = sizeof(error);
    return 0;
}

int ioctlsocket(SOCKET s, long command, ULONG* argument) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (command != FIONBIO || argument == nullptr) return Fail(WSAEINVAL);
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const bool on = *argument != 0;
    if (!on && e->window != nullptr) return Fail(WSAEINVAL);  // a selected socket stays non-blocking
    // The mode is recorded after the system accepts it, so a failure leaves nonBlocking as it was.
    if (const int rc = sys::SetNonBlocking(e->fd, on); rc != 0) return Fail(rc);
    e->nonBlocking = on;
    return 0;
}

// Translates handles to descriptors, polls them, and translates the results back. The return value
// counts the entries with a non-zero revents, not the events: one readable socket, one unknown
// handle and one idle socket give 2.
int WSAPoll(WSAPOLLFD* entries, ULONG count, INT timeoutMs) {
    if (!Started()) return SOCKET_ERROR;
    if (entries == nullptr && count != 0) return Fail(WSAEFAULT);
    std::vector<sys::PollEntry> polls(count);
    std::vector<bool> known(count);
    for (ULONG i = 0; i < count; ++i) {
        entries[i].revents = 0;
        const auto e = Find(entries[i].fd);
        known[i] = e != nullptr;
        polls[i].fd = e ? e->fd : -1;  // a negative descriptor is skipped by poll
        polls[i].want = static_cast<short>(((entries[i].events & POLLRDNORM) ? sys::kReadable : 0) |
                                           ((entries[i].events & POLLWRNORM) ? sys::kWritable : 0));
    }
    int error = 0;
    if (sys::Poll(polls.data(), polls.size(), timeoutMs < 0 ? -1 : timeoutMs, error) < 0) return Fail(error);
    int ready = 0;
    for (ULONG i = 0; i < count; ++i) {
        // An unknown handle is reported in its own entry as POLLNVAL instead of failing the call.
        // Hang-up, error and invalid are told even if not asked for, while readable and writable
        // are cut down to the requested bits.
        const short got = known[i] ? polls[i].got : sys::kInvalid;
        SHORT r = 0;
        if (got & sys::kReadable) r |= static_cast<SHORT>(entries[i].events & POLLRDNORM);
        if (got & sys::kWritable) r |= static_cast<SHORT>(entries[i].events & POLLWRNORM);
        if (got & sys::kHangup) r |= POLLHUP;
        if (got & sys::kError) r |= POLLERR;
        if (got & sys::kInvalid) r |= POLLNVAL;
        entries[i].revents = r;
        if (r != 0) ++ready;
    }
    return ready;
}

// Replaces the whole earlier selection: asking for FD_READ and then for FD_WRITE leaves just
// FD_WRITE. Zero events cancels it, and the socket stays non-blocking until ioctlsocket changes
// that.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
    if (!Started()) return SOCKET_ERROR;
    const auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (events != 0 && window == nullptr) return Fail(WSAEINVAL);
    if (const int rc = sys::SetNonBlocking(e->fd, true); rc != 0) return Fail(rc);
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        e->nonBlocking = true;
        e->window = events != 0 ? window : nullptr;
        e->message = message;
        e->events = events;
        e->armed = events & ~FD_CONNECT;  // FD_CONNECT comes only after a connect
        e->dataPending = false;
        WakeWatcherLocked(t);
    }
    // Called after the entry is filled in and the table lock is released, because both functions
    // take control before lock.
    if (events != 0) StartWatcher();
    else StopWatcherWhenIdle();
    return 0;
}

// Returns the error code itself and also stores it as the last error. On success the caller owns
// the list and must hand it to FreeAddrInfoW; on failure past the null check, *result is null.
int GetAddrInfoW(LPCWSTR node, LPCWSTR service, const ADDRINFOW* hints, PADDRINFOW* result) {
    auto fail = [](int error) {
        WSASetLastError(error);
        return error;
    };
    if (result == nullptr) return fail(WSAEINVAL);
    *result = nullptr;
    if (!Started()) return WSANOTINITIALISED;
    if (node == nullptr && service == nullptr) return fail(WSAHOST_NOT_FOUND);
    const int family = hints != nullptr ? hints->ai_family : AF_UNSPEC;
    if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) return fail(WSAEAFNOSUPPORT);
    std::string port = "0";
    if (service != nullptr) {
        port = kv::text::ToUtf8(service);
        // The length limit also keeps stoul from overflowing. "65535" passes; "65536", "http" and
        // an empty string give WSATYPE_NOT_FOUND.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoul(port) > 65535) return fail(WSATYPE_NOT_FOUND);  // only ports are services here
    }
    const int flags = hints != nullptr ? hints->ai_flags : 0;
    const int type = hints != nullptr ? hints->ai_socktype : 0;
    const int protocol = hints != nullptr ? hints->ai_protocol : 0;
    std::vector<sys::Resolved> found;
    std::vector<std::u16string> defined;
    // Names in the host table are answered from it alone. AI_NUMERICHOST keeps their addresses
    // from being looked up as names, and one that does not resolve for the requested family is
    // skipped. The lookup fails if none remain.
    if (TestHostAddresses(node, defined)) {
        for (const std::u16string& address : defined) {
            std::vector<sys::Resolved> one;
            if (sys::Resolve(kv::text::ToUtf8(address).c_str(), port.c_str(), flags | AI_NUMERICHOST, family, type,
                             protocol, one) != 0)
                continue;
            // Puts back the caller's flags, hiding the AI_NUMERICHOST added for the lookup.
            for (sys::Resolved& r : one) r.flags = flags;
            found.insert(found.end(), one.begin(), one.end());
        }
        if (found.empty()) return fail(WSAHOST_NOT_FOUND);
    } else {
        const std::string host = node != nullptr ? kv::text::ToUtf8(node) : std::string();
        if (const int rc = sys::Resolve(node != nullptr ? host.c_str() : nullptr, port.c_str(), flags, family, type,
                                        protocol, found);
            rc != 0)
            return fail(rc);
    }
    ADDRINFOW* head = nullptr;
    // tail points at the link to fill next, which keeps the list in the order of found without a
    // special case for the first node.
    ADDRINFOW** tail = &head;
    for (const sys::Resolved& r : found) {
        auto* info = new ADDRINFOW{};
        info->ai_flags = r.flags;
        info->ai_family = r.family;
        info->ai_socktype = r.type;
        info->ai_protocol = r.protocol;
        info->ai_addrlen = r.address.size();
        // Allocated as a full SOCKADDR_STORAGE whatever the family, since FreeAddrInfoW deletes it
        // as that type. The copy is bounded by its size.
        auto* storage = new SOCKADDR_STORAGE{};
        std::memcpy(storage, r.address.data(), std::min(r.address.size(), sizeof(SOCKADDR_STORAGE)));
        info->ai_addr = reinterpret_cast<sockaddr*>(storage);
        if (!r.canonicalName.empty()) {
            const std::u16string wide = kv::text::FromUtf8(r.canonicalName);
            info->ai_canonname = new WCHAR[wide.size() + 1];
            std::copy(wide.begin(), wide.end(), info->ai_canonname);
            info->ai_canonname[wide.size()] = 0;
        }
        *tail = info;
        tail = &info->ai_next;
    }
    *result = head;
    return 0;
}

// For lists built by GetAddrInfoW: the three deletes mirror its allocations. The next link is read
// before its node goes. A null list and a null canonical name are both fine.
void FreeAddrInfoW(PADDRINFOW list) {
    while (list != nullptr) {
        ADDRINFOW* next = list->ai_next;
        delete reinterpret_cast<SOCKADDR_STORAGE*>(list->ai_addr);
        delete[] list->ai_canonname;
        delete list;
        list = next;
    }
}

// A negative result sets WSAEAFNOSUPPORT; zero or more is handed back with the last error left
// alone.
INT InetPtonW(INT family, LPCWSTR text, void* address) {
    if (text == nullptr || address == nullptr) {
        WSASetLastError(WSAEFAULT);
        return -1;
    }
    const int rc = sys::ParseAddress(family, kv::text::ToUtf8(text), address);
    if (rc < 0) WSASetLastError(WSAEAFNOSUPPORT);
    return rc;
}

namespace kv::platform::detail {

std::atomic<int>& WinsockStartups() {
    static std::atomic<int> count{0};
    return count;
}

// Kept on the heap and not destroyed, so lookups still work while static destruction runs. Users
// of names must hold the table's lock themselves.
HostTable& DefinedHosts() {
    static HostTable* hosts = new HostTable;
    return *hosts;
}

}  // namespace kv::platform::detail
