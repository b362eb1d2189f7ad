#pragma once
// The steps of a remote side on an ExportsChannel that the programs driving the module's exports
// share; any failure ends the benchmark with its reason.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/tools/ExportsChannel.h"
#include "tools/kvproto/RemoteProtocol.h"

namespace kv::bench {

constexpr int kReplyTimeoutMs = 60000;

[[noreturn]] inline void Die(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(1);
}

// Reads exactly `count` bytes of replies, polling the connection's queue.
inline void ReadReply(ExportsChannel& channel, std::uint8_t* out, std::size_t count) {
    std::string error;
    while (count > 0) {
        const long n = channel.ReceiveSome(out, count, kReplyTimeoutMs, error);
        if (n <= 0) Die("reply: " + error);
        out += n;
        count -= static_cast<std::size_t>(n);
    }
}

inline void ExpectAck(ExportsChannel& channel, const char* step) {
    std::uint8_t ack = 0xFF;
    ReadReply(channel, &ack, 1);
    if (ack != kv::remote::ACK_ACCEPTED) Die(std::string(step) + ": acknowledgement " + kv::remote::AckName(ack));
}

inline void Send(ExportsChannel& channel, const kv::remote::Bytes& bytes) {
    std::string error;
    if (!channel.Send(bytes, error)) Die(error);
}

}  // namespace kv::bench
