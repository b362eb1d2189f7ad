#pragma once
// A read position in the text form of a parameter tree: items of the form "<header>,<value>", each
// ended by one zero character, the sequence ended by an item that starts with a zero character.
//
// The cursor is bounded by the text it was given: past the last character it reads a zero character
// and never moves further, so text that lacks its final zero characters ends the sequence instead of
// running into whatever memory follows. It also counts how deeply nested sets are being parsed, so
// that the parser can refuse a tree deeper than it allows.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Kelvane::KVAutoconnect::Protocol {

class CParamTextCursor {
public:
    explicit CParamTextCursor(std::u16string_view text) : m_text(text) {}

    std::size_t Position() const { return m_pos; }
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // The character at the cursor; a zero character at the end of the text.
    char16_t Peek() const { return AtEnd() ? u'\0' : m_text[m_pos]; }

    // The characters from the cursor up to the item's end (its zero character or the end of the text).
    std::u16string_view RestOfItem() const;
    // Moves the cursor by `count` characters, at most to the end of the text.
    void Advance(std::size_t count);
    // Moves the cursor just past the current item's zero character (or to the end of the text).
    void SkipItem();

    // Reads hexadecimal digits at the cursor without moving it (the first character that is not a
    // hexadecimal digit ends the number; no digits give 0). The result saturates at `max`;
    // `overflowed` tells whether it had to.
    std::uint64_t PeekHex(std::uint64_t max, bool& overflowed) const;

    unsigned Depth() const { return m_depth; }
    void EnterNested() { ++m_depth; }
    void LeaveNested() { --m_depth; }

private:
    std::u16string_view m_text;
    std::size_t m_pos = 0;
    unsigned m_depth = 0;
};

// Hexadecimal value of one character, or -1.
int HexDigitValue(char16_t c);

}  // namespace Kelvane::KVAutoconnect::Protocol
