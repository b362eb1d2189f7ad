// GetTempFileNameW of the stand-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/format.h"
#include "platform/tempfiles.h"

// A nonzero unique only builds the name and creates nothing; zero searches for a free number and
// creates the empty file. Returns the number, or 0 on failure.
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
    if (pathName == nullptr || tempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string folder(pathName);
    if (folder.empty()) folder = u".";
    const std::string nativeFolder = kv::platform::NativePath(folder.c_str());
    struct stat st;
    if (::stat(nativeFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    if (folder.back() != u'/' && folder.back() != u'\\') folder.push_back(u'/');
    std::u16string prefix = prefixString ? std::u16string(prefixString) : std::u16string();
    if (prefix.size() > 3) prefix.resize(3);
    // Only the low 16 bits enter the name, in hex without padding: 0x12345 gives 2345.TMP.
    auto nameOf = [&](UINT number) { return folder + prefix + kv::fmt::FormatW(u"%X.TMP", number & 0xFFFFu); };
    auto put = [&](const std::u16string& name) {
        // Equality fails too, since the terminator needs a place. The caller's buffer must hold
        // MAX_PATH units.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return false;
        }
        std::copy(name.begin(), name.end(), tempFileName);
        tempFileName[name.size()] = 0;
        return true;
    };
    if (unique != 0) return put(nameOf(unique)) ? unique : 0;
    // As Windows starts from the tick count, start somewhere new each time and try every number once.
    static std::atomic<UINT> start{static_cast<UINT>(::getpid())};
    // The atomic step gives concurrent callers different starting points.
    const UINT first = start.fetch_add(1);
    for (UINT i = 0; i < 0xFFFFu; ++i) {
        // Stays within 1 to 0xFFFF, as 0 would mean failure: from 0xFFFE the numbers run 0xFFFF,
        // 1, 2.
        const UINT number = ((first + i) % 0xFFFFu) + 1;
        const std::u16string name = nameOf(number);
        // O_EXCL makes the check and the creation one step, so two processes cannot both take a
        // name.
        const int fd = ::open(kv::platform::NativePath(name.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a taken name is worth another try; other errors would repeat.
            if (errno == EEXIST) continue;
            SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
            return 0;
        }
        ::close(fd);
        return put(name) ? number : 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}
