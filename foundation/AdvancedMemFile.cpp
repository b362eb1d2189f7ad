/*
 * Gives the framework's memory file a deep copy: the copy constructor runs through operator=,
 * which replaces the old buffer with a fresh copy.
 */
#include "foundation/AdvancedMemFile.h"

#include <cstring>

#include "foundation/DebugLog.h"

// The base starts without a buffer, so the assignment has nothing to close; the step of 1024 stays
// only when source is empty.
CAdvMemFile::CAdvMemFile(const CAdvMemFile& source) : CMemFile(1024) {
    *this = source;
}

CAdvMemFile::~CAdvMemFile() = default;

CAdvMemFile& CAdvMemFile::operator=(const CAdvMemFile& source) {
    // Closing first would free the very buffer that is about to be copied.
    if (this == &source)
        return *this;
    if (m_lpBuffer != nullptr)
        Close();
    if (source.m_lpBuffer == nullptr || source.m_nFileSize == 0)
        return *this;

    const SIZE_T length = source.m_nFileSize;
    BYTE* copy = Alloc(length);
    if (copy == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\AdvancedMemFile:25 [CAdvMemFile::operator=] ", u"Allocation of %u bytes failed.",
               static_cast<DWORD>(length));
        AfxThrowMemoryException();
    }
    std::memcpy(copy, source.m_lpBuffer, length);
    m_lpBuffer = copy;
    m_nPosition = 0;
    m_nBufferSize = length;
    m_nFileSize = length;
    // Makes the file free this buffer itself when it closes.
    m_bAutoDelete = TRUE;
    m_nGrowBytes = 0;
    return *this;
}
