// The state folder: where the stand-in keeps registry hives, spool files, named-object locks and the
// event log. Shared by every process that resolves the same folder.
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/KernelInternal.h"
#include "platform/kernel.h"

namespace kv::platform {

detail::StateDirState& detail::TheStateDirState() {
    static StateDirState* state = new StateDirState;  // never destroyed: used by code running at exit
    return *state;
}

namespace {

std::string HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

std::string FromEnvironment() {
    if (const char* dir = std::getenv("KV_STATE_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/kvclient";
    const std::string home = HomeDir();
    if (!home.empty()) return home + "/.local/state/kvclient";
    // No home at all (a stripped service account): a per-user folder that still keeps users apart.
    return "/tmp/kvclient-" + std::to_string(getuid());
}

// mkdir -p; the folders are private to the user, as a Windows profile is.
void CreateFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

}  // namespace

std::string StateDir() {
    std::string dir;
    {
        detail::StateDirState& state = detail::TheStateDirState();
        std::lock_guard<std::mutex> guard(state.lock);
        dir = state.chosen;
    }
    if (dir.empty()) dir = FromEnvironment();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Checked on every call rather than once, so that a test that removes its folder gets it back.
    struct stat info{};
    if (stat(dir.c_str(), &info) != 0) CreateFolders(dir);
    return dir;
}

}  // namespace kv::platform
