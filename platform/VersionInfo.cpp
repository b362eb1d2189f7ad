// The version API over the "kv_version" section of ELF files.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/version.h"

namespace {

using kv::platform::ModuleVersionRecord;

// The block handed to callers: its own size, then the fixed information.
struct VersionBlock {
    // GetFileVersionInfoW writes sizeof(VersionBlock) here, and VerQueryValueW compares it to
    // recognise a block of this layout.
    DWORD size;
    VS_FIXEDFILEINFO fixed;
};

// Section headers beyond this count are not looked at; real modules have a few dozen.
constexpr std::size_t kMaxSections = 4096;

// Owns the descriptor for its lifetime, hence no copying: two owners would close it twice. The
// size is taken once at opening, and Read checks its ranges against it.
class FileReader {
public:
    explicit FileReader(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
            m_size = static_cast<std::uint64_t>(st.st_size);
            m_regular = true;
        }
    }
    ~FileReader() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Only a regular file counts: a folder or a device is no module file.
    bool IsOpen() const { return m_fd >= 0 && m_regular; }
    // Reads exactly length bytes at offset; false when the range is not inside the file.
    bool Read(std::uint64_t offset, void* out, std::size_t length) const {
        // Written as a subtraction because offset + length could wrap for values taken from a
        // damaged file. With a size of 100 and offset 90, a length of 20 exceeds the 10 bytes left
        // and is refused.
        if (offset > m_size || length > m_size - offset) return false;
        auto* bytes = static_cast<char*>(out);
        std::size_t done = 0;
        while (done < length) {
            // pread may deliver less than asked, so the loop goes on from `done`. A result of 0
            // means that the file has become shorter since it was opened.
            const ssize_t got = ::pread(m_fd, bytes + done, length - done, static_cast<off_t>(offset + done));
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int m_fd;
    std::uint64_t m_size = 0;
    bool m_regular = false;
};

// The module's version record, or the error that explains why there is none.
std::optional<ModuleVersionRecord> ReadRecord(LPCWSTR fileName, DWORD& error) {
    error = ERROR_SUCCESS;
    if (fileName == nullptr || fileName[0] == 0) {
        error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    const FileReader file(kv::platform::NativePath(fileName));
    if (!file.IsOpen()) {
        error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    Elf64_Ehdr header{};
    // The tests run left to right, so the header fields are looked at only after a full read.
    // Structures are read raw, which is why just 64-bit little-endian files with the expected
    // entry size pass. The last test makes the index into `sections` below valid.
    if (!file.Read(0, &header, sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > kMaxSections ||
        header.e_shstrndx >= header.e_shnum) {
        error = ERROR_BAD_FORMAT;
        return std::nullopt;
    }
    // At 64 bytes an entry, the kMaxSections limit keeps this at 256 KiB or less.
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!file.Read(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
        error = ERROR_BAD_FORMAT;
        return std::nullopt;
    }
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    // Counts the terminating zero, so a longer name with the same beginning does not match:
    // "kv_version2" differs from "kv_version" at the eleventh byte. The result must not exceed the
    // 16 bytes of `name` below.
    const std::size_t wanted = std::strlen(kv::platform::kModuleVersionSection) + 1;
    for (const Elf64_Shdr& section : sections) {
        // SHT_NOBITS sections have no bytes in the file. Testing sh_name against the table size
        // first keeps the subtraction that follows from wrapping.
        if (section.sh_type == SHT_NOBITS || section.sh_name >= names.sh_size ||
            names.sh_size - section.sh_name < wanted) {
            continue;
        }
        char name[16] = {};
        if (!file.Read(names.sh_offset + section.sh_name, name, wanted) ||
            std::memcmp(name, kv::platform::kModuleVersionSection, wanted) != 0) {
            continue;
        }
        ModuleVersionRecord record{};
        // A section larger than the record is accepted and its first bytes are used. If the size,
        // the read or the magic fails, the search continues with the next section.
        if (section.sh_size >= sizeof(record) && file.Read(section.sh_offset, &record, sizeof(record)) &&
            std::memcmp(record.magic, kv::platform::kModuleVersionMagic, sizeof(record.magic)) == 0) {
            return record;  // the first record is the module's own
        }
    }
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return std::nullopt;
}

}  // namespace

// The size is the same for any module with a record; the file is read to find out whether it has
// one and which error to report. `handle` is set to 0 even on failure.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
    if (handle != nullptr) *handle = 0;
    DWORD error = 0;
    if (!ReadRecord(fileName, error)) {
        SetLastError(error);
        return 0;
    }
    return sizeof(VersionBlock);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD /*handle*/, DWORD length, LPVOID data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = 0;
    // The file is read again here, so nothing depends on an earlier GetFileVersionInfoSizeW call.
    const auto record = ReadRecord(fileName, error);
    if (!record) {
        SetLastError(error);
        return FALSE;
    }
    // Checked after the record, so a file without version information reports that error even when
    // the buffer is too small as well.
    if (length < sizeof(VersionBlock)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Zeroed first, so the fixed fields not set below read as 0. The block is built locally and
    // copied at the end because the caller's buffer need not be aligned for it.
    VersionBlock block{};
    block.size = sizeof(VersionBlock);
    block.fixed.dwSignature = VS_FFI_SIGNATURE;
    block.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    block.fixed.dwFileVersionMS = record->fileVersionMS;
    block.fixed.dwFileVersionLS = record->fileVersionLS;
    block.fixed.dwProductVersionMS = record->productVersionMS;
    block.fixed.dwProductVersionLS = record->productVersionLS;
    block.fixed.dwFileOS = 0x00040004u;  // VOS_NT_WINDOWS32, as the modules would say on Windows
    block.fixed.dwFileType = 2;          // VFT_DLL
    std::memcpy(data, &block, sizeof(block));
    return TRUE;
}

// Answers the root query "\\" alone. The pointer handed out leads into the caller's own block, so
// it is valid as long as that block is and must not be freed separately.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    VersionBlock header{};
    // Just the leading size is copied and compared before anything else in the block is relied on.
    std::memcpy(&header.size, block, sizeof(header.size));
    if (header.size != sizeof(VersionBlock)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Anything but a single backslash, such as a path into string tables, is reported as not
    // found, since the block holds no more than the fixed information.
    if (subBlock[0] != u'\\' || subBlock[1] != 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    auto* bytes = static_cast<const char*>(block);
    *buffer = const_cast<char*>(bytes + offsetof(VersionBlock, fixed));
    if (length != nullptr) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
