#pragma once
// The file version of the PrintTicket database library "RUZurerUzuzir.dll", as the component-version
// record reads it. The PrintTicket storage (CPTStorage) implements this interface and installs a
// factory for itself at start-up; until then CPTLibraryVersionReader does the same job.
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
// Null restores the default reader.
void SetPTLibraryVersionFactory(PTLibraryVersionFactory factory);
// A new, temporary reader from the installed factory.
std::unique_ptr<IPTLibraryVersion> CreatePTLibraryVersion();

// The default: finds the library through the module lookup, keeps it loaded with its full path
// while the object lives, and frees it on destruction.
class CPTLibraryVersionReader : public IPTLibraryVersion {
public:
    CPTLibraryVersionReader() = default;
    ~CPTLibraryVersionReader() override;
    CPTLibraryVersionReader(const CPTLibraryVersionReader&) = delete;
    CPTLibraryVersionReader& operator=(const CPTLibraryVersionReader&) = delete;

    BOOL GetDLLFileVersion(DWORD& mostSignificant, DWORD& leastSignificant) override;

    const std::u16string& GetLibraryPath() const { return m_libraryPath; }

private:
    std::u16string m_libraryPath;
    HMODULE m_module = nullptr;
};

}  // namespace kv::config
