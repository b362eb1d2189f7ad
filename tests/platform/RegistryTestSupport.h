/*
 * Gives each test a registry of its own in a temporary folder and lets it drive a second process
 * on the same files. SetUp points the platform layer at the folder and resets the registry, the
 * static helpers wrap the Reg* calls or touch the hive files directly, and TearDown undoes the
 * redirection and deletes the folder. The free functions spawn the child with that folder in
 * KV_STATE_DIR and reduce its end to one int, so parent and child meet only through the files on
 * disk.
 */
#pragma once
// Helpers of the registry tests: a state folder of the test's own with a fresh registry, small typed writers
// and readers, and the second process (tests/support/registry_child.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/interface/kernel.h"
#include "tests/interface/registry.h"

// POSIX leaves it to the program to declare environ, which StartRegistryChild copies for the
// child.
extern char** environ;

namespace kv::test {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a mutable string,
        // and it holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-registry-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        kv::platform::SetStateDirForTesting(dir_);
        kv::platform::registry::Reset();
    }
    void TearDown() override {
        kv::platform::registry::Reset();
        kv::platform::SetStateDirForTesting("");
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& Dir() const { return dir_; }
    std::string UserFile() const { return dir_ + "/user.reg"; }
    std::string MachineFile() const { return dir_ + "/machine.reg"; }

    static HKEY Create(HKEY root, const std::u16string& path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. On
        // failure the test is marked as failed but goes on with whatever handle came back.
        EXPECT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS);
        return key;
    }
    static HKEY Open(HKEY root, const std::u16string& path, REGSAM access = KEY_READ) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(root, path.c_str(), 0, access, &key), ERROR_SUCCESS);
        return key;
    }
    static LSTATUS SetBytes(HKEY key, const std::u16string& name, DWORD type, const std::vector<BYTE>& bytes) {
        return RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    static LSTATUS SetDword(HKEY key, const std::u16string& name, DWORD value) {
        return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    }
    static LSTATUS SetText(HKEY key, const std::u16string& name, const std::u16string& text) {
        // The size is in bytes and includes the terminating null: "old" is stored as (3 + 1) * 2 =
        // 8 bytes.
        return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * 2));
    }
    // The stored bytes and type, or an error.
    static LSTATUS Get(HKEY key, const std::u16string& name, DWORD& type, std::vector<BYTE>& bytes) {
        // The first call, without a buffer, yields the type and size; the second fetches the data.
        // The 0xCC fill makes bytes that the second call leaves unwritten stand out from zeros.
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) return status;
        bytes.assign(size, 0xCC);
        return RegQueryValueExW(key, name.c_str(), nullptr, &type, bytes.data(), &size);
    }
    static DWORD GetDword(HKEY key, const std::u16string& name) {
        DWORD value = 0, type = 0, size = 4;
        EXPECT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        return value;
    }

    static std::string ReadFile(const std::string& path) {
        // A file that cannot be opened reads as "", the same as an empty one.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Changes whenever the file is replaced or rewritten ("" while it does not exist).
    static std::string FileIdentity(const std::string& path) {
        // The inode number catches a file swapped in by a rename, size and modification time one
        // rewritten in place. The nanoseconds are not zero-padded, so compare the result for
        // equality only.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return "";
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    static void WriteFile(const std::string& path, const std::string& bytes) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the caller goes on.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

private:
    std::string dir_;
};

inline std::string RegistryChildPath() {
    // Without the variable the child is looked up beside the running test: for
    // build/tests/some_test that is build/tests/support/kv_registry_child.
    if (const char* dir = std::getenv("KV_TEST_BINARY_DIR"); dir && *dir) {
        return std::string(dir) + "/tests/support/kv_registry_child";
    }
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "support/kv_registry_child").string();
}

// Starts the registry child in `stateDir` with `args`; returns its pid (-1 when it cannot start).
inline pid_t StartRegistryChild(const std::string& stateDir, std::vector<std::string> args) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // An inherited KV_STATE_DIR is dropped, so that the entry added below is the only one the
        // child can find.
        if (std::string(*entry).rfind("KV_STATE_DIR=", 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("KV_STATE_DIR=" + stateDir);
    std::vector<char*> envp;
    // Pointers are taken only once the vector is complete, since a later push_back could move the
    // strings and leave them dangling.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string program = RegistryChildPath();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno. The strings need to
    // live only until it returns.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Waits for the child; its exit code, or -1 when it did not exit normally.
inline int WaitForChild(pid_t pid) {
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit codes run from 0 to 255, so -1 is distinct from them; it covers both a child that did not
// start and one ended by a signal.
inline int RunRegistryChild(const std::string& stateDir, std::vector<std::string> args) {
    pid_t pid = StartRegistryChild(stateDir, std::move(args));
    return pid < 0 ? -1 : WaitForChild(pid);
}

// Low byte first whatever the host's byte order, and no terminating null: u"A" gives 41 00. A
// caller that wants the null must include it in the text.
inline std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
}

}  // namespace kv::test
