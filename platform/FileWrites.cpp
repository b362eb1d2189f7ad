#include "platform/FileWrites.h"

#include <csignal>
#include <mutex>

namespace kv::platform::detail {

void KeepFileSizeLimitFromKilling() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
        const bool defaultAction = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
        if (!defaultAction) return;  // the host decided for itself
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    });
}

}  // namespace kv::platform::detail
