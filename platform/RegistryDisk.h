#pragma once
// The operating-system side of the registry's hive files: reading, atomic replacement, the lock that every
// process sharing a state folder takes around a change, and the change counters kept in that lock's file.
#include <cstdint>
#include <string>

namespace kv::platform::reg {

// Who a hive file is: a file replaced by rename gets a new inode, and a hand edit changes size or time.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StatFile(const std::string& path);

enum class ReadStatus { Ok, Missing, TooLarge, Failed };

// Hive files above this size are refused (ReadStatus::TooLarge) rather than read into memory.
constexpr std::int64_t kMaxHiveFileBytes = 64ll * 1024 * 1024;

// Reads the whole file; `stamp` describes the file that was read (fstat of the open file).
ReadStatus ReadWholeFile(const std::string& path, std::string& bytes, FileStamp& stamp, int& errorNumber);

// Writes `bytes` to `path` so that a reader, and a process killed at any moment, sees either the old or the
// new file: a temporary file beside it (path + ".tmp", only ever written under the exclusive lock), fsync,
// rename. Keeps the mode of the file it replaces (0600 for a new one). `stamp` describes the new file.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, FileStamp& stamp, int& errorNumber);

// The lock file "registry.lock" of a state folder. One open descriptor per state folder and process; the
// store's mutex keeps the threads of this process from using it at the same time. The file also holds one
// change counter per hive, raised by every writer, so that a reader notices a change even when a rename
// happens to reuse an inode within the file system's time granularity.
class StateFolderLock {
public:
    StateFolderLock() = default;
    StateFolderLock(const StateFolderLock&) = delete;
    StateFolderLock& operator=(const StateFolderLock&) = delete;
    ~StateFolderLock();

    // Opens (creating it) the lock file of `dir`, closing the one of another folder. False when it cannot.
    bool UseFolder(const std::string& dir);
    bool IsOpen() const { return fd_ >= 0; }

    bool Lock(bool exclusive);  // blocks until taken
    void Unlock();

    std::uint64_t ReadCounter(int slot) const;
    void WriteCounter(int slot, std::uint64_t value);

private:
    std::string dir_;
    int fd_ = -1;
};

}  // namespace kv::platform::reg
