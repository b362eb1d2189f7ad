#pragma once
// What kvhost says when the module refuses to start. The platform stand-in names on stderr, before
// this, each file of the state folder it could not read or write (a damaged registry file, a
// read-only folder, a full disk); what it cannot know is the installation step the README asks for,
// the client's machine key in machine.reg. This looks for that step only, so that the last line
// blames the machine key when it is missing and points at the lines above otherwise.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kvhost {

// The state folder the module uses: $KV_STATE_DIR, else $XDG_STATE_HOME/kvclient, else
// ~/.local/state/kvclient (as the platform stand-in chooses it).
inline std::filesystem::path ModuleStateFolder() {
    if (const char* dir = std::getenv("KV_STATE_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "kvclient";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".local/state/kvclient";
}

// Whether a registry export holds the section of the client's machine key. UTF-16 files (with their
// byte-order mark) are read by dropping the high bytes, enough for the ASCII of a section line.
inline bool HoldsMachineKey(std::string text) {
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
        std::string narrow;
        for (size_t i = 2; i + 1 < text.size(); i += 2) narrow.push_back(text[i + 1] == 0 ? text[i] : '?');
        text = std::move(narrow);
    }
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("[hkey_local_machine\\software\\kelvane\\client]") != std::string::npos;
}

// The end of the refusal line: the missing installation step, or where the cause was named.
inline std::string StartRefusalCause(const std::filesystem::path& stateFolder) {
    const std::filesystem::path machine = stateFolder / "machine.reg";
    std::ifstream in(machine, std::ios::binary);
    if (!in) {
        return machine.string() + " does not exist; an installed client has its machine key "
               "SOFTWARE\\Kelvane\\Client there (see the README)";
    }
    if (!HoldsMachineKey(std::string(std::istreambuf_iterator<char>(in), {}))) {
        return machine.string() + " has no machine key [HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvane\\Client], which an "
               "installed client has (see the README)";
    }
    return "the lines above name what the state folder " + stateFolder.string() +
           " could not give it, else the module's log (DebugFile in machine.reg) says why";
}

}  // namespace kvhost
