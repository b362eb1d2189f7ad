#pragma once
// The two listeners of the printer-properties cache: the controller hears its workers, the printer
// list hears the controller.
#include "foundation/AdvancedMemFile.h"
#include "platform/types.h"

class CCacheWorker;
class CPrinterProperty;

// Implemented by CCacheController; called on the worker's thread, always exactly once per worker,
// before the worker's thread ends.
class CCacheWorkerEventListener {
public:
    virtual ~CCacheWorkerEventListener() = default;
    // property holds the finished block in its memory file.
    virtual void CacheWorkerFinished(CCacheWorker* worker, LONG printerId, LPCWSTR printerName,
                                     CPrinterProperty* property) = 0;
    virtual void CacheWorkerFailed(CCacheWorker* worker, LONG printerId) = 0;
};

// Implemented by CPrinterList. Called on a worker's thread with no lock of the controller held, so
// the listener may take its own lock (which comes before the controller's).
class CCacheEventListener {
public:
    virtual void UpdateCacheEntry(LONG printerId, LPCWSTR printerName, const CAdvMemFile& block) = 0;

protected:
    ~CCacheEventListener() = default;
};
