// Parameter sets: ownership, general access and the binary encoding.
#include "capabilities/ParamSet.h"

#include <stdexcept>

namespace Kelvane::KVAutoconnect::Protocol {

namespace {

[[noreturn]] void ThrowSetTooBig() {
    throw std::overflow_error("Parameter set exceeds maximum size.");
}

}  // namespace

// The type comes from the low three bits of a header when reading, so 7 is the one value from
// there that reaches the default case.
std::unique_ptr<CParameter> CParamSet::MakeEmpty(BYTE tag, BYTE type) {
    switch (type) {
    case kParamInt8: return std::make_unique<CInt8Parameter>(tag, 0);
    case kParamInt16: return std::make_unique<CInt16Parameter>(tag, 0);
    case kParamInt32: return std::make_unique<CInt32Parameter>(tag, 0);
    case kParamInt64: return std::make_unique<CInt64Parameter>(tag, 0);
    case kParamString: return std::make_unique<CStringParameter>(tag, nullptr, 0);
    case kParamBytes: return std::make_unique<CBytesParameter>(tag, nullptr, 0);
    case kParamSet: return std::make_unique<CParamSet>(tag);
    default: throw std::logic_error("Invalid parameter type found.");
    }
}

CParamSet::CParamSet(BYTE tag) : CParameter(tag, kParamSet) {}

CParamSet::~CParamSet() = default;

CParamSet& CParamSet::operator=(const CParamSet& other) {
    if (this == &other)
        return *this;
    // Clone first: `other` may be one of the children about to be deleted.
    std::vector<std::unique_ptr<CParameter>> copies;
    copies.reserve(other.m_children.size());
    for (const auto& child : other.m_children)
        copies.push_back(child->Clone());
    // The old children are deleted here, and `other` with them if it was one of them, so it must
    // not be used after this line. A Clone that throws earlier leaves this set unchanged.
    m_children = std::move(copies);
    return *this;
}

UINT CParamSet::ContentSize() const {
    UINT size = 0;
    for (const auto& child : m_children)
        size += child->GetSize();
    return size;
}

UINT CParamSet::GetSize() const {
    const UINT content = ContentSize();
    return 1 + ParamLengthFieldSize(content) + content;
}

std::unique_ptr<CParameter> CParamSet::Clone() const {
    auto copy = std::make_unique<CParamSet>(GetTag());
    copy->m_children.reserve(m_children.size());
    for (const auto& child : m_children)
        copy->m_children.push_back(child->Clone());
    copy->m_tagNames = m_tagNames;
    return copy;
}

void CParamSet::Write(kv::ByteWriter& out) const {
    const UINT content = ContentSize();
    // Tested before the first byte goes out. A nested set that is too big makes its parents too
    // big as well, so the outermost Write refuses before anything is written.
    if (content > kMaxParamLength)
        ThrowSetTooBig();
    out.U8(GetHeader());
    WriteParamLength(out, content);
    for (const auto& child : m_children)
        child->Write(out);
}

void CParamSet::Read(kv::ByteReader& in) {
    ReadContent(in, 0);
}

std::unique_ptr<CParameter> CParamSet::ReadParameter(kv::ByteReader& in) {
    return ReadChild(in, 0);
}

// Splits the header byte: 0x2B gives tag 5 (0x2B >> 3) and type 3 (0x2B & 7).
std::unique_ptr<CParameter> CParamSet::ReadChild(kv::ByteReader& in, unsigned depth) {
    BYTE header = 0;
    if (!in.ReadU8(header))
        ThrowParamInputEnded();
    std::unique_ptr<CParameter> child = MakeEmpty(static_cast<BYTE>(header >> 3),
                                                           static_cast<BYTE>(header & 7));
    // Nested sets bypass Read, which would restart the depth at 0 and so defeat the nesting limit.
    if (child->GetType() == kParamSet)
        static_cast<CParamSet&>(*child).ReadContent(in, depth);
    else
        child->Read(in);
    return child;
}

void CParamSet::ReadContent(kv::ByteReader& in, unsigned depth) {
    // `depth` is the number of enclosing sets, and a depth equal to the limit is still accepted.
    // Testing before any recursion bounds the stack that hostile or damaged input can use.
    if (depth > kMaxParamNestingDepth)
        throw std::logic_error("Parameter sets are nested too deeply.");
    m_children.clear();
    UINT remaining = ReadParamLength(in);
    while (remaining > 0) {
        // Account by the bytes a child really took, not by its re-encoded size: a child written with a
        // long length form for a short value must not let the set run on into the bytes after it.
        const std::size_t start = in.Position();
        std::unique_ptr<CParameter> child = ReadChild(in, depth + 1);
        const std::size_t consumed = in.Position() - start;
        // `remaining` is unsigned: with 4 bytes left and a child that took 6, the subtraction
        // would wrap to a huge value and the loop would read on. Each child takes at least its
        // header byte, so the loop ends.
        if (consumed > remaining)
            throw std::logic_error("Invalid parameter set size found.");
        remaining -= static_cast<UINT>(consumed);
        m_children.push_back(std::move(child));
    }
}

void CParamSet::CheckSpace(UINT size) const {
    // Counts the header and length field too: a set of 65000 bytes accepts a child of 535 but
    // refuses one of 536. The 64-bit sum cannot wrap. Enclosing sets are not checked, as a set has
    // no link to its parent; Write catches their excess.
    if (static_cast<std::uint64_t>(GetSize()) + size >= 0x10000)
        ThrowSetTooBig();
}

void CParamSet::AppendChecked(std::unique_ptr<CParameter> child) {
    CheckSpace(child->GetSize());
    m_children.push_back(std::move(child));
}

CParameter* CParamSet::Find(BYTE header, UINT index) const {
    for (const auto& child : m_children) {
        // `index` drops only on a matching header. For headers 0x0A, 0x12, 0x0A and index 1, the
        // first match lowers it to 0, 0x12 is skipped and the third child is returned.
        if (child->GetHeader() == header && index-- == 0)
            return child.get();
    }
    throw std::logic_error("Specified parameter not found in parameter set.");
}

UINT CParamSet::Count(BYTE header) const {
    UINT count = 0;
    for (const auto& child : m_children)
        count += child->GetHeader() == header ? 1 : 0;
    return count;
}

bool CParamSet::Contains(BYTE header) const {
    for (const auto& child : m_children) {
        if (child->GetHeader() == header)
            return true;
    }
    return false;
}

void CParamSet::Remove(UINT tag, UINT type, UINT index) {
    const BYTE header = MakeParamHeader(tag, type);
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if ((*it)->GetHeader() == header && index-- == 0) {
            // Erasing invalidates the iterator, so the loop must end here. Pointers from Find to
            // this child now dangle; those to other children stay valid, as each is a separate
            // heap object.
            m_children.erase(it);
            return;
        }
    }
}

void CParamSet::RemoveAll() {
    m_children.clear();
}

}  // namespace Kelvane::KVAutoconnect::Protocol
