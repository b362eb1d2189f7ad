/*
 * Turns 8-byte blocks into two little-endian words, runs the word-level rounds on them in place
 * and stores the words back. Both input words are loaded before a byte of output is written, so
 * in-place use works.
 */
#include "capabilities/Xtea.h"

namespace kv::capabilities {
namespace {

constexpr DWORD kDelta = 0x9E3779B9u;
constexpr int kCycles = 32;

// Bytes 01 02 03 04 give 0x04030201 on any host byte order.
DWORD Load(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

void Store(DWORD v, BYTE* p) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

}  // namespace

XteaKey XteaKeyFromBytes(const BYTE (&bytes)[16]) {
    return XteaKey{Load(bytes), Load(bytes + 4), Load(bytes + 8), Load(bytes + 12)};
}

void XteaEncipherWords(DWORD (&w)[2], const XteaKey& key) {
    DWORD v0 = w[0], v1 = w[1], sum = 0;
    for (int i = 0; i < kCycles; ++i) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        // The sum moves on between the two halves: the first cycle uses key[0] with sum 0, then
        // key[3] with sum 0x9E3779B9.
        sum += kDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    w[0] = v0;
    w[1] = v1;
}

void XteaDecipherWords(DWORD (&w)[2], const XteaKey& key) {
    DWORD v0 = w[0], v1 = w[1], sum = kDelta * kCycles;  // 0xC6EF3720
    for (int i = 0; i < kCycles; ++i) {
        // Undoes the halves in reverse order, so each half sees the sum it was enciphered with.
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    w[0] = v0;
    w[1] = v1;
}

void XteaEncipherBlock(const BYTE* in, BYTE* out, const XteaKey& key) {
    DWORD w[2] = {Load(in), Load(in + 4)};
    XteaEncipherWords(w, key);
    Store(w[0], out);
    Store(w[1], out + 4);
}

void XteaDecipherBlock(const BYTE* in, BYTE* out, const XteaKey& key) {
    DWORD w[2] = {Load(in), Load(in + 4)};
    XteaDecipherWords(w, key);
    Store(w[0], out);
    Store(w[1], out + 4);
}

}  // namespace kv::capabilities
