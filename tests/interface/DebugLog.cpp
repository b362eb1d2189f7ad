/*
 * Unloads and loads the debug log again under its lock, leaving the caller's last error unchanged.
 */
#include "foundation/DebugLog.h"

#include "platform/errors.h"
#include "platform/kernel.h"

void CDebugLog::ReloadForTesting() {
    const DWORD savedError = GetLastError();
    EnterCriticalSection(&m_lock);
    Unload();
    Load();
    LeaveCriticalSection(&m_lock);
    SetLastError(savedError);
}
