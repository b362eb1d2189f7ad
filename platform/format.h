#pragma once
// The one printf-style formatter of the system, with the rules of the Windows C run time:
//   in a wide format %s is a wide string and %S a narrow one; in a narrow format the reverse; %hs is
//   always narrow and %ls / %ws always wide (likewise %c, %C, %hc, %lc, %wc);
//   %d %i %u %x %X %o and %ld %lu %lx are 32-bit, %hd %hu 16-bit, %hhd 8-bit; %I64d %I64u %I64x %lld %llu
//   %llx %zu %Iu %jd %td are 64-bit (a wider value is cut to the conversion's width, as the run time reads it);
//   %p is a pointer (upper-case hex, 16 digits); %f %F %e %E %g %G %a %A doubles (%a with 13 hex digits
//   unless a precision is given); flags - + 0 blank #, width and precision (also *, taking an int), %%.
//   Precision limits the characters of a string; a 0 flag pads strings with zeros, as the run time does.
//   An unknown or unfinished conversion is copied as it stands.
// Arguments are type-checked: each is captured with its type, and an argument of the wrong kind
// for its conversion is converted as the Windows run time would read its bits where that is harmless
// (an int for %u, a pointer for %x, a char for %d), and otherwise written as "(bad arg)" - among those a
// narrow string for a wide %s and the reverse, which on Windows would print garbage. A missing argument
// writes "(missing)". A null string pointer writes "(null)". Nothing ever reads past an argument: a
// character array is read no further than its size. Narrow strings are UTF-8 and are converted as such.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/types.h"

