#pragma once
// A module connection driven through the exports in this process, as a byte channel: what kvhost
// does for one TCP connection, without the socket.
#include <chrono>
#include <thread>

#include "tools/kvhost/ModuleLoader.h"
#include "tools/kvhost/ReplyWait.h"
#include "tools/kvproto/ByteChannel.h"

namespace kv::bench {

class ExportsChannel final : public kv::remote::ByteChannel {
public:
    ExportsChannel(const kvhost::ModuleApi& api, kvhost::ConnectionId id) : m_api(api), m_id(id) {}

    bool Send(std::span<const std::uint8_t> bytes, std::string& error) override {
        if (!m_api.SendDLLEx(m_id, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
            error = "SendDLLEx failed with " + std::to_string(m_api.LastError());
            return false;
        }
        return true;
    }
    // Polls the outgoing queue as kvhost does (kvhost::ReplyWait): the reply latency is part of what
    // is measured, the polling's cost on other cores is not wanted.
    long ReceiveSome(std::uint8_t* buffer, std::size_t max, int timeoutMs, std::string& error) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        kvhost::ReplyWait wait;
        for (;;) {
            // A new connection is unknown (error 87) until the UI thread has handled its open
            // message: keep polling until the deadline.
            std::uint32_t count = 0;
            const bool known = m_api.ReceiveDLLEx(m_id, buffer, static_cast<std::uint32_t>(max), &count);
            if (known && count > 0) return static_cast<long>(count);
            if (std::chrono::steady_clock::now() > deadline) {
                error = known ? "no reply in time" : "ReceiveDLLEx failed with " + std::to_string(m_api.LastError());
                return -1;
            }
            const auto pause = wait.Next();
            if (pause.count() == 0)
                wait.Relax();
            else
                std::this_thread::sleep_for(pause);
        }
    }

private:
    const kvhost::ModuleApi& m_api;
    kvhost::ConnectionId m_id;
};

}  // namespace kv::bench
