/*
 * Grows packet buffers while counting their capacity against one process-wide total. A buffer
 * charges the extra bytes before it allocates, gives them back when the allocation fails, and
 * returns its whole capacity when freed. The atomics order nothing but their own numbers, so a
 * buffer's contents rely on its owner's lock.
 */
#include "protocol/PacketMemory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace kv::proto {
namespace {
std::atomic<std::uint64_t> g_inUse{0};
std::atomic<std::uint64_t> g_limit{static_cast<std::uint64_t>(kDefaultPacketMemoryLimitMiB) << 20};
}  // namespace

bool CPacketMemoryBudget::Charge(std::size_t bytes) {
    std::uint64_t used = g_inUse.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t limit = g_limit.load(std::memory_order_relaxed);
        // Subtracting from the limit avoids a sum that could wrap. With a limit of 100 and 70 in
        // use, 30 more passes and 31 is refused.
        if (bytes > limit || used > limit - bytes) return false;
        // A failed exchange reloads used, so the next round tests the limit against the current
        // figure.
        if (g_inUse.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed)) return true;
    }
}

void CPacketMemoryBudget::Release(std::size_t bytes) { g_inUse.fetch_sub(bytes, std::memory_order_relaxed); }

void CPacketMemoryBudget::SetLimit(std::uint64_t bytes) { g_limit.store(bytes, std::memory_order_relaxed); }

std::uint64_t CPacketMemoryBudget::Limit() { return g_limit.load(std::memory_order_relaxed); }

std::uint64_t CPacketMemoryBudget::InUse() { return g_inUse.load(std::memory_order_relaxed); }

bool CPacketBuffer::Reserve(std::size_t capacity, std::size_t keep, std::size_t limit) {
    if (capacity <= m_capacity) return true;
    // Holding 64 KiB and asked for 70 KiB under a 1 MiB limit, this gives 128 KiB.
    std::size_t grown = std::max(capacity, std::min(limit, m_capacity * 2));
    // Small packets still get a useful first step, so that a job's buffer settles after one packet.
    grown = std::max(grown, std::min<std::size_t>(limit, 64 * 1024));
    const std::size_t extra = grown - m_capacity;
    if (!CPacketMemoryBudget::Charge(extra)) {
        // Past the doubling there may still be room for exactly what is needed.
        if (grown == capacity || !CPacketMemoryBudget::Charge(capacity - m_capacity)) return false;
        grown = capacity;
    }
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[grown]);
    if (!data) {
        CPacketMemoryBudget::Release(grown - m_capacity);
        return false;
    }
    if (keep != 0) std::memcpy(data.get(), m_data.get(), std::min(keep, m_capacity));
    m_data = std::move(data);
    m_capacity = grown;
    return true;
}

void CPacketBuffer::Free() {
    if (m_capacity == 0) return;
    m_data.reset();
    CPacketMemoryBudget::Release(m_capacity);
    m_capacity = 0;
}

}  // namespace kv::proto
