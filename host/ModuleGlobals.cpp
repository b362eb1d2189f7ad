// The host's process-wide objects, built in one place so that their order is the module's: the log
// first (every later constructor and destructor may log), then the application implementation, then
// the application object, then the export locks. Destruction runs in the reverse order, after the
// host's FinalizeDLL has stopped the UI thread, so the log outlives the application objects.
#include "host/ModuleGlobals.h"

#include "foundation/DebugLog.h"
#include "host/KlvclntApp.h"
#include "host/KlvclntAppImp.h"
#include "host/SendRecords.h"

namespace {

struct CHostGlobals {
    // Built first: the construct-on-first-use log is then destroyed after every member below.
    // The send-record table is built here too, so that it outlives the destructor that empties it.
    CHostGlobals() : logBuilt((TheDebugLog(), true)) {
        kv::host::RegisterHostResources();
        kv::host::SendRecordCount();
    }
    ~CHostGlobals() { kv::host::ClearSendRecords(); }

    bool logBuilt;
    CKlvclntAppImp appImp;
    CKlvclntApp app;
    std::recursive_mutex initLock;
    std::recursive_mutex legacyLock;
};

CHostGlobals* g_live = nullptr;  // set while the objects exist

struct CHostGlobalsHolder {
    CHostGlobalsHolder() { g_live = &globals; }
    ~CHostGlobalsHolder() { g_live = nullptr; }
    CHostGlobals globals;
};

CHostGlobalsHolder g_globals;

}  // namespace

CKlvclntApp* TheApp() { return g_live != nullptr ? &g_live->app : nullptr; }
CKlvclntAppImp* TheAppImp() { return g_live != nullptr ? &g_live->appImp : nullptr; }

namespace kv::host {

std::recursive_mutex& InitLock() { return g_globals.globals.initLock; }
std::recursive_mutex& LegacyLock() { return g_globals.globals.legacyLock; }

}  // namespace kv::host
