/*
 * Copies bytes into a buffer of the entry's own and shrinks it as they are consumed; the length is
 * set only after a successful copy.
 */
#include "protocol/QueueEntry.h"

#include <cstring>
#include <new>

CQueueEntry::CQueueEntry(const BYTE* data, DWORD length) {
    if (data == nullptr || length == 0)
        return;
    m_data.reset(new (std::nothrow) BYTE[length]);
    if (!m_data)
        return;
    std::memcpy(m_data.get(), data, length);
    m_length = length;
}

CQueueEntry::~CQueueEntry() = default;

void CQueueEntry::Consume(DWORD count) {
    if (count >= m_length) {
        m_length = 0;
        return;
    }
    // The ranges may overlap: consuming 3 of 10 bytes moves bytes 3-9 to 0-6.
    std::memmove(m_data.get(), m_data.get() + count, m_length - count);
    m_length -= count;
}
