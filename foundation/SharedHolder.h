#pragma once
// The link that ties together every holder of one shared resource (array, object or handle).
// All holders of a resource form a doubly linked chain; the holder that leaves the chain alone is
// the last one and frees the resource. A linked holder must not be moved in memory (holders live
// in map or list nodes, or on the stack); copying a holder is always safe, also inside a vector.
// Not thread-safe: a chain belongs to a structure guarded by its owner's lock.

namespace Kelvane::System::Types {

class CSharedHolderLink {
protected:
    CSharedHolderLink() = default;
    CSharedHolderLink(const CSharedHolderLink&) = delete;
    CSharedHolderLink& operator=(const CSharedHolderLink&) = delete;
    ~CSharedHolderLink() = default;

    bool IsLastHolder() const { return m_pPrevious == nullptr && m_pNext == nullptr; }

    // Joins the chain of `source` directly after it. This holder must be unlinked.
    void LinkAfter(CSharedHolderLink& source) {
        m_pPrevious = &source;
        m_pNext = source.m_pNext;
        if (m_pNext != nullptr)
            m_pNext->m_pPrevious = this;
        source.m_pNext = this;
    }

    // Takes the place of `other` in its chain; `other` is unlinked afterwards. This holder must be unlinked.
    void TakePlaceOf(CSharedHolderLink& other) {
        m_pPrevious = other.m_pPrevious;
        m_pNext = other.m_pNext;
        if (m_pPrevious != nullptr)
            m_pPrevious->m_pNext = this;
        if (m_pNext != nullptr)
            m_pNext->m_pPrevious = this;
        other.m_pPrevious = nullptr;
        other.m_pNext = nullptr;
    }

    // Leaves the chain, joining the neighbours. Returns true when this holder was the last one.
    bool Unlink() {
        const bool wasLast = IsLastHolder();
        if (m_pPrevious != nullptr)
            m_pPrevious->m_pNext = m_pNext;
        if (m_pNext != nullptr)
            m_pNext->m_pPrevious = m_pPrevious;
        m_pPrevious = nullptr;
        m_pNext = nullptr;
        return wasLast;
    }

private:
    CSharedHolderLink* m_pPrevious = nullptr;
    CSharedHolderLink* m_pNext = nullptr;
};

// The behaviour the three holder templates share. `Traits` gives the empty value and the release
// of the last holder:
//   static Resource Empty();  static bool IsOwned(Resource);  static void Free(Resource);
//
// Assignment from another holder lets go of the current resource and joins the source's chain.
// It joins first and lets go afterwards, and assigning a holder to itself changes nothing: letting
// go first would free a resource that the holder is about to take again (a = a), or destroy the
// source while it is read (a holder assigned from a holder inside the object it owns).
// a = b; b = a leaves one chain of two holders and frees nothing.
template <class Resource, class Traits>
class CSharedHolder : protected CSharedHolderLink {
public:
    CSharedHolder() = default;
    explicit CSharedHolder(Resource fresh) : m_resource(fresh) {}
    CSharedHolder(const CSharedHolder& source) { JoinChainOf(source); }
    virtual ~CSharedHolder() { Release(); }

    CSharedHolder& operator=(const CSharedHolder& source) {
        if (this == &source)
            return *this;
        CSharedHolder previous;
        previous.m_resource = m_resource;
        previous.TakePlaceOf(*this);
        m_resource = Traits::Empty();
        JoinChainOf(source);
        return *this;  // `previous` lets go of the old resource here, freeing it if it was alone
    }

    // Takes a freshly allocated or opened resource; this holder becomes its only holder. Handing
    // back the resource this holder already has is a no-op (it would otherwise be freed first).
    void Reset(Resource fresh = Traits::Empty()) {
        if (fresh == m_resource && Traits::IsOwned(fresh))
            return;
        CSharedHolder previous;
        previous.m_resource = m_resource;
        previous.TakePlaceOf(*this);
        m_resource = fresh;
    }

    // Leaves the chain; the last holder frees the resource. The holder is empty afterwards.
    void Release() {
        const Resource held = m_resource;
        m_resource = Traits::Empty();
        if (Unlink() && Traits::IsOwned(held))
            Traits::Free(held);
    }

    Resource Get() const { return m_resource; }
    bool IsEmpty() const { return !Traits::IsOwned(m_resource); }
    bool IsShared() const { return !IsLastHolder(); }

private:
    void JoinChainOf(const CSharedHolder& source) {
        m_resource = source.m_resource;
        // An empty holder has nothing to share: copying it gives another empty, unlinked holder.
        if (Traits::IsOwned(m_resource))
            LinkAfter(const_cast<CSharedHolder&>(source));
    }

    Resource m_resource = Traits::Empty();
};

}  // namespace Kelvane::System::Types
