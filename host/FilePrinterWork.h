#pragma once
// The upkeep of the virtual file printers that the hidden window's timer 1 and the application's
// exit step drive: the module's own file printers, installed at load. Tests install a fake to see
// which upkeep a tick chose.
class IFilePrinterWork {
public:
    virtual ~IFilePrinterWork() = default;
    virtual void DeleteTempFiles() = 0;   // finished temporary files
    virtual void ProcessPrintList() = 0;  // the next queued job
    virtual void FlushPrintList() = 0;    // pending jobs given up, temporary files deleted
};

// Null: no upkeep. The installed object must outlive the UI thread.
void SetFilePrinterWork(IFilePrinterWork* work);
IFilePrinterWork* GetFilePrinterWork();
