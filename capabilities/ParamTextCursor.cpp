/*
 * Moves through the text form of parameters one zero-ended item at a time and converts its
 * hexadecimal numbers. Reading and moving are separate steps: a caller peeks at a number, then
 * advances or skips the item.
 */
#include "capabilities/ParamTextCursor.h"

#include <algorithm>

namespace Kelvane::KVAutoconnect::Protocol {

int HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

std::u16string_view CParamTextCursor::RestOfItem() const {
    if (AtEnd())
        return {};
    const std::u16string_view rest = m_text.substr(m_pos);
    return rest.substr(0, std::min(rest.find(u'\0'), rest.size()));
}

void CParamTextCursor::Advance(std::size_t count) {
    m_pos += std::min(count, m_text.size() - std::min(m_pos, m_text.size()));
}

void CParamTextCursor::SkipItem() {
    Advance(RestOfItem().size());
    Advance(1);  // the item's zero character
}

std::uint64_t CParamTextCursor::PeekHex(std::uint64_t max, bool& overflowed) const {
    overflowed = false;
    std::uint64_t value = 0;
    for (char16_t c : RestOfItem()) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            break;
        // Compares before multiplying, so value * 16 + digit cannot pass max. With max 255, value
        // 15 and digit 15 give (255 - 15) / 16 = 15 and are accepted as 255; value 16 saturates.
        // It needs max to be at least 15.
        if (value > (max - static_cast<std::uint64_t>(digit)) / 16) {
            overflowed = true;
            value = max;
            continue;  // keep consuming digits, as a library conversion does, but stay saturated
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace Kelvane::KVAutoconnect::Protocol
