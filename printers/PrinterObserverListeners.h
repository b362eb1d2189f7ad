#pragma once
// The interfaces through which the printer observation reports, and the snapshot entry it keeps per
// printer. Every report is made without the reporter holding a lock of its own: the receiver (in the
// end the printer list) takes its lock and may restart the observation from inside the report.
#include <list>
#include <string>

#include "platform/types.h"
#include "printers/PrinterChangeListener.h"

class CPrinterObserverWorker;

// One printer as the observer last saw it; also the element of a deleted-printers report.
struct _tagShortPrinterInfo {
    LONG id = 0;
    std::u16string name;
    std::u16string driver;
};
using CShortPrinterInfoList = std::list<_tagShortPrinterInfo>;
// Added printers: "name,driver" after an addition signal, the bare name after a removal signal.
using CAddedPrinterList = std::list<std::u16string>;

class CPrinterAddRemoveListener {
public:
    virtual void PrinterAdded() = 0;    // a printer (or connection) was added somewhere
    virtual void PrinterRemoved() = 0;  // a printer (or connection) was removed somewhere

protected:
    ~CPrinterAddRemoveListener() = default;
};

class CPrinterAllListener : public CPrinterChangeListener, public CPrinterAddRemoveListener {
protected:
    ~CPrinterAllListener() = default;
};

class CObserverWorkerFailureListener {
public:
    // The worker's thread ended abnormally; the worker deletes itself right after this call.
    virtual void ObserverFailed(CPrinterObserverWorker* worker) = 0;

protected:
    ~CObserverWorkerFailureListener() = default;
};

class CPrinterObserverListener : public CPrinterChangeListener {
public:
    virtual void PrinterDeleted(const CShortPrinterInfoList& deleted) = 0;
    virtual void PrinterAdded(const CAddedPrinterList& added) = 0;
    virtual void PrinterAddedAndDeleted(const CAddedPrinterList& added, const CShortPrinterInfoList& deleted) = 0;

protected:
    ~CPrinterObserverListener() = default;
};

class CPreferenceListener {
public:
    // The user's printing preferences (per-user DEVMODE) of that printer changed.
    virtual void PrinterPreferenceChanged(LPCWSTR printerName) = 0;

protected:
    ~CPreferenceListener() = default;
};
