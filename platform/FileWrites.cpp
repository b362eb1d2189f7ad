/*
 * Holds two process-wide, one-time measures for code that writes files: ignoring SIGXFSZ where its
 * default action stands, and naming a path on stderr the first time it fails.
 */
#include "platform/FileWrites.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace kv::platform::detail {

void KeepFileSizeLimitFromKilling() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
        // With SA_SIGINFO the handler lies in sa_sigaction, so sa_handler can be compared only
        // without that flag.
        const bool defaultAction = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
        if (!defaultAction) return;  // the host decided for itself
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    });
}

void ReportStateFolderFault(const std::string& path, const char* action, int error) {
    static std::mutex lock;
    static std::set<std::string>* said = new std::set<std::string>;  // used by code running at exit
    std::lock_guard guard(lock);
    // The path alone is the key, so a second fault on it stays silent even with another action or
    // error.
    if (!said->insert(path).second) return;
    std::fprintf(stderr, "kvclient: cannot %s %s: %s\n", action, path.c_str(), std::strerror(error));
}

}  // namespace kv::platform::detail
