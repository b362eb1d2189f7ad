#pragma once
// COM basics the foundation's conversion and OLE Automation classes use: the task allocator and the
// COM error exception. The stand-in's allocator is the C heap; a block from CoTaskMemAlloc must be
// freed with CoTaskMemFree only.
#include <cstddef>

#include "platform/errors.h"
#include "platform/types.h"

// The thread's ANSI code page. The stand-in has one ANSI code page for every thread (Windows-1252),
// so the conversions take CP_ACP where Windows code names CP_THREAD_ACP.
constexpr UINT CP_THREAD_ACP = 3;

void* CoTaskMemAlloc(std::size_t bytes);  // null when memory is short or bytes is 0
void CoTaskMemFree(void* block);          // null is accepted

// The COM error exception: carries an HRESULT, thrown by value.
class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : m_hr(hr) {}
    HRESULT Error() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

// Throws _com_error(hr) for a failed hr; does nothing for a success code.
inline void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) throw _com_error(hr);
}
