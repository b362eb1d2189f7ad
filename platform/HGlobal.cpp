// Movable memory blocks over the framework's memory file, and the COM stream over such a block.
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/HGlobalInternal.h"
#include "platform/framework/MemFile.h"
#include "platform/hglobal.h"

namespace kv::platform {
namespace {

using detail::BlockTable;
using detail::Blocks;
using detail::CGlobalBlock;

// Works only while the caller holds table.lock. The returned pointer is borrowed from the map and
// may dangle once the lock is released, because GlobalFree can then destroy the block. Unknown and
// freed handles give null.
CGlobalBlock* FindLocked(BlockTable& table, HGLOBAL handle) {
    const auto it = table.blocks.find(handle);
    return it == table.blocks.end() ? nullptr : it->second.get();
}

// Takes the table lock itself, and the mutex is not recursive, so callers must not hold it. The
// block is sized before it enters the table, so a failed allocation uses up no handle. A size of 0
// still yields a valid, empty block. Handles step by 0x10: 0x40000, then 0x40010.
HGLOBAL NewBlock(SIZE_T bytes) {
    auto block = std::make_unique<CGlobalBlock>();
    try {
        if (bytes > 0) block->SetLength(bytes);
    } catch (CMemoryException* e) {
        e->Delete();
        return nullptr;
    }
    auto& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    const HGLOBAL handle = reinterpret_cast<HGLOBAL>(table.nextHandle);
    table.nextHandle += 0x10;
    table.blocks.emplace(handle, std::move(block));
    return handle;
}

// Declared early because Release needs it, while the set it edits is defined after the class.
void ForgetStream(IStream* stream);

// A stream keeps its block's handle and looks the block up for every call, so that a block freed
// behind its back (GlobalFree by the owner of a stream without delete-on-release) fails cleanly.
class HGlobalStream final : public IStream {
public:
    HGlobalStream(HGLOBAL block, bool deleteOnRelease) : m_block(block), m_deleteOnRelease(deleteOnRelease) {}

    ULONG AddRef() override { return m_refs.fetch_add(1) + 1; }
    // The last release unregisters the stream first, so that GetHGlobalFromStream can't match its
    // address once the memory is reused. The GlobalFree result is ignored: if the owner already
    // freed the block, the call only sets the last error.
    ULONG Release() override {
        const ULONG left = m_refs.fetch_sub(1) - 1;
        if (left == 0) {
            ForgetStream(this);
            if (m_deleteOnRelease) GlobalFree(m_block);
            delete this;
        }
        return left;
    }
    // A short read is not an error: it returns S_FALSE with the bytes obtained in `read`. With 3
    // bytes left and a count of 10, `read` becomes 3 and the position advances by 3.
    HRESULT Read(void* data, ULONG count, ULONG* read) override {
        if (read != nullptr) *read = 0;
        auto& table = Blocks();
        std::lock_guard<std::mutex> guard(table.lock);
        CGlobalBlock* block = FindLocked(table, m_block);
        if (block == nullptr) return STG_E_INVALIDFUNCTION;
        if (count > 0 && data == nullptr) return E_POINTER;
        // The file position belongs to the block, which several streams may share, so each call
        // first sets it from this stream's own m_position.
        block->Seek(static_cast<LONGLONG>(m_position), CFile::begin);
        const UINT n = block->Read(data, count);
        m_position += n;
        if (read != nullptr) *read = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* data, ULONG count, ULONG* written) override {
        if (written != nullptr) *written = 0;
        // An empty write succeeds before the block is looked up, so it returns S_OK even if the
        // block has been freed.
        if (count == 0) return S_OK;
        if (data == nullptr) return E_POINTER;
        auto& table = Blocks();
        std::lock_guard<std::mutex> guard(table.lock);
        CGlobalBlock* block = FindLocked(table, m_block);
        if (block == nullptr) return STG_E_INVALIDFUNCTION;
        // The limit applies to the end position of the write, and a write that would cross it is
        // refused whole. With a limit of 100 and a position of 90, writing 10 bytes passes and
        // writing 11 returns STG_E_MEDIUMFULL.
        if (m_position + count > table.writeLimit || m_position + count < m_position) return STG_E_MEDIUMFULL;
        try {
            block->Seek(static_cast<LONGLONG>(m_position), CFile::begin);
            block->Write(data, count);
        } catch (CMemoryException* e) {
            e->Delete();
            return STG_E_MEDIUMFULL;
        }
        // Reached only after the block took the data, so a failed write leaves the position
        // unchanged and `written` at 0.
        m_position += count;
        if (written != nullptr) *written = count;
        return S_OK;
    }
    // A move of 0 from STREAM_SEEK_CUR reports the position without changing it. The target is not
    // compared with the block's length, so it may lie past the end.
    HRESULT Seek(LARGE_INTEGER_ move, DWORD origin, ULARGE_INTEGER_* newPosition) override {
        auto& table = Blocks();
        std::lock_guard<std::mutex> guard(table.lock);
        CGlobalBlock* block = FindLocked(table, m_block);
        if (block == nullptr) return STG_E_INVALIDFUNCTION;
        LONGLONG base = 0;
        if (origin == STREAM_SEEK_CUR) base = static_cast<LONGLONG>(m_position);
        else if (origin == STREAM_SEEK_END) base = static_cast<LONGLONG>(block->GetLength());
        else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
        // The first test keeps the addition in the second from overflowing; base is never
        // negative, so a negative move can't overflow it. For a 10-byte block, -3 from the end
        // gives 7, while -11 gives -1 and is refused with the position unchanged.
        if ((move.QuadPart > 0 && base > std::numeric_limits<LONGLONG>::max() - move.QuadPart) ||
            base + move.QuadPart < 0)
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(base + move.QuadPart);
        if (newPosition != nullptr) newPosition->QuadPart = m_position;
        return S_OK;
    }

