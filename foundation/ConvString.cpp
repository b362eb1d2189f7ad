// The wide string with a cached 8-bit form in a chosen code page.
#include "foundation/ConvString.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/framework/Exceptions.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

// The 8-bit form may take up to 4 bytes a character; past this the byte count would not fit the
// conversion's int sizes.
constexpr std::size_t kMaxWideChars = 0x1FFFFFFE;

// The non-throwing new turns a failed allocation into the framework's memory exception instead of
// std::bad_alloc, so callers have one kind of failure to handle.
char* AllocateNarrow(std::size_t bytes) {
    char* buffer = new (std::nothrow) char[bytes];
    if (buffer == nullptr) AfxThrowMemoryException();
    return buffer;
}

// Takes an explicit byte count, so the text need not be NUL-terminated. Null, empty or
// unconvertible input gives an empty string.
std::u16string FromNarrow(const char* text, std::size_t length, UINT codePage) {
    if (text == nullptr || length == 0) return {};
    if (length > kMaxWideChars) AfxThrowMemoryException();
    // One UTF-16 unit per input byte is room enough: in UTF-8, for example, a four-byte sequence
    // becomes two units.
    std::vector<WCHAR> wide(length + 1, 0);
    const int written = MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), wide.data(),
                                            static_cast<int>(length));
    return std::u16string(wide.data(), written > 0 ? static_cast<std::size_t>(written) : 0);
}

// Covers the space and U+0009 to U+000D only; other Unicode spaces, such as U+00A0, are not
// trimmed.
bool IsWhiteSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The view borrows the caller's text and does not copy it; null becomes an empty view.
std::u16string_view Characters(LPCWSTR text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

}  // namespace

CConvString::CConvString(UINT codePage) : m_codePage(codePage) {}

CConvString::CConvString(LPCWSTR text, UINT codePage) : m_codePage(codePage) { *this = text; }

CConvString::CConvString(const char* narrowText, UINT codePage) : m_codePage(codePage) {
    AssignWide(FromNarrow(narrowText, narrowText ? std::strlen(narrowText) : 0, codePage));
}

// The hand-out flags are not copied, so the new object starts with no buffer handed out.
CConvString::CConvString(const CConvString& other, UINT codePage) : m_wide(other.m_wide), m_codePage(codePage) {
    if (other.m_narrow != nullptr && other.m_narrowCapacity > 0) {
        m_narrow = AllocateNarrow(other.m_narrowCapacity);
        std::memcpy(m_narrow, other.m_narrow, other.m_narrowCapacity);
        m_narrowCapacity = other.m_narrowCapacity;
    }
    m_narrowStale = TRUE;
}

CConvString::~CConvString() { FreeNarrow(); }

// Resets the pointer and capacity along with the delete, so it may be called repeatedly, and marks
// the form stale so that the next GetNarrow builds a new one.
void CConvString::FreeNarrow() {
    delete[] m_narrow;
    m_narrow = nullptr;
    m_narrowCapacity = 0;
    m_narrowStale = TRUE;
}

// Leaves the 8-bit buffer allocated but out of date; GetNarrow refills it later.
void CConvString::AssignWide(std::u16string text) {
    m_wide = std::move(text);
    m_narrowStale = TRUE;
}

void CConvString::Changing() { FreeNarrow(); }

CConvString& CConvString::operator=(const CConvString& other) {
    // Only the text is taken over; this object keeps its own code page.
    if (this != &other) AssignWide(other.m_wide);
    return *this;
}

CConvString& CConvString::operator=(LPCWSTR text) {
    // The text is copied before m_wide is replaced, so it may point into this object's own string.
    AssignWide(std::u16string(Characters(text)));
    return *this;
}

CConvString& CConvString::operator=(WCHAR character) {
    AssignWide(std::u16string(1, character));
    return *this;
}

CConvString& CConvString::operator=(const char* narrowText) {
    AssignWide(FromNarrow(narrowText, narrowText ? std::strlen(narrowText) : 0, CP_ACP));
    return *this;
}

CConvString& CConvString::operator=(char character) {
    AssignWide(FromNarrow(&character, 1, CP_ACP));
    return *this;
}

