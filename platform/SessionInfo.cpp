// Session, user name, SID text, GUIDs and precise time of the stand-in (platform/session.h).
#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/SessionInternal.h"
#include "platform/kernel.h"
#include "platform/session.h"
#include "platform/text.h"

namespace kv::platform {
namespace {

// Answers calls about the session, the user's name, SID text, GUIDs and the precise time. The
// session id, forced failures and a replacement clock come from one SessionState, read under its
// lock; user and host names come from the system, and GUIDs from OpenSSL's random bytes. Text is
// returned in two ways: GetUserNameExW and StringFromGUID2 fill the caller's buffer, while
// ConvertSidToStringSidW allocates a string that the caller releases with LocalFree.
constexpr ULONGLONG kFileTimeOfUnixEpochTicks = 116444736000000000ull;

std::string LoginName() {
    // Tries the password database first, then the USER variable, and finally builds a name from
    // the numeric user id.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
    if (const char* user = std::getenv("USER")) return user;
    return "user" + std::to_string(getuid());
}

std::string HostName() {
    char name[256] = {};
    // The buffer starts zeroed and its last byte is withheld from gethostname, so even a cut-off
    // name is terminated.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
    return name;
}

}  // namespace

namespace detail {
SessionState& Session() {
    static SessionState* state = new SessionState;  // outlives static destructors that might ask
    return *state;
}
}  // namespace detail

}  // namespace kv::platform

using namespace kv::platform;

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
    if (sessionId == nullptr || processId != GetCurrentProcessId()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& state = detail::Session();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.sessionFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *sessionId = state.session;
    return TRUE;
}

void GetStartupInfoW(STARTUPINFOW* startupInfo) {
    if (startupInfo == nullptr) return;
    std::memset(startupInfo, 0, sizeof *startupInfo);
    startupInfo->cb = sizeof *startupInfo;
}

BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, ULONG* size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        auto& state = detail::Session();
        std::lock_guard<std::mutex> guard(state.lock);
        // Checked before the format and the buffer, so a configured error wins over the other
        // failures except a null `size`.
        if (state.userNameError != 0) {
            SetLastError(state.userNameError);
            return FALSE;
        }
    }
    if (format != NameUserPrincipal) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    const std::u16string name = kv::text::FromUtf8(LoginName() + "@" + HostName());
    // On failure `size` receives the length with the terminator, on success without it. For
    // "ann@box" a caller is told 8, and after a successful copy 7.
    if (buffer == nullptr || *size < name.size() + 1) {
        *size = static_cast<ULONG>(name.size() + 1);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = u'\0';
    *size = static_cast<ULONG>(name.size());
    return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid) {
    if (stringSid == nullptr || sid == nullptr || !IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The binary form: revision, sub-authority count, a 48-bit big-endian authority, then 32-bit
    // little-endian sub-authorities.
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    ULONGLONG authority = 0;
    // Shifts the six bytes in from the most significant one: 0 0 0 0 0 5 gives 5.
    for (int i = 0; i < 6; ++i) authority = (authority << 8) | bytes[2 + i];
    std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(authority);
    for (BYTE i = 0; i < bytes[1]; ++i) {
        DWORD sub = 0;
        // Sub-authorities start at byte 8, four bytes apart; memcpy avoids relying on the
        // alignment of `sid`. With revision 1, authority 5 and the values 32 and 544 at bytes 8
        // and 12, the text becomes S-1-5-32-544.
        std::memcpy(&sub, bytes + 8 + 4 * i, sizeof sub);
        text += "-" + std::to_string(sub);
    }
    const std::u16string wide = kv::text::FromUtf8(text);
    // Must come from malloc, because LocalFree hands the pointer to free.
    auto* out = static_cast<WCHAR*>(std::malloc((wide.size() + 1) * sizeof(WCHAR)));
    if (out == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    wide.copy(out, wide.size());
    out[wide.size()] = u'\0';
    *stringSid = out;
    return TRUE;
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

HRESULT CoCreateGuid(GUID* guid) {
    if (guid == nullptr) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
    BYTE bytes[16];
    // RAND_bytes reports success only with 1; on failure the caller's GUID stays untouched.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return static_cast<HRESULT>(0x80004005);  // E_FAIL
    bytes[6] = static_cast<BYTE>((bytes[6] & 0x0F) | 0x40);
    // Sets the two top bits to 10, the standard GUID variant, so this byte lies between 80 and BF:
    // 0x3F becomes 0xBF.
    bytes[8] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80);
    std::memcpy(&guid->Data1, bytes, 4);
    std::memcpy(&guid->Data2, bytes + 4, 2);
    std::memcpy(&guid->Data3, bytes + 6, 2);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return S_OK;
}

int StringFromGUID2(const GUID& guid, LPWSTR buffer, int maxChars) {
    // The text is always 38 characters, braces and dashes included, plus the terminator. The
    // returned 39 counts that terminator too.
    if (buffer == nullptr || maxChars < 39) return 0;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    for (int i = 0; i < 39; ++i) buffer[i] = static_cast<WCHAR>(text[i]);
    return 39;
}

void GetSystemTimePreciseAsFileTime(FILETIME* fileTime) {
    if (fileTime == nullptr) return;
    ULONGLONG value = 0;
    std::function<ULONGLONG()> clock;
    {
        auto& state = detail::Session();
        std::lock_guard<std::mutex> guard(state.lock);
        // Copied so that the clock runs after the lock is released; a clock that itself uses the
        // session state would otherwise deadlock.
        clock = state.clock;
    }
    if (clock) {
        value = clock();
    } else {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // FILETIME counts 100 ns steps from 1601, so the Unix time is scaled and moved by the
        // constant. 1.5 s after the Unix epoch adds 10,000,000 + 5,000,000 steps.
        value = kFileTimeOfUnixEpochTicks + static_cast<ULONGLONG>(now.tv_sec) * 10000000ull +
                static_cast<ULONGLONG>(now.tv_nsec / 100);
    }
    fileTime->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    fileTime->dwHighDateTime = static_cast<DWORD>(value >> 32);
}
