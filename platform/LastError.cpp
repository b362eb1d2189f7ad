/*
 * Keeps the last error per thread, so threads cannot overwrite each other's.
 */
#include "platform/errors.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

KV_EXPORT DWORD GetLastError() { return t_lastError; }
KV_EXPORT void SetLastError(DWORD error) { t_lastError = error; }
