// A stand-in viewer application for the file-printer tests: records its arguments and the file
// descriptors it inherited into <KV_RECORDER_DIR>/<pid>.args, one item a line. Started without
// arguments (as the application started ahead of a shell verb is) it stays KV_RECORDER_LINGER_MS
// milliseconds (at most 2000) and then writes <pid>.done, so a test can tell whether it was ended.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const char* dir = std::getenv("KV_RECORDER_DIR");
    if (dir == nullptr) return 2;
    const std::string base = std::string(dir) + "/" + std::to_string(::getpid());
    int inherited = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (dirent* e = ::readdir(fds)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != own) ++inherited;
        }
        ::closedir(fds);
    }
    {
        std::ofstream out(base + ".tmp");
        out << "fds " << inherited << "\n";
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    }
    std::rename((base + ".tmp").c_str(), (base + ".args").c_str());
    if (argc == 1) {
        const char* linger = std::getenv("KV_RECORDER_LINGER_MS");
        const int ms = std::min(linger ? std::atoi(linger) : 0, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::ofstream(base + ".done") << "done\n";
    }
    return 0;
}
