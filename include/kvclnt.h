/* The print client module's interface for hosts: fifteen functions with C linkage, plus the
 * module's GetLastError/SetLastError, through which a host reads the error an export set.
 *
 * Initialise once with InitializeDLL(1) and pair it with FinalizeDLL. A connection ID from
 * OpenDLLEx is passed back by value; bytes pushed with SendDLLEx are answered through
 * ReceiveDLLEx, which a host polls. Every call may come from any of the host's threads.
 * Last errors: 87 invalid parameter, 21 the module is not initialised, 8 out of memory. */
#ifndef KVCLNT_H
#define KVCLNT_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t KV_CONNECTION_ID; /* pointer-sized, 1 or more; 0 is never valid */

/* 1 when the module's UI thread is ready; 0 when it failed (mode 1 is normal operation). */
int32_t InitializeDLL(uint32_t mode);
/* 1 when a UI thread was stopped, 0 when none was running. */
int32_t FinalizeDLL(void);

/* 1 when the request was posted (last error 0), else 0 with the last error. */
int32_t OpenDLLEx(KV_CONNECTION_ID* id);
int32_t CloseDLLEx(KV_CONNECTION_ID id);
/* Copies length bytes (length 1 or more) and posts them; the last error is left as it was on success. */
int32_t SendDLLEx(KV_CONNECTION_ID id, const void* data, uint32_t length);
/* Copies at most size bytes of the oldest reply chunk (one chunk per call, a partly read chunk keeps
 * its rest) and stores the count (0: nothing queued). 0 with last error 87 for an unknown ID; 0 also
 * for a null buffer or count, which leaves the queue as it is. */
int32_t ReceiveDLLEx(KV_CONNECTION_ID id, void* buffer, uint32_t size, uint32_t* received);

/* The legacy interface: one connection of the process. 0 success, -1 failure. */
int32_t OpenDLL(void);
int32_t CloseDLL(void); /* always 0 */
int32_t SendDLL(uint32_t length, const void* data);
int32_t ReceiveDLL(void* buffer, uint32_t size, uint32_t* received);

/* Stores the interface version 0x00010001 (1.1); 0, or -1 for a null pointer. */
int32_t GetVersionDLL(uint32_t* version);
int32_t CleanDLL(void);     /* does nothing; 0 */
int32_t FilterMsgDLL(void); /* does nothing; 0 */

/* The configuration entry of a separate process. Command line: empty shows the configuration here,
 * "running" does nothing, anything else opens it in the instance already running. The window,
 * instance and show arguments are not used. Text of KVCSetup is in the ANSI code page (1252). */
void KVCSetup(void* window, void* instance, const char* commandLine, int32_t show);
void KVCSetupW(void* window, void* instance, const char16_t* commandLine, int32_t show);

uint32_t GetLastError(void);
void SetLastError(uint32_t error);

#ifdef __cplusplus
}
#endif

#endif /* KVCLNT_H */
