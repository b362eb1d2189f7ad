#pragma once
// Inside the spooler stand-in: the files of a document in the spool folder (docs/spool-files.md),
// written so that they stay true whatever happens to the process or the disk. Not for use outside
// platform/Spooler*.cpp.
#include <string>

namespace kv::platform::spooler::detail {

// <StateDir()>/spool
std::string SpoolFolder();

// Replaces job-<id>.json as a whole: the text goes into "job-<id>.json.tmp", reaches the disk and is
// renamed over the old file, so that a reader, and a process killed at any moment, sees the old or
// the new description, never a part of one. With `reserveNext` the temporary file is left allocated
// for the next description of the same document, so that the last one still fits when the document
// has filled the disk ("aborted", with the bytes that made it). False, with the old file kept, when
// the text cannot be written.
bool WriteMetadataFile(const std::string& metaPath, const std::string& text, bool reserveNext);

// The writer of a document holds an exclusive lock on its data file from StartDocPrinterW until its
// final description is written. The kernel drops the lock when the process ends, however it ends,
// which is how a later start tells a document still being written from one whose writer died.
bool LockDocumentData(int fd);

// Marks every document of `spoolFolder` that is still "spooling" but whose data file no live process
// holds as "aborted", with the size of what its data file holds. Run when the spooler starts.
void RecoverUnfinishedDocuments(const std::string& spoolFolder);

}  // namespace kv::platform::spooler::detail
