// Cluster awareness with and without the cluster library, and the configuration server name.
#include <gtest/gtest.h>

#include <atomic>

#include "config/Config.h"
#include "config/KVCluster.h"
#include "foundation/RegistryTestSupport.h"
#include "platform/cluster.h"
#include "platform/modules.h"
#include "tests/interface/modules.h"

namespace {

// A fake "clusapi.dll": a node in the state the test sets, a cluster called "PRINTCLUSTER01".
std::atomic<DWORD> g_nodeState{ClusterStateRunning};
// Goes up with each open and down with each close, so 0 at the end means every opened handle was
// closed.
std::atomic<int> g_openClusters{0};
// Also steers the fake: the call that brings it to 1 is refused whatever the buffer size. A test
// that expects this must set it to 0 first.
std::atomic<int> g_informationCalls{0};
// 46 characters, so a buffer needs 47 with the terminator.
const std::u16string kClusterName = u"PRINTCLUSTER01-WITH-A-NAME-LONGER-THAN-SIXTEEN";

DWORD FakeGetNodeClusterState(LPCWSTR, DWORD* state) {
    *state = g_nodeState;
    return ERROR_SUCCESS;
}
// The handle only has to be non-null; the fakes never look behind it.
HCLUSTER FakeOpenCluster(LPCWSTR) {
    ++g_openClusters;
    return reinterpret_cast<HCLUSTER>(0x1234);
}
BOOL FakeCloseCluster(HCLUSTER) {
    --g_openClusters;
    return TRUE;
}
// Asks for more room once, as a name longer than the first buffer does on Windows.
DWORD FakeGetClusterInformation(HCLUSTER, LPWSTR name, DWORD* chars, PCLUSTERVERSIONINFO) {
    ++g_informationCalls;
    // A buffer of exactly 46 is refused too, as the terminator needs a place. The length reported
    // back is 46 without the terminator, so a caller has to add one before it tries again; passing
    // 46 back would be refused a second time.
    if (g_informationCalls == 1 || *chars <= kClusterName.size()) {
        *chars = static_cast<DWORD>(kClusterName.size());
        return ERROR_MORE_DATA;
    }
    std::copy(kClusterName.begin(), kClusterName.end(), name);
    name[kClusterName.size()] = 0;
    *chars = static_cast<DWORD>(kClusterName.size());
    return ERROR_SUCCESS;
}
INT_PTR FakeOther() { return 0; }

// Registers a library with every name the resolver is to find. Only the first four are called for
// their results; the others share FakeOther, since just their presence matters. They can't be left
// out, because resolving stops at the first missing name.
void RegisterFakeClusterLibrary() {
    using kv::platform::ToFarProc;
    std::vector<kv::platform::SystemModuleEntry> entries = {
        {"GetNodeClusterState", ToFarProc(&FakeGetNodeClusterState)},
        {"OpenCluster", ToFarProc(&FakeOpenCluster)},
        {"CloseCluster", ToFarProc(&FakeCloseCluster)},
        {"GetClusterInformation", ToFarProc(&FakeGetClusterInformation)},
    };
    for (const char* name : {"GetClusterNotify", "CreateClusterNotifyPort", "RegisterClusterNotify", "GetClusterKey",
                             "ClusterRegCreateKey", "ClusterRegOpenKey", "ClusterRegCloseKey", "ClusterRegEnumKey",
                             "GetClusterResourceKey", "OpenClusterResource", "ClusterRegSetValue",
                             "ClusterRegQueryValue", "ClusterRegEnumValue", "ClusterRegDeleteValue",
                             "CloseClusterResource", "GetClusterResourceState", "CloseClusterNotifyPort"}) {
        entries.push_back({name, ToFarProc(&FakeOther)});
    }
    kv::platform::RegisterSystemModule(u"clusapi.dll", entries);
}

// Registered and hidden modules are global, so they are reset after each test; otherwise a library
// hidden by one test would stay hidden for the next.
class KVClusterTest : public kv::test::RegistryTestBase {
protected:
    ~KVClusterTest() override { kv::platform::ResetModulesForTesting(); }
};

// Without the library GetClusterName fails and leaves the caller's string as it was.
// GetConfigServer behaves differently: it replaces what the caller passed in.
TEST_F(KVClusterTest, WithoutTheLibraryThereIsNoCluster) {
    kv::platform::HideModuleForTesting(u"clusapi.dll");
    EXPECT_FALSE(CKVCluster::IsClusterNode());
    CKVCluster cluster;
    EXPECT_FALSE(cluster.IsLoaded());
    std::u16string name = u"unchanged";
    EXPECT_EQ(cluster.GetClusterName(name), ERROR_INVALID_HANDLE);
    EXPECT_EQ(name, u"unchanged");
    EXPECT_EQ(cluster.ResolveFunctions(), ERROR_INVALID_HANDLE);

    CFullConfiguration configuration(FALSE);
    std::u16string server = u"x";
    configuration.GetConfigServer(server);
    EXPECT_EQ(server, u"");
}

// A node whose cluster service is stopped still counts as a cluster node; only the states not
// configured and not installed do not.
TEST_F(KVClusterTest, NodeStatesAndTheClusterName) {
    RegisterFakeClusterLibrary();
    const struct {
        DWORD state;
        BOOL node;
    } states[] = {{ClusterStateRunning, TRUE}, {ClusterStateNotRunning, TRUE}, {ClusterStateNotConfigured, FALSE},
                  {ClusterStateNotInstalled, FALSE}};
    for (const auto& s : states) {
        g_nodeState = s.state;
        EXPECT_EQ(CKVCluster::IsClusterNode(), s.node) << s.state;
    }

    // The loop above ends with the state for a cluster that isn't installed, so the running state
    // must be set again before the name is asked for.
    g_nodeState = ClusterStateRunning;
    g_informationCalls = 0;
    CFullConfiguration configuration(FALSE);
    std::u16string server;
    configuration.GetConfigServer(server);
    EXPECT_EQ(server, kClusterName);
    // The first call learns the size and the second gets the name. A third would mean that the
    // retry buffer had no room for the terminator.
    EXPECT_EQ(g_informationCalls.load(), 2);
    EXPECT_EQ(g_openClusters.load(), 0);  // closed on every path
    EXPECT_EQ(LogLinesWith(u"Client runs on Cluster...").size(), 1u);
}

// Functions are resolved in a fixed order that ends at the first failure. RegisterClusterNotify
// comes before the hidden GetClusterKey and keeps its address; CloseClusterNotifyPort comes later
// and stays null, although the library offers it.
TEST_F(KVClusterTest, AMissingEntryPointStopsResolving) {
    RegisterFakeClusterLibrary();
    kv::platform::HideProcForTesting(u"clusapi.dll", "GetClusterKey");
    CKVCluster cluster;
    EXPECT_TRUE(cluster.IsLoaded());
    EXPECT_EQ(cluster.ResolveFunctions(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(cluster.GetFunction(CKVCluster::fnRegisterClusterNotify), nullptr);
    EXPECT_EQ(cluster.GetFunction(CKVCluster::fnGetClusterKey), nullptr);
    EXPECT_EQ(cluster.GetFunction(CKVCluster::fnCloseClusterNotifyPort), nullptr);
    EXPECT_EQ(cluster.FreeLibrary(), 0u);
    // FreeLibrary also empties the function table, so a pointer has to be fetched and used before
    // the library is released.
    EXPECT_EQ(cluster.GetFunction(CKVCluster::fnOpenCluster), nullptr);
}

}  // namespace
