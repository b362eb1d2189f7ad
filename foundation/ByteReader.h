#pragma once
// The one checked reader and writer for wire and file records. The reader never reads past the bytes
// it was given: every read reports failure instead, and leaves the position where it was.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, std::size_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}
    explicit ByteReader(std::span<const std::uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

    std::size_t Size() const { return m_size; }
    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_size - m_pos; }
    bool AtEnd() const { return m_pos == m_size; }
    const std::uint8_t* Current() const { return m_data + m_pos; }

    bool Seek(std::size_t pos) {
        if (pos > m_size) return false;
        m_pos = pos;
        return true;
    }
    bool Skip(std::size_t count) {
        if (count > Remaining()) return false;
        m_pos += count;
        return true;
    }
    bool ReadU8(std::uint8_t& v) { return ReadLE(v); }
    bool ReadU16(std::uint16_t& v) { return ReadLE(v); }
    bool ReadU32(std::uint32_t& v) { return ReadLE(v); }
    bool ReadU64(std::uint64_t& v) { return ReadLE(v); }
    bool ReadI16(std::int16_t& v) {
        std::uint16_t u;
        if (!ReadLE(u)) return false;
        v = static_cast<std::int16_t>(u);
        return true;
    }
    bool ReadI32(std::int32_t& v) {
        std::uint32_t u;
        if (!ReadLE(u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool ReadBytes(void* out, std::size_t count) {
        if (count > Remaining()) return false;
        if (count) std::memcpy(out, m_data + m_pos, count);
        m_pos += count;
        return true;
    }
    // A view of the next `count` bytes, consumed; empty span and false when fewer remain.
    bool ReadSpan(std::size_t count, std::span<const std::uint8_t>& out) {
        if (count > Remaining()) return false;
        out = {m_data + m_pos, count};
        m_pos += count;
        return true;
    }
    // Text up to the first NUL within at most `limit` bytes (and the end of the data); consumes the NUL
    // when one is found. Never reads past the data.
    std::string ReadCString(std::size_t limit = SIZE_MAX) {
        const std::size_t avail = std::min(limit, Remaining());
        const void* nul = std::memchr(m_data + m_pos, 0, avail);
        const std::size_t len = nul ? static_cast<const std::uint8_t*>(nul) - (m_data + m_pos) : avail;
        std::string s(reinterpret_cast<const char*>(m_data + m_pos), len);
        m_pos += len + (nul ? 1 : 0);
        return s;
    }
    // UTF-16LE text up to the first NUL character, bounded like ReadCString (limit in characters).
    std::u16string ReadWString(std::size_t limit = SIZE_MAX) {
        std::u16string s;
        while (s.size() < limit && Remaining() >= 2) {
            std::uint16_t c;
            ReadLE(c);
            if (c == 0) break;
            s.push_back(static_cast<char16_t>(c));
        }
        return s;
    }

private:
    template <class T>
    bool ReadLE(T& v) {
        if (sizeof(T) > Remaining()) return false;
        T r = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) r |= static_cast<T>(static_cast<T>(m_data[m_pos + i]) << (8 * i));
        v = r;
        m_pos += sizeof(T);
        return true;
    }

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
};

class ByteWriter {
public:
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::size_t Size() const { return m_bytes.size(); }

    void U8(std::uint8_t v) { m_bytes.push_back(v); }
    void U16(std::uint16_t v) { LE(v); }
    void U32(std::uint32_t v) { LE(v); }
    void U64(std::uint64_t v) { LE(v); }
    void I16(std::int16_t v) { LE(static_cast<std::uint16_t>(v)); }
    void I32(std::int32_t v) { LE(static_cast<std::uint32_t>(v)); }
    void Append(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    void Append(std::span<const std::uint8_t> bytes) { Append(bytes.data(), bytes.size()); }
    void Zeros(std::size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    // Text and its NUL terminator.
    void CString(std::string_view s) {
        Append(s.data(), s.size());
        U8(0);
    }
    void WString(std::u16string_view s) {
        for (char16_t c : s) U16(static_cast<std::uint16_t>(c));
        U16(0);
    }
    // Text in a fixed field of `width` bytes: cut to width - 1 bytes, NUL-padded.
    void FixedCString(std::string_view s, std::size_t width) {
        const std::size_t n = std::min(s.size(), width - 1);
        Append(s.data(), n);
        Zeros(width - n);
    }
    void PatchU16(std::size_t at, std::uint16_t v) { PatchLE(at, v); }
    void PatchU32(std::size_t at, std::uint32_t v) { PatchLE(at, v); }

private:
    template <class T>
    void LE(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    template <class T>
    void PatchLE(std::size_t at, T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) m_bytes.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace kv
