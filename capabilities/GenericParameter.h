#pragma once
// Integer parameters: 8, 16, 32 and 64 bits, signed, little-endian on the wire.
#include <cstdint>

#include "capabilities/Parameter.h"

namespace Kelvane::KVAutoconnect::Protocol {

// T: the signed value type; U: the unsigned type of the same width; N: the type code (0 to 3).
template <class T, class U, BYTE N>
class CGenericParameter : public CParameter {
    static_assert(sizeof(T) == sizeof(U) && N <= kParamInt64);

public:
    using ValueType = T;
    using UnsignedType = U;
    static constexpr BYTE kTypeCode = N;

    // A tag above 31 throws std::invalid_argument.
    CGenericParameter(BYTE tag, T value) : CParameter(tag, N), m_value(value) {}
    ~CGenericParameter() override;

    T GetValue() const { return m_value; }
    void SetValue(T value) { m_value = value; }

    UINT GetSize() const override { return 1 + sizeof(T); }
    std::unique_ptr<CParameter> Clone() const override;
    void Write(kv::ByteWriter& out) const override;
    // Item "<header>,<value>": both in upper-case hexadecimal, the value as unsigned of its width.
    void ToText(std::u16string& text) const override;
    // Reads exactly the value's width.
    void Read(kv::ByteReader& in) override;
    // The value's hexadecimal digits, read as an unsigned number of 32 bits (64 for the 64-bit form)
    // and cut to the width; a number beyond that throws std::logic_error "generic parameter value NOT
    // found."; an empty value gives 0; anything after the digits up to the item's end is ignored.
    void FromText(CParamTextCursor& cursor) override;
    // The value in decimal, read as unsigned of its width.
    void Dump(std::ostream& out) const override;

private:
    T m_value;
};

using CInt8Parameter = CGenericParameter<signed char, unsigned char, kParamInt8>;
using CInt16Parameter = CGenericParameter<short, unsigned short, kParamInt16>;
using CInt32Parameter = CGenericParameter<int, unsigned int, kParamInt32>;
using CInt64Parameter = CGenericParameter<std::int64_t, std::uint64_t, kParamInt64>;

extern template class CGenericParameter<signed char, unsigned char, kParamInt8>;
extern template class CGenericParameter<short, unsigned short, kParamInt16>;
extern template class CGenericParameter<int, unsigned int, kParamInt32>;
extern template class CGenericParameter<std::int64_t, std::uint64_t, kParamInt64>;

// Upper-case hexadecimal without leading zeros ("%X").
void AppendParamHex(std::u16string& text, std::uint64_t value);

}  // namespace Kelvane::KVAutoconnect::Protocol