namespace kv::fmt {

struct Arg {
    enum class Kind : std::uint8_t { Int32, UInt32, Int64, UInt64, Double, WideStr, NarrowStr, Pointer, Char };
    Kind kind;
    union {
        std::int64_t i;   // Int32 and Int64, sign-extended
        std::uint64_t u;  // UInt32, UInt64 and Char, zero-extended
        double d;
        const void* p;    // strings and pointers
    };
    std::size_t length;  // strings: SIZE_MAX for NUL-terminated pointers; Char: 1 narrow, 2 wide
};

namespace detail {
inline Arg Signed(std::int64_t v) { Arg a; a.kind = Arg::Kind::Int64; a.i = v; a.length = 0; return a; }
inline Arg Unsigned(std::uint64_t v) { Arg a; a.kind = Arg::Kind::UInt64; a.u = v; a.length = 0; return a; }
inline Arg Int32(std::int32_t v) { Arg a = Signed(v); a.kind = Arg::Kind::Int32; return a; }
inline Arg UInt32(std::uint32_t v) { Arg a = Unsigned(v); a.kind = Arg::Kind::UInt32; return a; }
inline Arg Character(std::uint32_t v, std::size_t width) {
    Arg a; a.kind = Arg::Kind::Char; a.u = v; a.length = width; return a;
}
inline Arg String(Arg::Kind kind, const void* p, std::size_t length) {
    Arg a; a.kind = kind; a.p = p; a.length = length; return a;
}
}  // namespace detail

inline Arg MakeArg(bool v) { return detail::Int32(v ? 1 : 0); }
inline Arg MakeArg(char v) { return detail::Character(static_cast<unsigned char>(v), 1); }
inline Arg MakeArg(signed char v) { return detail::Int32(v); }
inline Arg MakeArg(unsigned char v) { return detail::UInt32(v); }
inline Arg MakeArg(char16_t v) { return detail::Character(v, 2); }
inline Arg MakeArg(short v) { return detail::Int32(v); }
inline Arg MakeArg(unsigned short v) { return detail::UInt32(v); }
inline Arg MakeArg(int v) { return detail::Int32(v); }
inline Arg MakeArg(unsigned v) { return detail::UInt32(v); }
inline Arg MakeArg(long v) { return sizeof(long) == 4 ? detail::Int32(static_cast<std::int32_t>(v)) : detail::Signed(v); }
inline Arg MakeArg(unsigned long v) {
    return sizeof(long) == 4 ? detail::UInt32(static_cast<std::uint32_t>(v)) : detail::Unsigned(v);
}
inline Arg MakeArg(long long v) { return detail::Signed(v); }
inline Arg MakeArg(unsigned long long v) { return detail::Unsigned(v); }
inline Arg MakeArg(double v) { Arg a; a.kind = Arg::Kind::Double; a.d = v; a.length = 0; return a; }
inline Arg MakeArg(const char16_t* v) { return detail::String(Arg::Kind::WideStr, v, SIZE_MAX); }
inline Arg MakeArg(const char* v) { return detail::String(Arg::Kind::NarrowStr, v, SIZE_MAX); }
inline Arg MakeArg(const std::u16string& v) { return detail::String(Arg::Kind::WideStr, v.data(), v.size()); }
inline Arg MakeArg(const std::string& v) { return detail::String(Arg::Kind::NarrowStr, v.data(), v.size()); }
inline Arg MakeArg(std::u16string_view v) {
    // A default view has a null data pointer; it is an empty string, not a null one.
    return detail::String(Arg::Kind::WideStr, v.data() ? v.data() : u"", v.size());
}
inline Arg MakeArg(std::string_view v) { return detail::String(Arg::Kind::NarrowStr, v.data() ? v.data() : "", v.size()); }
inline Arg MakeArg(const void* v) { return detail::String(Arg::Kind::Pointer, v, 0); }
inline Arg MakeArg(std::nullptr_t) { return detail::String(Arg::Kind::Pointer, nullptr, 0); }
template <class T>
    requires std::is_enum_v<T>
Arg MakeArg(T v) { return MakeArg(static_cast<std::underlying_type_t<T>>(v)); }
template <class T>
    requires(std::is_pointer_v<T*> && !std::is_same_v<std::remove_cv_t<T>, char> &&
             !std::is_same_v<std::remove_cv_t<T>, char16_t>)
Arg MakeArg(T* v) { return MakeArg(static_cast<const void*>(const_cast<const std::remove_cv_t<T>*>(v))); }

// What a variadic wrapper (the log call, say) should use in place of MakeArg: character arrays (a WCHAR
// buffer[MAX_PATH], a literal) are read up to their first NUL but never past their size; everything else
// goes through MakeArg.
template <class T>
Arg CaptureArg(const T& v) {
    using Element = std::remove_cv_t<std::remove_extent_t<T>>;
    if constexpr (std::is_array_v<T> && (std::is_same_v<Element, char> || std::is_same_v<Element, char16_t>)) {
        const std::size_t size = std::extent_v<T>;
        std::size_t n = 0;
        while (n < size && v[n] != 0) ++n;
        return detail::String(std::is_same_v<Element, char> ? Arg::Kind::NarrowStr : Arg::Kind::WideStr, v, n);
    } else {
        return MakeArg(v);
    }
}

// Result of a bounded format: the text is always NUL-terminated within `capacity` characters.
struct Bounded {
    std::size_t length;  // characters written, without the terminator
    bool truncated;      // the full text did not fit in capacity - 1 characters (always true for capacity 0)
};

// Core entry points over an argument array.
std::u16string FormatArgsW(std::u16string_view format, const Arg* args, std::size_t count);
std::string FormatArgsA(std::string_view format, const Arg* args, std::size_t count);
// The bounded forms allocate nothing and cut the text at exactly capacity - 1 code units.
Bounded FormatArgsW(char16_t* out, std::size_t capacity, std::u16string_view format, const Arg* args,
                    std::size_t count);
Bounded FormatArgsA(char* out, std::size_t capacity, std::string_view format, const Arg* args,
                    std::size_t count);

template <class... Ts>
std::u16string FormatW(std::u16string_view format, const Ts&... values) {
    const Arg args[sizeof...(Ts) + 1] = {CaptureArg(values)..., Arg{}};
    return FormatArgsW(format, args, sizeof...(Ts));
}
template <class... Ts>
std::string FormatA(std::string_view format, const Ts&... values) {
    const Arg args[sizeof...(Ts) + 1] = {CaptureArg(values)..., Arg{}};
    return FormatArgsA(format, args, sizeof...(Ts));
}
// Writes at most capacity - 1 characters and a terminator (capacity 0 writes nothing).
template <class... Ts>
Bounded FormatBoundedW(char16_t* out, std::size_t capacity, std::u16string_view format, const Ts&... values) {
    const Arg args[sizeof...(Ts) + 1] = {CaptureArg(values)..., Arg{}};
    return FormatArgsW(out, capacity, format, args, sizeof...(Ts));
}
template <class... Ts>
Bounded FormatBoundedA(char* out, std::size_t capacity, std::string_view format, const Ts&... values) {
    const Arg args[sizeof...(Ts) + 1] = {CaptureArg(values)..., Arg{}};
    return FormatArgsA(out, capacity, format, args, sizeof...(Ts));
}

}  // namespace kv::fmt
