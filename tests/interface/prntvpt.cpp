/*
 * Sets the PrintTicket library's test switches and counts what callers left open, all in the one
 * state detail::State() returns and under its lock. Failures sit in an array indexed by the Call
 * value, while the crash code and the merge changes are single settings, so a later call replaces
 * an earlier one.
 */
#include "tests/interface/prntvpt.h"

#include <mutex>

#include "platform/PrintTicketInternal.h"

namespace kv::platform::printticket {

using detail::State;

void FailCall(Call call, HRESULT result, unsigned times) {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // One slot per call: failing the same call again overwrites both its result and its remaining
    // count.
    state.failures[static_cast<std::size_t>(call)] = detail::InjectedResult{result, times};
}

void CrashInPrintCapabilitiesForTesting(DWORD exceptionCode) {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.crashCode = exceptionCode;
}

void DropParameterInMergeForTesting(std::u16string_view parameterName) {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.dropParameter = parameterName;
}

void AlterParameterInMergeForTesting(std::u16string_view parameterName, std::u16string_view value) {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.alterParameter = parameterName;
    state.alterValue = value;
}

unsigned OpenProviderCount() {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return static_cast<unsigned>(state.providers.size());
}

unsigned UnreleasedDevModeCount() {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return static_cast<unsigned>(state.devModes.size());
}

void ResetForTesting() {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Open providers and unreleased DEVMODEs are not cleared, so something leaked before the reset
    // still shows in the two counts.
    state.failures = {};
    state.crashCode = 0;
    state.dropParameter.clear();
    state.alterParameter.clear();
    state.alterValue.clear();
}

DWORD DriverExtraSize(bool hasFinishing) { return hasFinishing ? sizeof(detail::StandInDriverExtra) : 0; }

}  // namespace kv::platform::printticket
