#pragma once
// Shared owner of a heap array (new T[n]); the last holder frees it with delete[].
#include <cstddef>

#include "foundation/SharedHolder.h"

namespace Kelvane::System::Types {

template <class T>
struct CArrayPtrTraits {
    static T* Empty() { return nullptr; }
    static bool IsOwned(T* p) { return p != nullptr; }
    static void Free(T* p) { delete[] p; }
};

template <class T>
class CArrayPtr : public CSharedHolder<T*, CArrayPtrTraits<T>> {
    using Base = CSharedHolder<T*, CArrayPtrTraits<T>>;

public:
    CArrayPtr() = default;
    // Takes a fresh array from new T[n]; this holder becomes its only holder.
    explicit CArrayPtr(T* fresh) : Base(fresh) {}
    CArrayPtr(const CArrayPtr&) = default;
    CArrayPtr& operator=(const CArrayPtr&) = default;
    CArrayPtr& operator=(T* fresh) {
        this->Reset(fresh);
        return *this;
    }

    operator T*() const { return this->Get(); }
    T& operator[](std::size_t i) const { return this->Get()[i]; }
};

}  // namespace Kelvane::System::Types
