#pragma once
// What the configuration's archive form uses of the layers above it: the printer list's records
// and lock, and the main window's connected indicator. The printer model and the main window
// install these at start-up; tests install fakes. Nothing installed: no printer records (a stored
// archive holds none, a loaded one with records fails to restore) and "not connected".
#include "platform/framework/Archive.h"
#include "platform/types.h"

namespace kv::config {

class IPrinterListArchive {
public:
    virtual ~IPrinterListArchive() = default;
    // The printer list's re-entrant lock; taken before the record lock.
    virtual void LockList() = 0;
    virtual void UnlockList() = 0;
    virtual DWORD GetRecordCount() = 0;
    // Writes each CPrinterInfo as a framework object, in the order of the list's records map.
    virtual void StoreRecords(CArchive& ar) = 0;
    // CPrinterList::RestoreFromArchiveStream: replaces the list by count records read from ar.
    virtual BOOL RestoreFromArchiveStream(CArchive& ar, DWORD count) = 0;
};

class IConnectionIndicator {
public:
    virtual ~IConnectionIndicator() = default;
    virtual BOOL IsConnected() = 0;  // the main window's link to the connection service is up
};

void SetPrinterListArchive(IPrinterListArchive* list);
IPrinterListArchive* GetPrinterListArchive();
void SetConnectionIndicator(IConnectionIndicator* indicator);
IConnectionIndicator* GetConnectionIndicator();

}  // namespace kv::config
