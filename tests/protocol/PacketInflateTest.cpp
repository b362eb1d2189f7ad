// Packet inflation gives the results zlib gave for every input: the same bytes for what zlib
// accepts, the same refusal (buffer or data error) for what it refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "protocol/PacketInflate.h"
#include "tools/kvproto/PrintDataGenerator.h"

namespace kv::test {
namespace {

using kv::proto::InflatePacket;
using kv::proto::InflateResult;
using Bytes = std::vector<BYTE>;

// zlib's inflate with one byte more room than allowed: a stream that uses that byte does not fit.
InflateResult ZlibResult(const Bytes& source, size_t capacity, Bytes& out) {
    // The buffer holds one byte more than the caller allows, so an overflow can be seen: with a
    // capacity of 69999 there are 70000 bytes, and a stream that fills them all did not fit.
    out.assign(capacity + 1, 0);
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = const_cast<Bytef*>(source.data());
    stream.avail_in = static_cast<uInt>(source.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // All input is present, so one call with Z_FINISH is enough. zlib returns Z_STREAM_END only
    // once the last block has ended and the Adler-32 matches; a cut stream gives another code and
    // becomes DataError below.
    const int rc = inflate(&stream, Z_FINISH);
    const size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    out.resize(rc == Z_STREAM_END && produced <= capacity ? produced : 0);
    // Size is checked before the return code. A stream exactly one byte too long ends with
    // Z_STREAM_END, because it fits the spare byte, and would otherwise pass as Ok.
    if (produced > capacity) return InflateResult::BufferError;
    return rc == Z_STREAM_END ? InflateResult::Ok : InflateResult::DataError;
}

// Both inflaters on one input; returns the (shared) result.
InflateResult ExpectSameAsZlib(const Bytes& source, size_t capacity, const std::string& what) {
    Bytes expected;
    const InflateResult want = ZlibResult(source, capacity, expected);
    // The spare byte keeps data() a real pointer when capacity is 0; InflatePacket is still told
    // only the true capacity.
    Bytes out(capacity + 1);
    // The start value is not 0, so an Ok that never sets produced is noticed even for an empty
    // stream, where 0 is expected.
    size_t produced = 99;
    const InflateResult got = InflatePacket(source.data(), source.size(), out.data(), capacity, &produced);
    EXPECT_EQ(want, got) << what;
    // The bytes are compared only when both sides accept the input; after a refusal the contents
    // of the output do not matter. The expected bytes number at most capacity, so the comparison
    // stays inside out.
    if (want == InflateResult::Ok && got == InflateResult::Ok) {
        EXPECT_EQ(expected.size(), produced) << what;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << what;
    }
    return got;
}

// compressBound gives the worst-case size for the buffer, compress2 then overwrites size with the
// length really used, and the result is cut to that. Level 0 only stores the data, which one of
// the edge cases relies on.
Bytes Compress(const Bytes& plain, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), level);
    out.resize(size);
    return out;
}

Bytes PrintData(size_t size, unsigned seed) {
    Bytes plain(size);
    kv::remote::PrintDataGenerator(seed).Fill(plain.data(), plain.size());
    return plain;
}

TEST(PacketInflateTest, EdgesOfTheStreamAndTheRoom) {
    const Bytes plain = PrintData(70000, 3);
    const Bytes good = Compress(plain);
    // Builds a variant of the good stream: first cut to keep bytes, then changed at the given
    // positions. Each position must therefore lie inside the kept part. The default SIZE_MAX keeps
    // the whole stream.
    auto with = [&](std::initializer_list<std::pair<size_t, BYTE>> changes, size_t keep = SIZE_MAX) {
        Bytes b(good.begin(), good.begin() + std::min(keep, good.size()));
        for (auto [at, value] : changes) b[at] = value;
        return b;
    };
    Bytes trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3});
    Bytes badAdler = good;
    // A zlib stream ends with its Adler-32, so flipping a bit of the last byte leaves the
    // compressed data intact and only the final check fails.
    badAdler.back() ^= 1;
    struct Case {
        const char* name;
        Bytes source;
        size_t capacity;
        InflateResult result;
    };
    // The first two bytes, read as a big-endian number, must be a multiple of 31. The changed
    // heads for the window and dictionary cases keep that rule, so the field itself decides:
    // 0x881C is 31 * 1124, 0x081D is 31 * 67 and 0x78BB is 31 * 997. Flipping the lowest bit of
    // the second byte shifts the number by one and breaks the rule.
    const Case cases[] = {
        {"whole, exact room", good, plain.size(), InflateResult::Ok},
        {"whole, more room", good, plain.size() + 100, InflateResult::Ok},
        {"one byte short of room", good, plain.size() - 1, InflateResult::BufferError},
        {"no room", good, 0, InflateResult::BufferError},
        {"bytes after the stream", trailing, plain.size(), InflateResult::Ok},
        {"Adler-32 wrong", badAdler, plain.size(), InflateResult::DataError},
        {"cut inside the Adler-32", with({}, good.size() - 2), plain.size(), InflateResult::DataError},
        {"cut inside the data", with({}, good.size() / 2), plain.size(), InflateResult::DataError},
        {"head only", with({}, 2), plain.size(), InflateResult::DataError},
        {"one byte", with({}, 1), plain.size(), InflateResult::DataError},
        {"empty", Bytes{}, plain.size(), InflateResult::DataError},
        {"head check bits wrong", with({{1, static_cast<BYTE>(good[1] ^ 1)}}), plain.size(), InflateResult::DataError},
        {"method 7", with({{0, 0x77}, {1, 0x01}}), plain.size(), InflateResult::DataError},
        {"window of 64 KiB", with({{0, 0x88}, {1, 0x1C}}), plain.size(), InflateResult::DataError},
        {"small window declared", with({{0, 0x08}, {1, 0x1D}}), plain.size(), InflateResult::Ok},
        {"preset dictionary", with({{0, 0x78}, {1, 0xBB}}), plain.size(), InflateResult::DataError},
        {"empty stream, no room", Compress(Bytes{}), 0, InflateResult::Ok},
        {"stored blocks", Compress(plain, 0), plain.size(), InflateResult::Ok},
    };
    // The table fixes the expected result as well, so a case cannot pass merely because both
    // inflaters agree on something else.
    for (const Case& c : cases) EXPECT_EQ(c.result, ExpectSameAsZlib(c.source, c.capacity, c.name)) << c.name;
}

