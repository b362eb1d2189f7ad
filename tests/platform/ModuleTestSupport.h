#pragma once
// Where the module-lookup tests find their companion library (tests/support: KvModuleLib.dll).
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kv::test {

inline std::filesystem::path CompanionLibraryPath() {
    const char* binaryDir = std::getenv("KV_TEST_BINARY_DIR");
    if (binaryDir != nullptr && *binaryDir != '\0')
        return std::filesystem::path(binaryDir) / "tests" / "support" / "KvModuleLib.dll";
    // Run by hand: the test program lies in <build>/tests.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "support" / "KvModuleLib.dll";
}

// Copies the companion library to dir/name and returns the path.
inline std::filesystem::path PlaceCompanionLibrary(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    const auto target = dir / name;
    std::filesystem::copy_file(CompanionLibraryPath(), target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

}  // namespace kv::test
