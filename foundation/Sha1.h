#pragma once
// SHA-1 (FIPS 180-4) and HMAC-SHA1 (RFC 2104) over byte blocks, with the digest cut to the caller's
// length. Kept for callers outside this module; nothing in the module uses them.
#include "platform/types.h"

// The SHA-1 of data after an optional prefix block (null with prefixLength 0). The prefix is hashed as
// one 64-byte block: its first min(prefixLength, 64) bytes, zero-filled; the length field counts
// length + prefixLength bytes. So prefixes of 0 and 64 bytes give the standard SHA-1 of prefix and
// data (the HMAC key blocks), any other length a digest of that padded block. Writes
// min(outputLength, 20) digest bytes, most significant first, and returns that count; -1 (nothing
// written) when a pointer is null while its length is not 0. Any length up to 4 GiB - 1 for each part.
int Sha1Digest(const BYTE* data, DWORD length, BYTE* output, DWORD outputLength, const BYTE* prefix,
               DWORD prefixLength);

// The HMAC-SHA1 of data under key (a key longer than 64 bytes is replaced by its SHA-1). Writes
// min(outputLength, 20) bytes and returns that count; -1 for a null pointer with a non-zero length.
int HmacSha1(const BYTE* data, DWORD length, const BYTE* key, DWORD keyLength, BYTE* output, DWORD outputLength);
