/*
 * Implements the Win32 file calls on POSIX descriptors, with NativePath turning paths and
 * ErrorFromErrno turning many failures into last errors. CreateFileW opens a descriptor, checks it
 * against the share table, and only then truncates and registers a FileObject; the read, write,
 * seek and size calls find that object again by its handle. Deletes and renames consult the same
 * table under g_shareLock, so sharing rules hold between the handles of this process. A move put
 * off to the next restart touches neither path: it is added to a list in the registry.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileWrites.h"
#include "platform/HandleTable.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr DWORD kDataAccess = GENERIC_READ | GENERIC_WRITE;

// ---- errors ----

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& path) {
    // "/x/y/z" gives "/x/y", "/z" gives "/" and "z" gives ".", so the result can be passed to stat
    // in each case.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Windows tells a missing file from a missing folder on the way to it.
DWORD NotFoundError(const std::string& path) {
    return IsDirectory(ParentOf(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorFromErrno(int error, const std::string& path) {
    // The error comes in as a value because NotFoundError calls stat, which may overwrite errno.
    // The path matters for ENOENT alone.
    switch (error) {
        case ENOENT: return NotFoundError(path);
        case ENOTDIR:
        case ELOOP: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EEXIST:
        case ENOTEMPTY: return ERROR_ALREADY_EXISTS;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EIO: return ERROR_GEN_FAILURE;
        default: return ERROR_GEN_FAILURE;
    }
}

// ---- the share table ----

using FileId = std::pair<dev_t, ino_t>;

// owner is the address of the FileObject, compared in Close to find the entry and never followed.
struct OpenEntry {
    const void* owner;
    DWORD access;
    DWORD share;
};

// Every open file handle of the process, by file. Lock: g_shareLock guards the table; it is held across
// the check and the change it guards (an open and its registration, a delete or rename and its check), so
// that no open can slip in between.
std::mutex g_shareLock;
std::map<FileId, std::vector<OpenEntry>>& ShareTable() {
    static auto* table = new std::map<FileId, std::vector<OpenEntry>>;  // outlives static destruction
    return *table;
}

// Whether an open asking `access` with `share` is compatible with every open handle of the file.
// Only data access counts: an open for attributes alone (access 0) conflicts with nothing and, as on
// Windows, reserves nothing either (it is not entered in the table).
bool SharesWith(const std::vector<OpenEntry>& entries, DWORD access, DWORD share) {
    if ((access & kDataAccess) == 0) return true;
    for (const OpenEntry& e : entries) {
        // Checked both ways: what the new open wants against what each handle allows, then what
        // each handle does against what the new open allows. A handle writing with read and write
        // shared still refuses a reader that shares reading only, by the last test.
        if ((access & GENERIC_READ) && !(e.share & FILE_SHARE_READ)) return false;
        if ((access & GENERIC_WRITE) && !(e.share & FILE_SHARE_WRITE)) return false;
        if ((e.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
        if ((e.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
    }
    return true;
}

// A delete or a rename needs every open handle of the file to share delete access.
bool AllShareDelete(const FileId& id) {
    // The caller holds g_shareLock. A file without an entry has no handle with data access, so
    // nothing stands against the change.
    auto it = ShareTable().find(id);
    if (it == ShareTable().end()) return true;
    for (const OpenEntry& e : it->second) {
        if (!(e.share & FILE_SHARE_DELETE)) return false;
    }
    return true;
}

// ---- file handles ----

class FileObject : public kv::platform::KernelObject {
public:
    // Takes over the descriptor; from then on the destructor closes it, so no one else may.
    FileObject(int fd, FileId id, DWORD access) : fd_(fd), id_(id), access_(access) {}
    ~FileObject() override { ::close(fd_); }

    // The share reservation ends with the last handle, even while another thread still holds the object
    // for a read that is under way; the descriptor closes with the object.
    bool Close() override {
        std::lock_guard<std::mutex> guard(g_shareLock);
        auto it = ShareTable().find(id_);
        if (it != ShareTable().end()) {
            std::vector<OpenEntry>& entries = it->second;
            for (auto e = entries.begin(); e != entries.end(); ++e) {
                // Matched by owner, since another handle may have the same access and share; that
                // one's reservation must stay.
                if (e->owner == this) {
                    entries.erase(e);
                    break;
                }
            }
            // An empty entry would linger under an inode number that the system may later give to
            // another file.
            if (entries.empty()) ShareTable().erase(it);
        }
        return true;
    }

    int Fd() const { return fd_; }
    DWORD Access() const { return access_; }
    std::mutex& PositionLock() { return positionLock_; }

private:
    const int fd_;
    const FileId id_;
    const DWORD access_;
    std::mutex positionLock_;  // makes a seek's read-modify-write of the position one step
};

std::shared_ptr<FileObject> LookupFile(HANDLE file) {
    // The shared pointer keeps the object and its descriptor alive for the caller's whole call,
    // even if another thread closes the handle meanwhile.
    std::shared_ptr<FileObject> object = kv::platform::LookupHandleAs<FileObject>(file);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

int OpenFlags(DWORD access) {
    // O_RDWR is a value of its own, not O_RDONLY and O_WRONLY combined, so both rights are tested
    // first. Access 0 opens for reading.
    if ((access & kDataAccess) == kDataAccess) return O_RDWR;
    if (access & GENERIC_WRITE) return O_WRONLY;
    return O_RDONLY;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace kv::platform {

std::string NativePath(LPCWSTR path) {
    if (!path) return std::string();
    std::string native = kv::text::ToUtf8(std::u16string_view(path, kv::text::Length(path)));
    for (char& c : native) {
        // Can work on bytes: in UTF-8 a byte equal to a backslash is never part of a longer
        // character.
        if (c == '\\') c = '/';
    }
    return native;
}

}  // namespace kv::platform

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (!path) return Fail(ERROR_INVALID_PARAMETER);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
    if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) return Fail(ERROR_INVALID_PARAMETER);
    const std::string native = kv::platform::NativePath(path);
    if (native.empty()) return Fail(ERROR_PATH_NOT_FOUND);

    const int flags = OpenFlags(access) | O_CLOEXEC;
    // The mode governs later opens only: the descriptor that creates a 0444 file can still write
    // to it, so a new read-only file can be filled.
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = -1;
    bool existed = false;
    // Open first without creating, to know whether the file was there: the last error after OPEN_ALWAYS and
    // CREATE_ALWAYS says so. Truncation waits until the share check has passed, so that a refused open
    // leaves the file as it was.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // CREATE_NEW skips this open, as an existing file is a failure for it anyway and the
        // exclusive create below finds that out in one step.
        if (disposition != CREATE_NEW) {
            fd = ::open(native.c_str(), flags);
            if (fd >= 0) {
                existed = true;
                break;
            }
            if (errno == EACCES && (access & kDataAccess) == 0) {
                fd = ::open(native.c_str(), O_PATH | O_CLOEXEC);  // attributes only, even without read rights
                if (fd >= 0) {
                    existed = true;
                    break;
                }
            }
            if (errno != ENOENT || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
                return Fail(ErrorFromErrno(errno, native));
        }
        // O_EXCL fails if the name exists, so success here proves that this call made the file and
        // existed rightly stays false.
        fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) break;
        if (errno != EEXIST) return Fail(ErrorFromErrno(errno, native));
        if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
        // Someone created it between our two opens: open it as existing.
    }
    // Eight rounds each found no file to open and yet a name in the way, as a symbolic link to a
    // missing target gives.
    if (fd < 0) return Fail(ERROR_SHARING_VIOLATION);

    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(ErrorFromErrno(error, native));
    }
    // open accepts a folder for reading, so the refusal has to be made here.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Fail(ERROR_ACCESS_DENIED);
    }
    // Device and inode come from the descriptor, not the path, so two names of one file meet in
    // the same entry.
    const FileId id{st.st_dev, st.st_ino};
    // From here the object owns the descriptor, and the returns below must not close it again.
    auto object = std::make_shared<FileObject>(fd, id, access & kDataAccess);
    {
        std::lock_guard<std::mutex> guard(g_shareLock);
        // Indexing creates an empty entry for a file not yet open; the branches below remove it
        // again when nothing is registered.
        std::vector<OpenEntry>& entries = ShareTable()[id];
        if (!SharesWith(entries, access & kDataAccess, shareMode)) {
            if (entries.empty()) ShareTable().erase(id);
            return Fail(ERROR_SHARING_VIOLATION);  // the object closes the descriptor
        }
        if (access & kDataAccess) entries.push_back(OpenEntry{object.get(), access & kDataAccess, shareMode});
        else if (entries.empty()) ShareTable().erase(id);
    }
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        // The destructor closes only the descriptor. The reservation has to be given up through
        // Close, or later opens would meet a handle that is gone.
        object->Close();
        return Fail(ErrorFromErrno(error, native));
    }
    HANDLE handle = kv::platform::RegisterHandle(object);
    if (!handle) {
        object->Close();
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    // With CREATE_ALWAYS over an old file the call succeeds and the last error is still
    // ERROR_ALREADY_EXISTS; OPEN_EXISTING leaves ERROR_SUCCESS.
    SetLastError(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                          : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped) {
    if (bytesRead) *bytesRead = 0;
    std::shared_ptr<FileObject> object = LookupFile(file);
    if (!object) return FALSE;
    if (overlapped || (!buffer && bytesToRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Cannot be left to read: a handle opened with access 0 usually has a descriptor open for
    // reading, as OpenFlags chose.
    if (!(object->Access() & GENERIC_READ)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Held over the whole loop, so two threads on one handle each get an unbroken stretch even
    // when read delivers in pieces.
    std::lock_guard<std::mutex> guard(object->PositionLock());
    DWORD done = 0;
    while (done < bytesToRead) {
        const ssize_t n = ::read(object->Fd(), static_cast<char*>(buffer) + done, bytesToRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (bytesRead) *bytesRead = done;
            SetLastError(errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT);
            return FALSE;
        }
        if (n == 0) break;  // end of file: success with fewer bytes, as on Windows
        done += static_cast<DWORD>(n);
    }
    if (bytesRead) *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    std::shared_ptr<FileObject> object = LookupFile(file);
    if (!object) return FALSE;
    if (overlapped || (!buffer && bytesToWrite > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(object->Access() & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    kv::platform::detail::KeepFileSizeLimitFromKilling();
    std::lock_guard<std::mutex> guard(object->PositionLock());
    DWORD done = 0;
    while (done < bytesToWrite) {
        const ssize_t n = ::write(object->Fd(), static_cast<const char*>(buffer) + done, bytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // If 1000 of 4096 bytes fit before the disk is full, the caller gets 1000 here along
            // with ERROR_DISK_FULL.
            if (bytesWritten) *bytesWritten = done;
            SetLastError(kv::platform::detail::WriteErrorFromErrno(error));
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten) *bytesWritten = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    std::shared_ptr<FileObject> object = LookupFile(file);
    if (!object) return INVALID_SET_FILE_POINTER;
    // With a high part the low part is unsigned: high 1 and distance 0 give 4294967296, high -1
    // and distance -10 give -10. Without one, distance keeps its own sign.
    const std::int64_t offset =
        distanceHigh ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                                                 static_cast<std::uint32_t>(distance))
                     : static_cast<std::int64_t>(distance);
    std::lock_guard<std::mutex> guard(object->PositionLock());
    std::int64_t base = 0;
    if (method == FILE_CURRENT) {
        // Moving by 0 only asks for the position. Here and for FILE_END, -1 marks a failure that
        // the check on base catches.
        base = ::lseek(object->Fd(), 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st;
        base = ::fstat(object->Fd(), &st) == 0 ? st.st_size : -1;
    } else if (method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Keeps base + offset from overflowing. A negative offset needs no such test, as base is at
    // least 0 here.
    if ((offset > 0 && base > INT64_MAX - offset)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    const std::int64_t target = base + offset;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the caller can only take a 32-bit position; Windows then refuses to move.
    if (!distanceHigh && target > 0xFFFFFFFFll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // A target past the end is accepted; the file grows only when something is written there.
    if (::lseek(object->Fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Written only on success, so a failed call leaves the caller's high part alone. Target
    // 4294967301 gives high 1 and returns 5.
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
    // The low part may itself be INVALID_SET_FILE_POINTER; callers tell by the last error.
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    std::shared_ptr<FileObject> object = LookupFile(file);
    if (!object) return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(object->Fd(), &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    // A file of 5368709120 bytes gives high 1 and low 1073741824.
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(NO_ERROR);  // the low part may be INVALID_FILE_SIZE
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL FlushFileBuffers(HANDLE file) {
    std::shared_ptr<FileObject> object = LookupFile(file);
    if (!object) return FALSE;
    if (!(object->Access() & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::fsync(object->Fd()) != 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string native = kv::platform::NativePath(path);
    std::lock_guard<std::mutex> guard(g_shareLock);
    struct stat st;
    // lstat looks at a symbolic link itself, as unlink removes the link and not its target; the id
    // checked below is then the link's own.
    if (native.empty() || ::lstat(native.c_str(), &st) != 0) {
        SetLastError(native.empty() ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, native));
        return FALSE;
    }
    // unlink asks about the folder's permissions, not the file's, so a read-only file has to be
    // refused here.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) {
        SetLastError(ERROR_ACCESS_DENIED);  // folders go through RemoveDirectory; read-only files stay
        return FALSE;
    }
    if (!AllShareDelete(FileId{st.st_dev, st.st_ino})) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    // Handles that share deletion keep working: the name goes at once, while the contents stay
    // reachable through open descriptors.
    if (::unlink(native.c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno, native));
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    if (!from || !to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string source = kv::platform::NativePath(from);
    const std::string target = kv::platform::NativePath(to);
    std::lock_guard<std::mutex> guard(g_shareLock);
    struct stat st;
    if (source.empty() || ::lstat(source.c_str(), &st) != 0) {
        SetLastError(source.empty() ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, source));
        return FALSE;
    }
    if (!AllShareDelete(FileId{st.st_dev, st.st_ino})) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (target.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Never replaces: the check and the rename are one step, so a target created meanwhile is not lost.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without no-replace renames: check, then rename (racy only against other processes).
            struct stat existing;
            if (::lstat(target.c_str(), &existing) == 0) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return FALSE;
            }
            if (::rename(source.c_str(), target.c_str()) == 0) return TRUE;
            error = errno;
        }
        // The source was found above, so ENOENT points to the target's folder.
        SetLastError(error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error, target));
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string native = kv::platform::NativePath(path);
    // mkdir makes the last folder only. ENOENT then means a missing parent, hence
    // ERROR_PATH_NOT_FOUND; a name already taken gives ERROR_ALREADY_EXISTS.
    if (native.empty() || ::mkdir(native.c_str(), 0777) != 0) {
        const int error = native.empty() ? ENOENT : errno;
        SetLastError(error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error, native));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string native = kv::platform::NativePath(path);
    struct stat st;
    if (native.empty() || ::stat(native.c_str(), &st) != 0) {
        SetLastError(native.empty() ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, native));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    // Read-only is the missing owner write bit, the same bit that makes DeleteFileW refuse; for a
    // folder it is not looked at.
    return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

DWORD GetTempPathW(DWORD bufferChars, LPWSTR buffer) {
    std::string dir = kv::platform::StateDir();
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    dir += "temp";
    // A folder that is already there is no failure. Mode 0700 keeps a new one to its owner.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        kv::platform::detail::ReportStateFolderFault(dir, "create", errno);
        SetLastError(ErrorFromErrno(errno, dir));
        return 0;
    }
    dir.push_back('/');
    const std::u16string wide = kv::text::FromUtf8(dir);
    // Windows size rules: on success the length without the terminator; if the buffer is too small, the
    // size needed with it, and nothing written.
    if (wide.size() + 1 > bufferChars) return static_cast<DWORD>(wide.size() + 1);
    // For "/s/temp/", 8 units long, a buffer of 8 returns 9 and writes nothing, one of 9 is filled
    // and returns 8. A null buffer fails only when the size given would have been enough.
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

namespace {

constexpr const WCHAR* kSessionManagerKey = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const WCHAR* kPendingRenamesValue = u"PendingFileRenameOperations";

// Appends one source/target pair to the machine's list of moves made at the next restart.
BOOL RecordMoveAtRestart(LPCWSTR from, LPCWSTR to) {
    HKEY key = nullptr;
    // Creates the key if it is missing, so the first move ever recorded works too.
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    std::u16string list;
    DWORD type = 0, bytes = 0;
    // Asks for the type and size first; a missing value or one of another type starts an empty
    // list.
    if (RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ && bytes >= sizeof(WCHAR)) {
        list.resize(bytes / sizeof(WCHAR));
        RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &bytes);
        list.resize(bytes / sizeof(WCHAR));
        while (!list.empty() && list.back() == 0) list.pop_back();  // the list's closing terminators
        list.push_back(0);
    }
    list += u"\\??\\";
    list += from;
    list.push_back(0);
    if (to != nullptr && *to != 0) {
        list += u"\\??\\";
        list += to;
    }
    list.push_back(0);
    list.push_back(0);
    status = RegSetValueExW(key, kPendingRenamesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                            static_cast<DWORD>(list.size() * sizeof(WCHAR)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (from == nullptr || *from == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (flags & ~(MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Nothing moves now, and the paths go in as given, without NativePath. A null target is
        // allowed here, unlike for an immediate move.
        return RecordMoveAtRestart(from, to);
    }
    // An immediate move takes no flags: MoveFileW never replaces a target, so a request to replace
    // has to be refused rather than ignored.
    if (flags != 0 || to == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return MoveFileW(from, to);
}
