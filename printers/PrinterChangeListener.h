#pragma once
// What the printer observation reports a single printer's change to. The observer that also reports
// additions and removals extends this interface.
#include "platform/types.h"

class CPrinterChangeListener {
public:
    // A printer's settings changed; with newName (not null) it was renamed. rootCause is the spooler's
    // change field, 0xFFFFFFFF when the notification carried none.
    virtual void PrinterChanged(LONG printerId, LPCWSTR name, LPCWSTR newName, DWORD rootCause) = 0;
    // Asked before collected changes are delivered.
    virtual BOOL CanHandleChanges() { return TRUE; }

protected:
    ~CPrinterChangeListener() = default;
};
