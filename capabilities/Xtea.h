#pragma once
// The XTEA block cipher (64-bit blocks, 128-bit key, 32 cycles, round constant 0x9E3779B9) in ECB
// form, as the PrintTicket mapping database and the secure-print PIN of the job options use it: a
// block is two 32-bit little-endian words, the key four. One implementation serves both.
#include <array>

#include "platform/types.h"

namespace kv::capabilities {

using XteaKey = std::array<DWORD, 4>;

// The key from its 16 bytes, read as four little-endian words.
XteaKey XteaKeyFromBytes(const BYTE (&bytes)[16]);

// One 8-byte block; `in` and `out` may be the same.
void XteaEncipherBlock(const BYTE* in, BYTE* out, const XteaKey& key);
void XteaDecipherBlock(const BYTE* in, BYTE* out, const XteaKey& key);

// The two word-level rounds on native words (the stored form's word-loading variant).
void XteaEncipherWords(DWORD (&words)[2], const XteaKey& key);
void XteaDecipherWords(DWORD (&words)[2], const XteaKey& key);

}  // namespace kv::capabilities
