#pragma once
// A byte stream between the remote side and the module: a TCP connection to the host stand-in, or a
// connection of the module driven through its exports in the same process (benchmarks, tests).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kv::remote {

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    // Sends every byte, in order. False with a reason when the stream broke.
    virtual bool Send(std::span<const std::uint8_t> bytes, std::string& error) = 0;
    // Waits at most timeoutMs for bytes and stores 1 to `max` of them. Returns the count; 0 when the
    // peer closed the stream; -1 on a time-out or failure (reason in `error`).
    virtual long ReceiveSome(std::uint8_t* buffer, std::size_t max, int timeoutMs, std::string& error) = 0;
};

}  // namespace kv::remote
