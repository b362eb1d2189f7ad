// File associations and ShellExecuteExW of the stand-in.
#include <sys/stat.h>

#include <boost/json.hpp>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/process.h"
#include "platform/shellexec.h"
#include "platform/text.h"

namespace json = boost::json;

namespace kv::platform {

std::string ShellAssociationsPath() { return StateDir() + "/shell-associations.json"; }

namespace {

constexpr std::streamoff kMaxFileBytes = 1024 * 1024;  // a few associations; larger is a mistake

// One action on a file type. Each entry of arguments is a template that Expand turns into
// arguments of the child's command line.
struct Verb {
    std::string application;  // empty: the association's
    std::vector<std::string> arguments;
    // Stays true unless the file holds a boolean here. When false, ShellExecuteExW keeps the
    // process handle from the caller even if it was asked for.
    bool newProcess = true;
};

struct Association {
    std::string application;
    // Names are stored as the file gives them, so two that differ just in case can both be here;
    // the search in ShellExecuteExW then lets the later one win.
    std::vector<std::pair<std::u16string, Verb>> verbs;
};

// A missing key and a value that is not a string both give an empty string, so callers need a
// single test for "not set".
std::string Text(const json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The association of a file's extension, read from the file now.
std::optional<Association> FindAssociation(std::u16string_view file) {
    const size_t dot = file.find_last_of(u'.');
    const size_t slash = file.find_last_of(u"/\\");
    // A dot before the last separator belongs to a directory: in "dir.d\readme" the dot is at 3
    // and the separator at 5, so the file has no extension.
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return std::nullopt;
    // The dot is kept, so entries must spell the extension with it: "a.tar.gz" looks for ".gz".
    const std::u16string extension(file.substr(dot));
    std::ifstream in(ShellAssociationsPath(), std::ios::binary);
    if (!in) return std::nullopt;
    // The size is taken by seeking to the end; without the seek back below, the copy would start
    // there and read nothing.
    in.seekg(0, std::ios::end);
    if (in.tellg() > kMaxFileBytes) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::stringstream all;
    all << in.rdbuf();
    boost::system::error_code ec;
    // This overload reports malformed text through ec instead of throwing, so a broken file counts
    // as having no association.
    const json::value root = json::parse(all.str(), ec);
    if (ec || !root.is_object()) return std::nullopt;
    const auto* list = root.as_object().if_contains("associations");
    if (!list || !list->is_array()) return std::nullopt;
    for (const auto& entry : list->as_array()) {
        if (!entry.is_object()) continue;
        const json::object& o = entry.as_object();
        // An entry without an extension compares as empty text and cannot match, since the wanted
        // extension holds at least its dot.
        if (!kv::text::EqualsNoCase(kv::text::FromUtf8(Text(o, "extension")), extension)) continue;
        Association a;
        a.application = Text(o, "application");
        if (const auto* verbs = o.if_contains("verbs"); verbs && verbs->is_object()) {
            for (const auto& [name, value] : verbs->as_object()) {
                if (!value.is_object()) continue;
                Verb v;
                v.application = Text(value.as_object(), "application");
                if (const auto* args = value.as_object().if_contains("arguments"); args && args->is_array())
                    for (const auto& arg : args->as_array())
                        if (arg.is_string()) v.arguments.emplace_back(arg.as_string());
                if (const auto* np = value.as_object().if_contains("newProcess"); np && np->is_bool())
                    v.newProcess = np->as_bool();
                a.verbs.emplace_back(kv::text::FromUtf8(std::string(name)), std::move(v));
            }
        }
        // The first entry for the extension decides, even if it has no application or verbs; later
        // entries for it are not looked at.
        return a;
    }
    return std::nullopt;
}

// Replaces the placeholders of one argument template; "%*" alone gives all parameters.
void Expand(const std::string& pattern, const std::string& file, const std::vector<std::string>& params,
            std::vector<std::string>& out) {
    // Just this exact pattern can add no argument or several; every other pattern adds exactly
    // one.
    if (pattern == "%*") {
        out.insert(out.end(), params.begin(), params.end());
        return;
    }
    std::string arg;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A "%" at the very end has nothing to select and is kept as it is.
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            arg.push_back(pattern[i]);
            continue;
        }
        const char next = pattern[++i];
        if (next == '%') {
            arg.push_back('%');
        } else if (next == '1') {
            arg += file;
        } else if (next >= '2' && next <= '9') {
            // "%1" is the file, so the caller's parameters start at "%2": '2' - '2' = 0 picks
            // params[0], and "%9" picks params[7]. A number past the last parameter adds nothing.
            const size_t index = static_cast<size_t>(next - '2');
            if (index < params.size()) arg += params[index];
        } else if (next == '*') {
            // Inside a longer pattern the parameters stay in one argument, joined by spaces:
            // "-x=%*" with a and b gives "-x=a b".
            for (size_t p = 0; p < params.size(); ++p) arg += (p ? " " : "") + params[p];
        } else {
            arg.push_back('%');
            arg.push_back(next);
        }
    }
    // Pushed even when empty: "%3" with a single parameter passes an empty argument, which keeps
    // the positions of those after it.
    out.push_back(std::move(arg));
}

// stat follows symbolic links, so a link to a regular file counts, while a directory does not.
bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace
}  // namespace kv::platform

