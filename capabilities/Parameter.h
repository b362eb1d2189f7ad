#pragma once
// A tagged parameter: one header byte, (tag << 3) | type, followed by the value. Parameter sets
// (CParamSet) hold ordered lists of parameters and nest, so capabilities and job options form trees
// with a compact binary encoding, which a remote side reads, and a text form of hexadecimal items.
//
// Failures are standard exceptions (std::invalid_argument, std::logic_error, std::overflow_error,
// std::ios_base::failure); callers translate them with CStdException::Translate. A tree is used by one
// thread at a time.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "capabilities/ParamTextCursor.h"
#include "foundation/ByteReader.h"
#include "platform/types.h"

namespace Kelvane::KVAutoconnect::Protocol {

// Type codes, the low three bits of the header byte. 7 is invalid and refused by every reader.
enum ParamType : BYTE {
    kParamInt8 = 0,
    kParamInt16 = 1,
    kParamInt32 = 2,
    kParamInt64 = 3,
    kParamString = 4,
    kParamBytes = 5,
    kParamSet = 6,
    kParamInvalid = 7,
};

// Largest tag: five bits.
constexpr UINT kMaxParamTag = 31;
// Largest value a length field can carry, hence the most bytes of one text or byte value (a text's
// terminating zero not counted) and of one set's content.
constexpr UINT kMaxParamLength = 0xFFFF;
// Largest encoded size of a set filled through Add (65535 bytes); see CParamSet::CheckSpace.
constexpr UINT kMaxParamSetSize = 0xFFFF;
// How many sets may be nested below the set at the top of a tree that a reader (binary or text)
// accepts. The capability trees in use are flat; the bound keeps a hostile input from exhausting the
// stack.
constexpr unsigned kMaxParamNestingDepth = 32;

inline constexpr BYTE MakeParamHeader(UINT tag, UINT type) {
    return static_cast<BYTE>(((tag & 0x1F) << 3) | (type & 7));
}

// Dump names by type code ("Int8" ... "Parameter Set"); "Invalid" for 7.
const char* ParamTypeName(BYTE type);

class CParameter {
public:
    virtual ~CParameter();

    virtual BYTE GetHeader() const { return m_header; }
    virtual BYTE GetType() const { return static_cast<BYTE>(m_header & 7); }
    // A tag above 31 throws std::invalid_argument "Specified tag value exceeds maximum.".
    virtual void SetTag(BYTE tag);
    virtual BYTE GetTag() const { return static_cast<BYTE>(m_header >> 3); }

    // Bytes of the binary encoding, header byte included.
    virtual UINT GetSize() const = 0;
    virtual std::unique_ptr<CParameter> Clone() const = 0;

    // Appends the binary encoding, header byte first. A value or set content too long for its 16-bit
    // length field throws std::overflow_error before this parameter's header is written, rather than
    // writing a wrapped length that a reader would misparse.
    virtual void Write(kv::ByteWriter& out) const = 0;
    // Replaces `bytes` with what Write writes; on failure `bytes` is left as it was.
    virtual void Serialize(std::string& bytes) const;

    // Appends the text-form item(s) of this parameter.
    virtual void ToText(std::u16string& text) const = 0;

    // Reads the body (everything after the header byte) from `in`. Never reads past the input: input
    // that ends early throws std::ios_base::failure. Lengths are bounded by the 16-bit length field and
    // checked against what is left before anything is allocated.
    virtual void Read(kv::ByteReader& in) = 0;
    // Read over `body`, which holds the body only (no header byte); bytes after the body are ignored.
    virtual void Deserialize(const std::string& body);

    // Reads the value of a text item; the cursor is just past the item's comma and ends just past the
    // item's zero character.
    virtual void FromText(CParamTextCursor& cursor) = 0;

    // Readable rendering of the value.
    virtual void Dump(std::ostream& out) const = 0;

protected:
    CParameter(BYTE tag, BYTE type);
    CParameter(const CParameter&) = default;
    CParameter& operator=(const CParameter&) = default;

    BYTE m_header;
};

// The tag check shared by constructors, SetTag and the typed helpers (which take wider tags).
void CheckParamTag(UINT tag);

// Binary length field: below 255 one byte, else FF and the length as u16 little-endian.
void WriteParamLength(kv::ByteWriter& out, UINT length);
UINT ReadParamLength(kv::ByteReader& in);
inline constexpr UINT ParamLengthFieldSize(UINT length) { return length < 255 ? 1 : 3; }

// The failure of a reader whose input ended early.
[[noreturn]] void ThrowParamInputEnded();

}  // namespace Kelvane::KVAutoconnect::Protocol
