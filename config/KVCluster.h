#pragma once
// Cluster awareness: on a failover-cluster node the configuration server is the cluster's name.
// The cluster library "clusapi.dll" is loaded at run time, so the module runs unchanged where
// there is none.
#include <string>

#include "platform/cluster.h"
#include "platform/modules.h"
#include "platform/types.h"

class CKVCluster {
public:
    // Loads "clusapi.dll" and resolves its entry points; failures leave them null, unreported.
    CKVCluster();
    virtual ~CKVCluster();
    CKVCluster(const CKVCluster&) = delete;
    CKVCluster& operator=(const CKVCluster&) = delete;

    // Frees a library already held and loads "clusapi.dll"; 0 or the system error.
    DWORD LoadLibrary();
    // ERROR_INVALID_HANDLE without a library; otherwise the error of the first entry point missing
    // (the later ones stay null), 0 when all exist.
    DWORD ResolveFunctions();
    // Frees the library and clears the entry points; 0 or the system error of the release.
    DWORD FreeLibrary();

    // True when the local node's cluster state is "installed but not running" (3) or "running"
    // (19). Loads and frees the library by itself.
    static BOOL IsClusterNode();
    // The local cluster's name: 0 on success; ERROR_INVALID_HANDLE without the library or its
    // entry points; otherwise the failing call's error, with name unchanged.
    DWORD GetClusterName(std::u16string& name);
    // Creates a notification port for the local cluster and keeps it; true when one was created.
    BOOL CreateNotifyPort();
    // Reloads the application's configuration and re-initialises the printer list, under the
    // application's configuration lock.
    void ReloadConfig();

    // The entry points, in the order they are resolved.
    enum Function {
        fnOpenCluster,
        fnCloseCluster,
        fnGetClusterInformation,
        fnGetClusterNotify,
        fnCreateClusterNotifyPort,
        fnRegisterClusterNotify,
        fnGetClusterKey,
        fnClusterRegCreateKey,
        fnClusterRegOpenKey,
        fnClusterRegCloseKey,
        fnClusterRegEnumKey,
        fnGetClusterResourceKey,
        fnOpenClusterResource,
        fnClusterRegSetValue,
        fnClusterRegQueryValue,
        fnClusterRegEnumValue,
        fnClusterRegDeleteValue,
        fnCloseClusterResource,
        fnGetClusterResourceState,
        fnCloseClusterNotifyPort,
        kFunctionCount
    };
    FARPROC GetFunction(Function function) const { return m_functions[function]; }
    bool IsLoaded() const { return m_module != nullptr; }

private:
    template <class T>
    T Entry(Function function) const {
        // Through void (*)(): the generic function pointer type that casts to any other without a warning.
        return reinterpret_cast<T>(reinterpret_cast<void (*)()>(m_functions[function]));
    }

    FARPROC m_functions[kFunctionCount] = {};
    HMODULE m_module = nullptr;
    HCHANGE m_notifyPort = nullptr;
};
