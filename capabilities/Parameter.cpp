/*
 * Keeps a parameter's tag and type packed in one header byte and moves parameters between objects
 * and byte strings. The virtual Write and Read do the type-specific work, sharing the length-field
 * helpers and the early-end failure defined here.
 */
#include "capabilities/Parameter.h"

#include <ios>
#include <stdexcept>

namespace Kelvane::KVAutoconnect::Protocol {

const char* ParamTypeName(BYTE type) {
    static const char* const kNames[] = {"Int8",         "Int16",      "Int32",        "Int64",
                                         "UTF-8 String", "Byte Array", "Parameter Set"};
    return type < 7 ? kNames[type] : "Invalid";
}

void CheckParamTag(UINT tag) {
    if (tag > kMaxParamTag)
        throw std::invalid_argument("Specified tag value exceeds maximum.");
}

CParameter::CParameter(BYTE tag, BYTE type) : m_header(0) {
    // Must precede MakeParamHeader, which keeps just five bits and would turn tag 32 into 0.
    CheckParamTag(tag);
    m_header = MakeParamHeader(tag, type);
}

CParameter::~CParameter() = default;

void CParameter::SetTag(BYTE tag) {
    CheckParamTag(tag);
    m_header = MakeParamHeader(tag, GetType());
}

void CParameter::Serialize(std::string& bytes) const {
    // Writing to a separate buffer first keeps the caller's bytes intact if Write throws.
    kv::ByteWriter out;
    Write(out);
    bytes.assign(out.Bytes().begin(), out.Bytes().end());
}

void CParameter::Deserialize(const std::string& body) {
    kv::ByteReader in(body.data(), body.size());
    Read(in);
}

void WriteParamLength(kv::ByteWriter& out, UINT length) {
    if (length > kMaxParamLength)
        throw std::overflow_error("Parameter value exceeds maximum size.");
    // 255 itself needs the long form because FF is the marker: 254 is written as FE, 255 as FF FF
    // 00 and 300 as FF 2C 01.
    if (length < 255) {
        out.U8(static_cast<BYTE>(length));
    } else {
        out.U8(0xFF);
        out.U16(static_cast<WORD>(length));
    }
}

UINT ReadParamLength(kv::ByteReader& in) {
    BYTE first = 0;
    if (!in.ReadU8(first))
        ThrowParamInputEnded();
    if (first < 255)
        return first;
    WORD length = 0;
    if (!in.ReadU16(length))
        ThrowParamInputEnded();
    return length;
}

void ThrowParamInputEnded() {
    throw std::ios_base::failure("Parameter input ended early.");
}

}  // namespace Kelvane::KVAutoconnect::Protocol
