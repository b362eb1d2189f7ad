// The installable seams of the host: the configuration sheet and the file-printer upkeep.
#include <atomic>

#include "host/ConfigurationSheet.h"
#include "host/FilePrinterWork.h"
#include "protocol/FilePrinter.h"

namespace {

// The module's own file printers; tests install a fake in their place to see which upkeep ran.
class CFilePrinterUpkeep final : public IFilePrinterWork {
public:
    void DeleteTempFiles() override { CKVFilePrinter::DeleteTempFiles(); }
    void ProcessPrintList() override { CKVFilePrinter::ProcessPrintList(); }
    void FlushPrintList() override { CKVFilePrinter::FlushPrintList(); }
};

CFilePrinterUpkeep g_filePrinterUpkeep;
std::atomic<ConfigurationSheetFactory> g_sheetFactory{nullptr};
std::atomic<IFilePrinterWork*> g_filePrinterWork{&g_filePrinterUpkeep};

}  // namespace

void SetConfigurationSheetFactory(ConfigurationSheetFactory factory) { g_sheetFactory.store(factory); }
ConfigurationSheetFactory GetConfigurationSheetFactory() { return g_sheetFactory.load(); }
// Null puts the module's own file printers back.
void SetFilePrinterWork(IFilePrinterWork* work) { g_filePrinterWork.store(work ? work : &g_filePrinterUpkeep); }
IFilePrinterWork* GetFilePrinterWork() { return g_filePrinterWork.load(); }
