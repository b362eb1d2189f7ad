#include "config/PTLibraryVersion.h"

#include <atomic>
#include <new>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/ModuleFinder.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/version.h"

namespace kv::config {
namespace {

std::unique_ptr<IPTLibraryVersion> CreateDefaultReader() { return std::make_unique<CPTLibraryVersionReader>(); }

std::atomic<PTLibraryVersionFactory> g_factory{nullptr};

// Version blocks larger than this are refused: the stand-in's block is a few dozen bytes and a
// Windows one a few kilobytes.
constexpr DWORD kMaxVersionBlockBytes = 1024 * 1024;

}  // namespace

void SetPTLibraryVersionFactory(PTLibraryVersionFactory factory) { g_factory.store(factory); }

std::unique_ptr<IPTLibraryVersion> CreatePTLibraryVersion() {
    const PTLibraryVersionFactory factory = g_factory.load();
    return factory != nullptr ? factory() : CreateDefaultReader();
}

CPTLibraryVersionReader::~CPTLibraryVersionReader() {
    if (m_module != nullptr && !FreeLibrary(m_module)) {
        KV_LOG(1, u"..\\PTLibraryVersion:38 [CPTLibraryVersionReader::~CPTLibraryVersionReader] ",
               u"Could not free DLL '%s'. Error: %d", kPrintTicketLibraryName, GetLastError());
    }
    m_libraryPath.clear();
}

BOOL CPTLibraryVersionReader::GetDLLFileVersion(DWORD& mostSignificant, DWORD& leastSignificant) {
    if (m_module == nullptr) {
        CModuleFinder finder(kPrintTicketLibraryName);
        finder.FindModule(m_module, m_libraryPath, kv::platform::ThisModuleHandle());
        if (m_module == nullptr) return FALSE;
    }
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(m_module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return FALSE;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return FALSE;
    std::vector<BYTE> block;
    try {
        if (size > kMaxVersionBlockBytes) throw std::bad_alloc();
        block.assign(size, 0);
    } catch (const std::bad_alloc&) {
        KV_LOG(1, u"..\\PTLibraryVersion:60 [CPTLibraryVersionReader::GetDLLFileVersion] ", u"Could not create versionInfo");
        return FALSE;
    }
    if (!GetFileVersionInfoW(path, handle, size, block.data())) return FALSE;
    LPVOID fixedPointer = nullptr;
    UINT fixedLength = 0;
    if (!VerQueryValueW(block.data(), u"\\", &fixedPointer, &fixedLength) || fixedPointer == nullptr ||
        fixedLength < sizeof(VS_FIXEDFILEINFO)) {
        return FALSE;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixedPointer);
    mostSignificant = fixed->dwFileVersionMS;
    leastSignificant = fixed->dwFileVersionLS;
    return TRUE;
}

}  // namespace kv::config
