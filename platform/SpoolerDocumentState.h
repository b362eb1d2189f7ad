#pragma once
// Inside the spooler stand-in: the documents and jobs of this process, with their lock.
// Not for use outside platform/SpoolerDocuments.cpp and the spooler's test controls (tests/interface/).
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SpoolerState.h"
#include "platform/spooldocs.h"

namespace kv::platform::spooler::detail {

struct Job {
    DWORD id = 0;
    ULONGLONG printerSerial = 0;
    std::u16string printer;
    std::u16string driver;
    std::u16string document;
    std::u16string dataType;
    std::u16string owner;
    std::u16string notifyName;
    std::u16string submittedBy;
    DWORD priority = 1;
    DWORD position = 0;
    ULONGLONG size = 0;
    DWORD pages = 0;
    bool inPage = false;
    bool cancelled = false;
    std::string status = "spooling";
    SYSTEMTIME submitted{};
    int fd = -1;
    // The document's own lock, held around its data writes (and the close of fd), so that documents
    // on different printers are written at once. Taken after the document lock, never before it.
    std::mutex writeLock;
    std::string dataPath;
    std::string metaPath;
};

struct DocState {
    std::mutex lock;  // guards everything below; taken after the spooler's lock, never before it
    std::map<UINT_PTR, std::shared_ptr<Job>> open;  // by printer handle
    std::map<DWORD, std::shared_ptr<Job>> jobs;     // every job of this process, by ID
    DWORD nextJob = 0;                              // 0: not yet read from the spool folder
    std::array<Failure, static_cast<size_t>(DocCall::Count_)> failures{};
    std::array<unsigned, static_cast<size_t>(DocCall::Count_)> counts{};
    bool shortWrite = false;
    DWORD shortBytes = 0;
    unsigned shortSkip = 0;
};

DocState& Docs();

}  // namespace kv::platform::spooler::detail
