#pragma once
// A mount namespace of the calling process's own, in which a test's helper can make a folder
// read-only or small without touching the machine: as root directly, else as the owner of a new
// user namespace. False when neither is allowed here.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

namespace kv::test {

inline bool PrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace kv::test
