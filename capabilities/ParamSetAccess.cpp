// Typed helpers of parameter sets: add, get, count, test and overwrite by tag and occurrence index.
#include <stdexcept>

#include "capabilities/ParamSet.h"

namespace Kelvane::KVAutoconnect::Protocol {

// These templates are defined in this .cpp, so the typed wrappers of a new value type belong here
// too. FindAs is const but returns a writable reference, which the setters below rely on.
template <class P>
P& CParamSet::FindAs(BYTE header, UINT index) const {
    // The header's type fixes the class, but a cast that does not hold is reported, not followed.
    auto* found = dynamic_cast<P*>(Find(header, index));
    // A dynamic_cast of a null pointer gives null, so a missing parameter and one of the wrong
    // class both end in this exception, and callers need no null test.
    if (found == nullptr)
        throw std::logic_error("Specified parameter not found in parameter set.");
    return *found;
}

template <class P, class V>
void CParamSet::AddValue(UINT tag, V value) {
    // The check must see the full UINT: after the cast to BYTE a tag of 257 would be 1 and pass.
    CheckParamTag(tag);
    AppendChecked(std::make_unique<P>(static_cast<BYTE>(tag), static_cast<typename P::ValueType>(value)));
}

template <class P, class V>
void CParamSet::SetValue(UINT tag, V value, UINT index) {
    const BYTE header = MakeParamHeader(tag, P::kTypeCode);
    // Occurrences are counted per header, so one tag's Int8 and Int16 values are indexed
    // separately. An index at or past the count adds one value and fills no gap: with two
    // occurrences, index 1 overwrites the second, while 2 and 7 both add a third.
    if (Count(header) <= index)
        AddValue<P>(tag, value);
    else
        FindAs<P>(header, index).SetValue(static_cast<typename P::ValueType>(value));
}

template <class P, class D>
void CParamSet::AddData(UINT tag, D data, WORD length, const char* nullDataText) {
    // Null data is accepted with length 0, as an empty value. The message comes from the caller so
    // that it names that caller's own argument.
    if (length != 0 && data == nullptr)
        throw std::invalid_argument(nullDataText);
    CheckParamTag(tag);
    AppendChecked(std::make_unique<P>(static_cast<BYTE>(tag), data, length));
}

template <class P, class D>
void CParamSet::SetData(UINT tag, D data, WORD length, UINT index, const char* nullDataText) {
    const BYTE header = MakeParamHeader(tag, P::kTypeCode);
    if (Count(header) <= index) {
        AddData<P>(tag, data, length, nullDataText);
        return;
    }
    // AddData makes this test itself on the path above; here it guards the overwrite, before
    // Assign can touch the stored value.
    if (length != 0 && data == nullptr)
        throw std::invalid_argument(nullDataText);
    FindAs<P>(header, index).Assign(data, length);
}

// The argument's type picks the stored width: a plain literal 5 is an int and becomes an Int32
// parameter. Since lookups match tag and type together, a value added as short is not found by
// GetInt32.
void CParamSet::Add(UINT tag, signed char value) { AddValue<CInt8Parameter>(tag, value); }
void CParamSet::Add(UINT tag, unsigned char value) { AddValue<CInt8Parameter>(tag, value); }
void CParamSet::Add(UINT tag, short value) { AddValue<CInt16Parameter>(tag, value); }
void CParamSet::Add(UINT tag, unsigned short value) { AddValue<CInt16Parameter>(tag, value); }
void CParamSet::Add(UINT tag, int value) { AddValue<CInt32Parameter>(tag, value); }
void CParamSet::Add(UINT tag, unsigned int value) { AddValue<CInt32Parameter>(tag, value); }
void CParamSet::Add(UINT tag, std::int64_t value) { AddValue<CInt64Parameter>(tag, value); }
void CParamSet::Add(UINT tag, std::uint64_t value) { AddValue<CInt64Parameter>(tag, value); }

// On success the smart pointer in m_children owns the set, so it must come from new and the caller
// must not delete it. The tag the set had before is replaced.
void CParamSet::Add(UINT tag, CParamSet* set) {
    // Refusing this set itself or one of its own children keeps a tree from owning a node twice
    // (and from looping in GetSize).
    bool alreadyOwned = set == this;
    for (const auto& child : m_children)
        alreadyOwned = alreadyOwned || child.get() == set;
    if (set == nullptr || alreadyOwned)
        throw std::invalid_argument("pParamSet is invalid.");
    // Both checks come before SetTag and before the pointer is stored. If one throws, the set
    // keeps its old tag and the caller still owns it.
    CheckSpace(set->GetSize());
    CheckParamTag(tag);
    set->SetTag(static_cast<BYTE>(tag));
    m_children.emplace_back(set);
}

void CParamSet::Add(UINT tag, const char* data, WORD length) {
    AddData<CStringParameter>(tag, data, length, "pszData is invalid.");
}

void CParamSet::Add(UINT tag, const unsigned char* data, WORD length) {
    AddData<CBytesParameter>(tag, data, length, "pData is invalid.");
}

signed char CParamSet::GetInt8(UINT tag, UINT index) const {
    return FindAs<CInt8Parameter>(MakeParamHeader(tag, kParamInt8), index).GetValue();
}
// Signedness is not stored, so the unsigned getters convert the signed result back: 200 added as
// unsigned char comes out of GetInt8 as -56 and returns to 200 here.
unsigned char CParamSet::GetUInt8(UINT tag, UINT index) const {
    return static_cast<unsigned char>(GetInt8(tag, index));
}
short CParamSet::GetInt16(UINT tag, UINT index) const {
    return FindAs<CInt16Parameter>(MakeParamHeader(tag, kParamInt16), index).GetValue();
}
unsigned short CParamSet::GetUInt16(UINT tag, UINT index) const {
    return static_cast<unsigned short>(GetInt16(tag, index));
}
int CParamSet::GetInt32(UINT tag, UINT index) const {
    return FindAs<CInt32Parameter>(MakeParamHeader(tag, kParamInt32), index).GetValue();
}
unsigned int CParamSet::GetUInt32(UINT tag, UINT index) const {
    return static_cast<unsigned int>(GetInt32(tag, index));
}
std::int64_t CParamSet::GetInt64(UINT tag, UINT index) const {
    return FindAs<CInt64Parameter>(MakeParamHeader(tag, kParamInt64), index).GetValue();
}
std::uint64_t CParamSet::GetUInt64(UINT tag, UINT index) const {
    return static_cast<std::uint64_t>(GetInt64(tag, index));
}

// Never returns null, since FindAs throws for a missing set. The child stays owned by this set, so
// the caller must not delete it.
CParamSet* CParamSet::GetParamSet(UINT tag, UINT index) const {
    return &FindAs<CParamSet>(MakeParamHeader(tag, kParamSet), index);
}

// FindAs throws before either output is assigned, so data and length keep their old values when
// the string is missing.
void CParamSet::GetString(UINT tag, const char*& data, UINT& length, UINT index) const {
    const auto& text = FindAs<CStringParameter>(MakeParamHeader(tag, kParamString), index);
    data = text.GetData();
    length = text.GetStoredSize();
}

void CParamSet::GetBytes(UINT tag, const unsigned char*& data, UINT& length, UINT index) const {
    const auto& bytes = FindAs<CBytesParameter>(MakeParamHeader(tag, kParamBytes), index);
    data = bytes.GetData();
    length = bytes.GetStoredSize();
}

// The unsigned counts forward to the signed ones because both share a header. Valid indexes for
// the getters run from 0 to the count minus 1.
UINT CParamSet::CountInt8(UINT tag) const { return Count(MakeParamHeader(tag, kParamInt8)); }
UINT CParamSet::CountUInt8(UINT tag) const { return CountInt8(tag); }
UINT CParamSet::CountInt16(UINT tag) const { return Count(MakeParamHeader(tag, kParamInt16)); }
UINT CParamSet::CountUInt16(UINT tag) const { return CountInt16(tag); }
UINT CParamSet::CountInt32(UINT tag) const { return Count(MakeParamHeader(tag, kParamInt32)); }
UINT CParamSet::CountUInt32(UINT tag) const { return CountInt32(tag); }
UINT CParamSet::CountInt64(UINT tag) const { return Count(MakeParamHeader(tag, kParamInt64)); }
UINT CParamSet::CountUInt64(UINT tag) const { return CountInt64(tag); }
UINT CParamSet::CountParamSet(UINT tag) const { return Count(MakeParamHeader(tag, kParamSet)); }
UINT CParamSet::CountString(UINT tag) const { return Count(MakeParamHeader(tag, kParamString)); }
UINT CParamSet::CountBytes(UINT tag) const { return Count(MakeParamHeader(tag, kParamBytes)); }

bool CParamSet::HasInt8(UINT tag) const { return Contains(MakeParamHeader(tag, kParamInt8)); }
bool CParamSet::HasInt16(UINT tag) const { return Contains(MakeParamHeader(tag, kParamInt16)); }
bool CParamSet::HasInt32(UINT tag) const { return Contains(MakeParamHeader(tag, kParamInt32)); }
bool CParamSet::HasInt64(UINT tag) const { return Contains(MakeParamHeader(tag, kParamInt64)); }

void CParamSet::SetInt8(UINT tag, signed char value, UINT index) { SetValue<CInt8Parameter>(tag, value, index); }
void CParamSet::SetUInt8(UINT tag, unsigned char value, UINT index) { SetValue<CInt8Parameter>(tag, value, index); }
void CParamSet::SetInt16(UINT tag, short value, UINT index) { SetValue<CInt16Parameter>(tag, value, index); }
void CParamSet::SetUInt16(UINT tag, unsigned short value, UINT index) {
    SetValue<CInt16Parameter>(tag, value, index);
}
void CParamSet::SetInt32(UINT tag, int value, UINT index) { SetValue<CInt32Parameter>(tag, value, index); }
void CParamSet::SetUInt32(UINT tag, unsigned int value, UINT index) { SetValue<CInt32Parameter>(tag, value, index); }
void CParamSet::SetInt64(UINT tag, std::int64_t value, UINT index) { SetValue<CInt64Parameter>(tag, value, index); }
void CParamSet::SetUInt64(UINT tag, std::uint64_t value, UINT index) {
    SetValue<CInt64Parameter>(tag, value, index);
}

// Who owns the set afterwards depends on the branch. For a new occurrence, Add takes the pointer;
// for an existing one, the child is assigned from *set and the caller still has to free its own
// object. Comparing CountParamSet with the index beforehand tells which applies.
void CParamSet::SetParamSet(UINT tag, CParamSet* set, UINT index) {
    if (set == nullptr)
        throw std::invalid_argument("pParamSet is invalid.");
    const BYTE header = MakeParamHeader(tag, kParamSet);
    if (Count(header) <= index)
        Add(tag, set);
    else
        FindAs<CParamSet>(header, index) = *set;
}

void CParamSet::SetString(UINT tag, const char* data, WORD length, UINT index) {
    SetData<CStringParameter>(tag, data, length, index, "pszData is invalid.");
}

void CParamSet::SetBytes(UINT tag, const unsigned char* data, WORD length, UINT index) {
    SetData<CBytesParameter>(tag, data, length, index, "pData is invalid.");
}

}  // namespace Kelvane::KVAutoconnect::Protocol
