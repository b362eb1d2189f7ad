#pragma once
// The one printf-style formatter of the system, with the rules of the Windows C run time:
//   in a wide format %s is a wide string and %S a narrow one; in a narrow format the reverse;
//   %d %i %u %x %X %o %c and %ld %lu %lx are 32-bit; %I64d %I64u %I64x %lld %llu are 64-bit;
//   %p is a pointer (upper-case hex, 16 digits); %f %e %g doubles; flags - + 0 blank #, width and
//   precision (also *), and %%.
// Arguments are type-checked: each is captured with its type, and an argument of the wrong kind
// for its conversion is converted as the Windows run time would read its bits where that is
// harmless (an int for %u), and otherwise written as "(bad arg)"; a missing argument writes
// "(missing)". A null string pointer writes "(null)". Nothing ever reads past an argument.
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
        std::int64_t i;
        std::uint64_t u;
        double d;
        const void* p;
    };
    std::size_t length;  // for strings given as views; SIZE_MAX for NUL-terminated pointers
};

Arg MakeArg(bool v);
Arg MakeArg(char v);
Arg MakeArg(signed char v);
Arg MakeArg(unsigned char v);
Arg MakeArg(char16_t v);
Arg MakeArg(short v);
Arg MakeArg(unsigned short v);
Arg MakeArg(int v);
Arg MakeArg(unsigned v);
Arg MakeArg(long v);
Arg MakeArg(unsigned long v);
Arg MakeArg(long long v);
Arg MakeArg(unsigned long long v);
Arg MakeArg(double v);
Arg MakeArg(const char16_t* v);
Arg MakeArg(const char* v);
Arg MakeArg(const std::u16string& v);
Arg MakeArg(const std::string& v);
Arg MakeArg(std::u16string_view v);
Arg MakeArg(std::string_view v);
Arg MakeArg(const void* v);
Arg MakeArg(std::nullptr_t);
template <class T>
    requires std::is_enum_v<T>
Arg MakeArg(T v) { return MakeArg(static_cast<std::underlying_type_t<T>>(v)); }
template <class T>
    requires(std::is_pointer_v<T*> && !std::is_same_v<std::remove_cv_t<T>, char> &&
             !std::is_same_v<std::remove_cv_t<T>, char16_t>)
Arg MakeArg(T* v) { return MakeArg(static_cast<const void*>(v)); }

// Result of a bounded format: the text is always NUL-terminated within `capacity` characters.
struct Bounded {
    std::size_t length;  // characters written, without the terminator
    bool truncated;      // the full text did not fit in capacity - 1 characters
};

// Core entry points over an argument array.
std::u16string FormatArgsW(std::u16string_view format, const Arg* args, std::size_t count);
std::string FormatArgsA(std::string_view format, const Arg* args, std::size_t count);
Bounded FormatArgsW(char16_t* out, std::size_t capacity, std::u16string_view format, const Arg* args,
                    std::size_t count);
Bounded FormatArgsA(char* out, std::size_t capacity, std::string_view format, const Arg* args,
                    std::size_t count);

template <class... Ts>
std::u16string FormatW(std::u16string_view format, const Ts&... values) {
    const Arg args[sizeof...(Ts) + 1] = {MakeArg(values)..., Arg{}};
    return FormatArgsW(format, args, sizeof...(Ts));
}
template <class... Ts>
std::string FormatA(std::string_view format, const Ts&... values) {
    const Arg args[sizeof...(Ts) + 1] = {MakeArg(values)..., Arg{}};
    return FormatArgsA(format, args, sizeof...(Ts));
}
// Writes at most capacity - 1 characters and a terminator (capacity 0 writes nothing).
template <class... Ts>
Bounded FormatBoundedW(char16_t* out, std::size_t capacity, std::u16string_view format, const Ts&... values) {
    const Arg args[sizeof...(Ts) + 1] = {MakeArg(values)..., Arg{}};
    return FormatArgsW(out, capacity, format, args, sizeof...(Ts));
}

}  // namespace kv::fmt
