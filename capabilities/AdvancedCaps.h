#pragma once
// The advanced-capabilities set: a parameter set of at most one of each of eighteen named integer
// parameters (punch, staple, bind with its gutter, N-up with its direction, secure print), with
// "AvailableCapabilities" as the bit set of the features present. The PrintTicket handler fills it
// from a printer's PrintCapabilities and PrintTicket; the printer properties carry its text form in
// part 6 of the property block; the virtual printer takes its defaults and masks.
#include "capabilities/ParamSet.h"

namespace kv::capabilities::advcaps {

namespace Protocol = Kelvane::KVAutoconnect::Protocol;

// Tags of the parameters (the header byte is tag << 3 | type; type 0 8-bit, 1 16-bit, 2 32-bit).
inline constexpr UINT kAvailableCapabilities = 2;  // 32-bit
inline constexpr UINT kPunchCapabilities = 4;      // 32-bit
inline constexpr UINT kPunchDefault = 2;           // 8-bit
inline constexpr UINT kPunchCapNumHoles = 12;      // 8-bit
inline constexpr UINT kPunchDefaultNumHoles = 14;  // 8-bit
inline constexpr UINT kStapleCapabilities = 6;     // 32-bit
inline constexpr UINT kStapleDefault = 4;          // 8-bit
inline constexpr UINT kStapleMax = 8;              // 32-bit
inline constexpr UINT kStapleAngle = 2;            // 16-bit
inline constexpr UINT kBindCapabilities = 10;      // 32-bit
inline constexpr UINT kBindDefault = 6;            // 8-bit
inline constexpr UINT kBindGutterMin = 12;         // 32-bit
inline constexpr UINT kBindGutterMax = 14;         // 32-bit
inline constexpr UINT kBindGutterDefault = 16;     // 32-bit
inline constexpr UINT kNUpPossibilities = 18;      // 32-bit
inline constexpr UINT kNUpDefault = 8;             // 8-bit
inline constexpr UINT kNUpDirection = 20;          // 32-bit
inline constexpr UINT kNUpDirDefault = 10;         // 8-bit

// Bits of "AvailableCapabilities".
inline constexpr DWORD kSecurePrintBit = 0x1;
inline constexpr DWORD kCapability2Bit = 0x2;
inline constexpr DWORD kPunchBit = 0x4;
inline constexpr DWORD kStapleBit = 0x8;
inline constexpr DWORD kBindBit = 0x10;
inline constexpr DWORD kNUpBit = 0x20;
inline constexpr DWORD kStapleAngleBit = 0x40;
inline constexpr DWORD kStapleMaxBit = 0x80;
inline constexpr DWORD kGutterBit = 0x100;
inline constexpr DWORD kNUpDirectionBit = 0x200;
inline constexpr DWORD kViewerExtendedBit = 0x800;

inline constexpr UINT kKindCount = 18;
// The names of the eighteen kinds (the interface's own spellings), none hidden, and the rules a set
// must keep: "AvailableCapabilities" required, no kind twice, no other kind.
extern const Protocol::TagNameRecord kTagNames[kKindCount];
extern const Protocol::DefinitionRecord kDefinition[kKindCount];

// Gives the set the eighteen names; changes nothing else. Exceptions of the set pass on.
void SetupAdvancedCapsTagMap(Protocol::CParamSet& set);

// "AvailableCapabilities", 0 when the set has none.
DWORD AvailableCapabilities(const Protocol::CParamSet& set);
// ORs bits into "AvailableCapabilities" (read, OR, write back).
void AddAvailableCapabilities(Protocol::CParamSet& set, DWORD bits);

}  // namespace kv::capabilities::advcaps
