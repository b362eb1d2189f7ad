/*
 * Finds the private options block inside a DEVMODE by checking sizes first and marks second, so
 * nothing is read before the length is known to cover it.
 */
#include "capabilities/KvexBlock.h"

#include <cstring>

const KvexBlock* FindKvexBlock(const DEVMODEW* devMode, std::size_t length) {
    if (devMode == nullptr || length < sizeof(DEVMODEW)) return nullptr;
    if (devMode->dmSize != sizeof(DEVMODEW) || devMode->dmDriverExtra < kKvexMinimumDriverExtra) return nullptr;
    const std::size_t total = static_cast<std::size_t>(devMode->dmSize) + devMode->dmDriverExtra;
    if (length < total) return nullptr;  // the caller's buffer ends before the private part does
    const auto* bytes = reinterpret_cast<const BYTE*>(devMode);
    // With the smallest sizes, 220 + 1032 gives a total of 1252, so the mark is compared at offset
    // 1244.
    if (std::memcmp(bytes + total - 8, "KVPD", 4) != 0) return nullptr;
    const auto* block = reinterpret_cast<const KvexBlock*>(bytes + devMode->dmSize);
    DWORD size = 0;
    std::memcpy(&size, bytes + devMode->dmSize + offsetof(KvexBlock, size), sizeof size);
    if (std::memcmp(block->magic, "KVEX", 4) != 0 || size < kKvexMinimumSize) return nullptr;
    return block;
}

// Casting const away is legitimate because this caller passed a writable DEVMODE.
KvexBlock* FindKvexBlock(DEVMODEW* devMode, std::size_t length) {
    return const_cast<KvexBlock*>(FindKvexBlock(static_cast<const DEVMODEW*>(devMode), length));
}
