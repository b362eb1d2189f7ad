// Zip extraction into one file through minizip's unzip interface, over the platform's files.
#include "foundation/Unzip.h"

#include <minizip/unzip.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr int kCopyBlockBytes = 8192;
constexpr int kNameBufferBytes = 256;
// An archive that would decompress past the caller's bound is treated as damaged.
constexpr int kOverExtractionBound = UNZ_BADZIPFILE;

// ---- the archive's file, read through the platform (minizip would open the 8-bit path itself)

struct ArchiveStream {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool failed = false;
};

voidpf ZCALLBACK OpenArchive(voidpf, const void* path, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    const HANDLE file = CreateFileW(static_cast<LPCWSTR>(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    auto* stream = new (std::nothrow) ArchiveStream{file, false};
    if (stream == nullptr) CloseHandle(file);
    return stream;
}

uLong ZCALLBACK ReadArchive(voidpf, voidpf opaque, void* buffer, uLong size) {
    auto* stream = static_cast<ArchiveStream*>(opaque);
    DWORD read = 0;
    const DWORD wanted = size > 0x7FFFFFFFul ? 0x7FFFFFFFu : static_cast<DWORD>(size);
    if (!ReadFile(stream->file, buffer, wanted, &read, nullptr)) stream->failed = true;
    return read;
}

uLong ZCALLBACK WriteArchive(voidpf, voidpf opaque, const void*, uLong) {
    static_cast<ArchiveStream*>(opaque)->failed = true;  // opened for reading only
    return 0;
}

ZPOS64_T ZCALLBACK TellArchive(voidpf, voidpf opaque) {
    auto* stream = static_cast<ArchiveStream*>(opaque);
    LONG high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(stream->file, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
        stream->failed = true;
        return static_cast<ZPOS64_T>(-1);
    }
    return (static_cast<ZPOS64_T>(static_cast<DWORD>(high)) << 32) | low;
}

long ZCALLBACK SeekArchive(voidpf, voidpf opaque, ZPOS64_T offset, int origin) {
    auto* stream = static_cast<ArchiveStream*>(opaque);
    DWORD method = FILE_BEGIN;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        method = FILE_CURRENT;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        method = FILE_END;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // minizip passes a backward step from the end as the two's complement of its distance.
    const auto distance = static_cast<LONGLONG>(offset);
    LONG high = static_cast<LONG>(distance >> 32);
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(stream->file, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return -1;
    return 0;
}

int ZCALLBACK CloseArchive(voidpf, voidpf opaque) {
    auto* stream = static_cast<ArchiveStream*>(opaque);
    const BOOL closed = CloseHandle(stream->file);
    delete stream;
    return closed ? 0 : -1;
}

int ZCALLBACK ArchiveError(voidpf, voidpf opaque) { return static_cast<ArchiveStream*>(opaque)->failed ? 1 : 0; }

zlib_filefunc64_def PlatformFiles() {
    zlib_filefunc64_def files{};
    files.zopen64_file = &OpenArchive;
    files.zread_file = &ReadArchive;
    files.zwrite_file = &WriteArchive;
    files.ztell64_file = &TellArchive;
    files.zseek64_file = &SeekArchive;
    files.zclose_file = &CloseArchive;
    files.zerror_file = &ArchiveError;
    files.opaque = nullptr;
    return files;
}

// minizip refuses an archive that holds nothing but its end record, which is a valid zip archive
// without entries. Recognised here: the end record (signature, two disk numbers, two entry counts, the
// directory's size and offset, all 0) followed by exactly its comment.
bool IsEmptyArchive(const std::u16string& path) {
    constexpr DWORD kEndRecordBytes = 22;
    constexpr DWORD kMaxCommentBytes = 0xFFFF;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    bool empty = false;
    if (high == 0 && size != INVALID_FILE_SIZE && size >= kEndRecordBytes &&
        size <= kEndRecordBytes + kMaxCommentBytes) {
        std::string bytes(size, '\0');
        DWORD read = 0;
        if (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size) {
            const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
            const std::size_t commentBytes = at(20) | (at(21) << 8);
            empty = bytes.compare(0, 4, "PK\x05\x06") == 0 && commentBytes == size - kEndRecordBytes;
            for (std::size_t i = 4; i < 20 && empty; ++i) empty = at(i) == 0;
        }
    }
    CloseHandle(file);
    return empty;
}

// ---- the destination

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

HANDLE OpenDestination(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Creates the folders of the destination's folder part from the top down; stops at the first that
// cannot be made for lack of its parent.
void CreateFoldersOf(const std::u16string& path) {
    for (std::size_t at = 1; at < path.size(); ++at) {
        if (!IsSeparator(path[at]) || IsSeparator(path[at - 1])) continue;
        const std::u16string folder = path.substr(0, at);
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() == ERROR_PATH_NOT_FOUND) return;
    }
}

// 0 on success, else the unzip interface's error. `budget` holds the decompressed bytes still
// allowed and is reduced by what the entry wrote.
int ExtractCurrentEntry(unzFile zip, const std::u16string& destination, ULONGLONG& budget) {
    char name[kNameBufferBytes] = {};
    unz_file_info64 info{};
    int result = unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) return result;
    name[sizeof(name) - 1] = '\0';  // a longer name is cut

    std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlockBytes]);
    if (!block) return UNZ_INTERNALERROR;

    const char* filePart = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') filePart = p + 1;
    if (*filePart == '\0') return UNZ_OK;  // a folder entry
    const bool hasFolderPart = filePart != name;
    if (info.uncompressed_size > budget) return kOverExtractionBound;

    result = unzOpenCurrentFile(zip);
    HANDLE out = INVALID_HANDLE_VALUE;
    if (result == UNZ_OK) {
        out = OpenDestination(destination);
        if (out == INVALID_HANDLE_VALUE && hasFolderPart) {
            CreateFoldersOf(destination);
            out = OpenDestination(destination);
        }
    }
    if (result != UNZ_OK) {
        unzCloseCurrentFile(zip);
        return result;
    }
    if (out == INVALID_HANDLE_VALUE) {
        // Nothing of the entry can be written: a failure, as a short write is, never a success that
        // leaves the caller printing a file that is not there.
        unzCloseCurrentFile(zip);
        return UNZ_ERRNO;
    }

    for (;;) {
        const int read = unzReadCurrentFile(zip, block.get(), kCopyBlockBytes);
        if (read == 0) break;
        if (read < 0) {
            result = read;
            break;
        }
        // The entry's stated size is only its own claim: the bytes themselves are counted.
        if (static_cast<ULONGLONG>(read) > budget) {
            result = kOverExtractionBound;
            break;
        }
        budget -= static_cast<ULONGLONG>(read);
        DWORD written = 0;
        if (!WriteFile(out, block.get(), static_cast<DWORD>(read), &written, nullptr) ||
            written != static_cast<DWORD>(read)) {
            result = -1;
            break;
        }
    }
    CloseHandle(out);
    const int closed = unzCloseCurrentFile(zip);
    if (result == UNZ_OK) result = closed;  // UNZ_CRCERROR when the data do not match the entry's CRC
    return result;
}

}  // namespace

BOOL UnzipArchiveToFile(const char* destination, const char* archive, ULONGLONG maxExtractedBytes) {
    if (destination == nullptr || archive == nullptr) return FALSE;
    const std::u16string destinationPath = kv::text::FromAnsi(destination);
    const std::u16string archivePath = kv::text::FromAnsi(archive);
    zlib_filefunc64_def files = PlatformFiles();
    unzFile zip = unzOpen2_64(archivePath.c_str(), &files);
    if (zip == nullptr) return IsEmptyArchive(archivePath) ? TRUE : FALSE;

    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        unzClose(zip);
        return FALSE;
    }
    ULONGLONG budget = maxExtractedBytes;
    for (ZPOS64_T entry = 0; entry < global.number_entry; ++entry) {
        if (ExtractCurrentEntry(zip, destinationPath, budget) != UNZ_OK) {
            unzClose(zip);
            return FALSE;
        }
        if (entry + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
            unzClose(zip);
            return FALSE;
        }
    }
    unzClose(zip);
    return TRUE;
}
