#pragma once
// The remote side's TCP connection to the host stand-in (kvhost).
#include <memory>
#include <string>

#include "tools/kvproto/ByteChannel.h"

namespace kv::remote {

class TcpChannel final : public ByteChannel {
public:
    // Connects to host:port (a name or a numeric address) within timeoutMs. Null with a reason on
    // failure.
    static std::unique_ptr<TcpChannel> Connect(const std::string& host, unsigned port, int timeoutMs,
                                               std::string& error);
    ~TcpChannel() override;
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    bool Send(std::span<const std::uint8_t> bytes, std::string& error) override;
    long ReceiveSome(std::uint8_t* buffer, std::size_t max, int timeoutMs, std::string& error) override;

private:
    explicit TcpChannel(int fd) : m_fd(fd) {}
    int m_fd;
};

}  // namespace kv::remote
