// SHA-1 and HMAC-SHA1.
#include "foundation/Sha1.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The block size also sets the padding limit in Finish and the key and pad size in HmacSha1.
constexpr std::size_t kBlockBytes = 64;
constexpr std::size_t kDigestBytes = 20;

// Valid for 1 to 31 bits only, since 0 would shift right by the full 32, which is undefined. The
// callers pass 1, 5 and 30.
std::uint32_t RotateLeft(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// One object hashes one message: Update as often as needed, then Finish once. Nothing resets the
// state afterwards. Between calls m_buffered stays below 64, because a filled block is compressed
// at once.
class Sha1 {
public:
    // With 3 bytes buffered and 130 arriving, 61 complete the block, 64 are compressed straight
    // from the input and 5 are kept for later.
    void Update(const BYTE* data, std::size_t length) {
        if (m_buffered > 0) {
            const std::size_t take = std::min(length, kBlockBytes - m_buffered);
            std::memcpy(m_block + m_buffered, data, take);
            m_buffered += take;
            data += take;
            length -= take;
            // Without this return, the last line would set m_buffered to the remaining length, 0,
            // and lose the bytes just added.
            if (m_buffered < kBlockBytes) return;
            Compress(m_block);
            m_buffered = 0;
        }
        for (; length >= kBlockBytes; data += kBlockBytes, length -= kBlockBytes) Compress(data);
        if (length > 0) std::memcpy(m_block, data, length);
        m_buffered = length;
    }

    // messageBytes is what the length field counts; the full 64 bits of it are written, so a
    // message of any length gets a correct padding.
    void Finish(BYTE digest[kDigestBytes], std::uint64_t messageBytes) {
        const std::uint64_t bits = messageBytes * 8;
        // There is room for this byte because m_buffered is at most 63 here.
        m_block[m_buffered++] = 0x80;
        // The last 8 bytes are reserved for the length. A 55-byte message reaches 56 with its
        // marker and fits in one block; a 56-byte one reaches 57 and needs a second.
        if (m_buffered > kBlockBytes - 8) {
            std::memset(m_block + m_buffered, 0, kBlockBytes - m_buffered);
            Compress(m_block);
            m_buffered = 0;
        }
        std::memset(m_block + m_buffered, 0, kBlockBytes - 8 - m_buffered);
        for (int i = 0; i < 8; ++i) m_block[kBlockBytes - 1 - i] = static_cast<BYTE>(bits >> (8 * i));
        Compress(m_block);
        // Words go out high byte first: digest byte 5 is m_state[1] shifted right by 16.
        for (std::size_t i = 0; i < kDigestBytes; ++i)
            digest[i] = static_cast<BYTE>(m_state[i / 4] >> (24 - 8 * (i % 4)));
    }

private:
    // Reads exactly 64 bytes and assembles the words byte by byte, so neither the alignment of the
    // input nor the host's byte order matters.
    void Compress(const BYTE* block) {
        std::uint32_t w[80];
        for (int t = 0; t < 16; ++t)
            w[t] = (std::uint32_t{block[4 * t]} << 24) | (std::uint32_t{block[4 * t + 1]} << 16) |
                   (std::uint32_t{block[4 * t + 2]} << 8) | std::uint32_t{block[4 * t + 3]};
        for (int t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
        for (int t = 0; t < 80; ++t) {
            std::uint32_t f;
            std::uint32_t k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // The sum is meant to wrap modulo 2^32, which unsigned arithmetic guarantees.
            const std::uint32_t temp = RotateLeft(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = RotateLeft(b, 30);
            b = a;
            a = temp;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
        m_state[4] += e;
    }

    std::uint32_t m_state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    BYTE m_block[kBlockBytes] = {};
    std::size_t m_buffered = 0;
};

}  // namespace

int Sha1Digest(const BYTE* data, DWORD length, BYTE* output, DWORD outputLength, const BYTE* prefix,
               DWORD prefixLength) {
    if ((data == nullptr && length != 0) || (output == nullptr && outputLength != 0) ||
        (prefix == nullptr && prefixLength != 0))
        return -1;
    Sha1 sha;
    if (prefixLength != 0) {
        // The prefix is always one block of its own: its first 64 bytes, zero-filled. The bit count
        // still counts prefixLength, so only prefixes of 0 and 64 bytes give a standard SHA-1.
        BYTE block[kBlockBytes] = {};
        std::memcpy(block, prefix, std::min<std::size_t>(prefixLength, kBlockBytes));
        sha.Update(block, kBlockBytes);
    }
    if (length != 0) sha.Update(data, length);
    BYTE digest[kDigestBytes];
    // Widened before adding, as two DWORD lengths can together exceed 32 bits.
    sha.Finish(digest, std::uint64_t{length} + prefixLength);
    const DWORD count = std::min<DWORD>(outputLength, kDigestBytes);
    if (count != 0) std::memcpy(output, digest, count);
    return static_cast<int>(count);
}

// The output is written only at the very end, after data and key have been read, so it may overlap
// either of them.
int HmacSha1(const BYTE* data, DWORD length, const BYTE* key, DWORD keyLength, BYTE* output, DWORD outputLength) {
    if ((data == nullptr && length != 0) || (key == nullptr && keyLength != 0) ||
        (output == nullptr && outputLength != 0))
        return -1;
    BYTE keyBlock[kBlockBytes] = {};
    // A key of exactly 64 bytes is used as it is. A hashed key fills 20 bytes and leaves the other
    // 44 zero.
    if (keyLength > kBlockBytes)
        Sha1Digest(key, keyLength, keyBlock, kDigestBytes, nullptr, 0);
    else if (keyLength != 0)
        std::memcpy(keyBlock, key, keyLength);

    BYTE pad[kBlockBytes];
    for (std::size_t i = 0; i < kBlockBytes; ++i) pad[i] = keyBlock[i] ^ 0x36;
    BYTE inner[kDigestBytes];
    Sha1Digest(data, length, inner, kDigestBytes, pad, kBlockBytes);
    for (std::size_t i = 0; i < kBlockBytes; ++i) pad[i] = keyBlock[i] ^ 0x5C;
    // Only this outer digest is cut to outputLength; the inner one must go in with all its 20
    // bytes.
    return Sha1Digest(inner, kDigestBytes, output, outputLength, pad, kBlockBytes);
}
