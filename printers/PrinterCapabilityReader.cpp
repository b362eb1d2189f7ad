#include "printers/PrinterCapabilityReader.h"

#include <mutex>

namespace {
// Function-local statics: the capability folder's registrar installs during static start-up, and
// another file's globals may not be built yet then.
struct FactorySlot {
    std::mutex lock;  // guards factory
    PrinterCapabilityReaderFactory factory;
};
FactorySlot& Slot() {
    static FactorySlot slot;
    return slot;
}
}  // namespace

void InstallPrinterCapabilityReader(PrinterCapabilityReaderFactory factory) {
    std::lock_guard guard(Slot().lock);
    Slot().factory = std::move(factory);
}

std::unique_ptr<IPrinterCapabilityReader> CreatePrinterCapabilityReader() {
    PrinterCapabilityReaderFactory factory;
    {
        std::lock_guard guard(Slot().lock);
        factory = Slot().factory;
    }
    return factory ? factory() : nullptr;
}
