#pragma once
// A parameter set: a parameter whose value is an ordered list of child parameters that it owns, plus
// a map of readable tag names used by Dump. Children are addressed by their header byte
// ((tag << 3) | type) and an occurrence index among the children with that header.
//
// Binary encoding: header byte, a length field with the content size, then the children's encodings.
// Text form: each child as an item "<header>,<value>" ended by a zero character; a nested set's item
// carries its child count and is followed by its children's items; the sequence ends at an item that
// starts with a zero character.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capabilities/GenericParameter.h"
#include "capabilities/Parameter.h"
#include "capabilities/VarParameter.h"

namespace Kelvane::KVAutoconnect::Protocol {

// Gives the children with this header byte a name in dumps; `hidden` not 0 shows "****" instead of
// the value (PINs and the like).
struct TagNameRecord {
    BYTE header;
    BYTE hidden;
    const char* name;  // null is taken as an empty name
};

// One rule of ValidateDefinition: a child with `header` must exist when `required` is not 0, and may
// occur more than once only when `repeatable` is not 0.
struct DefinitionRecord {
    BYTE header;
    BYTE required;
    BYTE repeatable;
};
static_assert(sizeof(DefinitionRecord) == 3);

class CParamSet : public CParameter {
public:
    // An empty set; the set at the top of a tree has tag 0. A tag above 31 throws.
    explicit CParamSet(BYTE tag = 0);
    ~CParamSet() override;
    CParamSet(const CParamSet&) = delete;
    // Replaces the children with clones of `other`'s (without CheckSpace); this set's tag and tag
    // names stay. Safe when `other` is this set or one of its descendants.
    CParamSet& operator=(const CParamSet& other);

    // --- Encoding ---------------------------------------------------------------------------------
    // 1 + length field + the children's sizes, walked anew on every call.
    UINT GetSize() const override;
    // Same tag, clones of the children, a copy of the tag names.
    std::unique_ptr<CParameter> Clone() const override;
    // A content of more than 65535 bytes (grown past CheckSpace through the setters) throws
    // std::overflow_error "Parameter set exceeds maximum size." instead of writing a wrapped length.
    void Write(kv::ByteWriter& out) const override;
    // Replaces the children with those encoded in the body: the content length (at most 65535), then
    // children until it is used up. A child that runs past the content throws std::logic_error
    // "Invalid parameter set size found."; input that ends early throws std::ios_base::failure;
    // sets nested more than kMaxParamNestingDepth deep throw std::logic_error. On failure the
    // children read completely so far stay.
    void Read(kv::ByteReader& in) override;
    // One new parameter from its complete encoding (header byte first), owned by the caller. Type 7
    // throws std::logic_error "Invalid parameter type found." before any object is made. Limits as
    // for Read.
    static std::unique_ptr<CParameter> ReadParameter(kv::ByteReader& in);

    // Refuses (std::overflow_error "Parameter set exceeds maximum size.") a new child of `size` bytes
    // when this set's size plus `size` would reach 65536.
    virtual void CheckSpace(UINT size) const;
    // Consulted by ValidateDefinition for nested sets.
    virtual bool IsValid() const { return true; }

    // --- General access ---------------------------------------------------------------------------
    // The index-th child with this header (still owned by the set); none throws std::logic_error
    // "Specified parameter not found in parameter set.".
    CParameter* Find(BYTE header, UINT index = 0) const;
    UINT Count(BYTE header) const;
    bool Contains(BYTE header) const;
    // Deletes the index-th child whose header is (tag << 3) | type; nothing when there is none.
    void Remove(UINT tag, UINT type, UINT index = 0);
    // Deletes every child; the tag names stay.
    void RemoveAll();

    // --- Typed helpers ----------------------------------------------------------------------------
    // Tags above 31 throw std::invalid_argument when a child is made; searches use the low five bits.
    // Add appends after CheckSpace; a refused child is not added. Get throws std::logic_error when
    // there is no such child. Set overwrites the index-th child of that tag and type, or appends one
    // when there are no more than `index` of them.
    void Add(UINT tag, signed char value);
    void Add(UINT tag, unsigned char value);
    void Add(UINT tag, short value);
    void Add(UINT tag, unsigned short value);
    void Add(UINT tag, int value);
    void Add(UINT tag, unsigned int value);
    void Add(UINT tag, std::int64_t value);
    void Add(UINT tag, std::uint64_t value);
    // Takes `set` over on success and gives it `tag`; on failure (null: std::invalid_argument
    // "pParamSet is invalid.", too big, bad tag) it stays with the caller.
    void Add(UINT tag, CParamSet* set);
    // `length` characters / bytes without a terminator; a null `data` with a length above 0 throws
    // std::invalid_argument "pszData is invalid." / "pData is invalid.".
    void Add(UINT tag, const char* data, WORD length);
    void Add(UINT tag, const unsigned char* data, WORD length);

    signed char GetInt8(UINT tag, UINT index = 0) const;
    unsigned char GetUInt8(UINT tag, UINT index = 0) const;
    short GetInt16(UINT tag, UINT index = 0) const;
    unsigned short GetUInt16(UINT tag, UINT index = 0) const;
    int GetInt32(UINT tag, UINT index = 0) const;
    unsigned int GetUInt32(UINT tag, UINT index = 0) const;
    std::int64_t GetInt64(UINT tag, UINT index = 0) const;
    std::uint64_t GetUInt64(UINT tag, UINT index = 0) const;
    // The nested set itself; the parent keeps owning it.
    CParamSet* GetParamSet(UINT tag, UINT index = 0) const;
    // The stored array (null when empty) and its stored size; a text's size counts its terminating
    // zero (two characters give 3). The size is 32-bit so that a text of 65535 characters does not
    // come back as 0.
    void GetString(UINT tag, const char*& data, UINT& length, UINT index = 0) const;
    void GetBytes(UINT tag, const unsigned char*& data, UINT& length, UINT index = 0) const;

