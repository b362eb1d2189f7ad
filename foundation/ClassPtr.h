#pragma once
// Shared owner of one heap object; the last holder deletes it (through its virtual destructor,
// where it has one).
#include "foundation/SharedHolder.h"

namespace Kelvane::System::Types {

template <class T>
struct CClassPtrTraits {
    static T* Empty() { return nullptr; }
    static bool IsOwned(T* p) { return p != nullptr; }
    static void Free(T* p) { delete p; }
};

template <class T>
class CClassPtr : public CSharedHolder<T*, CClassPtrTraits<T>> {
    using Base = CSharedHolder<T*, CClassPtrTraits<T>>;

public:
    CClassPtr() = default;
    // Takes a fresh object from new; this holder becomes its only holder.
    explicit CClassPtr(T* fresh) : Base(fresh) {}
    CClassPtr(const CClassPtr&) = default;
    CClassPtr& operator=(const CClassPtr&) = default;
    CClassPtr& operator=(T* fresh) {
        this->Reset(fresh);
        return *this;
    }

    T* operator->() const { return this->Get(); }
    T& operator*() const { return *this->Get(); }
    operator T*() const { return this->Get(); }
};

}  // namespace Kelvane::System::Types
