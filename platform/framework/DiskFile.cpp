// The framework's file on disk over a POSIX file descriptor.
#include "platform/framework/DiskFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/errors.h"
#include "platform/files.h"

namespace {

// Gives the framework's file interface on top of a POSIX descriptor, which is kept in a HANDLE so
// that INVALID_HANDLE_VALUE means closed. Open translates the mode flags and path and stores the
// descriptor; the other operations check that the file is open, make the system call and turn
// errno into a Win32 code. Open reports that code through its result and the optional exception
// object, while the rest throw a CFileException carrying the path. Close reports a failure, but
// Abort, used by the destructor and before reopening, does not.
DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    // An lseek to a place before the start of the file fails with EINVAL, which thus ends up as
    // the badSeek cause.
    case EINVAL: return ERROR_NEGATIVE_SEEK;
    default: return ERROR_GEN_FAILURE;
    }
}

// Descriptor 0 is valid, so test IsOpen before converting, not the number for zero.
int Descriptor(HANDLE handle) { return static_cast<int>(reinterpret_cast<INT_PTR>(handle)); }

}  // namespace

CDiskFile::CDiskFile(LPCWSTR fileName, UINT openFlags) {
    // Only collects the failure details; the thrown object must be a new one on the heap, since
    // the handler calls Delete on it.
    CFileException error;
    if (!Open(fileName, openFlags, &error))
        throw new CFileException(error.m_cause, error.m_lOsError, error.m_strFileName.c_str());
}

CDiskFile::~CDiskFile() { Abort(); }

BOOL CDiskFile::Open(LPCWSTR fileName, UINT openFlags, CFileException* error) {
    // An object can be reopened: the earlier file is closed first, even if the new open then
    // fails.
    Abort();
    m_path = fileName != nullptr ? fileName : u"";
    // Sets both the thread's last error and `error`, so callers may use either. The path stays in
    // m_path after a failure.
    auto fail = [&](DWORD code) {
        SetLastError(code);
        if (error != nullptr) {
            error->m_cause = CFileException::OsErrorToException(static_cast<LONG>(code));
            error->m_lOsError = static_cast<LONG>(code);
            error->m_strFileName = m_path;
        }
        return FALSE;
    };
    if (m_path.empty()) return fail(ERROR_INVALID_NAME);
    int flags = O_CLOEXEC;
    // The low two bits hold the access mode; a value matching none of the three is refused.
    switch (openFlags & 0x3) {
    case modeRead: flags |= O_RDONLY; break;
    case modeWrite: flags |= O_WRONLY; break;
    case modeReadWrite: flags |= O_RDWR; break;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        // Without modeNoTruncate, modeCreate empties an existing file.
        if (!(openFlags & modeNoTruncate)) flags |= O_TRUNC;
    }
    const std::string path = kv::platform::NativePath(m_path.c_str());
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return fail(ErrorFromErrno(errno));
    struct stat st {};
    // POSIX lets a directory be opened for reading, so it is detected here and refused like a file
    // without access.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(ERROR_ACCESS_DENIED);
    }
    m_handle = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(fd));
    return TRUE;
}

void CDiskFile::ThrowLastError() const {
    // Reads errno, so call it straight after the failing system call, before anything else can
    // change it.
    const DWORD code = ErrorFromErrno(errno);
    SetLastError(code);
    CFileException::ThrowOsError(static_cast<LONG>(code), m_path.c_str());
}

ULONGLONG CDiskFile::GetPosition() const {
    if (!IsOpen()) CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_path.c_str());
    const off_t at = ::lseek(Descriptor(m_handle), 0, SEEK_CUR);
    if (at < 0) ThrowLastError();
    return static_cast<ULONGLONG>(at);
}

ULONGLONG CDiskFile::Seek(LONGLONG offset, UINT from) {
    if (!IsOpen()) CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_path.c_str());
    // Any origin other than current or end counts from the start of the file.
    const int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    const off_t at = ::lseek(Descriptor(m_handle), static_cast<off_t>(offset), whence);
    if (at < 0) ThrowLastError();
    return static_cast<ULONGLONG>(at);
}

void CDiskFile::SetLength(ULONGLONG newLength) {
    if (!IsOpen()) CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_path.c_str());
    if (newLength > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max()) ||
        ::ftruncate(Descriptor(m_handle), static_cast<off_t>(newLength)) != 0)
        ThrowLastError();
}

ULONGLONG CDiskFile::GetLength() const {
    if (!IsOpen()) CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_path.c_str());
    struct stat st {};
    // Asking the descriptor for the size leaves the read and write position where it is.
    if (::fstat(Descriptor(m_handle), &st) != 0) ThrowLastError();
    return static_cast<ULONGLONG>(st.st_size);
}

UINT CDiskFile::Read(void* buffer, UINT count) {
    if (!IsOpen()) CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_path.c_str());
    if (count == 0) return 0;
    if (buffer == nullptr) CFileException::ThrowOsError(ERROR_INVALID_PARAMETER, m_path.c_str());
    UINT done = 0;
    // One read may deliver less than asked, so the loop goes on until count is reached or a read
    // gives 0. For count 10, pieces of 4 and 6 return 10; 4 and then the end of the file return 4.
    while (done < count) {
        const ssize_t n = ::read(Descriptor(m_handle), static_cast<BYTE*>(buffer) + done, count - done);
        if (n < 0) {
            // A signal interrupted the call before it moved any data, so it is repeated with
            // `done` unchanged.
            if (errno == EINTR) continue;
            ThrowLastError();
        }
        if (n == 0) break;
        done += static_cast<UINT>(n);
    }
    return done;
}

void CDiskFile::Write(const void* buffer, UINT count) {
    if (!IsOpen()) CFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_path.c_str());
    if (count == 0) return;
    if (buffer == nullptr) CFileException::ThrowOsError(ERROR_INVALID_PARAMETER, m_path.c_str());
    UINT done = 0;
    // Continues after a partial write from the first byte not yet written. If a later piece fails,
    // the earlier ones are already in the file.
    while (done < count) {
        const ssize_t n = ::write(Descriptor(m_handle), static_cast<const BYTE*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowLastError();
        }
        done += static_cast<UINT>(n);
    }
}

void CDiskFile::Flush() {
    // Waits until the system has passed the data to the storage device; a closed file is ignored.
    if (IsOpen() && ::fsync(Descriptor(m_handle)) != 0) ThrowLastError();
}

void CDiskFile::Close() {
    if (!IsOpen()) return;
    const int fd = Descriptor(m_handle);
    // Cleared before the close, so even if that throws, the destructor does not close the same
    // descriptor number again.
    m_handle = INVALID_HANDLE_VALUE;
    if (::close(fd) != 0) ThrowLastError();
}

void CDiskFile::Abort() {
    if (!IsOpen()) return;
    ::close(Descriptor(m_handle));
    m_handle = INVALID_HANDLE_VALUE;
}