    UINT CountInt8(UINT tag) const;
    UINT CountUInt8(UINT tag) const;
    UINT CountInt16(UINT tag) const;
    UINT CountUInt16(UINT tag) const;
    UINT CountInt32(UINT tag) const;
    UINT CountUInt32(UINT tag) const;
    UINT CountInt64(UINT tag) const;
    UINT CountUInt64(UINT tag) const;
    UINT CountParamSet(UINT tag) const;
    UINT CountString(UINT tag) const;
    UINT CountBytes(UINT tag) const;

    bool HasInt8(UINT tag) const;
    bool HasInt16(UINT tag) const;
    bool HasInt32(UINT tag) const;
    bool HasInt64(UINT tag) const;

    void SetInt8(UINT tag, signed char value, UINT index = 0);
    void SetUInt8(UINT tag, unsigned char value, UINT index = 0);
    void SetInt16(UINT tag, short value, UINT index = 0);
    void SetUInt16(UINT tag, unsigned short value, UINT index = 0);
    void SetInt32(UINT tag, int value, UINT index = 0);
    void SetUInt32(UINT tag, unsigned int value, UINT index = 0);
    void SetInt64(UINT tag, std::int64_t value, UINT index = 0);
    void SetUInt64(UINT tag, std::uint64_t value, UINT index = 0);
    // Appending takes `set` over (as Add); overwriting copies its children and leaves it with the
    // caller. Null throws std::invalid_argument "pParamSet is invalid.".
    void SetParamSet(UINT tag, CParamSet* set, UINT index = 0);
    // Overwriting does not consult CheckSpace.
    void SetString(UINT tag, const char* data, WORD length, UINT index = 0);
    void SetBytes(UINT tag, const unsigned char* data, WORD length, UINT index = 0);

    // --- Tag names and validation -----------------------------------------------------------------
    // A null array or a count of 0 throws std::invalid_argument "pRecords or uCount is invalid.".
    // A later record for the same header replaces an earlier one.
    void SetTagNames(const TagNameRecord* records, UINT count);
    void ClearTagNames();
    // True when every required header is present, no header occurs twice unless repeatable, every
    // nested set found for a rule is IsValid, and every child's header has a rule. A count of 0 is
    // true only for an empty set; a null array with a count above 0 throws std::invalid_argument
    // "Invalid pRecords or uCount definition.".
    bool ValidateDefinition(const DefinitionRecord* records, UINT count) const;

    // --- Text form and dump -----------------------------------------------------------------------
    // Appends the children's items; with `withHeader`, first the set's own item
    // "<header>,<child count>". Part-way failures leave the items already appended.
    void ToString(std::u16string& text, bool withHeader) const;
    // As ToString with header: a nested set's item and its children's items.
    void ToText(std::u16string& text) const override;
    // Replaces the children with the items at the cursor, until an item starts with a zero character
    // (or the text ends). With `withCount` the first item gives the number of children to read: a
    // bare hexadecimal count, or the "<header>,<count>" item that ToString with header writes.
    // Limits: values as in the parameter classes (at most 65535 bytes); sets nested at most
    // kMaxParamNestingDepth deep (deeper throws std::logic_error); the cursor never passes the end of
    // its text. On failure the children parsed so far stay and the cursor is where it failed.
    virtual void FromString(CParamTextCursor& cursor, bool withCount);
    void FromString(std::u16string_view text, bool withCount);
    // The child count of a nested set's item, then its children.
    void FromText(CParamTextCursor& cursor) override;
    // One new parameter from the item at the cursor, owned by the caller: "<hex header>,<value>".
    // No comma throws std::logic_error "parameter value in set NOT found."; type 7 std::logic_error
    // "Invalid parameter type found."; a tag ((header >> 3) & 0xFF) above 31 std::invalid_argument.
    static std::unique_ptr<CParameter> ParseParameter(CParamTextCursor& cursor);

    // "Parameter[<name> | <type>]: (<value>)" for named children, else
    // "Parameter[<tag> | <header> | <type>]: (<value>)", joined by ", ".
    void Dump(std::ostream& out) const override;

private:
    struct TagName {
        BYTE header = 0;
        BYTE hidden = 0;
        std::string name;
    };

    // The empty object of a type code (integers 0, values empty, a set empty); 7 throws.
    static std::unique_ptr<CParameter> MakeEmpty(BYTE tag, BYTE type);
    static std::unique_ptr<CParameter> ReadChild(kv::ByteReader& in, unsigned depth);
    void ReadContent(kv::ByteReader& in, unsigned depth);
    void ParseChildren(CParamTextCursor& cursor, bool limited, std::uint64_t count);
    UINT ContentSize() const;
    void AppendChecked(std::unique_ptr<CParameter> child);

    template <class P>
    P& FindAs(BYTE header, UINT index) const;
    template <class P, class V>
    void AddValue(UINT tag, V value);
    template <class P, class V>
    void SetValue(UINT tag, V value, UINT index);
    template <class P, class D>
    void AddData(UINT tag, D data, WORD length, const char* nullDataText);
    template <class P, class D>
    void SetData(UINT tag, D data, WORD length, UINT index, const char* nullDataText);

    std::vector<std::unique_ptr<CParameter>> m_children;
    std::map<BYTE, TagName> m_tagNames;
};

}  // namespace Kelvane::KVAutoconnect::Protocol
