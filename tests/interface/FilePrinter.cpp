/*
 * Reports the lengths of the file printer's two lists, both read under the one lock in the shared
 * state.
 */
#include "protocol/FilePrinter.h"

#include "platform/kernel.h"
#include "protocol/FilePrinterState.h"

namespace {

size_t ListSize(const std::unique_ptr<std::deque<CKVFilePrintable*>>& list) {
    FilePrinterState& state = TheFilePrinterState();
    EnterCriticalSection(&state.lock);
    // The pointer comes by reference and is tested only under the lock; a list that does not exist
    // counts as 0.
    const size_t size = list ? list->size() : 0;
    LeaveCriticalSection(&state.lock);
    return size;
}

}  // namespace

size_t CKVFilePrinter::PrintListCount() { return ListSize(TheFilePrinterState().printList); }

size_t CKVFilePrinter::DelListCount() { return ListSize(TheFilePrinterState().delList); }
