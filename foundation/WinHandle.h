#pragma once
// Shared owner of a Windows handle with its close function, for example
//   CWinHandle<HKEY__*, &CloseRegKey>          registry key
//   Z::CWinHandle<void*, &CloseHandle>         kernel handle
// The last holder closes the handle unless it is 0 or INVALID_HANDLE_VALUE (-1), which is also
// the value of an empty holder.
#include "foundation/SharedHolder.h"
#include "platform/types.h"

namespace Z {

template <class H>
inline H InvalidHandleOf() {
    return reinterpret_cast<H>(static_cast<LONG_PTR>(-1));
}

template <class H, auto Close>
struct CWinHandleTraits {
    static H Empty() { return InvalidHandleOf<H>(); }
    static bool IsOwned(H h) { return h != nullptr && h != InvalidHandleOf<H>(); }
    static void Free(H h) { Close(h); }
};

template <class H, auto Close>
class CWinHandle : public Kelvane::System::Types::CSharedHolder<H, CWinHandleTraits<H, Close>> {
    using Base = Kelvane::System::Types::CSharedHolder<H, CWinHandleTraits<H, Close>>;

public:
    CWinHandle() = default;
    // Takes a freshly opened handle (0 and -1 are held as "nothing to close").
    explicit CWinHandle(H fresh) : Base(fresh) {}
    CWinHandle(const CWinHandle&) = default;
    CWinHandle& operator=(const CWinHandle&) = default;
    CWinHandle& operator=(H fresh) {
        this->Reset(fresh);
        return *this;
    }

    operator H() const { return this->Get(); }
    bool IsValid() const { return !this->IsEmpty(); }
};

}  // namespace Z

using Z::CWinHandle;

// The close function of registry-key holders (RegCloseKey with the signature the holder needs).
void CloseRegKey(HKEY key);
