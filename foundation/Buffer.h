#pragma once
// An owned, zero-filled array with a size and a capacity in elements. The storage is a shared
// array holder, so copies of a buffer share one array (the last one frees it).
#include <cstring>
#include <new>

#include "foundation/ArrayPtr.h"
#include "platform/types.h"

namespace Kelvane::System::Types {

template <class T>
class CBuffer {
public:
    CBuffer() = default;
    CBuffer(const CBuffer&) = default;
    CBuffer& operator=(const CBuffer&) = default;
    virtual ~CBuffer() { Free(); }

    // Makes the buffer n elements long, all zero. n = 0 is refused (FALSE, nothing changes).
    // Within the capacity the storage is kept and zeroed whole; beyond it new storage is taken,
    // and when that fails the buffer is left empty and the result is FALSE.
    BOOL Allocate(DWORD n) {
        if (n == 0)
            return FALSE;
        if (m_capacity >= n && m_storage.Get() != nullptr) {
            std::memset(static_cast<void*>(m_storage.Get()), 0, static_cast<std::size_t>(m_capacity) * sizeof(T));
            m_size = n;
            return TRUE;
        }
        Free();
        T* fresh = new (std::nothrow) T[n];
        if (fresh == nullptr)
            return FALSE;
        std::memset(static_cast<void*>(fresh), 0, static_cast<std::size_t>(n) * sizeof(T));
        m_storage = fresh;
        m_size = n;
        m_capacity = n;
        return TRUE;
    }

    void Free() {
        if (m_storage.Get() != nullptr)
            m_storage.Release();
        m_size = 0;
        m_capacity = 0;
    }

    T* Get() const { return m_storage.Get(); }
    operator T*() const { return m_storage.Get(); }
    DWORD GetSize() const { return m_size; }
    DWORD GetCapacity() const { return m_capacity; }

private:
    CArrayPtr<T> m_storage;
    DWORD m_size = 0;
    DWORD m_capacity = 0;
};

}  // namespace Kelvane::System::Types
