#pragma once
// How a host waits for the module's replies, which it can only poll (ReceiveDLLEx): right after
// traffic it looks again at once for a short while, since the acknowledgement of a packet of the
// usual size is due within that time; then it sleeps an eighth of the time waited so far, so that a
// late reply is seen at most an eighth later, up to a bound that keeps idle connections nearly free.
// Sleeps this short need the thread's timer slack lowered (SetShortTimerSlack) to mean anything.
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/SpinPause.h"

namespace kvhost {

class ReplyWait {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kSpin = std::chrono::microseconds(200);
    static constexpr auto kShortestSleep = std::chrono::microseconds(25);
    static constexpr auto kLongestSleep = std::chrono::milliseconds(20);

    ReplyWait() : m_since(Clock::now()) {}
    // Something arrived or was sent: the next reply is expected soon.
    void Traffic() { m_since = Clock::now(); }
    // How long to wait before looking again: zero while spinning.
    std::chrono::nanoseconds Next() const {
        const auto waited = Clock::now() - m_since;
        if (waited < kSpin) return std::chrono::nanoseconds(0);
        return std::clamp<std::chrono::nanoseconds>(waited / 8, kShortestSleep, kLongestSleep);
    }
    // Between two looks while spinning (kv::PauseBetweenLooks).
    void Relax() { kv::PauseBetweenLooks(++m_looks); }

private:
    Clock::time_point m_since;
    unsigned m_looks = 0;
};


// Lets the calling thread (and the threads it starts afterwards) sleep for as little as asked: the
// default slack of 50 microseconds would double the shortest waits.
inline void SetShortTimerSlack() { ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0); }

}  // namespace kvhost
