/*
 * Turns an object name into a lock-file path and opens that file so that several openers can share
 * its small text content. Open works in a fixed order: it takes the folder's guard lock, opens the
 * file, takes the shared presence lock, tests for other holders, lets prepare set up the content
 * and only then drops the guard. The descriptor then belongs to the NamedObjectFile, whose
 * destructor closes it and so gives up the presence and state locks together. Failures to build a
 * path or to open reach the caller as an error code, through an out parameter or SetLastError.
 */
#include "platform/NamedObjects.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/FileWrites.h"
#include "platform/errors.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace kv::platform {
namespace {

// A file name keeps letters, digits, '.', '-' and '_' of the object name and escapes the rest as %XX;
// a long name keeps its first part and a hash of the whole, since file names stop at 255 bytes.
constexpr size_t kLongestPlainName = 160;

std::string EscapedName(std::u16string_view name) {
    const std::string utf8 = kv::text::ToUtf8(name);
    std::string escaped;
    for (unsigned char c : utf8) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || (c == '.' && !escaped.empty());
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    if (escaped.size() > kLongestPlainName) {
        std::uint64_t hash = 1469598103934665603ull;  // FNV-1a: stable across processes and builds
        for (unsigned char c : utf8) hash = (hash ^ c) * 1099511628211ull;
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
        // '~' is itself escaped, so a shortened name cannot equal a complete one. The result is
        // 160 + 17 = 177 bytes, which leaves room for the kind prefix and ".lock".
        escaped = escaped.substr(0, kLongestPlainName) + suffix;
    }
    return escaped;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC: return ERROR_DISK_FULL;
        default: return ERROR_GEN_FAILURE;
    }
}

int FlockRetrying(int descriptor, int operation) {
    int rc;
    do {
        rc = flock(descriptor, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int PresenceLock(int descriptor, short type, bool wait) {
    // Zero initialisation matters: open-file-description locks require l_pid to be 0.
    struct flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    int rc;
    do {
        rc = fcntl(descriptor, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

std::string NamedObjectPath(std::u16string_view name, const char* kind, DWORD& error) {
    if (name.size() > MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return {};
    }
    error = ERROR_SUCCESS;
    return StateDir() + "/objects/" + kind + "-" + EscapedName(name) + ".lock";
}

std::unique_ptr<NamedObjectFile> NamedObjectFile::Open(const std::string& path, bool create,
                                                       const std::function<void(const NamedObjectFile& file, bool fresh)>& prepare,
                                                       bool& fresh) {
    const std::string folder = path.substr(0, path.rfind('/'));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        detail::ReportStateFolderFault(folder, "create", errno);
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    const int guard = open((folder + "/.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (guard < 0) {
        detail::ReportStateFolderFault(folder + "/.guard", "create", errno);
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    FlockRetrying(guard, LOCK_EX);
    std::unique_ptr<NamedObjectFile> file;
    DWORD error = ERROR_SUCCESS;
    // O_CLOEXEC keeps the descriptor out of executed programs, where an inherited copy would hold
    // the presence lock after this process had closed the object.
    const int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (descriptor < 0) {
        error = ErrorFromErrno(errno);
    } else if (PresenceLock(descriptor, F_RDLCK, true) != 0) {
        error = ErrorFromErrno(errno);
        close(descriptor);
    } else {
        // Upgrading our own read lock succeeds only if no other process holds one: then we are alone.
        fresh = PresenceLock(descriptor, F_WRLCK, false) == 0;
        // Go back to a shared lock before the guard is released; with the write lock kept, the
        // next opener would block on its own read lock while holding the guard.
        if (fresh) PresenceLock(descriptor, F_RDLCK, true);
        // A leftover file that nobody holds counts as a missing object. Closing the descriptor
        // also drops the presence lock just taken.
        if (fresh && !create) {
            error = ERROR_FILE_NOT_FOUND;
            close(descriptor);
        } else {
            file.reset(new NamedObjectFile(descriptor));
            prepare(*file, fresh);
        }
    }
    FlockRetrying(guard, LOCK_UN);
    close(guard);
    if (!file) SetLastError(error);
    return file;
}

NamedObjectFile::~NamedObjectFile() { close(descriptor_); }

std::string NamedObjectFile::Read() const {
    std::string content;
    char buffer[256];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(descriptor_, buffer, sizeof buffer, offset);
        if (got <= 0) break;
        content.append(buffer, static_cast<size_t>(got));
        offset += got;
        // The test follows the append, so at most 4096 + 256 = 4352 bytes are returned.
        if (content.size() > 4096) break;  // our own content is a few bytes; never read a huge file whole
    }
    return content;
}

void NamedObjectFile::Write(const std::string& content) const {
    if (!content.empty()) {
        [[maybe_unused]] const ssize_t written = pwrite(descriptor_, content.data(), content.size(), 0);
    }
    // Cuts off the tail of longer old content: "12" written over "100" reads as "120" until this
    // call, so readers need the state lock to see whole values.
    [[maybe_unused]] const int rc = ftruncate(descriptor_, static_cast<off_t>(content.size()));
}

// flock belongs to the open file, not to a thread: locking again through the same object succeeds
// at once, and nothing counts the calls.
void NamedObjectFile::Lock() const { FlockRetrying(descriptor_, LOCK_EX); }

bool NamedObjectFile::TryLock() const { return FlockRetrying(descriptor_, LOCK_EX | LOCK_NB) == 0; }

void NamedObjectFile::Unlock() const { FlockRetrying(descriptor_, LOCK_UN); }

}  // namespace kv::platform