// Brings one form up to date from the other: toNarrow fills the 8-bit buffer from m_wide,
// otherwise m_wide is rebuilt from the buffer. allowShrink lets a buffer that is much too large be
// replaced by a smaller one.
void CConvString::Synchronize(bool toNarrow, bool allowShrink) {
    if (toNarrow) {
        if (m_wide.size() > kMaxWideChars) AfxThrowMemoryException();
        // Four bytes for each character and for the terminator: "abc" needs (3 + 1) * 4 = 16. At
        // the limit checked above this is 0x7FFFFFFC, which still fits an int.
        const DWORD needed = static_cast<DWORD>((m_wide.size() + 1) * 4);
        // The capacity is compared first so that the unsigned subtraction cannot wrap. With 16
        // bytes needed, a buffer of 1040 is kept and one of 1041 is replaced when shrinking is
        // allowed.
        const bool reuse = m_narrow != nullptr && m_narrowCapacity >= needed &&
                           (!allowShrink || m_narrowCapacity - needed <= 1024);
        if (!reuse) {
            // Allocated before the old buffer is deleted, so a thrown memory exception leaves the
            // object with its old buffer and matching capacity.
            char* fresh = AllocateNarrow(needed);
            delete[] m_narrow;
            m_narrow = fresh;
            m_narrowCapacity = needed;
        }
        // The length -1 converts up to and including the terminator, so a NUL inside the wide text
        // ends the 8-bit form there.
        const int written = WideCharToMultiByte(m_codePage, 0, m_wide.c_str(), -1, m_narrow,
                                                static_cast<int>(needed), nullptr, nullptr);
        // A code page the platform cannot convert leaves the buffer untouched; never hand out
        // an unterminated one.
        if (written <= 0) m_narrow[0] = '\0';
        m_narrowStale = FALSE;
        return;
    }
    if (m_narrow != nullptr && m_narrowCapacity > 0) {
        const std::size_t length = strnlen(m_narrow, m_narrowCapacity);
        m_wide = FromNarrow(m_narrow, length, m_codePage);
        m_narrowStale = FALSE;
        return;
    }
    m_wide.clear();
    FreeNarrow();
    m_narrowStale = FALSE;
}

const char* CConvString::GetNarrow() {
    if (m_narrowStale) Synchronize(true, true);
    return m_narrow;
}

// Counts bytes, not characters: in UTF-8 one accented letter may count as two.
int CConvString::GetNarrowLength() {
    if (m_narrowStale) Synchronize(true, true);
    if (m_narrow == nullptr) return 0;
    return static_cast<int>(strnlen(m_narrow, m_narrowCapacity));
}

int CConvString::Delete(int index, int count) {
    Changing();
    const int length = GetLength();
    if (index < 0) index = 0;
    // erase stops at the end of the text, so Delete(2, 10) on "hello" leaves "he" and returns 2.
    // An index past the end or a count below 1 leaves the text as it is.
    if (count > 0 && index < length) m_wide.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
    return GetLength();
}

int CConvString::Insert(int index, LPCWSTR text) {
    Changing();
    // An index out of range inserts at the nearer end.
    index = std::clamp(index, 0, GetLength());
    m_wide.insert(static_cast<std::size_t>(index), Characters(text));
    return GetLength();
}

int CConvString::Insert(int index, WCHAR character) {
    const WCHAR text[2] = {character, 0};
    return Insert(index, text);
}

BOOL CConvString::LoadString(UINT id) {
    Changing();
    LPCWSTR text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource's own text instead of
    // copying it. That text need not be terminated, so the returned length decides how much is
    // copied below.
    const int length = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return FALSE;
    m_wide.assign(text, static_cast<std::size_t>(length));
    return TRUE;
}

void CConvString::MakeLower() {
    Changing();
    m_wide = kv::text::ToLower(m_wide);
}

void CConvString::MakeUpper() {
    Changing();
    m_wide = kv::text::ToUpper(m_wide);
}

void CConvString::MakeReverse() {
    Changing();
    std::reverse(m_wide.begin(), m_wide.end());
}

int CConvString::Remove(WCHAR character) {
    Changing();
    const auto removed = std::erase(m_wide, character);
    return static_cast<int>(removed);
}

int CConvString::Replace(LPCWSTR oldText, LPCWSTR newText) {
    Changing();
    const std::u16string_view from = Characters(oldText);
    const std::u16string_view to = Characters(newText);
    // An empty search text would match at every position and the loop would not end.
    if (from.empty()) return 0;
    int count = 0;
    // The search resumes behind the inserted text, so replacements are not searched again: "a" to
    // "aa" turns "aba" into "aabaa" and returns 2.
    for (std::size_t at = m_wide.find(from); at != std::u16string::npos; at = m_wide.find(from, at + to.size())) {
        m_wide.replace(at, from.size(), to);
        ++count;
    }
    return count;
}

int CConvString::Replace(WCHAR oldCharacter, WCHAR newCharacter) {
    Changing();
    int count = 0;
    for (WCHAR& c : m_wide) {
        if (c == oldCharacter) {
            c = newCharacter;
            ++count;
        }
    }
    return count;
}

