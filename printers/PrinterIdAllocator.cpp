/*
 * Hands out printer IDs from two sets that stand in for one bit set. Below the start ID an ID
 * counts as marked unless m_freedBelowStart holds it; from the start ID on it counts as marked
 * only if m_marked holds it, so the sets have opposite meanings. Reset sets the size and the
 * reservations. A new ID is then looked for in three steps: the free saved ID of the same name,
 * the lowest free ID that FirstFreeId finds within m_size, and growth by one.
 * ClearCachedPrinterIDs uses none of this state and compares saved settings with the installed
 * printers.
 */
#include "printers/PrinterIdAllocator.h"

#include <algorithm>

#include "foundation/DebugLog.h"
#include "printers/PrinterIter.h"
#include "printers/PrinterSettingIter.h"

namespace {

bool IsValidId(LONG id) { return id >= 1 && id <= CPrinterIdAllocator::kMaxId; }

}  // namespace

void CPrinterIdAllocator::Reset(LONG printerStartId, LONG previewPrinterId) {
    m_marked.clear();
    m_freedBelowStart.clear();
    // Negative values become 0 before the cast; -1 cast directly would be 0xffffffff and push the
    // size to its maximum. Reset(5000, 0) gives size 5000, and a later Reset(1, 0) leaves it
    // there.
    const DWORD wanted = std::max<DWORD>({static_cast<DWORD>(std::max<LONG>(printerStartId, 0)),
                                          static_cast<DWORD>(std::max<LONG>(previewPrinterId, 0)), kMinSize});
    m_size = std::max(m_size, std::min<DWORD>(wanted, static_cast<DWORD>(kMaxId)));
    // The start ID is clamped by the settings to 0..0x7ffffffe; below 1 nothing is reserved.
    m_startId = std::clamp<LONG>(printerStartId, 1, kMaxId);
    m_firstUnmarked = m_startId;
    // A preview ID below the start ID is already reserved by not being in m_freedBelowStart, so it
    // needs no entry here.
    if (IsValidId(previewPrinterId) && previewPrinterId >= m_startId) m_marked.insert(previewPrinterId);
    AdvanceFirstUnmarked();
}

// Stops at kMaxId even when that ID is marked, so m_firstUnmarked is only where a search begins
// and FirstFreeId still tests it.
void CPrinterIdAllocator::AdvanceFirstUnmarked() {
    while (m_firstUnmarked < kMaxId && m_marked.count(m_firstUnmarked) != 0) ++m_firstUnmarked;
}

bool CPrinterIdAllocator::IsMarked(LONG id) const {
    if (!IsValidId(id)) return false;
    if (id < m_startId) return m_freedBelowStart.count(id) == 0;
    return m_marked.count(id) != 0;
}

void CPrinterIdAllocator::Mark(LONG id) {
    if (!IsValidId(id)) return;
    m_size = std::max(m_size, static_cast<DWORD>(id));
    if (id < m_startId) {
        m_freedBelowStart.erase(id);
    } else {
        m_marked.insert(id);
        // Marking a higher ID leaves the first gap where it was; only filling the gap itself moves
        // it.
        if (id == m_firstUnmarked) AdvanceFirstUnmarked();
    }
}

void CPrinterIdAllocator::Unmark(LONG id) {
    if (!IsValidId(id)) return;
    if (id < m_startId) {
        m_freedBelowStart.insert(id);
    } else {
        m_marked.erase(id);
        // With the first gap at 12, freeing 7 moves it back to 7, while freeing 20 leaves it at
        // 12.
        m_firstUnmarked = std::min(m_firstUnmarked, id);
    }
}

// Returns 0, which is no valid ID, when nothing within the size is free; the caller then grows the
// set.
LONG CPrinterIdAllocator::FirstFreeId(const std::set<LONG>& savedIds) const {
    const LONG size = static_cast<LONG>(m_size);
    // A freed reserved ID is lower than any ID from the start ID on.
    for (LONG id : m_freedBelowStart)
        if (id <= size && savedIds.count(id) == 0) return id;
    // Step over the marked and saved IDs from the first unmarked one on.
    LONG candidate = m_firstUnmarked;
    // Both sets are sorted, so two iterators move along with the candidate and each entry is
    // passed once. With start ID 1, marked {1, 2, 4} and saved {3}, the search begins at 3, finds
    // 3 saved and 4 marked, and returns 5.
    auto marked = m_marked.lower_bound(candidate);
    auto saved = savedIds.lower_bound(candidate);
    while (candidate <= size) {
        while (marked != m_marked.end() && *marked < candidate) ++marked;
        while (saved != savedIds.end() && *saved < candidate) ++saved;
        const bool taken = (marked != m_marked.end() && *marked == candidate) ||
                           (saved != savedIds.end() && *saved == candidate);
        if (!taken) return candidate;
        if (candidate == kMaxId) break;
        ++candidate;
    }
    return 0;
}

