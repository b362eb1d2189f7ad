/*
 * Reaches the Windows cluster service through clusapi.dll, which is loaded at run time so that the
 * program does not depend on its presence. The constructor loads the module and fills a table of
 * function pointers; the methods that talk to the cluster take typed entries from it and give up
 * when one they need is null. They close the cluster handle they opened before returning, while a
 * created notify port stays in the object. The node test loads the library for itself, and the
 * reload works on the configuration and the printer list only.
 */
#include "config/KVCluster.h"

#include <algorithm>
#include <vector>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "foundation/DebugLog.h"

namespace {

constexpr const WCHAR* kClusterLibrary = u"clusapi.dll";

// The position of a name is its index in m_functions, so the order has to match the fn constants
// passed to Entry. A name out of place would be called through another function's signature.
constexpr const char* kFunctionNames[CKVCluster::kFunctionCount] = {
    "OpenCluster",          "CloseCluster",          "GetClusterInformation", "GetClusterNotify",
    "CreateClusterNotifyPort", "RegisterClusterNotify", "GetClusterKey",      "ClusterRegCreateKey",
    "ClusterRegOpenKey",    "ClusterRegCloseKey",    "ClusterRegEnumKey",     "GetClusterResourceKey",
    "OpenClusterResource",  "ClusterRegSetValue",    "ClusterRegQueryValue",  "ClusterRegEnumValue",
    "ClusterRegDeleteValue", "CloseClusterResource", "GetClusterResourceState", "CloseClusterNotifyPort",
};

// The name buffer first offered to GetClusterInformation, in characters.
constexpr DWORD kClusterNameChars = 256;

}  // namespace

CKVCluster::CKVCluster() {
    if (LoadLibrary() == 0) ResolveFunctions();
}

CKVCluster::~CKVCluster() { FreeLibrary(); }

DWORD CKVCluster::LoadLibrary() {
    // Releases a module from an earlier call first, so that repeated loading does not pile up
    // module references.
    FreeLibrary();
    m_module = LoadLibraryW(kClusterLibrary);
    return m_module != nullptr ? 0 : GetLastError();
}

DWORD CKVCluster::ResolveFunctions() {
    if (m_module == nullptr) return ERROR_INVALID_HANDLE;
    for (int i = 0; i < kFunctionCount; ++i) {
        m_functions[i] = GetProcAddress(m_module, kFunctionNames[i]);
        // Stops at the first missing name, leaving the later entries null. If GetClusterKey, the
        // seventh, is missing, the first six remain usable.
        if (m_functions[i] == nullptr) return GetLastError();
    }
    return 0;
}

DWORD CKVCluster::FreeLibrary() {
    // The pointers lead into the module, so they must not outlive it; they are cleared even when
    // no module is loaded.
    for (auto& function : m_functions) function = nullptr;
    if (m_module == nullptr) return 0;
    const BOOL freed = ::FreeLibrary(m_module);
    m_module = nullptr;
    return freed ? 0 : GetLastError();
}

BOOL CKVCluster::IsClusterNode() {
    const HMODULE module = LoadLibraryW(kClusterLibrary);
    if (module == nullptr) return FALSE;
    BOOL isNode = FALSE;
    if (auto getState = reinterpret_cast<PFN_GetNodeClusterState>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "GetNodeClusterState")))) {
        DWORD state = ClusterStateNotInstalled;
        if (getState(nullptr, &state) == ERROR_SUCCESS) {
            // A node whose cluster service is stopped still counts; a machine without the service
            // or not configured as a node does not.
            isNode = (state == ClusterStateNotRunning || state == ClusterStateRunning) ? TRUE : FALSE;
        }
    }
    ::FreeLibrary(module);
    return isNode;
}

// Leaves name unchanged on failure and returns the error code.
DWORD CKVCluster::GetClusterName(std::u16string& name) {
    auto openCluster = Entry<PFN_OpenCluster>(fnOpenCluster);
    auto closeCluster = Entry<PFN_CloseCluster>(fnCloseCluster);
    auto getInformation = Entry<PFN_GetClusterInformation>(fnGetClusterInformation);
    if (m_module == nullptr || openCluster == nullptr || closeCluster == nullptr || getInformation == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const HCLUSTER cluster = openCluster(nullptr);
    if (cluster == nullptr) return GetLastError();

    std::vector<WCHAR> buffer(kClusterNameChars, 0);
    DWORD chars = kClusterNameChars;
    CLUSTERVERSIONINFO info{};
    info.dwVersionInfoSize = sizeof(info);
    DWORD result = getInformation(cluster, buffer.data(), &chars, &info);
    if (result == ERROR_MORE_DATA) {
        // The library reports the name's length without its terminator; cap it so a broken
        // library cannot make us allocate without bound.
        if (chars < 0x10000) {
            // For a name of 300 characters the first call reports 300, and the second gets a
            // buffer and a count of 301, the extra one for the terminator.
            buffer.assign(static_cast<std::size_t>(chars) + 1, 0);
            chars += 1;
            result = getInformation(cluster, buffer.data(), &chars, &info);
        }
    }
    if (result == ERROR_SUCCESS) {
        const std::size_t length = std::min<std::size_t>(chars, buffer.size());
        std::size_t end = 0;
        while (end < length && buffer[end] != 0) ++end;
        name.assign(buffer.data(), end);
    }
    closeCluster(cluster);
    return result;
}

BOOL CKVCluster::CreateNotifyPort() {
    auto openCluster = Entry<PFN_OpenCluster>(fnOpenCluster);
    auto closeCluster = Entry<PFN_CloseCluster>(fnCloseCluster);
    auto createPort = Entry<PFN_CreateClusterNotifyPort>(fnCreateClusterNotifyPort);
    if (openCluster == nullptr || closeCluster == nullptr || createPort == nullptr) return FALSE;
    const HCLUSTER cluster = openCluster(nullptr);
    if (cluster == nullptr) return FALSE;
    // The handle value -1 asks for a new notify port instead of adding to an existing one.
    const HCHANGE port = createPort(reinterpret_cast<HCHANGE>(static_cast<INT_PTR>(-1)), cluster, 0, 0);
    if (port != nullptr) m_notifyPort = port;
    closeCluster(cluster);
    return port != nullptr ? TRUE : FALSE;
}

void CKVCluster::ReloadConfig() {
    KV_LOG(4, u"..\\KVCluster:133 [CKVCluster::ReloadConfig] ", u"ReloadConfig");
    // Held across both steps, so that the list is rebuilt before another holder of this lock can
    // change the configuration. It also keeps the lock order, configuration before printer list.
    kv::config::CAppConfigLock lock;
    if (CFullConfiguration* configuration = kv::config::GetAppConfiguration()) configuration->Load();
    if (kv::config::IPrinterListLink* printerList = kv::config::GetPrinterListLink()) printerList->ReInitialize();
}
