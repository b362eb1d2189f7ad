// The installable services of the host: the configuration sheet and the file-printer upkeep. The
// composition root installs the module's own (ModuleComposition.cpp).
#include <atomic>

#include "host/ConfigurationSheet.h"
#include "host/FilePrinterWork.h"

namespace {

std::atomic<ConfigurationSheetFactory> g_sheetFactory{nullptr};
std::atomic<IFilePrinterWork*> g_filePrinterWork{nullptr};

}  // namespace

void SetConfigurationSheetFactory(ConfigurationSheetFactory factory) { g_sheetFactory.store(factory); }
ConfigurationSheetFactory GetConfigurationSheetFactory() { return g_sheetFactory.load(); }
void SetFilePrinterWork(IFilePrinterWork* work) { g_filePrinterWork.store(work); }
IFilePrinterWork* GetFilePrinterWork() { return g_filePrinterWork.load(); }