LONG CPrinterIdAllocator::GenerateNewId(LPCWSTR name, CPrinterSettingIter* savedPrinters, BYTE* fromCache) {
    if (fromCache != nullptr) *fromCache = 0;
    // Stays empty without an enumerator or when its initialization fails; an ID is then still
    // given, but no saved one is kept free.
    std::set<LONG> savedIds;
    if (savedPrinters != nullptr) {
        if (!savedPrinters->Initialize()) {
            KV_LOG(1, u"..\\PrinterIdAllocator:77 [CPrinterIdAllocator::GenerateNewId] ",
                   u"Initializing registry printer enumerator failed.");
        } else {
            CPrinterInfo record;
            for (bool more = savedPrinters->GetFirst(&record); more; more = savedPrinters->GetNext(&record)) {
                const LONG id = record.m_printerId;
                if (!IsValidId(id)) continue;
                savedIds.insert(id);
                if (name == nullptr || record.m_name != name) continue;
                // A reserved ID counts as marked too, so a saved ID below the start ID comes back
                // only after Unmark freed it. When the ID is taken the walk goes on, because a
                // later record may have the same name with a free ID.
                if (!IsMarked(id)) {
                    Mark(id);
                    if (fromCache != nullptr) *fromCache = 1;
                    KV_LOG(8, u"..\\PrinterIdAllocator:89 [CPrinterIdAllocator::GenerateNewId] ",
                           u"found cached registry ID %d for printer <%s>", id, name);
                    return id;
                }
                KV_LOG(1, u"..\\PrinterIdAllocator:93 [CPrinterIdAllocator::GenerateNewId] ",
                       u"found already used registry ID %d. registry ID not used for printer <%s>", id, name);
            }
        }
    }
    return GenerateNewId(savedIds);
}

LONG CPrinterIdAllocator::GenerateNewId(const std::set<LONG>& savedIds) {
    if (const LONG id = FirstFreeId(savedIds); id != 0) {
        Mark(id);
        KV_LOG(8, u"..\\PrinterIdAllocator:100 [CPrinterIdAllocator::GenerateNewId] ", u"Found free id %i.", id);
        return id;
    }
    // Growth does not consult the saved IDs: every ID within the size is taken or kept for its name.
    if (m_size >= static_cast<DWORD>(kMaxId)) return kNoIdLeft;
    // With size 2000 and no free ID left this gives 2001, and Mark raises the size to 2001 along
    // with it.
    const LONG id = static_cast<LONG>(m_size + 1);
    Mark(id);
    KV_LOG(8, u"..\\PrinterIdAllocator:107 [CPrinterIdAllocator::GenerateNewId] ", u"Generated new id %i.", id);
    return id;
}

BOOL CPrinterIdAllocator::ClearCachedPrinterIDs(DWORD threshold) {
    CPrinterSettingIter saved;
    if (!saved.Initialize()) {
        KV_LOG(1, u"..\\PrinterIdAllocator:114 [CPrinterIdAllocator::ClearCachedPrinterIDs] ",
               u"Initializing registry printer enumerator for ClearCachedPrinterIDs failed.");
        return FALSE;
    }
    CPrinterIter system(nullptr);
    // A failed enumeration has to end here: with no system printers to compare, every saved
    // printer would look as if it had left the machine.
    if (!system.Initialize()) {
        KV_LOG(1, u"..\\PrinterIdAllocator:120 [CPrinterIdAllocator::ClearCachedPrinterIDs] ",
               u"Initializing system printer enumerator for ClearCachedPrinterIDs failed.");
        return FALSE;
    }
    // IDs are collected first and deleted after the walk, so no record is deleted while the
    // enumeration still runs; the set also deletes an ID shared by several records only once.
    std::set<LONG> stale;
    CPrinterInfo record;
    for (bool more = saved.GetFirst(&record); more; more = saved.GetNext(&record)) {
        // A match is taken out of the system enumeration, so one installed printer vouches for one
        // saved record: a second record of the same name counts as absent.
        const bool present = system.FindAndRemoveFromIterScope(record.m_name.c_str(), nullptr);
        // A last use equal to the threshold is kept. One step of this value is 2^32 units of 100
        // ns, about seven minutes.
        if (!present && (threshold == 0 || record.m_lastUse < threshold) && IsValidId(record.m_printerId))
            stale.insert(record.m_printerId);
    }
    BOOL result = TRUE;
    for (LONG id : stale) {
        KV_LOG(8, u"..\\PrinterIdAllocator:133 [CPrinterIdAllocator::ClearCachedPrinterIDs] ",
               u"Deleting printer %d from printer cache", id);
        // A failed deletion turns the result to FALSE but does not stop the remaining ones.
        if (!saved.DeletePrinter(id)) result = FALSE;
    }
    KV_LOG(8, u"..\\PrinterIdAllocator:137 [CPrinterIdAllocator::ClearCachedPrinterIDs] ",
           u"Finished ClearCachedPrinterIDs.");
    return result;
}
