/*
 * Steers module loading by editing the shared table behind detail::Modules() under its lock:
 * hidden modules, hidden entry points and FreeLibrary failures. File names are lower-cased before
 * they become keys, so hiding and unhiding match whatever the caller's spelling.
 */
#include "tests/interface/modules.h"

#include "platform/ModulesInternal.h"
#include "platform/text.h"

namespace kv::platform {

void HideModuleForTesting(std::u16string_view fileName, bool hidden) {
    auto& table = detail::Modules();
    std::lock_guard<std::mutex> guard(table.lock);
    if (hidden) {
        table.hiddenModules.insert(kv::text::ToLower(fileName));
    } else {
        table.hiddenModules.erase(kv::text::ToLower(fileName));
    }
}

void HideProcForTesting(std::u16string_view fileName, std::string_view procName, bool hidden) {
    auto& table = detail::Modules();
    std::lock_guard<std::mutex> guard(table.lock);
    // Only the file name is folded; the entry point name keeps its case. Hiding "Sleep" and then
    // unhiding "sleep" leaves "Sleep" hidden.
    auto key = std::make_pair(kv::text::ToLower(fileName), std::string(procName));
    if (hidden) {
        table.hiddenProcs.insert(std::move(key));
    } else {
        table.hiddenProcs.erase(key);
    }
}

void FailFreeLibraryForTesting(std::u16string_view fileName, DWORD error, unsigned times) {
    auto& table = detail::Modules();
    std::lock_guard<std::mutex> guard(table.lock);
    // One entry per module: a second call replaces the error and the remaining count instead of
    // adding to them.
    table.freeFailures[kv::text::ToLower(fileName)] = {error, times};
}

std::vector<std::u16string> LoadLibraryCallsForTesting() {
    auto& table = detail::Modules();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.loadCalls;
}

void ResetModulesForTesting() {
    auto& table = detail::Modules();
    std::lock_guard<std::mutex> guard(table.lock);
    table.hiddenModules.clear();
    table.hiddenProcs.clear();
    table.loadCalls.clear();
    table.freeFailures.clear();
    table.dllDirectory.clear();
    table.currentDirectory = true;
}

}  // namespace kv::platform
