/*
 * Holds a parameter value of variable length and converts it to and from a binary form (header,
 * length, data) and a text form (hex header, comma, value, zero character). With Z = 1 the value
 * is text and, unless empty, is stored with a zero byte at its end; with Z = 0 it is raw bytes,
 * written as pairs of hex digits. Read starts at the length and FromText at the value, so the
 * caller must have consumed what stands before them.
 */
#include "capabilities/VarParameter.h"

#include <cstring>
#include <stdexcept>

#include "capabilities/GenericParameter.h"
#include "platform/text.h"

namespace Kelvane::KVAutoconnect::Protocol {

template <class E, class P, int Z, BYTE N>
CVarParameter<E, P, Z, N>::CVarParameter(BYTE tag, P data, WORD length) : CParameter(tag, N) {
    Assign(data, length);
}

template <class E, class P, int Z, BYTE N>
CVarParameter<E, P, Z, N>::~CVarParameter() = default;

template <class E, class P, int Z, BYTE N>
void CVarParameter<E, P, Z, N>::Assign(P data, WORD length) {
    m_data.clear();
    // Null or zero length leaves the value empty, without even the zero byte of a text.
    if (data == nullptr || length == 0)
        return;
    m_data.assign(data, data + length);
    // The length passed in must not count a terminating zero: "abc" with length 3 is stored as 4
    // bytes, but with length 4 it would get two zeros and ToText would throw.
    if (Z)
        m_data.push_back(0);
}

template <class E, class P, int Z, BYTE N>
std::unique_ptr<CParameter> CVarParameter<E, P, Z, N>::Clone() const {
    auto copy = std::make_unique<CVarParameter>(GetTag(), nullptr, 0);
    // Created empty and filled directly, because passing the stored data through Assign would add
    // a second zero byte to a text.
    copy->m_data = m_data;
    return copy;
}

template <class E, class P, int Z, BYTE N>
void CVarParameter<E, P, Z, N>::Write(kv::ByteWriter& out) const {
    const UINT length = GetLength();
    // Checked before the first output, so a value that is too long leaves nothing half written.
    if (length > kMaxParamLength)
        throw std::overflow_error("Parameter value exceeds maximum size.");
    out.U8(GetHeader());
    WriteParamLength(out, length);
    out.Append(m_data.data(), length);
}

template <class E, class P, int Z, BYTE N>
void CVarParameter<E, P, Z, N>::ToText(std::u16string& text) const {
    AppendParamHex(text, GetHeader());
    text.push_back(u',');
    if constexpr (Z == 1) {
        if (!m_data.empty()) {
            const std::size_t characters = std::strlen(m_data.data());  // a zero byte is always last
            // Catches a zero byte inside the text: for "ab", 0, "c", 0 strlen gives 2, and 2 + 1
            // differs from the 5 stored bytes.
            if (characters + 1 != m_data.size())
                throw std::invalid_argument("string size differs from data size.");
            text += kv::text::FromAnsi(std::string_view(m_data.data(), characters));
        }
    } else {
        static const char16_t kDigits[] = u"0123456789ABCDEF";
        for (unsigned char byte : m_data) {
            text.push_back(kDigits[byte >> 4]);
            text.push_back(kDigits[byte & 0xF]);
        }
    }
    text.push_back(u'\0');
}

template <class E, class P, int Z, BYTE N>
void CVarParameter<E, P, Z, N>::Read(kv::ByteReader& in) {
    BYTE first = 0;
    if (!in.ReadU8(first))
        ThrowParamInputEnded();
    UINT length = first;
    // A first byte of 5 means five data bytes; 0xFF announces a 16-bit length, so a length of 255
    // itself needs the long form.
    if (first == 0xFF) {
        WORD longLength = 0;
        if (!in.ReadU16(longLength))
            ThrowParamInputEnded();
        length = longLength;
    } else if (first == 0) {
        m_data.clear();
        return;
    }
    std::span<const std::uint8_t> bytes;
    // The old value is replaced only once all the bytes are there.
    if (!in.ReadSpan(length, bytes))
        ThrowParamInputEnded();
    // A text keeps a zero byte last, also when read from a long-form length 0.
    m_data.assign(bytes.begin(), bytes.end());
    if (Z)
        m_data.push_back(0);
}

template <class E, class P, int Z, BYTE N>
void CVarParameter<E, P, Z, N>::FromText(CParamTextCursor& cursor) {
    const std::u16string_view value = cursor.RestOfItem();
    if constexpr (Z == 1) {
        const std::string characters = kv::text::ToAnsi(value);
        if (characters.size() > kMaxParamLength)
            throw std::overflow_error("Parameter value exceeds maximum size.");
        m_data.assign(characters.begin(), characters.end());
        m_data.push_back(0);
    } else {
        // Two digits make one byte, so the limit applies to half the characters, and a last
        // unpaired digit is dropped: "4A5" gives the single byte 0x4A.
        const std::size_t count = value.size() / 2;
        if (count > kMaxParamLength)
            throw std::overflow_error("Parameter value exceeds maximum size.");
        m_data.clear();
        m_data.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const int high = HexDigitValue(value[2 * i]);
            const int low = HexDigitValue(value[2 * i + 1]);
            // Read as a two-character number: a non-digit ends it.
            const int byte = high < 0 ? 0 : (low < 0 ? high : high * 16 + low);
            m_data.push_back(static_cast<E>(byte));
        }
    }
    cursor.SkipItem();
}

template <class E, class P, int Z, BYTE N>
void CVarParameter<E, P, Z, N>::Dump(std::ostream& out) const {
    if constexpr (Z == 1) {
        // An empty vector may return a null pointer, which must not be streamed as a string.
        if (!m_data.empty())
            out << m_data.data();  // up to the first zero byte
    } else {
        static const char kDigits[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < m_data.size(); ++i) {
            if (i != 0)
                out << " | ";
            out << kDigits[m_data[i] >> 4] << kDigits[m_data[i] & 0xF];
        }
    }
}

// The member definitions are in this source file, so another combination of arguments has to be
// instantiated here before other sources can link to it.
template class CVarParameter<char, const char*, 1, kParamString>;
template class CVarParameter<unsigned char, const unsigned char*, 0, kParamBytes>;

}  // namespace Kelvane::KVAutoconnect::Protocol
