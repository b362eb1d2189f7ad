// Small files under <StateDir>/windows that the processes of one state folder share: a lock file taken with
// flock, and files replaced whole through a rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/FileWrites.h"
#include "platform/WindowInternal.h"
#include "platform/text.h"

namespace kv::platform::detail {

namespace {
// Serialises the threads of this process; flock serialises the processes.
std::mutex g_fileLock;

// An existing folder counts as success, since another process sharing the state folder may have
// made it first. mkdir makes one level, so the parent must exist.
bool EnsureDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    ReportStateFolderFault(path, "create", errno);
    return false;
}
}  // namespace

std::string CurrentWindowsDir() { return StateDir() + "/windows"; }

// Takes the process mutex, then flock on the lock file, and holds both while fn runs. False means
// fn did not run. The mutex is not recursive, so fn must not call this function again.
bool WithWindowStateLock(const std::string& dir, const std::function<void()>& fn) {
    std::lock_guard<std::mutex> guard(g_fileLock);
    if (!EnsureDirectory(dir)) return false;
    const int fd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        ReportStateFolderFault(dir + "/lock", "create", errno);
        return false;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return false;
    }
    fn();
    flock(fd, LOCK_UN);
    close(fd);
    return true;
}

// A missing file reads as success with empty content; other failures return false, also with empty
// content.
bool ReadStateFile(const std::string& path, size_t maxBytes, std::string* content) {
    content->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // Tested before the append, so content cannot pass the limit: with maxBytes 5000, reads of
        // 4096 and then 1000 bytes fail at 5096. A negative n is caught first, before the cast.
        if (n < 0 || content->size() + static_cast<size_t>(n) > maxBytes) {
            close(fd);
            content->clear();
            return false;
        }
        if (n == 0) break;
        content->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Readers of path see the old content or the new, since the data goes to a side file that rename
// puts in place. That side file has a fixed name, so writers of one path must exclude each other,
// for instance through WithWindowStateLock.
bool WriteStateFile(const std::string& path, const std::string& content) {
    KeepFileSizeLimitFromKilling();
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        ReportStateFolderFault(path, "write", errno);
        return false;
    }
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Reported before close and unlink, which may change errno.
            ReportStateFolderFault(path, "write", n < 0 ? errno : EIO);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        ReportStateFolderFault(path, "write", errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Encodes the UTF-8 bytes, high digit first: "A" is byte 0x41 and gives "41". Empty text becomes
// "-", so the field is not blank.
std::string ToHex(const std::u16string& text) {
    if (text.empty()) return "-";
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : kv::text::ToUtf8(text)) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// Reverses ToHex and also takes capital digits. An empty string, an odd length or a non-digit
// gives false and leaves text empty.
bool FromHex(const std::string& hex, std::u16string* text) {
    text->clear();
    if (hex == "-") return true;
    if (hex.empty() || hex.size() % 2 != 0) return false;
    std::string bytes;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    *text = kv::text::FromUtf8(bytes);
    return true;
}

}  // namespace kv::platform::detail
