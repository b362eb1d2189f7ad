// SHA-1 and HMAC-SHA1 against the published test vectors and an independent implementation.
// The prefix reference needs the low-level SHA-1 context to set its length field.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/Sha1.h"

namespace {

std::vector<BYTE> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string Hex(const BYTE* bytes, std::size_t count) {
    std::string text;
    // Two hexadecimal digits and the terminating zero that snprintf writes.
    char two[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// The digest without a prefix, which is passed as null with length 0. The return value is the
// number of bytes written, so a full digest gives 20.
std::string Digest(const std::vector<BYTE>& data) {
    BYTE out[20] = {};
    EXPECT_EQ(20, Sha1Digest(data.data(), static_cast<DWORD>(data.size()), out, 20, nullptr, 0));
    return Hex(out, 20);
}

std::string Reference(const std::vector<BYTE>& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, EVP_sha1(), nullptr);
    return Hex(out, length);
}

TEST(Sha1Test, MatchesTheFipsExamples) {
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Digest({}));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", Digest(Bytes("abc")));
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
              Digest(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")));
    // A million bytes are exactly 15625 blocks of 64, so the padding has to go into a block of its
    // own after many full ones.
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", Digest(std::vector<BYTE>(1000000, 'a')));
}

TEST(Sha1Test, EveryLengthAroundTheBlockAndPaddingBoundariesMatchesAReference) {
    std::vector<BYTE> data;
    // The data grows by one byte after each comparison, so every pass hashes exactly length bytes.
    // The range crosses 55 to 56, where the 8-byte length field stops fitting into the last block,
    // and 63 to 64, where the block is full, and the same points in later blocks.
    for (std::size_t length = 0; length <= 200; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Reference(data), Digest(data));
        data.push_back(static_cast<BYTE>(length * 7 + 3));
    }
}

TEST(Sha1Test, ShortOutputGetsTheFirstBytesOnly) {
    const auto data = Bytes("abc");
    BYTE out[20];
    // The filler shows whether anything is written past the 8 bytes asked for.
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(8, Sha1Digest(data.data(), 3, out, 8, nullptr, 0));
    EXPECT_EQ("a9993e364706816a", Hex(out, 8));
    EXPECT_EQ(0xEE, out[8]);
    // Room for 32 is claimed but a digest has 20 bytes, so 20 is both the result and the most that
    // may be written; the array is no larger.
    EXPECT_EQ(20, Sha1Digest(data.data(), 3, out, 32, nullptr, 0));
    // No room at all is a valid request that writes nothing, so a null output is accepted with
    // size 0. A null data or prefix pointer with a length above 0 is refused with -1.
    EXPECT_EQ(0, Sha1Digest(data.data(), 3, nullptr, 0, nullptr, 0));
    EXPECT_EQ(-1, Sha1Digest(nullptr, 3, out, 20, nullptr, 0));
    EXPECT_EQ(-1, Sha1Digest(data.data(), 3, out, 20, nullptr, 5));
}

// OpenSSL's SHA-1 over the zero-filled prefix block and the data, with the length field set to
// what the digest counts (prefixLength + length bytes) before the padding is written.
std::string PrefixBlockReference(const std::vector<BYTE>& prefix, const std::vector<BYTE>& data) {
    BYTE block[64] = {};
    // A prefix over 64 bytes is cut to its first 64, and a shorter one leaves zeros behind it.
    std::copy_n(prefix.begin(), std::min<std::size_t>(prefix.size(), 64), block);
    SHA_CTX context;
    SHA1_Init(&context);
    SHA1_Update(&context, block, sizeof(block));
    SHA1_Update(&context, data.data(), data.size());
    // The context has counted the full 64-byte block, so its count is replaced. With a 10-byte
    // prefix and the 35 bytes of data below, the field becomes (10 + 35) * 8 = 360 bits in place
    // of (64 + 35) * 8 = 792. The position inside the current block is kept apart from this count,
    // so the padding still goes where the data really ended.
    const std::uint64_t bits = (std::uint64_t{prefix.size()} + data.size()) * 8;
    // OpenSSL keeps the bit count in two 32-bit halves, so the value is split.
    context.Nl = static_cast<SHA_LONG>(bits);
    context.Nh = static_cast<SHA_LONG>(bits >> 32);
    unsigned char out[SHA_DIGEST_LENGTH];
    SHA1_Final(out, &context);
    return Hex(out, sizeof(out));
}

TEST(Sha1Test, PrefixIsOneZeroFilledBlockCountedWithItsOwnLength) {
    const auto data = Bytes("the message that follows the prefix");
    // Lengths below, at and above one block. Only at 64 do the block and the counted length agree
    // with plain concatenation; below it zeros are added, above it bytes are dropped but still
    // counted.
    for (std::size_t prefixLength : {1u, 10u, 63u, 64u, 65u, 130u}) {
        SCOPED_TRACE(prefixLength);
        std::vector<BYTE> prefix(prefixLength);
        for (std::size_t i = 0; i < prefixLength; ++i) prefix[i] = static_cast<BYTE>(0xA0 + i);
        BYTE out[20];
        ASSERT_EQ(20, Sha1Digest(data.data(), static_cast<DWORD>(data.size()), out, 20, prefix.data(),
                                 static_cast<DWORD>(prefix.size())));
        EXPECT_EQ(PrefixBlockReference(prefix, data), Hex(out, 20));
        std::vector<BYTE> whole = prefix;
        whole.insert(whole.end(), data.begin(), data.end());
        if (prefixLength == 64)
            EXPECT_EQ(Reference(whole), Hex(out, 20));  // a whole block: the standard SHA-1 of both
        else
            EXPECT_NE(Reference(whole), Hex(out, 20));
    }
    // The padding of the block counts for the chaining value, not only the bytes given: 10 bytes
    // and the same 10 bytes followed by zeros up to 64 differ only in the length field.
    std::vector<BYTE> ten(10, 0x11), padded(ten);
    padded.resize(64, 0);
    BYTE a[20], b[20];
    Sha1Digest(data.data(), static_cast<DWORD>(data.size()), a, 20, ten.data(), 10);
    Sha1Digest(data.data(), static_cast<DWORD>(data.size()), b, 20, padded.data(), 64);
    EXPECT_NE(Hex(a, 20), Hex(b, 20));
    EXPECT_EQ(PrefixBlockReference(padded, data), Hex(b, 20));
}

TEST(HmacSha1Test, MatchesTheRfc2202Vectors) {
    std::vector<BYTE> key4;
    // The key of the fourth vector, the bytes 1 to 25 in order.
    for (BYTE b = 1; b <= 25; ++b) key4.push_back(b);
    struct Case {
        std::vector<BYTE> key;
        std::vector<BYTE> data;
        const char* expected;
    };
    // The last two keys have 80 bytes, more than the 64-byte block, so HMAC replaces them by their
    // SHA-1 digest before use.
    const Case cases[] = {
        {std::vector<BYTE>(20, 0x0b), Bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Bytes("Jefe"), Bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<BYTE>(20, 0xaa), std::vector<BYTE>(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::vector<BYTE>(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<BYTE>(20, 0x0c), Bytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::vector<BYTE>(80, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<BYTE>(80, 0xaa),
         Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        BYTE out[20] = {};
        EXPECT_EQ(20, HmacSha1(c.data.data(), static_cast<DWORD>(c.data.size()), c.key.data(),
                               static_cast<DWORD>(c.key.size()), out, 20));
        EXPECT_EQ(c.expected, Hex(out, 20));
    }
    // Test case 5 of the RFC, cut to 96 bits.
    BYTE out[20] = {};
    const auto data = Bytes("Test With Truncation");
    const std::vector<BYTE> key(20, 0x0c);
    // 96 bits are 12 bytes, the first 12 of the full result expected for the same key and data
    // above.
    EXPECT_EQ(12, HmacSha1(data.data(), static_cast<DWORD>(data.size()), key.data(), 20, out, 12));
    EXPECT_EQ("4c1a03424b55e07fe7f27be1", Hex(out, 12));
}

TEST(HmacSha1Test, KeyLengthsAroundTheBlockSizeMatchAReference) {
    const auto data = Bytes("message");
    // Keys up to 64 bytes are filled with zeros to a block, and from 65 on they are hashed first,
    // so 64 and 65 stand on either side of that change. For length 0 the vector's data pointer may
    // be null.
    for (std::size_t keyLength : {0u, 1u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(keyLength);
        const std::vector<BYTE> key(keyLength, 0x5a);
        BYTE out[20] = {};
        ASSERT_EQ(20, HmacSha1(data.data(), static_cast<DWORD>(data.size()), key.data(),
                               static_cast<DWORD>(keyLength), out, 20));
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        HMAC(EVP_sha1(), key.data(), static_cast<int>(keyLength), data.data(), data.size(), expected, &length);
        EXPECT_EQ(Hex(expected, length), Hex(out, 20));
    }
}

}  // namespace
