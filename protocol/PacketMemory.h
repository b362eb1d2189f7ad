#pragma once
// The memory that print-job packets hold while a job runs: every connection's packet buffers draw
// on one process-wide budget, so that remote sides together cannot make the module hold more than
// the machine value "PacketMemoryLimit" (MiB, default 256) for packets. A buffer grows only with
// bytes that really arrived or are about to be produced, never to a size that was only announced.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/types.h"

namespace kv::proto {

constexpr DWORD kDefaultPacketMemoryLimitMiB = 256;

// The budget shared by all connections. Thread-safe (one atomic counter).
class CPacketMemoryBudget {
public:
    // Takes bytes from the budget; false (nothing taken) when that would pass the limit.
    static bool Charge(std::size_t bytes);
    static void Release(std::size_t bytes);
    static void SetLimit(std::uint64_t bytes);
    static std::uint64_t Limit();
    static std::uint64_t InUse();
};

// One growable byte buffer charged to the budget. Not zero-filled: only bytes written are read.
// Owned by one engine and used under its lock.
class CPacketBuffer {
public:
    CPacketBuffer() = default;
    ~CPacketBuffer() { Free(); }
    CPacketBuffer(const CPacketBuffer&) = delete;
    CPacketBuffer& operator=(const CPacketBuffer&) = delete;

    // Makes room for at least `capacity` bytes, keeping the first `keep` bytes. Grows by doubling
    // (at least to 64 KiB, at most to `limit`), so that a packet arriving in many chunks is copied
    // only a few times and later packets of the job fit. Where the doubled size does not fit the
    // budget, exactly `capacity` is tried. False when the budget or the allocation refuses; the
    // buffer is then unchanged.
    bool Reserve(std::size_t capacity, std::size_t keep, std::size_t limit);
    // Returns the memory to the budget.
    void Free();

    BYTE* Data() { return m_data.get(); }
    const BYTE* Data() const { return m_data.get(); }
    std::size_t Capacity() const { return m_capacity; }

private:
    std::unique_ptr<BYTE[]> m_data;
    std::size_t m_capacity = 0;
};

}  // namespace kv::proto
