#pragma once
// Variable-length parameters: text (type 4) and byte arrays (type 5).
#include <vector>

#include "capabilities/Parameter.h"

namespace Kelvane::KVAutoconnect::Protocol {

// E: element type; P: the pointer type the constructor takes; Z: 1 for text, whose stored array holds
// the characters and one zero byte whenever it is not empty, 0 for bytes; N: the type code.
template <class E, class P, int Z, BYTE N>
class CVarParameter : public CParameter {
    static_assert(sizeof(E) == 1 && (Z == 0 || Z == 1) && (N == kParamString || N == kParamBytes));

public:
    static constexpr BYTE kTypeCode = N;
    // A null `data` or a `length` of 0 leaves the value empty (nothing stored, not even a zero byte);
    // `length` counts the characters without a terminator. A tag above 31 throws
    // std::invalid_argument.
    CVarParameter(BYTE tag, P data, WORD length);
    ~CVarParameter() override;

    // The stored array (null when empty) and its size, a text's terminating zero included.
    P GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
    UINT GetStoredSize() const { return static_cast<UINT>(m_data.size()); }
    // The encoded length n: a text's stored size less its zero byte; a byte array's stored size.
    UINT GetLength() const { return m_data.empty() ? 0 : static_cast<UINT>(m_data.size()) - Z; }
    // Empties the value, then stores `length` elements of `data` (text: and a zero byte) when `data`
    // is given and `length` is not 0.
    void Assign(P data, WORD length);

    UINT GetSize() const override { return 1 + ParamLengthFieldSize(GetLength()) + GetLength(); }
    std::unique_ptr<CParameter> Clone() const override;
    // The stored zero byte of a text is not written.
    void Write(kv::ByteWriter& out) const override;
    // Text: "<header>,<characters>", converted from the ANSI code page; a text holding a zero byte
    // before its last throws std::invalid_argument "string size differs from data size.".
    // Bytes: "<header>," and two upper-case hexadecimal digits per byte.
    void ToText(std::u16string& text) const override;
    // A length field (at most 65535) and that many bytes, checked against what is left before the
    // array is sized. A short-form length 0 empties the value.
    void Read(kv::ByteReader& in) override;
    // Text: the rest of the item, converted to the ANSI code page. Bytes: each pair of characters as
    // one hexadecimal byte (a pair starting with a non-digit gives 0; an odd last character is
    // ignored). A value of more than 65535 bytes throws std::overflow_error "Parameter value exceeds
    // maximum size." (the binary length field could not carry it).
    void FromText(CParamTextCursor& cursor) override;
    // Text: the characters up to the first zero byte. Bytes: "%.2X" each, " | " between them.
    void Dump(std::ostream& out) const override;

private:
    std::vector<E> m_data;
};

using CStringParameter = CVarParameter<char, const char*, 1, kParamString>;
using CBytesParameter = CVarParameter<unsigned char, const unsigned char*, 0, kParamBytes>;

extern template class CVarParameter<char, const char*, 1, kParamString>;
extern template class CVarParameter<unsigned char, const unsigned char*, 0, kParamBytes>;

}  // namespace Kelvane::KVAutoconnect::Protocol
