#pragma once
// Extraction of a zip archive (a print job that arrived compressed) into one destination file.
#include "platform/types.h"

// Writes every file entry of the archive, in archive order, to `destination` (so with several file
// entries the last one wins); folder entries create nothing. Both paths are 8-bit texts in the
// process's ANSI code page. TRUE when every entry was handled (also for an archive without entries);
// FALSE when the archive does not open or is damaged, or an entry fails (a CRC mismatch included; the
// destination then holds the bytes read), and when the destination cannot be opened for writing (its
// missing folders are made first when the entry's name has a folder part).
// Entry names are read up to 255 bytes and only decide whether an entry is a folder: they never
// form a path, so an archive cannot write outside the destination. Data move in 8192-byte blocks;
// nothing else is held in memory. Logs nothing: the caller logs around the call.
// The entries' decompressed bytes together may not pass maxExtractedBytes: an entry that says it
// is larger than what is left is refused before it is opened, and the copy stops (FALSE, the
// destination holding what was written) where the data would pass the bound.
constexpr ULONGLONG kMaxUnzipExtractedBytes = 2ull << 30;  // 2 GiB
BOOL UnzipArchiveToFile(const char* destination, const char* archive,
                        ULONGLONG maxExtractedBytes = kMaxUnzipExtractedBytes);
