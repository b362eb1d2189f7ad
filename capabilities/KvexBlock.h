#pragma once
// The job-options record of the product's own virtual printer driver: the "KVEX" block at the start
// of its DEVMODE's private part, with the driver's mark "KVPD" eight bytes before the private part's
// end. Little-endian and packed; bytes from 123 up to the block's stated size are not read.
#include <cstddef>

#include "platform/devmode.h"
#include "platform/types.h"

#pragma pack(push, 1)
struct KvexBlock {
    BYTE magic[4];        // 'K', 'V', 'E', 'X'
    DWORD size;           // size or version of the block; at least kKvexMinimumSize
    DWORD flags;          // kKvex* below: which options are set
    BYTE pin[64];         // secure-print PIN, eight XTEA blocks (the secure-print key)
    BYTE unused[32];
    BYTE holePunch;       // hole-punching code, 0 to 4
    BYTE staple;          // stapling code, 0 to 9
    DWORD stapleSheets;   // staple sheet capacity
    WORD stapleAngle;
    BYTE binding;         // binding code, 0 to 13
    DWORD bindingGutter;
    BYTE direction;       // presentation-direction code, 1 to 8
    BYTE pagesPerSheet;   // pages-per-sheet code, 0 to 7
};
#pragma pack(pop)
static_assert(sizeof(KvexBlock) == 123);
static_assert(offsetof(KvexBlock, holePunch) == 108 && offsetof(KvexBlock, stapleSheets) == 110 &&
              offsetof(KvexBlock, stapleAngle) == 114 && offsetof(KvexBlock, binding) == 116 &&
              offsetof(KvexBlock, bindingGutter) == 117 && offsetof(KvexBlock, direction) == 121 &&
              offsetof(KvexBlock, pagesPerSheet) == 122);

constexpr DWORD kKvexMinimumSize = 527;
constexpr WORD kKvexMinimumDriverExtra = 1032;

constexpr DWORD kKvexSecurePrint = 0x1;
constexpr DWORD kKvexHolePunch = 0x4;
constexpr DWORD kKvexStaple = 0x8;
constexpr DWORD kKvexStapleSheets = 0x10;
constexpr DWORD kKvexStapleAngle = 0x20;
constexpr DWORD kKvexBinding = 0x40;
constexpr DWORD kKvexBindingGutter = 0x80;
constexpr DWORD kKvexPagesPerSheet = 0x100;
constexpr DWORD kKvexDirection = 0x200;

// The KVEX block of a DEVMODE of the virtual printer driver, or null when the DEVMODE does not
// qualify: dmSize 220, dmDriverExtra at least 1032, "KVPD" at dmSize + dmDriverExtra - 8 and a KVEX
// block of at least 527 bytes at the start of the private part. Reads only within `length` bytes,
// which must hold the whole DEVMODE (dmSize + dmDriverExtra); a shorter length does not qualify.
KvexBlock* FindKvexBlock(DEVMODEW* devMode, std::size_t length);
const KvexBlock* FindKvexBlock(const DEVMODEW* devMode, std::size_t length);
