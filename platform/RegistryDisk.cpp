/*
 * Reads and replaces whole files on disk and coordinates access to a state folder through an flock
 * on its registry.lock file. Reads and writes hand back a FileStamp of the file they handled,
 * which can be compared with a later StatFile to notice a change. Neither takes the lock itself,
 * so callers bracket them with Lock and Unlock after UseFolder has opened the lock file. That same
 * file also stores 8-byte counters, addressed by slot.
 */
#include "platform/RegistryDisk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/FileWrites.h"

namespace kv::platform::reg {

namespace {

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
    stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
    return stamp;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may accept only part of the data, so the loop moves on by what was taken: 10 bytes
        // with 4 accepted leaves 6.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FileStamp StatFile(const std::string& path) {
    struct stat st {};
    // Any stat failure, not just a missing file, yields the default stamp.
    if (::stat(path.c_str(), &st) != 0) return FileStamp{};
    return StampOf(st);
}

ReadStatus ReadWholeFile(const std::string& path, std::string& bytes, FileStamp& stamp, int& errorNumber) {
    bytes.clear();
    stamp = FileStamp{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorNumber = errno;
        return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        errorNumber = errno;
        ::close(fd);
        return ReadStatus::Failed;
    }
    // The stamp comes from the open descriptor, before reading, so it describes the file being
    // read even if the path is replaced meanwhile. It is also set when TooLarge is returned.
    stamp = StampOf(st);
    if (st.st_size > kMaxHiveFileBytes) {
        ::close(fd);
        return ReadStatus::TooLarge;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            errorNumber = errno;
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;  // shrank under us: hand edits do not take the lock
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    ::close(fd);
    return ReadStatus::Ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, FileStamp& stamp, int& errorNumber) {
    kv::platform::detail::KeepFileSizeLimitFromKilling();
    // The temp file sits beside its target because rename cannot cross file systems. Its name is
    // fixed, so two writers of one path must not overlap.
    const std::string temp = path + ".tmp";
    mode_t mode = 0600;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 0777;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        errorNumber = errno;
        kv::platform::detail::ReportStateFolderFault(path, "write", errorNumber);
        return false;
    }
    // The data is flushed before the rename, so the final name is not switched to contents that
    // have yet to reach the disk.
    bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    struct stat st {};
    ok = ok && ::fstat(fd, &st) == 0;
    // errno is saved before close, which could overwrite it.
    if (!ok) errorNumber = errno;
    ::close(fd);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        kv::platform::detail::ReportStateFolderFault(path, "write", errorNumber);
        return false;
    }
    // Renaming keeps inode, size and modification time, so the stamp taken from the temp file also
    // fits the final path.
    stamp = StampOf(st);
    return true;
}

StateFolderLock::~StateFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool StateFolderLock::UseFolder(const std::string& dir) {
    const std::string path = dir + "/registry.lock";
    if (fd_ >= 0 && dir == dir_) {
        // A folder removed and made again has a new lock file; a lock on the old one would exclude nobody.
        struct stat held {}, named {};
        if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            return true;
        }
    }
    // Closing the descriptor drops a lock held through it, so UseFolder belongs before Lock.
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) kv::platform::detail::ReportStateFolderFault(path, "create", errno);
    dir_ = fd_ >= 0 ? dir : std::string();
    return fd_ >= 0;
}

bool StateFolderLock::Lock(bool exclusive) {
    if (fd_ < 0) return false;
    // Waits until the lock is granted; a signal merely restarts the wait.
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void StateFolderLock::Unlock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

std::uint64_t StateFolderLock::ReadCounter(int slot) const {
    if (fd_ < 0) return 0;
    unsigned char buf[8] = {};
    // A slot past the end of the file gives a short read and counts as 0, so a new lock file needs
    // no setup.
    if (::pread(fd_, buf, sizeof buf, static_cast<off_t>(slot) * 8) != static_cast<ssize_t>(sizeof buf)) return 0;
    std::uint64_t value = 0;
    // The lowest byte is stored first: bytes 2, 1 and six zeros give 1 * 256 + 2 = 258.
    for (int i = 7; i >= 0; --i) value = (value << 8) | buf[i];
    return value;
}

void StateFolderLock::WriteCounter(int slot, std::uint64_t value) {
    if (fd_ < 0) return;
    unsigned char buf[8];
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<unsigned char>(value >> (8 * i));
    // A lost counter update only costs a reader the inode-reuse safety net; the file stamp still shows changes.
    (void)::pwrite(fd_, buf, sizeof buf, static_cast<off_t>(slot) * 8);
}

}  // namespace kv::platform::reg
