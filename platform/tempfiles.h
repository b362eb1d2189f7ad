#pragma once
// Temporary file names with Win32 names and semantics (GetTempPathW is in platform/files.h).
#include "platform/files.h"

// Forms "<path>\<up to 3 characters of prefix><hex>.TMP" in tempFileName (MAX_PATH characters).
// unique 0: searches a number whose file does not exist yet and creates that file empty (exclusively,
// so two callers never get the same name); returns the number. unique not 0: forms the name only
// and returns unique. 0 with the last error on failure (ERROR_DIRECTORY for a missing folder,
// ERROR_BUFFER_OVERFLOW when the name does not fit into MAX_PATH characters).
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);
