#pragma once
// The 128-bit XTEA keys of the PrintTicket code: one for the mapping database in the resource
// library (shared with the database tool that writes it), one for the secure-print PIN in the job
// options (shared with the virtual printer driver that fills them). Each is a machine-wide setting,
// REG_BINARY of 16 bytes under "SOFTWARE\Policies\Kelvane\Client", else "SOFTWARE\Kelvane\Client":
//   "PTDatabaseKey"   the database key
//   "SecurePrintKey"  the PIN key
// A missing value, or one of another type or size, gives the built-in key: a 16-byte constant with
// every byte rotated right by one bit. The settings are read once per process, on first use.
#include "capabilities/Xtea.h"

namespace kv::capabilities {

inline constexpr const WCHAR* kDatabaseKeyValue = u"PTDatabaseKey";
inline constexpr const WCHAR* kSecurePrintKeyValue = u"SecurePrintKey";

const XteaKey& DatabaseKey();
const XteaKey& SecurePrintKey();

// The built-in keys, and one reading of a setting now (what the two accessors do once).
XteaKey BuiltInDatabaseKey();
XteaKey BuiltInSecurePrintKey();
XteaKey ReadCipherKey(LPCWSTR valueName, const XteaKey& builtIn);

}  // namespace kv::capabilities
