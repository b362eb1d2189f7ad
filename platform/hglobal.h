#pragma once
// Movable memory blocks (the Global* heap) and the COM stream over such a block, as the PrintTicket
// code hands documents to and from the PrintTicket library.
//
// A block is held by the framework's memory file: its size is exactly the bytes allocated or, for a
// stream's block, the bytes the stream holds (Windows may round a block up; nothing here relies on
// that). Handles are never pointers into the block: GlobalLock gives the address, which stays valid
// until the block is written through a stream, resized or freed. Handles of freed blocks are
// refused with ERROR_INVALID_HANDLE, so a second GlobalFree of the same handle is harmless.
#include <cstddef>

#include "platform/errors.h"
#include "platform/oleauto.h"
#include "platform/types.h"

constexpr DWORD ERROR_NOT_LOCKED = 158;

constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A zero-filled block of `bytes` (0 allowed); null with ERROR_NOT_ENOUGH_MEMORY when memory is short,
// ERROR_INVALID_PARAMETER for flags other than these (every block is movable and zero-filled).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the handle itself with ERROR_INVALID_HANDLE for an unknown one.
HGLOBAL GlobalFree(HGLOBAL block);
// The block's address (null for an empty block or an unknown handle); counts the lock.
LPVOID GlobalLock(HGLOBAL block);
// FALSE once the lock count is back at 0 (with ERROR_SUCCESS, or ERROR_NOT_LOCKED when it was 0).
BOOL GlobalUnlock(HGLOBAL block);
// The block's size in bytes; 0 for an unknown handle (ERROR_INVALID_HANDLE).
SIZE_T GlobalSize(HGLOBAL block);

// A stream with one reference over `block`, or over a new empty block when `block` is null. The
// stream's content is the block's bytes, its position 0. With deleteOnRelease the last Release frees
// the block. E_INVALIDARG for a null out pointer or an unknown block, E_OUTOFMEMORY when short.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream);
// The block behind a stream made by CreateStreamOnHGlobal; E_INVALIDARG for any other stream.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block);
