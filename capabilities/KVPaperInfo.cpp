/*
 * Keeps each paper as its own heap object, so a reference from GetAt stays valid while later
 * papers are added and ends with RemoveAll, which the destructor also runs.
 */
#include "capabilities/KVPaperInfo.h"

#include "platform/framework/Exceptions.h"

CKVPaperInfoList::~CKVPaperInfoList() { RemoveAll(); }

void CKVPaperInfoList::Add(const CKVPaperInfo& entry) {
    // Reserve first so that a failing growth does not leak the new entry.
    m_entries.reserve(m_entries.size() + 1);
    m_entries.push_back(new CKVPaperInfo(entry));
}

void CKVPaperInfoList::Add(DWORD paperId, DWORD width, DWORD length, const std::u16string& name) {
    Add(CKVPaperInfo(paperId, width, length, name));
}

CKVPaperInfo& CKVPaperInfoList::GetAt(size_t index) {
    if (index >= m_entries.size()) AfxThrowInvalidArgException();
    return *m_entries[index];
}

const CKVPaperInfo& CKVPaperInfoList::GetAt(size_t index) const {
    if (index >= m_entries.size()) AfxThrowInvalidArgException();
    return *m_entries[index];
}

void CKVPaperInfoList::RemoveAll() {
    for (CKVPaperInfo* entry : m_entries) delete entry;
    // Dropping the freed pointers keeps a later RemoveAll, such as the destructor's, from deleting
    // them twice.
    m_entries.clear();
}
