/*
 * Builds the two constant tables that describe the advanced-capabilities parameters, one giving
 * names and one giving rules, and reads and extends the bit set kept in a parameter set. Both
 * tables identify a kind by the same header byte, so a kind added or retyped has to change in
 * both. Only the name table is attached to a set here; the rule table is just defined for use
 * elsewhere.
 */
#include "capabilities/AdvancedCaps.h"

namespace kv::capabilities::advcaps {

namespace {
// The type is part of the key because tag numbers repeat across types: tag 2 gives 16 as 8-bit, 17
// as 16-bit and 18 as 32-bit. The cast keeps only tags up to 31 intact; the highest in use, 20 as
// 32-bit, gives 162.
constexpr BYTE Header(UINT tag, BYTE type) { return static_cast<BYTE>(tag << 3 | type); }
}  // namespace

// Sized by kKindCount, so a surplus row fails to compile, but a missing one silently leaves a
// zeroed record at the end.
const Protocol::TagNameRecord kTagNames[kKindCount] = {
    {Header(kAvailableCapabilities, 2), 0, "AvailableCapabilities"},
    {Header(kPunchCapabilities, 2), 0, "PunchCapabilties"},
    {Header(kPunchDefault, 0), 0, "PunchDefault"},
    {Header(kPunchCapNumHoles, 0), 0, "PunchCapNumHoles"},
    {Header(kPunchDefaultNumHoles, 0), 0, "PunchDefaultNumHoles"},
    {Header(kStapleCapabilities, 2), 0, "StapleCapabilties"},
    {Header(kStapleDefault, 0), 0, "StapleDefault"},
    {Header(kStapleMax, 2), 0, "StapleMax"},
    {Header(kStapleAngle, 1), 0, "StapleAngle"},
    {Header(kBindCapabilities, 2), 0, "BindCapabilties"},
    {Header(kBindDefault, 0), 0, "BindDefault"},
    {Header(kBindGutterMin, 2), 0, "BindGutterMin"},
    {Header(kBindGutterMax, 2), 0, "BindGutterMax"},
    {Header(kBindGutterDefault, 2), 0, "BindGutterDefault"},
    {Header(kNUpPossibilities, 2), 0, "NUpPossibilities"},
    {Header(kNUpDefault, 0), 0, "NUpDefault"},
    {Header(kNUpDirection, 2), 0, "NUpDirection"},
    {Header(kNUpDirDefault, 0), 0, "NUpDirDefault"},
};

// The 1 in the first row marks the one required kind; the other rows have 0 there and are
// optional.
const Protocol::DefinitionRecord kDefinition[kKindCount] = {
    {Header(kAvailableCapabilities, 2), 1, 0}, {Header(kPunchCapabilities, 2), 0, 0},
    {Header(kPunchDefault, 0), 0, 0},          {Header(kPunchCapNumHoles, 0), 0, 0},
    {Header(kPunchDefaultNumHoles, 0), 0, 0},  {Header(kStapleCapabilities, 2), 0, 0},
    {Header(kStapleDefault, 0), 0, 0},         {Header(kStapleMax, 2), 0, 0},
    {Header(kStapleAngle, 1), 0, 0},           {Header(kBindCapabilities, 2), 0, 0},
    {Header(kBindDefault, 0), 0, 0},           {Header(kBindGutterMin, 2), 0, 0},
    {Header(kBindGutterMax, 2), 0, 0},         {Header(kBindGutterDefault, 2), 0, 0},
    {Header(kNUpPossibilities, 2), 0, 0},      {Header(kNUpDefault, 0), 0, 0},
    {Header(kNUpDirection, 2), 0, 0},          {Header(kNUpDirDefault, 0), 0, 0},
};

void SetupAdvancedCapsTagMap(Protocol::CParamSet& set) { set.SetTagNames(kTagNames, kKindCount); }

DWORD AvailableCapabilities(const Protocol::CParamSet& set) {
    // Tests for presence first, so the getter is never called for an absent parameter.
    return set.HasInt32(kAvailableCapabilities) ? set.GetUInt32(kAvailableCapabilities) : 0;
}

void AddAvailableCapabilities(Protocol::CParamSet& set, DWORD bits) {
    // Bits are only ever added: 0x4 already stored and 0x8 passed gives 0xC. The write happens
    // even when bits is 0.
    set.SetUInt32(kAvailableCapabilities, AvailableCapabilities(set) | bits);
}

}  // namespace kv::capabilities::advcaps
