#pragma once
// The printer list's printer IDs: which IDs are in use or reserved, how a new printer gets one, and
// how saved IDs of printers that left the machine are forgotten.
//
// Valid IDs are 1 to 0x7ffffffe; 0x7fffffff answers "no ID left". IDs below the start ID and the
// preview printer's ID are reserved. The set has a logical size in bits (at least 2000, never
// shrinking) that decides when new IDs come from growth rather than from a free slot, exactly as a
// bit set of that size would; but it is stored as the marked IDs themselves, so its cost follows the
// number of printers, not the largest ID: an ID near 0x7ffffffe from the remote side or from a stored
// value costs one entry, and a test of any 32-bit value never reads outside the set.
//
// The owner (the printer list) serialises every call with its lock.
#include <set>

#include "platform/types.h"

class CPrinterSettingIter;

class CPrinterIdAllocator {
public:
    static constexpr LONG kMaxId = 0x7ffffffe;
    static constexpr LONG kNoIdLeft = 0x7fffffff;
    static constexpr DWORD kMinSize = 2000;

    // Clears every mark, grows the size to at least max(start ID, preview ID, 2000) and reserves the
    // IDs below the start ID and the preview printer's ID (0 = none).
    void Reset(LONG printerStartId, LONG previewPrinterId);

    // Whether the ID is in use or reserved; false for any value outside 1 to 0x7ffffffe.
    bool IsMarked(LONG id) const;
    // Marks an ID, growing the size to it; values outside 1 to 0x7ffffffe are ignored.
    void Mark(LONG id);
    // Frees an ID (also a reserved one); values outside the valid range are ignored.
    void Unmark(LONG id);
    DWORD GetSize() const { return m_size; }
    // Entries held: what the set costs in memory.
    size_t GetStoredEntryCount() const { return m_marked.size() + m_freedBelowStart.size(); }

    // A new ID for a printer. With savedPrinters (caching of printer IDs on), the saved IDs of other
    // printers are kept free, and a saved ID whose name equals name exactly (case-sensitive) is given
    // back when it is free (*fromCache = 1). Otherwise the lowest free ID within the size, else the
    // size plus one, else 0x7fffffff.
    LONG GenerateNewId(LPCWSTR name, CPrinterSettingIter* savedPrinters, BYTE* fromCache);
    // A new ID for a printer without a saved one, keeping savedIds free (read once by a caller that
    // gives many IDs, such as the build of the list).
    LONG GenerateNewId(const std::set<LONG>& savedIds);

    // Deletes the saved settings of every saved printer that is not on this machine and whose last
    // use is below threshold (0 = whatever its last use). True when every deletion succeeded.
    static BOOL ClearCachedPrinterIDs(DWORD threshold);

private:
    LONG FirstFreeId(const std::set<LONG>& savedIds) const;

    // Moves m_firstUnmarked past the marked IDs from where it stands.
    void AdvanceFirstUnmarked();

    DWORD m_size = 0;
    LONG m_startId = 1;               // IDs 1 .. m_startId - 1 are marked unless freed below
    // Every ID from the start ID below this one is marked: a new printer's ID is searched from here,
    // so that giving IDs to thousands of printers does not walk the marked ones again each time.
    LONG m_firstUnmarked = 1;
    std::set<LONG> m_freedBelowStart;  // reserved IDs that were freed
    std::set<LONG> m_marked;           // marked IDs at or above m_startId
};
