#pragma once
// The registry upgrade run on the first start of a newer module under a user, and the two key-tree
// migrations into a new client key (nothing in the module calls the migrations).
#include "platform/registry.h"
#include "platform/types.h"

class CMyRegistry;
class CRegKeyEx;

namespace kv::config {

// Packed version in which machine-wide settings left the user hive (9.4.0).
constexpr DWORD kMachineOnlyValuesVersion = 0x09040000;

// The saved per-printer values (CPrinterSettingIter of the printer model). The printer model
// installs it at start-up; without it the upgrade cannot reset them and logs that it skipped them.
class ISavedPrinterSettingsReset {
public:
    virtual ~ISavedPrinterSettingsReset() = default;
    virtual void ResetAllPrinters(BOOL forceUserHive) = 0;
};
void SetSavedPrinterSettingsReset(ISavedPrinterSettingsReset* reset);
ISavedPrinterSettingsReset* GetSavedPrinterSettingsReset();

// The upgrade proper, over the two registry objects and the module's packed version.
// hasVersionRecord false stands for a record without component versions.
void RunRegistryUpgrade(CMyRegistry* userRegistry, CMyRegistry* machineRegistry, bool hasVersionRecord,
                        DWORD moduleVersion);

// Copies every value of source's client key into destination's client key, no subkeys. Value
// names up to 16383 characters are copied (longer ones are skipped), data of any size the registry
// reports.
void CopyHKLMRegistryToHKCU(CMyRegistry* source, CMyRegistry* destination);

// Copies the whole tree under source into destination (subkeys first, then the values). Key and
// value names are read up to 260 characters; FALSE on the first key or value that cannot be copied.
BOOL CopyRegistryTree(CRegKeyEx& source, CRegKeyEx& destination);

// Create the client key in the user (machine) hive from the older keys when it is not there yet.
// 0 also when nothing was done; ERROR_CREATE_FAILED (1631) when the key cannot be created.
DWORD MigrateAppdataLowClientToHkcuBrivelConnector();
DWORD MigrateClientToHklmBrivelConnectorForPS();

}  // namespace kv::config
