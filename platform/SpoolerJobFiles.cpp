// The spool folder's files as they are written and, after a crash, mended.
#include "platform/SpoolerJobFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/FileWrites.h"
#include "platform/kernel.h"

namespace json = boost::json;

namespace kv::platform::spooler::detail {
namespace {

// A description is a few hundred bytes; a file system block holds it with room for the size and the
// status to grow.
constexpr size_t kReserveBlock = 4096;
// Our own descriptions are small; a larger "job-N.json" is not one of ours and is left alone.
constexpr off_t kMaxMetadataBytes = 1 << 20;

bool WriteAllAt(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Best effort: without the reserve the next description is written as any file is.
void Reserve(const std::string& path, size_t forBytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const size_t bytes = (forBytes + 256 + kReserveBlock - 1) / kReserveBlock * kReserveBlock;
    (void)::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    ::close(fd);
}

bool ReadSmallFile(int fd, std::string& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > kMaxMetadataBytes) return false;
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return true;
}

bool ReadSmallFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ReadSmallFile(fd, out);
    ::close(fd);
    return ok;
}

// With the data file's lock held: the description of a document whose writer is gone.
void MarkAborted(unsigned id, const std::string& metaPath, const std::string& text, off_t dataBytes) {
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    json::object o;
    if (!ec && v.is_object()) {
        o = std::move(v.as_object());
        const json::value* status = o.if_contains("status");
        if (status == nullptr || !status->is_string() || status->as_string() != "spooling") return;
    } else {
        // A description that does not parse was cut by a writer that died or ran out of disk: what the
        // folder still tells is the job and its bytes.
        o["job"] = id;
        for (const char* key : {"printer", "document", "dataType", "owner", "notifyName", "submittedBy"}) o[key] = "";
        o["pages"] = 0;
    }
    o["size"] = static_cast<std::uint64_t>(dataBytes);
    o["status"] = "aborted";
    WriteMetadataFile(metaPath, json::serialize(o) + "\n", false);
}

}  // namespace

std::string SpoolFolder() { return kv::platform::StateDir() + "/spool"; }

bool WriteMetadataFile(const std::string& metaPath, const std::string& text, bool reserveNext) {
    kv::platform::detail::KeepFileSizeLimitFromKilling();
    const std::string temp = metaPath + ".tmp";
    // Without O_TRUNC: a reserve left by the previous description keeps its blocks for this one.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAllAt(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), metaPath.c_str()) != 0) return false;
    if (reserveNext) Reserve(temp, text.size());
    return true;
}

bool LockDocumentData(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void RecoverUnfinishedDocuments(const std::string& spoolFolder) {
    DIR* dir = ::opendir(spoolFolder.c_str());
    if (dir == nullptr) return;
    while (dirent* e = ::readdir(dir)) {
        unsigned id = 0;
        int end = 0;
        if (std::sscanf(e->d_name, "job-%u.json%n", &id, &end) != 1 || e->d_name[end] != '\0') continue;
        const std::string stem = spoolFolder + "/job-" + std::to_string(id);
        const std::string metaPath = stem + ".json";
        std::string text;
        if (!ReadSmallFile(metaPath, text)) continue;
        // A finished document says so; only an open one (or a cut description) needs its writer looked for.
        const bool parses = [&] {
            boost::system::error_code ec;
            const json::value v = json::parse(text, ec);
            return !ec && v.is_object();
        }();
        if (parses && text.find("\"spooling\"") == std::string::npos) continue;
        const int data = ::open((stem + ".data").c_str(), O_RDONLY | O_CLOEXEC);
        if (data < 0 && errno != ENOENT) continue;
        if (data >= 0 && ::flock(data, LOCK_EX | LOCK_NB) != 0) {
            ::close(data);  // a live writer holds it
            continue;
        }
        // Read again under the lock: the writer may have finished between the first look and the lock.
        struct stat st {};
        if (ReadSmallFile(metaPath, text) && (data < 0 || ::fstat(data, &st) == 0)) {
            MarkAborted(id, metaPath, text, data >= 0 ? st.st_size : 0);
            ::unlink((metaPath + ".tmp").c_str());
        }
        if (data >= 0) ::close(data);  // drops the lock
    }
    ::closedir(dir);
}

}  // namespace kv::platform::spooler::detail
