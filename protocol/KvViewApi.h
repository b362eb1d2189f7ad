#pragma once
// The C interface of the external viewer library "kvview.dll": the job description handed to
// KVEMFOpenJob, the entry points' types and the events the library posts to the window named in
// the job description. Header-only, so the library (and the tests' stand-in of it) can share it
// without linking this module.
#include <cstddef>

#include "platform/types.h"

// The window message the library posts: wParam the event code, lParam the job handle.
constexpr UINT WM_KVVIEW_JOB_EVENT = 0x401;

// Event codes of WM_KVVIEW_JOB_EVENT.
constexpr DWORD KVVIEW_EVENT_USER_STOP = 1;
constexpr DWORD KVVIEW_EVENT_WRITE_COMPLETE = 2;
constexpr DWORD KVVIEW_EVENT_WRITE_ERROR = 4;
constexpr DWORD KVVIEW_EVENT_JOB_PRINTED = 5;
constexpr DWORD KVVIEW_EVENT_JOB_FAILED = 6;
constexpr DWORD KVVIEW_EVENT_USER_CANCEL = 18;

// Open-mode bits of KVEMFOpenJob set by the engine from the DEVMODE trailer; others are the
// library's own.
constexpr DWORD KVVIEW_MODE_TRAILER_BIT3 = 0x100;
constexpr DWORD KVVIEW_MODE_TRAILER_BIT4 = 0x200;

// KVEMFGetLastError / KVEMFJobGetLastError: this value in an event handler leaves the job open.
constexpr LONG KVVIEW_ERROR_KEEP_JOB = -2;

// The job description, as the library receives it on a 64-bit system (64 bytes). The texts and
// the DEVMODE stay owned by the engine and valid until the job is closed.
struct KVVIEW_JOB_DESCRIPTION {
    DWORD size;              // always 64
    DWORD reserved0;
    LPCWSTR printerName;     // NUL-terminated
    LPCWSTR documentName;
    LPCWSTR userName;
    HWND notifyWindow;       // receives WM_KVVIEW_JOB_EVENT
    const BYTE* devMode;     // the job's DEVMODE (dmSize + dmDriverExtra bytes at least) or null
    BYTE reserved1[16];
};
static_assert(sizeof(void*) != 8 || sizeof(KVVIEW_JOB_DESCRIPTION) == 64, "the library expects 64 bytes");
static_assert(sizeof(void*) != 8 || offsetof(KVVIEW_JOB_DESCRIPTION, devMode) == 40, "field layout");

// Entry points (plain C functions; a job handle is pointer-sized, everything else 32-bit).
extern "C" {
using PFN_KVEMFOpenJob = HANDLE (*)(DWORD mode, KVVIEW_JOB_DESCRIPTION* description);  // 0 = no job
using PFN_KVEMFWriteData = BOOL (*)(HANDLE job, const BYTE* data, DWORD size);        // nonzero = written
using PFN_KVEMFWriteDataAsync = BOOL (*)(HANDLE job, const BYTE* data, DWORD size);   // nonzero = accepted
using PFN_KVEMFCloseJob = DWORD (*)(HANDLE job);
using PFN_KVEMFCloseView = DWORD (*)(DWORD reserved);
using PFN_KVEMFGetLastError = LONG (*)();
using PFN_KVEMFJobGetLastError = LONG (*)(HANDLE job);
using PFN_KVEMFGetDLLVersion = DWORD (*)();
using PFN_KVEMFIsJobActive = BOOL (*)(HANDLE job);  // 0 = no longer active
}
