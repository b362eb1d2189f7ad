#pragma once
// Holders of a text converted into a wanted character type and encoding, freed when the holder
// goes out of scope, and the conversion functions that make them. Narrow texts of the ANSI kind
// are in the thread's ANSI code page (Windows-1252 here); UTF-8 texts are named so.
//
// Conversion functions take a zero-terminated source and return a newly allocated zero-terminated
// text the caller owns (CoTaskMemAlloc for the _co* kinds, malloc otherwise); a null source gives
// null. The plain functions return null when memory is short; the *Throw ones throw _com_error
// with E_OUTOFMEMORY. Buffers are sized so that the conversion itself never lacks room: narrow
// from wide 5 x length + 1 bytes (UTF-8: + 2), wide from narrow length + 1 (UTF-8: + 2) characters.
#include "platform/com.h"
#include "platform/types.h"

namespace kv::conv {

char* CoCharFromNarrow(const char* source);
char* CoCharFromWide(const WCHAR* source);
WCHAR* CoWideFromNarrow(const char* source);
WCHAR* CoWideFromWide(const WCHAR* source);
char* CharFromNarrow(const char* source);
char* CharFromWide(const WCHAR* source);
char* Utf8FromNarrow(const char* source);
char* Utf8FromWide(const WCHAR* source);
WCHAR* WideFromNarrow(const char* source);
WCHAR* WideFromWide(const WCHAR* source);
char* NarrowFromUtf8(const char* source);
WCHAR* WideFromUtf8(const char* source);

// The throwing family (E_OUTOFMEMORY).
char* CoCharFromNarrowThrow(const char* source);
char* CoCharFromWideThrow(const WCHAR* source);
WCHAR* CoWideFromNarrowThrow(const char* source);
WCHAR* CoWideFromWideThrow(const WCHAR* source);
char* CharFromNarrowThrow(const char* source);
char* CharFromWideThrow(const WCHAR* source);
char* Utf8FromNarrowThrow(const char* source);
char* Utf8FromWideThrow(const WCHAR* source);
WCHAR* WideFromNarrowThrow(const char* source);
WCHAR* WideFromWideThrow(const WCHAR* source);
char* NarrowFromUtf8Throw(const char* source);
WCHAR* WideFromUtf8Throw(const char* source);

enum class Release { CoTask, Heap };
void ReleaseText(void* text, Release how);

// The holders. Constructed from a source, a holder owns its converted text; constructed with
// own = false from a text it only refers to it. Copies are not allowed: one owner frees.
template <class Char, Release How>
class ConvertedText {
public:
    ConvertedText(const ConvertedText&) = delete;
    ConvertedText& operator=(const ConvertedText&) = delete;
    virtual ~ConvertedText() {
        if (m_owns && m_text != nullptr) ReleaseText(m_text, How);
    }
    operator const Char*() const { return m_text; }
    const Char* Get() const { return m_text; }
    // Hands the text to the caller, who frees it the holder's way.
    Char* Detach() {
        m_owns = false;
        return m_text;
    }

protected:
    ConvertedText(Char* text, bool owns) : m_owns(owns), m_text(text) {}

private:
    bool m_owns;
    Char* m_text;
};

}  // namespace kv::conv

// The documented holders: the non-throwing family for every source, except _towchar, whose
// copy the SID classes use and which throws _com_error(E_OUTOFMEMORY).
class _cochar : public kv::conv::ConvertedText<char, kv::conv::Release::CoTask> {
public:
    explicit _cochar(const char* s) : ConvertedText(kv::conv::CoCharFromNarrow(s), true) {}
    explicit _cochar(const WCHAR* s) : ConvertedText(kv::conv::CoCharFromWide(s), true) {}
};
class _cowchar : public kv::conv::ConvertedText<WCHAR, kv::conv::Release::CoTask> {
public:
    explicit _cowchar(const char* s) : ConvertedText(kv::conv::CoWideFromNarrow(s), true) {}
    explicit _cowchar(const WCHAR* s) : ConvertedText(kv::conv::CoWideFromWide(s), true) {}
};
class _tochar : public kv::conv::ConvertedText<char, kv::conv::Release::Heap> {
public:
    explicit _tochar(const char* s) : ConvertedText(kv::conv::CharFromNarrow(s), true) {}
    explicit _tochar(const WCHAR* s) : ConvertedText(kv::conv::CharFromWide(s), true) {}
};
class _toutf8 : public kv::conv::ConvertedText<char, kv::conv::Release::Heap> {
public:
    explicit _toutf8(const char* s) : ConvertedText(kv::conv::Utf8FromNarrow(s), true) {}
    explicit _toutf8(const WCHAR* s) : ConvertedText(kv::conv::Utf8FromWide(s), true) {}
};
class _utf8tochar : public kv::conv::ConvertedText<char, kv::conv::Release::Heap> {
public:
    explicit _utf8tochar(const char* s) : ConvertedText(kv::conv::NarrowFromUtf8(s), true) {}
};
class _utf8towchar : public kv::conv::ConvertedText<WCHAR, kv::conv::Release::Heap> {
public:
    explicit _utf8towchar(const char* s) : ConvertedText(kv::conv::WideFromUtf8(s), true) {}
};
class _towchar : public kv::conv::ConvertedText<WCHAR, kv::conv::Release::Heap> {
public:
    explicit _towchar(const char* s) : ConvertedText(kv::conv::WideFromNarrowThrow(s), true) {}
    explicit _towchar(const WCHAR* s) : ConvertedText(kv::conv::WideFromWideThrow(s), true) {}
};
