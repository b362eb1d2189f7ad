#pragma once
// Test controls of the spooler's documents (platform/spooldocs.h): failing and short calls, the
// documents the spool folder holds, the jobs open now.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/spooldocs.h"

namespace kv::platform::spooler {

// Lets `skip` calls through, then makes the next `times` fail with `error` (times 0 = until
// ClearDocumentFailures). A failing call changes nothing (a failed EndDocPrinter leaves the
// document open, so it can still be aborted).
void FailDocumentCall(DocCall call, DWORD error, unsigned times = 1, unsigned skip = 0);
// The WritePrinter call after `skip` successful ones writes at most `bytes` bytes and returns TRUE.
void ShortWriteForTesting(DWORD bytes, unsigned skip = 0);
void ClearDocumentFailures();
unsigned DocumentCallCount(DocCall call);

// One document as its metadata file describes it.
struct SpooledDocument {
    DWORD job = 0;
    std::u16string printer;
    std::u16string document;
    std::u16string dataType;
    std::u16string owner;
    std::u16string notifyName;
    std::u16string submittedBy;
    ULONGLONG size = 0;
    DWORD pages = 0;
    std::string status;      // "spooling", "completed", "aborted"
    std::string dataPath;    // the data file
};
// Every document in the spool folder of the current state folder, by job ID.
std::vector<SpooledDocument> SpooledDocuments();
// Documents open now (started, neither ended nor aborted).
size_t OpenDocumentCount();
// Forgets the jobs and failures (not the files).
void ResetDocumentsForTesting();

}  // namespace kv::platform::spooler
