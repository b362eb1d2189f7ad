// Runs a program with its state folder made read-only or small, in a mount namespace of its own
// (tests/tools/KvHostStartTest.cpp):
//   kv_mount_child ro DIR PROGRAM ARGS...         DIR read-only
//   kv_mount_child full DIR KIB PROGRAM ARGS...   DIR on a file system of KIB KiB that holds DIR's
//                                                 files and is full
// Exit 77 when no mount namespace can be made here; else the program's own exit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "PrivateMounts.h"

namespace {

bool MakeReadOnly(const std::string& dir) {
    return ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool MakeFull(const std::string& dir, const std::string& kib) {
    std::map<std::string, std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string path = dir + "/" + e->d_name;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::ifstream in(path, std::ios::binary);
            files[e->d_name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        ::closedir(d);
    }
    const std::string options = "size=" + kib + "k";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    for (const auto& [name, text] : files) std::ofstream(dir + "/" + name, std::ios::binary) << text;
    const int fill = ::open((dir + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    static const char block[4096] = {};
    while (fill >= 0 && ::write(fill, block, sizeof block) > 0) {
    }
    if (fill >= 0) ::close(fill);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 100;
    const std::string mode = argv[1];
    const std::string dir = argv[2];
    int program = 3;
    if (!kv::test::PrivateMounts()) return 77;
    if (mode == "ro") {
        if (!MakeReadOnly(dir)) return 77;
    } else if (mode == "full" && argc > 4) {
        if (!MakeFull(dir, argv[3])) return 77;
        program = 4;
    } else {
        return 100;
    }
    ::execv(argv[program], argv + program);
    return 101;
}
