/*
 * Keeps a file's contents in one heap buffer and serves reads, writes and seeks from it. The
 * length stays at or below the buffer size, while the position may lie past both after a seek.
 * Write and SetLength have GrowFile enlarge the buffer before they touch its bytes, and GrowFile
 * gets its memory through Alloc and Realloc. Close and Detach both leave the file empty; Detach
 * gives the buffer to the caller instead of freeing it.
 */
#include "platform/framework/MemFile.h"

#include <cstdlib>
#include <cstring>
#include <limits>

CMemFile::CMemFile(UINT growBytes) : m_nGrowBytes(growBytes) {}

CMemFile::~CMemFile() {
    // During destruction a virtual call reaches this class's Free, not a derived one, so a class
    // that replaces the allocation must release the buffer in its own destructor.
    if (m_lpBuffer != nullptr && m_bAutoDelete)
        Free(m_lpBuffer);
    m_lpBuffer = nullptr;
}

BYTE* CMemFile::Alloc(SIZE_T bytes) {
    return static_cast<BYTE*>(std::malloc(bytes));
}

BYTE* CMemFile::Realloc(BYTE* block, SIZE_T bytes) {
    return static_cast<BYTE*>(std::realloc(block, bytes));
}

void CMemFile::Free(BYTE* block) {
    std::free(block);
}

void CMemFile::GrowFile(SIZE_T newLength) {
    if (newLength <= m_nBufferSize)
        return;
    if (m_nGrowBytes == 0)
        AfxThrowMemoryException();
    SIZE_T newSize = m_nBufferSize;
    // Whole steps are added until the length fits: with a step of 1024 and no buffer yet, a length
    // of 1500 gives 1024, then 2048.
    while (newSize < newLength) {
        if (newSize > std::numeric_limits<SIZE_T>::max() - m_nGrowBytes)
            AfxThrowMemoryException();
        newSize += m_nGrowBytes;
    }
    // The result goes to a local first: a failed realloc leaves the old block valid, and the file
    // must keep pointing to it.
    BYTE* grown = m_lpBuffer == nullptr ? Alloc(newSize) : Realloc(m_lpBuffer, newSize);
    if (grown == nullptr)
        AfxThrowMemoryException();
    m_lpBuffer = grown;
    m_nBufferSize = newSize;
}

ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from) {
    LONGLONG base = 0;
    switch (from) {
    case begin: base = 0; break;
    case current: base = static_cast<LONGLONG>(m_nPosition); break;
    case end: base = static_cast<LONGLONG>(m_nFileSize); break;
    default: AfxThrowInvalidArgException();
    }
    // From the end of a 10-byte file, an offset of -4 gives position 6 and -11 raises badSeek.
    if ((offset < 0 && base + offset < 0) ||
        (offset > 0 && base > std::numeric_limits<LONGLONG>::max() - offset))
        AfxThrowFileException(CFileException::badSeek);
    m_nPosition = static_cast<SIZE_T>(base + offset);
    return m_nPosition;
}

void CMemFile::SetLength(ULONGLONG newLength) {
    if (newLength > std::numeric_limits<SIZE_T>::max())
        AfxThrowMemoryException();
    const auto length = static_cast<SIZE_T>(newLength);
    if (length > m_nBufferSize)
        GrowFile(length);
    if (length > m_nFileSize)
        std::memset(m_lpBuffer + m_nFileSize, 0, length - m_nFileSize);  // may hold bytes of an earlier, longer length
    if (length < m_nPosition)
        m_nPosition = length;
    m_nFileSize = length;
}

UINT CMemFile::Read(void* buffer, UINT count) {
    if (count == 0 || m_nPosition >= m_nFileSize)
        return 0;
    if (buffer == nullptr)
        AfxThrowInvalidArgException();
    const SIZE_T available = m_nFileSize - m_nPosition;
    // With length 10 and position 8, a count of 5 yields 2 bytes.
    const SIZE_T n = count < available ? count : available;
    std::memcpy(buffer, m_lpBuffer + m_nPosition, n);
    m_nPosition += n;
    return static_cast<UINT>(n);
}

void CMemFile::Write(const void* buffer, UINT count) {
    if (count == 0)
        return;
    if (buffer == nullptr)
        AfxThrowInvalidArgException();
    if (m_nPosition > std::numeric_limits<SIZE_T>::max() - count)
        AfxThrowMemoryException();
    const SIZE_T end = m_nPosition + count;
    // Growing may move the buffer, so a pointer taken from GetBuffer before a write may no longer
    // be valid after it.
    if (end > m_nBufferSize)
        GrowFile(end);
    if (m_nPosition > m_nFileSize)
        std::memset(m_lpBuffer + m_nFileSize, 0, m_nPosition - m_nFileSize);  // the gap after a seek past the end
    std::memcpy(m_lpBuffer + m_nPosition, buffer, count);
    m_nPosition = end;
    if (m_nPosition > m_nFileSize)
        m_nFileSize = m_nPosition;
}

void CMemFile::Close() {
    m_nPosition = 0;
    m_nBufferSize = 0;
    m_nFileSize = 0;
    if (m_lpBuffer != nullptr && m_bAutoDelete)
        Free(m_lpBuffer);
    m_lpBuffer = nullptr;
}

BYTE* CMemFile::Detach() {
    BYTE* buffer = m_lpBuffer;
    m_lpBuffer = nullptr;
    m_nPosition = 0;
    m_nBufferSize = 0;
    m_nFileSize = 0;
    return buffer;
}
