#pragma once
// The file version of the PrintTicket database library "RUZurerUzuzir.dll", as the component-version
// record reads it. The PrintTicket storage (CPTStorage, capabilities/) implements the interface; the
// module's composition root installs its factory at start-up.
#include <memory>
#include <string>

#include "platform/types.h"

namespace kv::config {

inline constexpr const WCHAR* kPrintTicketLibraryName = u"RUZurerUzuzir.dll";

class IPTLibraryVersion {
public:
    virtual ~IPTLibraryVersion() = default;
    // Finds and loads the library (once) and reads the two halves of its fixed file version; false,
    // leaving the halves alone, when it cannot be found or loaded or carries no version.
    virtual BOOL GetDLLFileVersion(DWORD& mostSignificant, DWORD& leastSignificant) = 0;
};

using PTLibraryVersionFactory = std::unique_ptr<IPTLibraryVersion> (*)();
// Null uninstalls: the record then knows no PrintTicket library version.
void SetPTLibraryVersionFactory(PTLibraryVersionFactory factory);
// A new, temporary reader from the installed factory; null when none is installed.
std::unique_ptr<IPTLibraryVersion> CreatePTLibraryVersion();

}  // namespace kv::config
