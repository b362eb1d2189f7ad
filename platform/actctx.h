#pragma once
// Activation contexts of the stand-in. There are no manifests and no side-by-side assemblies here, so
// a context changes nothing; the functions are recorded no-ops with Win32 signatures, also reachable
// by name in the built-in "Kernel32.dll" as the system's code looks them up. QueryActCtxW answers
// for an address inside this module with one fixed context, so the caller's whole path (add a
// reference, activate, deactivate, release) runs and can be checked.
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

constexpr DWORD QUERY_ACTCTX_FLAG_USE_ACTIVE_ACTCTX = 0x00000004;
constexpr DWORD QUERY_ACTCTX_FLAG_ACTCTX_IS_HMODULE = 0x00000008;
constexpr DWORD QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS = 0x00000010;
constexpr DWORD QUERY_ACTCTX_FLAG_NO_ADDREF = 0x80000000u;
constexpr ULONG ActivationContextBasicInformation = 1;

struct ACTIVATION_CONTEXT_BASIC_INFORMATION {
    HANDLE hActCtx;
    DWORD dwFlags;
};

// Information class 1 only (others: ERROR_INVALID_PARAMETER); a buffer smaller than the record gives
// ERROR_INSUFFICIENT_BUFFER with the needed size in *written.
BOOL QueryActCtxW(DWORD flags, HANDLE actCtx, void* subInstance, ULONG infoClass, void* buffer, SIZE_T bufferSize,
                  SIZE_T* written);
void AddRefActCtx(HANDLE actCtx);
void ReleaseActCtx(HANDLE actCtx);
// A null cookie pointer gives ERROR_INVALID_PARAMETER.
BOOL ActivateActCtx(HANDLE actCtx, ULONG_PTR* cookie);
BOOL DeactivateActCtx(DWORD flags, ULONG_PTR cookie);
