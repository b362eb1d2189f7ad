/*
 * Implements a reference-counted IStream over a byte vector, with a size limit that lets tests
 * provoke a full medium. Read, Write and Seek share one position, which may lie beyond the current
 * end but, when moved by Write or Seek, not beyond the limit. The stream starts with one reference
 * owned by the caller and deletes itself when the last is released.
 */
#include "tests/interface/oleauto.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class MemoryStream final : public IStream {
public:
    MemoryStream(const void* initial, ULONG size, ULONG limit) : m_limit(limit) {
        if (initial != nullptr && size > 0)
            m_bytes.assign(static_cast<const BYTE*>(initial), static_cast<const BYTE*>(initial) + size);
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Read(void* data, ULONG count, ULONG* read) override {
        // A position past the end counts as nothing left, which also keeps the unsigned
        // subtraction from wrapping.
        const std::size_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(left, count));
        if (n > 0) std::memcpy(data, m_bytes.data() + m_position, n);
        m_position += n;
        if (read != nullptr) *read = n;
        // A short read still delivers what there is: asking for 8 bytes with 3 left copies 3 and
        // returns S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* data, ULONG count, ULONG* written) override {
        if (written != nullptr) *written = 0;
        if (count == 0) return S_OK;
        // All or nothing: with limit 10 and position 8, writing 4 bytes fails and leaves content
        // and position alone.
        if (m_position + count > m_limit) return STG_E_MEDIUMFULL;
        // Growing fills any gap with zeros: 3 bytes, a seek to 5 and a 2-byte write give 7 bytes,
        // with bytes 3 and 4 zero.
        if (m_bytes.size() < m_position + count) m_bytes.resize(m_position + count);
        std::memcpy(m_bytes.data() + m_position, data, count);
        m_position += count;
        if (written != nullptr) *written = count;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER_ move, DWORD origin, ULARGE_INTEGER_* newPosition) override {
        long double base = 0;
        if (origin == STREAM_SEEK_CUR) base = static_cast<long double>(m_position);
        else if (origin == STREAM_SEEK_END) base = static_cast<long double>(m_bytes.size());
        else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
        const long double target = base + static_cast<long double>(move.QuadPart);
        if (target < 0 || target > static_cast<long double>(m_limit)) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<std::size_t>(target);
        if (newPosition != nullptr) newPosition->QuadPart = m_position;
        return S_OK;
    }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }

private:
    ~MemoryStream() override = default;
    ULONG m_refs = 1;
    ULONG m_limit;
    std::vector<BYTE> m_bytes;
    std::size_t m_position = 0;
};

}  // namespace

namespace kv::platform {
IStream* CreateMemoryStream(const void* initial, ULONG size, ULONG writeLimit) {
    return new MemoryStream(initial, size, writeLimit);
}
std::basic_string<BYTE> MemoryStreamBytes(IStream* stream) {
    // The cast is unchecked, so another IStream implementation here is undefined behaviour.
    const auto& bytes = static_cast<MemoryStream*>(stream)->Bytes();
    return std::basic_string<BYTE>(bytes.begin(), bytes.end());
}
}  // namespace kv::platform
