#pragma once
// Inside the HGLOBAL stand-in: the table of movable blocks, with the failures a test injected, under
// one lock. Not for use outside platform/HGlobal.cpp and the HGLOBAL test controls (tests/interface/).
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/framework/MemFile.h"
#include "platform/hglobal.h"

namespace kv::platform::detail {

// The memory file with its buffer open for writing through GlobalLock.
class CGlobalBlock : public CMemFile {
public:
    static constexpr UINT kGrowBytes = 4096;
    CGlobalBlock() : CMemFile(kGrowBytes) {}
    BYTE* Data() { return m_lpBuffer; }
    LONG locks = 0;
};

struct BlockTable {
    std::mutex lock;  // guards the map and the lock counts; the bytes themselves are the owner's
    std::unordered_map<HGLOBAL, std::unique_ptr<CGlobalBlock>> blocks;
    UINT_PTR nextHandle = 0x40000;  // never reused, so a freed handle stays unknown
    unsigned failSkip = 0;   // stream creations let through before the injected failures
    unsigned failTimes = 0;  // stream creations that then fail with E_OUTOFMEMORY
    ULONG writeLimit = 0xFFFFFFFFu;  // bytes a stream accepts in total
};

BlockTable& Blocks();

}  // namespace kv::platform::detail
