/*
 * Converts signed integers of four widths to and from a byte form and a hexadecimal text form.
 * Both directions pass through the unsigned type of the same width, so a negative value is handled
 * as its bit pattern and never sign-extended. Write puts out the header byte, while Read and
 * FromText take only the value.
 */
#include "capabilities/GenericParameter.h"

#include <stdexcept>

namespace Kelvane::KVAutoconnect::Protocol {

void AppendParamHex(std::u16string& text, std::uint64_t value) {
    char16_t digits[16];
    std::size_t count = 0;
    // The loop runs at least once, so 0 gives "0". Digits come out lowest first and are appended
    // backwards: 0x2F is stored as F, 2 and written "2F".
    do {
        digits[count++] = u"0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count > 0)
        text.push_back(digits[--count]);
}

template <class T, class U, BYTE N>
CGenericParameter<T, U, N>::~CGenericParameter() = default;

template <class T, class U, BYTE N>
std::unique_ptr<CParameter> CGenericParameter<T, U, N>::Clone() const {
    return std::make_unique<CGenericParameter>(GetTag(), m_value);
}

template <class T, class U, BYTE N>
void CGenericParameter<T, U, N>::Write(kv::ByteWriter& out) const {
    out.U8(GetHeader());
    const U bits = static_cast<U>(m_value);
    // The lowest byte goes first: the 16-bit value 0x1234 is written as 34 12.
    for (std::size_t i = 0; i < sizeof(U); ++i)
        out.U8(static_cast<BYTE>(static_cast<std::uint64_t>(bits) >> (8 * i)));
}

template <class T, class U, BYTE N>
void CGenericParameter<T, U, N>::ToText(std::u16string& text) const {
    AppendParamHex(text, GetHeader());
    text.push_back(u',');
    AppendParamHex(text, static_cast<U>(m_value));
    text.push_back(u'\0');
}

template <class T, class U, BYTE N>
void CGenericParameter<T, U, N>::Read(kv::ByteReader& in) {
    BYTE bytes[sizeof(U)];
    if (!in.ReadBytes(bytes, sizeof(bytes)))
        ThrowParamInputEnded();
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i)
        bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    m_value = static_cast<T>(static_cast<U>(bits));
}

template <class T, class U, BYTE N>
void CGenericParameter<T, U, N>::FromText(CParamTextCursor& cursor) {
    // The narrow forms accept 32 bits before the cut: "1FF" for the 8-bit form becomes FF, which
    // is -1.
    const std::uint64_t max = sizeof(U) == 8 ? UINT64_MAX : UINT32_MAX;
    bool overflowed = false;
    const std::uint64_t value = cursor.PeekHex(max, overflowed);
    if (overflowed)
        throw std::logic_error("generic parameter value NOT found.");
    m_value = static_cast<T>(static_cast<U>(value));
    cursor.SkipItem();
}

template <class T, class U, BYTE N>
void CGenericParameter<T, U, N>::Dump(std::ostream& out) const {
    out << static_cast<std::uint64_t>(static_cast<U>(m_value));
}

// The header declares these as extern, so the template bodies are instantiated here; a new width
// needs a line in both places.
template class CGenericParameter<signed char, unsigned char, kParamInt8>;
template class CGenericParameter<short, unsigned short, kParamInt16>;
template class CGenericParameter<int, unsigned int, kParamInt32>;
template class CGenericParameter<std::int64_t, std::uint64_t, kParamInt64>;

}  // namespace Kelvane::KVAutoconnect::Protocol
