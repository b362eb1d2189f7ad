#pragma once
// The one UTF-16 / UTF-8 / Windows-1252 conversion of the system, and Windows-style case rules.
#include <string>
#include <string_view>

#include "platform/types.h"

namespace kv::text {

// Invalid sequences become U+FFFD; never throws for bad input.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// The stand-in's "ANSI code page" is Windows-1252; characters it cannot hold become '?'.
std::string ToAnsi(std::u16string_view text);
std::u16string FromAnsi(std::string_view text);

// Windows case mapping (at least the Latin range: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
char16_t ToUpper(char16_t c);
char16_t ToLower(char16_t c);
std::u16string ToUpper(std::u16string_view text);
std::u16string ToLower(std::u16string_view text);

// Ordinal comparison after upper-casing each character, as CompareStringOrdinal(..., TRUE) does.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// Length of a NUL-terminated wide string; 0 for null.
size_t Length(const WCHAR* text);

}  // namespace kv::text

// Win32 code pages as the system's code names them.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr UINT CP_1252 = 1252;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;         // fail with ERROR_NO_UNICODE_TRANSLATION on bad UTF-8
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;       // 1252 never best-fits here anyway: unmappable is '?'
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;        // fail with ERROR_NO_UNICODE_TRANSLATION on a lone surrogate

// Same size rules as on Windows: a length of -1 includes the terminator (and the output then holds one);
// an output size of 0 asks for the size; a buffer too small gives 0 and ERROR_INSUFFICIENT_BUFFER; a null
// source, a length of 0 or below -1, a negative or unbacked output size or another code page than
// CP_ACP / CP_1252 / CP_UTF8 give 0 and ERROR_INVALID_PARAMETER. For CP_UTF8, defaultChar and usedDefault
// must be null (ERROR_INVALID_PARAMETER) and flags other than the *_ERR_INVALID_CHARS ones give
// ERROR_INVALID_FLAGS. For 1252, usedDefault tells whether a character became defaultChar ('?' if null).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, WCHAR* dst, int dstChars);
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLength, char* dst, int dstBytes,
                        const char* defaultChar, BOOL* usedDefault);
