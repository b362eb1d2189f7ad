// The shell's folder browser: scripted or driven answers, item lists that carry a path.
#include <memory>
#include <mutex>
#include <optional>

#include "platform/MessageLoopHook.h"
#include "platform/ShellInternal.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/text.h"

// Answers folder browser requests without drawing a dialog. SHBrowseForFolderW uses the next
// scripted answer if there is one; otherwise, in user-driven mode, it lists a waiting browser and
// runs a modal loop until AnswerOpenFolderBrowser completes it, and in any other case the request
// counts as cancelled. The chosen path travels inside the returned item list, from which
// SHGetPathFromIDListW copies it. Scripted answers, open browsers and the log share one lock,
// which is not held during the modal loop, and scripted answers must be queued before the call
// that is to use them.
struct ITEMIDLIST {
    WCHAR path[MAX_PATH];
};

namespace {

using kv::platform::detail::WaitingFolderBrowser;

kv::platform::detail::FolderBrowserState& S() { return kv::platform::detail::TheFolderBrowserState(); }

bool IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

kv::platform::detail::FolderBrowserState& kv::platform::detail::TheFolderBrowserState() {
    static auto* state = new FolderBrowserState;  // never destroyed: a browser may be answered during exit
    return *state;
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
    if (info == nullptr) return nullptr;
    kv::platform::FolderBrowserRecord record;
    record.title = info->lpszTitle != nullptr ? info->lpszTitle : u"";
    record.owner = info->hwndOwner;
    record.flags = info->ulFlags;
    std::optional<std::u16string> answer;
    std::shared_ptr<WaitingFolderBrowser> waiting;
    {
        std::lock_guard<std::mutex> lock(S().lock);
        if (!S().scripted.empty()) {
            // The entry may be an empty optional, which is a scripted cancel: it is used up here,
            // and no waiting browser is opened.
            answer = S().scripted.front();
            S().scripted.pop_front();
        } else if (kv::platform::detail::IsUserDriven()) {
            // Shared ownership is needed because AnswerOpenFolderBrowser takes the entry off the
            // open list while this thread still has to read its answer.
            waiting = std::make_shared<WaitingFolderBrowser>();
            waiting->title = record.title;
            S().open.push_back(waiting);
        }
    }
    if (waiting) {
        // The browser is modal: the thread keeps handling its messages until the user answers.
        kv::platform::detail::RunModalLoop([&waiting] {
            std::lock_guard<std::mutex> lock(S().lock);
            return waiting->answered;
        });
        std::lock_guard<std::mutex> lock(S().lock);
        answer = waiting->path;
    }
    // Only folders that exist can be picked in a browser restricted to the file system.
    if (answer && ((info->ulFlags & BIF_RETURNONLYFSDIRS) && !IsFolder(*answer))) answer.reset();
    // A path needs room for its terminator in the fixed array, so one of MAX_PATH characters or
    // more is treated as a cancel.
    if (answer && answer->size() >= MAX_PATH) answer.reset();
    // Set after the checks above, so a rejected folder is logged as not answered.
    record.answered = answer.has_value();
    {
        std::lock_guard<std::mutex> lock(S().lock);
        S().log.push_back(record);
    }
    if (!answer) return nullptr;
    // The list belongs to the caller, who frees it with CoTaskMemFree.
    auto* list = static_cast<ITEMIDLIST*>(CoTaskMemAlloc(sizeof(ITEMIDLIST)));
    if (list == nullptr) return nullptr;
    // Zeroing the whole array also supplies the terminator, since the copy below writes only the
    // path's characters.
    std::fill(std::begin(list->path), std::end(list->path), u'\0');
    std::copy(answer->begin(), answer->end(), list->path);
    if (info->pszDisplayName != nullptr) {
        // The display name is the part after the last slash of either kind: "/home/docs" gives
        // "docs". Without a slash the whole path is used.
        const size_t cut = answer->find_last_of(u"/\\");
        const std::u16string name = cut == std::u16string::npos ? *answer : answer->substr(cut + 1);
        const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
        std::copy_n(name.begin(), n, info->pszDisplayName);
        info->pszDisplayName[n] = 0;
    }
    return list;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
    if (list == nullptr || path == nullptr) return FALSE;
    size_t n = 0;
    while (n < MAX_PATH - 1 && list->path[n] != 0) ++n;
    // Writes at most MAX_PATH characters including the terminator, so `path` must have room for
    // that many.
    std::copy_n(list->path, n, path);
    path[n] = 0;
    return TRUE;
}

namespace kv::platform {

void QueueFolderBrowserAnswer(const std::u16string* path) {
    std::lock_guard<std::mutex> lock(S().lock);
    // Null queues a cancel, which differs from an empty queue: there the user-driven mode decides
    // what happens.
    S().scripted.push_back(path != nullptr ? std::optional<std::u16string>(*path) : std::nullopt);
}

std::vector<FolderBrowserRecord> FolderBrowserLog() {
    std::lock_guard<std::mutex> lock(S().lock);
    return S().log;
}

std::vector<std::u16string> OpenFolderBrowsers() {
    std::lock_guard<std::mutex> lock(S().lock);
    std::vector<std::u16string> titles;
    for (const auto& open : S().open) titles.push_back(open->title);
    return titles;
}

bool AnswerOpenFolderBrowser(const std::u16string* path) {
    {
        std::lock_guard<std::mutex> lock(S().lock);
        if (S().open.empty()) return false;
        // Browsers are answered in the order they were opened.
        auto open = S().open.front();
        S().open.pop_front();
        // The flag and the path change under one lock, so the modal thread never sees `answered`
        // without its path. A null `path` leaves the browser's own path as it was.
        open->answered = true;
        if (path != nullptr) open->path = *path;
    }
    // Called after the lock is released, because the loop's condition in SHBrowseForFolderW takes
    // the same lock.
    detail::WakeModalLoops();
    return true;
}

}  // namespace kv::platform
