#pragma once
// The print and delete lists behind CKVFilePrinter (FilePrinter.cpp). Not for the rest of the system.
#include <deque>
#include <memory>

#include "platform/kernel.h"
#include "protocol/FilePrinter.h"

class CKVFilePrintable;

// The file-printer lock: a re-entrant critical section, as printing an entry may add to a list.
struct FilePrinterState {
    FilePrinterState() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    // Both lists hold their entries oldest first; absent (null) until the first entry is added.
    std::unique_ptr<std::deque<CKVFilePrintable*>> printList;
    std::unique_ptr<std::deque<CKVFilePrintable*>> delList;
    bool busy = false;  // an entry of the print list is being printed
    FilePrintWaits waits;
};
FilePrinterState& TheFilePrinterState();
