// The other process of the named mutex and semaphore tests. It finds the state folder in KV_STATE_DIR,
// does one thing to one named object, reports each result as a line on stdout and, where the test must
// act in between, waits for a line on stdin.
//   kv_kernel_child hold-mutex NAME     take the mutex, "owned <wait result>", wait for a line, release, "released"
//   kv_kernel_child abandon-mutex NAME  take the mutex, "owned <wait result>", wait for a line, die without releasing
//   kv_kernel_child try-mutex NAME      "<result of a wait of 0 ms>" (released again when taken)
//   kv_kernel_child count-under-mutex NAME  200 times: take the mutex, add 1 to <state folder>/counter, release
//   kv_kernel_child take-semaphore NAME "<result of a wait of 0 ms>", or "open-failed <error>"
//   kv_kernel_child release-semaphore NAME  "released <previous count>", or "failed <error>"
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "platform/text.h"

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void AwaitLine() {
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const std::u16string name = kv::text::FromUtf8(argv[2]);
    if (mode == "hold-mutex" || mode == "abandon-mutex" || mode == "try-mutex") {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        if (!mutex) {
            Say("create-failed " + std::to_string(GetLastError()));
            return 1;
        }
        if (mode == "try-mutex") {
            const DWORD result = WaitForSingleObject(mutex, 0);
            Say(std::to_string(result));
            if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
            return 0;
        }
        Say("owned " + std::to_string(WaitForSingleObject(mutex, INFINITE)));
        AwaitLine();
        if (mode == "abandon-mutex") _exit(3);
        ReleaseMutex(mutex);
        Say("released");
        CloseHandle(mutex);
        return 0;
    }
    if (mode == "count-under-mutex") {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        const std::string counter = kv::platform::StateDir() + "/counter";
        for (int i = 0; i < 200; ++i) {
            const DWORD result = WaitForSingleObject(mutex, INFINITE);
            if (result != WAIT_OBJECT_0) {
                Say("wait " + std::to_string(result));
                return 1;
            }
            // Rewritten in place at a fixed width: truncating a file on every round would make ext4 flush it.
            std::FILE* file = std::fopen(counter.c_str(), "r+");
            if (!file) file = std::fopen(counter.c_str(), "w+");
            long value = 0;
            if (std::fscanf(file, "%ld", &value) != 1) value = 0;
            std::rewind(file);
            std::fprintf(file, "%08ld\n", value + 1);
            std::fclose(file);
            ReleaseMutex(mutex);
        }
        Say("done");
        return 0;
    }
    if (mode == "take-semaphore" || mode == "release-semaphore") {
        HANDLE semaphore = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
        if (!semaphore) {
            Say("open-failed " + std::to_string(GetLastError()));
            return 1;
        }
        if (mode == "take-semaphore") {
            Say(std::to_string(WaitForSingleObject(semaphore, 0)));
        } else {
            LONG previous = -1;
            if (ReleaseSemaphore(semaphore, 1, &previous)) {
                Say("released " + std::to_string(previous));
            } else {
                Say("failed " + std::to_string(GetLastError()));
            }
        }
        CloseHandle(semaphore);
        return 0;
    }
    return 2;
}
