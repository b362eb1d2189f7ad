// A module that does not start says why: each refusal names its own cause and the file, and the
// host's last line blames the machine key only when the machine key is what is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/ToolsProcess.h"

namespace {

using kv::test::ReadWholeFile;

// The exit code of a start that was refused; a case with `mayStart` false must end with it.
constexpr int kExitRefused = 70;
// A case that ends with this code is skipped with a printed note instead of failing, because its
// mount could not be set up.
constexpr int kExitNoMountNamespace = 77;

// The machine key alone, without values, so that cases using it cannot be refused for a missing
// machine key.
const char* kMachineKey = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvane\\Client]\n";
const char* kPrinters = R"({"printers": [{"name": "Office Laser", "driver": "D"}], "drivers": [{"name": "D"}]})";

// `text` with "$STATE" standing for the state folder's path.
std::string InFolder(std::string text, const std::filesystem::path& state) {
    // Only the first "$STATE" (6 characters) is replaced, so a text may hold one at most; a text
    // without it comes back unchanged.
    const size_t at = text.find("$STATE");
    return at == std::string::npos ? text : text.replace(at, 6, state.string());
}

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    // The trailing newlines must be gone first, or the last line would come out empty: "a\nb\n"
    // becomes "a\nb", the last newline is at 1, and the result is "b". Text without a newline is
    // returned whole.
    return trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1);
}

TEST(KvHostStartTest, EveryRefusalToStartNamesItsOwnCauseAndTheFile) {
    struct Case {
        const char* what;
        std::string machineReg;  // empty: no machine.reg
        std::string userReg;     // empty: no user.reg
        std::vector<std::string> wrapper;  // kv_mount_child arguments before the state folder's program
        std::vector<std::string> said;     // on stderr
        const char* lastLine;              // in the last line
        bool mayStart;                     // a cause the module can also live with
    };
    const Case cases[] = {
        {"no machine.reg", "", "", {}, {}, "$STATE/machine.reg does not exist", false},
        {"machine.reg without the machine key",
         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n", "", {}, {},
         "$STATE/machine.reg has no machine key", false},
        {"a damaged user.reg", kMachineKey, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\n",
         {}, {"$STATE/user.reg: line 3: a section line does not end with ']'"}, "the lines above name", true},
        {"a read-only state folder", kMachineKey, "", {"ro"},
         {"kvclient: cannot create $STATE/registry.lock: Read-only file system"}, "the lines above name", false},
        {"a full disk", kMachineKey, "", {"full", "64"}, {"kvclient: cannot write $STATE/", ": No space left on device"},
         "the lines above name", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // mkdtemp replaces the X's in this string itself, so `root` may only be built from it
        // afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "kvstart-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        // The output files go into `root`, beside `state`, so they stay outside the folder handed
        // to the wrapper.
        const std::filesystem::path root = pattern, state = root / "state";
        std::filesystem::create_directories(state);
        std::ofstream(state / "printers.json") << kPrinters;
        if (!c.machineReg.empty()) std::ofstream(state / "machine.reg") << c.machineReg;
        if (!c.userReg.empty()) std::ofstream(state / "user.reg") << c.userReg;

        std::vector<std::string> args;
        // The wrapper takes its mode, the folder, its other arguments and then the program:
        // {"full", "64"} gives kv_mount_child full <state> 64 kvhost --state <state> --port 0.
        if (!c.wrapper.empty()) {
            args = {kv::test::SupportBinaryPath("kv_mount_child"), c.wrapper[0], state.string()};
            args.insert(args.end(), c.wrapper.begin() + 1, c.wrapper.end());
        }
        for (const std::string& a : {(kv::test::ToolsBinaryDir() / "kvhost" / "kvhost").string(), std::string("--state"),
                                     state.string(), std::string("--port"), std::string("0")})
            args.push_back(a);
        const pid_t pid = kv::test::Spawn(args, root / "out", root / "err");
        ASSERT_GT(pid, 0);
        // A host that does start has no reason to exit by itself, so those cases wait only 5
        // seconds; a refusal gets up to 60.
        const int exitCode = kv::test::WaitFor(pid, std::chrono::seconds(c.mayStart ? 5 : 60));
        // Read before the folder is removed; the checks below need only this string and the path's
        // text.
        const std::string err = ReadWholeFile(root / "err");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        if (exitCode == kExitNoMountNamespace) {
            std::printf("(%s: no mount namespace here, not tried)\n", c.what);
            continue;
        }
        // The full-disk case gives two fragments because the file name between them is left open.
        for (const std::string& text : c.said) {
            EXPECT_NE(std::string::npos, err.find(InFolder(text, state))) << InFolder(text, state) << " in:\n" << err;
        }
        std::vector<std::string> lines;
        // A last line without a newline ends at the text's size, and a final newline adds no empty
        // line.
        for (size_t at = 0, end; at < err.size(); at = end + 1) {
            end = err.find('\n', at);
            if (end == std::string::npos) end = err.size();
            const std::string line = err.substr(at, end - at);
            EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), line)) << "said once: " << line;
            lines.push_back(line);
        }
        // A `mayStart` case that was refused after all still has to pass the last-line checks.
        if (c.mayStart && exitCode != kExitRefused) continue;  // it started, and said what it met
        EXPECT_EQ(kExitRefused, exitCode) << err;
        const std::string last = LastLine(err);
        EXPECT_NE(std::string::npos, last.find(InFolder(c.lastLine, state))) << last;
        // True for the two cases whose expected last line names machine.reg; the other three must
        // not mention the machine key there.
        const bool machineKeyMissing = std::string(c.lastLine).find("machine.reg") != std::string::npos;
        if (!machineKeyMissing) {
            EXPECT_EQ(std::string::npos, last.find("machine key")) << "not the machine key's fault: " << last;
        }
    }
}

}  // namespace
