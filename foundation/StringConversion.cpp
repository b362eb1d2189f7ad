/*
 * Converts zero-terminated texts between ANSI, UTF-8 and UTF-16 into newly allocated buffers. Each
 * public function answers a null source itself, then hands the text to a helper that measures it,
 * allocates for the worst case and converts. A refused conversion yields an empty text, so a null
 * result for a non-null source can only mean that memory ran out. The throwing family relies on
 * that rule to tell the two kinds of null apart. The caller later frees the text through
 * ReleaseText with the allocator it was made by.
 */
#include "foundation/StringConversion.h"

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace kv::conv {

namespace {

std::size_t Length(const char* s) { return std::strlen(s); }
// Counts UTF-16 units, not characters: a surrogate pair counts as two. The buffer sizes below are
// based on units.
std::size_t Length(const WCHAR* s) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// The count is in characters and must include the terminator. The same Release value has to reach
// ReleaseText, as the two heaps are not interchangeable.
template <class Char>
Char* Allocate(std::size_t count, Release how) {
    void* block = how == Release::CoTask ? CoTaskMemAlloc(count * sizeof(Char)) : std::malloc(count * sizeof(Char));
    return static_cast<Char*>(block);
}

// No code page is involved: the units go over unchanged, terminator included.
template <class Char>
Char* Copy(const Char* source, Release how) {
    const std::size_t n = Length(source);
    Char* text = Allocate<Char>(n + 1, how);
    if (text != nullptr) std::memcpy(text, source, (n + 1) * sizeof(Char));
    return text;
}

// Three units get 16 bytes. The buffer is not shrunk to the size really used.
char* ToAnsi(const WCHAR* source, Release how) {
    const std::size_t n = Length(source);
    char* text = Allocate<char>(5 * n + 1, how);
    if (text == nullptr) return nullptr;
    text[0] = 0;
    // The length of -1 makes the call convert the terminator too, so a successful result is
    // already terminated.
    if (n > 0 && WideCharToMultiByte(CP_ACP, 0, source, -1, text, static_cast<int>(5 * n + 1), nullptr, nullptr) <= 0)
        text[0] = 0;  // the room always suffices; a refused text gives the empty text
    return text;
}

// One unit per source byte is enough, because a multibyte character never yields more units than
// it has bytes.
WCHAR* FromAnsi(const char* source, Release how) {
    const std::size_t n = Length(source);
    WCHAR* text = Allocate<WCHAR>(n + 1, how);
    if (text == nullptr) return nullptr;
    text[0] = 0;
    if (n > 0) {
        const int produced = MultiByteToWideChar(CP_ACP, 0, source, -1, text, static_cast<int>(n + 1));
        // The produced count includes the terminator: "abc" gives 4, so index 3 is set to zero.
        if (produced > 0) text[produced - 1] = 0;
        else text[0] = 0;
    }
    return text;
}

// A UTF-16 unit needs at most 3 bytes in UTF-8, well within the 5 provided.
char* ToUtf8(const WCHAR* source) {
    const std::size_t n = Length(source);
    char* text = Allocate<char>(5 * n + 2, Release::Heap);
    if (text == nullptr) return nullptr;
    int produced = 1;
    text[0] = 0;
    // For an empty source the call is skipped and produced keeps its initial 1, which puts the
    // terminator at index 0.
    if (n > 0) produced = WideCharToMultiByte(CP_UTF8, 0, source, -1, text, static_cast<int>(5 * n + 1), nullptr, nullptr);
    if (produced >= 1) text[produced - 1] = 0;
    else text[0] = 0;
    return text;
}

// Even a four-byte UTF-8 sequence becomes just two units, so the source's byte count bounds the
// result.
WCHAR* FromUtf8(const char* source) {
    const std::size_t n = Length(source);
    WCHAR* text = Allocate<WCHAR>(n + 2, Release::Heap);
    if (text == nullptr) return nullptr;
    int produced = 1;
    text[0] = 0;
    if (n > 0) produced = MultiByteToWideChar(CP_UTF8, 0, source, -1, text, static_cast<int>(n + 1));
    if (produced >= 1) text[produced - 1] = 0;
    else text[0] = 0;
    return text;
}

// Takes the source only to test it for null: a null source passes its null result through without
// an exception.
template <class T>
T* OrThrow(const void* source, T* text) {
    if (source != nullptr && text == nullptr) throw _com_error(E_OUTOFMEMORY);
    return text;
}

}  // namespace

char* CoCharFromNarrow(const char* s) { return s ? Copy(s, Release::CoTask) : nullptr; }
char* CoCharFromWide(const WCHAR* s) { return s ? ToAnsi(s, Release::CoTask) : nullptr; }
WCHAR* CoWideFromNarrow(const char* s) { return s ? FromAnsi(s, Release::CoTask) : nullptr; }
WCHAR* CoWideFromWide(const WCHAR* s) { return s ? Copy(s, Release::CoTask) : nullptr; }
char* CharFromNarrow(const char* s) { return s ? Copy(s, Release::Heap) : nullptr; }
char* CharFromWide(const WCHAR* s) { return s ? ToAnsi(s, Release::Heap) : nullptr; }
char* Utf8FromNarrow(const char* s) { return s ? Copy(s, Release::Heap) : nullptr; }
char* Utf8FromWide(const WCHAR* s) { return s ? ToUtf8(s) : nullptr; }
WCHAR* WideFromNarrow(const char* s) { return s ? FromAnsi(s, Release::Heap) : nullptr; }
WCHAR* WideFromWide(const WCHAR* s) { return s ? Copy(s, Release::Heap) : nullptr; }
char* NarrowFromUtf8(const char* s) { return s ? Copy(s, Release::Heap) : nullptr; }
WCHAR* WideFromUtf8(const char* s) { return s ? FromUtf8(s) : nullptr; }

// The source is passed twice, once to be converted and once for OrThrow's null test.
char* CoCharFromNarrowThrow(const char* s) { return OrThrow(s, CoCharFromNarrow(s)); }
char* CoCharFromWideThrow(const WCHAR* s) { return OrThrow(s, CoCharFromWide(s)); }
WCHAR* CoWideFromNarrowThrow(const char* s) { return OrThrow(s, CoWideFromNarrow(s)); }
WCHAR* CoWideFromWideThrow(const WCHAR* s) { return OrThrow(s, CoWideFromWide(s)); }
char* CharFromNarrowThrow(const char* s) { return OrThrow(s, CharFromNarrow(s)); }
char* CharFromWideThrow(const WCHAR* s) { return OrThrow(s, CharFromWide(s)); }
char* Utf8FromNarrowThrow(const char* s) { return OrThrow(s, Utf8FromNarrow(s)); }
char* Utf8FromWideThrow(const WCHAR* s) { return OrThrow(s, Utf8FromWide(s)); }
WCHAR* WideFromNarrowThrow(const char* s) { return OrThrow(s, WideFromNarrow(s)); }
WCHAR* WideFromWideThrow(const WCHAR* s) { return OrThrow(s, WideFromWide(s)); }
char* NarrowFromUtf8Throw(const char* s) { return OrThrow(s, NarrowFromUtf8(s)); }
WCHAR* WideFromUtf8Throw(const char* s) { return OrThrow(s, WideFromUtf8(s)); }

// Null is accepted for both kinds, since CoTaskMemFree and free ignore it.
void ReleaseText(void* text, Release how) {
    if (how == Release::CoTask) CoTaskMemFree(text);
    else std::free(text);
}

}  // namespace kv::conv