    HGLOBAL Block() const { return m_block; }

private:
    // Private, so that a stream can't be deleted directly or put on the stack; Release is the way
    // to end it.
    ~HGlobalStream() override = default;
    // Starts at 1: the creator's reference, which CreateStreamOnHGlobal hands to its caller.
    std::atomic<ULONG> m_refs{1};
    HGLOBAL m_block;
    bool m_deleteOnRelease;
    ULONGLONG m_position = 0;
};

// Streams made here, so that GetHGlobalFromStream can tell them from other streams.
struct StreamSet {
    // Separate from the block table's lock. No function here holds both at once, so there is no
    // lock order to keep.
    std::mutex lock;
    std::unordered_map<IStream*, HGLOBAL> streams;
};
StreamSet& Streams() {
    // Never destroyed, since a stream released during exit still calls ForgetStream.
    static StreamSet* set = new StreamSet;
    return *set;
}

void ForgetStream(IStream* stream) {
    auto& set = Streams();
    std::lock_guard<std::mutex> guard(set.lock);
    set.streams.erase(stream);
}

}  // namespace

namespace detail {

BlockTable& Blocks() {
    static BlockTable* table = new BlockTable;  // streams may be released at exit
    return *table;
}

}  // namespace detail

}  // namespace kv::platform

using kv::platform::Blocks;
using kv::platform::FindLocked;

// The flags are only checked; NewBlock receives just the size.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if ((flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const HGLOBAL block = kv::platform::NewBlock(bytes);
    if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

// Success is null and failure returns the handle itself. The lock count is not consulted, so a
// locked block is freed too.
HGLOBAL GlobalFree(HGLOBAL block) {
    std::unique_ptr<kv::platform::CGlobalBlock> freed;  // destroyed outside the lock
    auto& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.blocks.find(block);
    if (it == table.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return block;
    }
    freed = std::move(it->second);
    table.blocks.erase(it);
    return nullptr;
}

// The table lock covers the lookup and the count, not the caller's later use of the pointer. Each
// successful call needs its own GlobalUnlock.
LPVOID GlobalLock(HGLOBAL block) {
    auto& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    kv::platform::CGlobalBlock* found = FindLocked(table, block);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++found->locks;
    return found->Data();
}

// FALSE has two meanings, told apart by the last error. After two locks, the first unlock returns
// TRUE, the second returns FALSE with ERROR_SUCCESS, and a third returns FALSE with
// ERROR_NOT_LOCKED.
BOOL GlobalUnlock(HGLOBAL block) {
    auto& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    kv::platform::CGlobalBlock* found = FindLocked(table, block);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (found->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--found->locks > 0) return TRUE;
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

// 0 may mean an empty block or an unknown handle; only the latter sets ERROR_INVALID_HANDLE.
SIZE_T GlobalSize(HGLOBAL block) {
    auto& table = Blocks();
    std::lock_guard<std::mutex> guard(table.lock);
    kv::platform::CGlobalBlock* found = FindLocked(table, block);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<SIZE_T>(found->GetLength());
}

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream) {
    if (stream == nullptr) return E_INVALIDARG;
    *stream = nullptr;
    {
        auto& table = Blocks();
        std::lock_guard<std::mutex> guard(table.lock);
        // Injected failures: with failSkip 1 and failTimes 2, the first call goes through, the
        // next two return E_OUTOFMEMORY, and later ones work normally. failSkip counts down only
        // while failTimes is above 0.
        if (table.failTimes > 0) {
            if (table.failSkip > 0) {
                --table.failSkip;
            } else {
                --table.failTimes;
                return E_OUTOFMEMORY;
            }
        }
        if (block != nullptr && FindLocked(table, block) == nullptr) return E_INVALIDARG;
    }
    // Runs after the scope above has released the table lock, because NewBlock takes it again.
    if (block == nullptr) {
        block = kv::platform::NewBlock(0);
        if (block == nullptr) return E_OUTOFMEMORY;
    }
    auto* created = new (std::nothrow) kv::platform::HGlobalStream(block, deleteOnRelease != FALSE);
    if (created == nullptr) return E_OUTOFMEMORY;
    {
        // Registered before the caller gets the pointer, so GetHGlobalFromStream recognises the
        // stream from its first use.
        auto& set = kv::platform::Streams();
        std::lock_guard<std::mutex> guard(set.lock);
        set.streams.emplace(created, block);
    }
    *stream = created;
    return S_OK;
}

// Compares the pointer with the registered ones without calling through it, so a foreign stream is
// simply refused. The handle is the one recorded at creation; whether its block is still live is
// not checked.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block) {
    if (block == nullptr) return E_INVALIDARG;
    *block = nullptr;
    if (stream == nullptr) return E_INVALIDARG;
    auto& set = kv::platform::Streams();
    std::lock_guard<std::mutex> guard(set.lock);
    const auto it = set.streams.find(stream);
    if (it == set.streams.end()) return E_INVALIDARG;
    *block = it->second;
    return S_OK;
}