TEST(PacketInflateTest, DamagedPacketsGetZlibsAnswer) {
    // The fixed seed gives the same inputs on every run, so a case number in a failure message can
    // be reproduced. Adding or removing a draw changes all cases after it.
    std::mt19937 random(20);
    for (int i = 0; i < 3000; ++i) {
        const Bytes plain = PrintData(1 + random() % 5000, i);
        // Levels run from 1 to 9 while the damage runs in steps of 4. As 9 and 4 share no factor,
        // every kind of damage meets every level within 36 cases.
        Bytes source = Compress(plain, 1 + i % 9);
        switch (i % 4) {
        case 0:  // a few flipped bits anywhere
            for (int flips = 1 + random() % 3; flips > 0; --flips) source[random() % source.size()] ^= 1u << (random() % 8);
            break;
        case 1:  // cut
            // The new length is between 0 and size - 1, so at least one byte goes and the input
            // may become empty.
            source.resize(random() % source.size());
            break;
        case 2:  // a run of random bytes
            for (size_t at = random() % source.size(), n = 1 + random() % 8; n > 0 && at < source.size(); --n, ++at)
                source[at] = static_cast<BYTE>(random());
            break;
        default:  // intact, in a room that may be too small
            break;
        }
        // Only the intact packets get a varying room: exact, or one byte short. The plain data has
        // at least one byte, so the subtraction cannot wrap; a one-byte packet can get a room of
        // 0.
        const size_t capacity = i % 4 == 3 ? plain.size() - random() % 2 : plain.size();
        ExpectSameAsZlib(source, capacity, "case " + std::to_string(i));
        if (HasFailure()) return;
    }
}

TEST(PacketInflateTest, LargestYieldBoundsWhatCompressedBytesCanFill) {
    // Long runs of zeros are close to the best deflate can do, about 1032 bytes for each
    // compressed byte. The first check shows the bound is not too low for them, the second that
    // 100 bytes are not granted more than 204800.
    const Bytes zeros(16u << 20, 0);
    const Bytes packed = Compress(zeros, 9);
    EXPECT_GE(kv::proto::MaxInflatedSize(packed.size()), zeros.size());
    EXPECT_LE(kv::proto::MaxInflatedSize(100), 200u * 1024);
}

}  // namespace
}  // namespace kv::test