void CConvString::TrimLeft() {
    Changing();
    const auto first = std::find_if_not(m_wide.begin(), m_wide.end(), IsWhiteSpace);
    m_wide.erase(m_wide.begin(), first);
}

void CConvString::TrimLeft(WCHAR character) {
    const WCHAR set[2] = {character, 0};
    TrimLeft(set);
}

// The characters form a set, not a prefix: trimming "ab" from "abacus" leaves "cus". A null or
// empty set removes nothing.
void CConvString::TrimLeft(LPCWSTR characters) {
    Changing();
    const std::u16string_view set = Characters(characters);
    const auto first = std::find_if(m_wide.begin(), m_wide.end(),
                                    [set](WCHAR c) { return set.find(c) == std::u16string_view::npos; });
    m_wide.erase(m_wide.begin(), first);
}

void CConvString::TrimRight() {
    Changing();
    while (!m_wide.empty() && IsWhiteSpace(m_wide.back())) m_wide.pop_back();
}

void CConvString::TrimRight(WCHAR character) {
    const WCHAR set[2] = {character, 0};
    TrimRight(set);
}

void CConvString::TrimRight(LPCWSTR characters) {
    Changing();
    const std::u16string_view set = Characters(characters);
    while (!m_wide.empty() && set.find(m_wide.back()) != std::u16string_view::npos) m_wide.pop_back();
}

void CConvString::FreeExtra() {
    Changing();
    m_wide.shrink_to_fit();
}

void CConvString::Empty() {
    m_wide.clear();
    FreeNarrow();
}

char* CConvString::GetNarrowBuffer(int minLength) {
    // Shrinking is off here, so a buffer enlarged by an earlier call keeps its size.
    if (m_narrowStale) Synchronize(true, false);
    const std::size_t wanted = static_cast<std::size_t>(std::max(minLength, 0)) + 1;
    if (wanted > kMaxWideChars) AfxThrowMemoryException();
    // For "abc" and a minLength of 100, the 16-byte buffer gives way to one of 101 bytes; only the
    // text and its NUL are carried over.
    if (m_narrowCapacity < wanted) {
        char* fresh = AllocateNarrow(wanted);
        const std::size_t length = strnlen(m_narrow, m_narrowCapacity);
        std::memcpy(fresh, m_narrow, length);
        fresh[length] = '\0';
        delete[] m_narrow;
        m_narrow = fresh;
        m_narrowCapacity = static_cast<DWORD>(wanted);
    }
    m_narrowHandedOut = TRUE;
    return m_narrow;
}

LPWSTR CConvString::GetBuffer(int minLength) {
    // Must come before Changing, which frees the 8-bit buffer and with it whatever the caller
    // wrote there.
    if (m_narrowHandedOut) ReleaseBuffer(-1);
    Changing();
    // Never less than the current text. Until ReleaseBuffer, GetLength counts the whole room and
    // the terminator's place: "abc" with a minLength of 10 reports 11.
    const std::size_t room = std::max(m_wide.size(), static_cast<std::size_t>(std::max(minLength, 0)));
    if (room > kMaxWideChars) AfxThrowMemoryException();
    // The terminator's place is part of the string, so a caller may write it.
    m_wide.resize(room + 1, u'\0');
    m_wideHandedOut = TRUE;
    return m_wide.data();
}

// The flags tell which buffer is out; with neither set, the call changes nothing.
void CConvString::ReleaseBuffer(int newLength) {
    if (m_narrowHandedOut && m_narrow != nullptr && m_narrowCapacity > 0) {
        const DWORD last = m_narrowCapacity - 1;
        // With a capacity of 16, a newLength of 99 puts the NUL at index 15.
        if (newLength >= 0) m_narrow[std::min<DWORD>(static_cast<DWORD>(newLength), last)] = '\0';
        // A caller that wrote up to the end without a NUL: the text ends at the buffer's end.
        if (strnlen(m_narrow, m_narrowCapacity) == m_narrowCapacity) m_narrow[last] = '\0';
        Synchronize(false, false);
    } else if (m_wideHandedOut) {
        // GetBuffer added the terminator's place at the end; it is not part of the text.
        const std::size_t room = m_wide.empty() ? 0 : m_wide.size() - 1;
        std::size_t length = std::min(m_wide.find(u'\0'), room);
        // An explicit length overrides the search, so NULs before it stay in the text.
        if (newLength >= 0) length = std::min(static_cast<std::size_t>(newLength), room);
        m_wide.resize(length);
        // An 8-bit form made while the wide buffer was out no longer matches the text.
        m_narrowStale = TRUE;
    }
    m_narrowHandedOut = FALSE;
    m_wideHandedOut = FALSE;
}