using namespace kv::platform;

HINSTANCE FindExecutableW(LPCWSTR file, LPCWSTR /*directory*/, LPWSTR result) {
    auto answer = [](INT_PTR v) { return reinterpret_cast<HINSTANCE>(v); };
    // Cleared before the checks, so each failure below leaves the caller an empty string.
    if (result != nullptr) result[0] = 0;
    if (file == nullptr || result == nullptr) return answer(SE_ERR_FNF);
    if (!FileExists(NativePath(file))) return answer(SE_ERR_FNF);
    const auto association = FindAssociation(file);
    // The association's own application is what counts here; one named just by a verb is not
    // considered.
    if (!association || association->application.empty()) return answer(SE_ERR_NOASSOC);
    const std::u16string app = kv::text::FromUtf8(association->application);
    // The terminator needs a place too, so the longest path accepted is MAX_PATH - 1 units. The
    // caller's buffer must hold MAX_PATH.
    if (app.size() >= MAX_PATH) return answer(SE_ERR_OOM);
    std::copy(app.begin(), app.end(), result);
    result[app.size()] = 0;
    return answer(42);
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW) || info->lpFile == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Cleared before the steps that can fail, so that the caller does not take an old value for a
    // handle to close.
    info->hProcess = nullptr;
    // Failures from here on are reported twice, as a code in hInstApp and as the last error; the
    // parameter check above leaves hInstApp alone.
    auto fail = [info](INT_PTR code, DWORD error) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(code);
        SetLastError(error);
        return FALSE;
    };
    const std::string file = NativePath(info->lpFile);
    if (!FileExists(file)) return fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    const auto association = FindAssociation(info->lpFile);
    if (!association) return fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    const std::u16string verbName = info->lpVerb && info->lpVerb[0] ? info->lpVerb : u"open";
    // Points into association, which must therefore outlive every use of verb below.
    const Verb* verb = nullptr;
    for (const auto& [name, v] : association->verbs)
        if (kv::text::EqualsNoCase(name, verbName)) verb = &v;
    if (verb == nullptr) return fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    const std::string application = verb->application.empty() ? association->application : verb->application;
    if (application.empty()) return fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);

    std::vector<std::string> params;
    if (info->lpParameters != nullptr)
        for (const auto& p : SplitCommandLine(info->lpParameters)) params.push_back(kv::text::ToUtf8(p));
    // The application is argv[0] and Expand appends the rest. The caller's parameters reach the
    // child through placeholders alone; a verb without any drops them.
    std::vector<std::string> argv{application};
    for (const auto& pattern : verb->arguments) Expand(pattern, file, params, argv);

    const std::string directory = info->lpDirectory ? NativePath(info->lpDirectory) : std::string();
    HANDLE process = detail::SpawnProcess(argv, false, directory, static_cast<WORD>(info->nShow), nullptr);
    // The spawn's own error is read before fail sets the last error, so it reaches the caller
    // unchanged.
    if (process == nullptr) return fail(SE_ERR_FNF, GetLastError());
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
    // The handle has one owner: either the caller takes it over and must close it, or it is closed
    // here.
    if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0 && verb->newProcess) {
        info->hProcess = process;
    } else {
        CloseHandle(process);  // the child is reaped once it ends
    }
    return TRUE;
}
