// Parameter sets: text form, dump, tag names and validation against a definition.
#include <stdexcept>

#include "capabilities/ParamSet.h"

namespace Kelvane::KVAutoconnect::Protocol {

namespace {

// Counts one level of set nesting while a text is parsed, refusing more than the readers allow.
class NestingGuard {
public:
    // The test comes before EnterNested because a destructor does not run when its constructor
    // throws, and the depth would stay one too high. With 32 nested sets open, the next is
    // refused. The top set, read through FromString, takes no guard and is not counted.
    explicit NestingGuard(CParamTextCursor& cursor) : m_cursor(cursor) {
        if (cursor.Depth() >= kMaxParamNestingDepth)
            throw std::logic_error("Parameter sets are nested too deeply.");
        cursor.EnterNested();
    }
    ~NestingGuard() { m_cursor.LeaveNested(); }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    CParamTextCursor& m_cursor;
};

}  // namespace

// Appends to the text without clearing it. With header, a set of tag 2 and three children starts
// with header hex 16 (2 * 8 + 6) and count 3; the children's items follow. Without it there is no
// count, so the text must be read back with withCount false.
void CParamSet::ToString(std::u16string& text, bool withHeader) const {
    if (withHeader) {
        AppendParamHex(text, GetHeader());
        text.push_back(u',');
        AppendParamHex(text, m_children.size());
        text.push_back(u'\0');
    }
    for (const auto& child : m_children)
        child->ToText(text);
}

void CParamSet::ToText(std::u16string& text) const {
    ToString(text, true);
}

void CParamSet::FromString(std::u16string_view text, bool withCount) {
    CParamTextCursor cursor(text);
    FromString(cursor, withCount);
}

void CParamSet::FromString(CParamTextCursor& cursor, bool withCount) {
    // The old children go first, so a throw during parsing leaves the set holding just the items
    // read before it.
    RemoveAll();
    std::uint64_t count = 0;
    if (withCount) {
        // The count stands alone, or after the set's own header when the text was written by
        // ToString with header; reading that header as the count would drop or swallow items.
        const std::u16string_view item = cursor.RestOfItem();
        const std::size_t comma = item.find(u',');
        // An item "16,3" gives 3 from the part after the comma, and a bare "3" gives the same. The
        // separate cursor leaves the main one at the item's start, so SkipItem passes either form
        // whole.
        CParamTextCursor countCursor(comma == std::u16string_view::npos ? item : item.substr(comma + 1));
        bool overflowed = false;
        count = countCursor.PeekHex(UINT32_MAX, overflowed);
        cursor.SkipItem();
        if (count == 0)
            return;
    }
    ParseChildren(cursor, withCount, count);
}

void CParamSet::FromText(CParamTextCursor& cursor) {
    NestingGuard nesting(cursor);
    RemoveAll();
    bool overflowed = false;
    // ParseParameter has already moved past the header and its comma, so the count is next.
    const std::uint64_t count = cursor.PeekHex(UINT32_MAX, overflowed);
    cursor.SkipItem();
    if (count != 0)
        ParseChildren(cursor, true, count);
}

// For a nested set the count is what returns control to the parent, whose next item would
// otherwise be read as a child. If fewer items are present than counted, the loop ends without an
// error.
void CParamSet::ParseChildren(CParamTextCursor& cursor, bool limited, std::uint64_t count) {
    for (std::uint64_t read = 0; cursor.Peek() != u'\0' && (!limited || read < count); ++read)
        m_children.push_back(ParseParameter(cursor));
}

std::unique_ptr<CParameter> CParamSet::ParseParameter(CParamTextCursor& cursor) {
    bool overflowed = false;
    const std::uint64_t header = cursor.PeekHex(UINT32_MAX, overflowed);
    const std::size_t comma = cursor.RestOfItem().find(u',');
    if (comma == std::u16string_view::npos)
        throw std::logic_error("parameter value in set NOT found.");
    cursor.Advance(comma + 1);
    // Header hex 16 is 22, which gives type 22 & 7 = 6, a set, and tag 22 >> 3 = 2.
    const BYTE type = static_cast<BYTE>(header & 7);
    if (type == kParamInvalid)
        throw std::logic_error("Invalid parameter type found.");
    const UINT tag = static_cast<UINT>((header >> 3) & 0xFF);
    CheckParamTag(tag);
    std::unique_ptr<CParameter> child = MakeEmpty(static_cast<BYTE>(tag), type);
    // For a set this recurses through FromText and ParseChildren back to this method, one
    // NestingGuard per level.
    child->FromText(cursor);
    return child;
}

void CParamSet::Dump(std::ostream& out) const {
    bool first = true;
    for (const auto& child : m_children) {
        if (!first)
            out << ", ";
        first = false;
        const BYTE header = child->GetHeader();
        // Names are keyed by the whole header, so one tag can have a different name for each type.
        // A nested set looks in its own map, not in this one.
        const auto named = m_tagNames.find(header);
        out << "Parameter[";
        if (named != m_tagNames.end())
            out << named->second.name;
        else
            out << static_cast<unsigned>(child->GetTag()) << " | " << static_cast<unsigned>(header);
        out << " | " << ParamTypeName(child->GetType()) << "]: (";
        if (named != m_tagNames.end() && named->second.hidden != 0)
            out << "****";
        else
            child->Dump(out);
        out << ")";
    }
}

// Merges into the names already set: a header seen again is overwritten, so the last record wins,
// and other entries stay until ClearTagNames.
void CParamSet::SetTagNames(const TagNameRecord* records, UINT count) {
    if (records == nullptr || count == 0)
        throw std::invalid_argument("pRecords or uCount is invalid.");
    for (UINT i = 0; i < count; ++i) {
        TagName& entry = m_tagNames[records[i].header];
        entry.header = records[i].header;
        entry.hidden = records[i].hidden;
        entry.name = records[i].name != nullptr ? records[i].name : "";
    }
}

void CParamSet::ClearTagNames() {
    m_tagNames.clear();
}

bool CParamSet::ValidateDefinition(const DefinitionRecord* records, UINT count) const {
    // Tested before the null check, so a null pointer with count 0 is a valid definition that
    // accepts just an empty set.
    if (count == 0)
        return m_children.empty();
    if (records == nullptr)
        throw std::invalid_argument("Invalid pRecords or uCount definition.");
    for (UINT i = 0; i < count; ++i) {
        const DefinitionRecord& rule = records[i];
        const CParameter* first = nullptr;
        for (const auto& child : m_children) {
            if (child->GetHeader() == rule.header) {
                first = child.get();
                break;
            }
        }
        if (first == nullptr) {
            if (rule.required != 0)
                return false;
            continue;
        }
        if (const auto* nested = dynamic_cast<const CParamSet*>(first); nested != nullptr && !nested->IsValid())
            return false;
        if (rule.repeatable == 0 && Count(rule.header) > 1)
            return false;
    }
    // The loop above goes from rules to children and cannot notice a child that no rule mentions;
    // this second pass refuses those.
    for (const auto& child : m_children) {
        bool hasRule = false;
        for (UINT i = 0; i < count && !hasRule; ++i)
            hasRule = records[i].header == child->GetHeader();
        if (!hasRule)
            return false;
    }
    return true;
}

}  // namespace Kelvane::KVAutoconnect::Protocol
