#pragma once
// Types of the failover-cluster library "clusapi.dll". The library itself is not part of the
// stand-in: it is absent, as on a machine that is no cluster node, unless a test registers a fake
// built-in module of that name (kv::platform::RegisterSystemModule) with these entry points.
#include "platform/types.h"

KV_DECLARE_HANDLE(HCLUSTER);
KV_DECLARE_HANDLE(HCHANGE);

constexpr DWORD ClusterStateNotInstalled = 0;
constexpr DWORD ClusterStateNotConfigured = 1;
constexpr DWORD ClusterStateNotRunning = 3;
constexpr DWORD ClusterStateRunning = 19;

struct CLUSTERVERSIONINFO {
    DWORD dwVersionInfoSize;
    WORD MajorVersion;
    WORD MinorVersion;
    WORD BuildNumber;
    WCHAR szVendorId[64];
    WCHAR szCSDVersion[64];
    DWORD dwClusterHighestVersion;
    DWORD dwClusterLowestVersion;
    DWORD dwFlags;
    DWORD dwReserved;
};
using PCLUSTERVERSIONINFO = CLUSTERVERSIONINFO*;

// Entry points as the configuration calls them.
using PFN_GetNodeClusterState = DWORD (*)(LPCWSTR nodeName, DWORD* clusterState);
using PFN_OpenCluster = HCLUSTER (*)(LPCWSTR clusterName);
using PFN_CloseCluster = BOOL (*)(HCLUSTER cluster);
// cchClusterName: characters of the buffer with its terminator on entry, of the name without it on
// return; ERROR_MORE_DATA when the buffer is too small.
using PFN_GetClusterInformation = DWORD (*)(HCLUSTER cluster, LPWSTR clusterName, DWORD* cchClusterName,
                                            PCLUSTERVERSIONINFO versionInfo);
using PFN_CreateClusterNotifyPort = HCHANGE (*)(HCHANGE existing, HCLUSTER cluster, DWORD filter, DWORD_PTR key);
using PFN_CloseClusterNotifyPort = BOOL (*)(HCHANGE change);
