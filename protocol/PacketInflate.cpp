#include "protocol/PacketInflate.h"

#include <isa-l/igzip_lib.h>

#include <limits>

namespace kv::proto {

std::size_t MaxInflatedSize(std::size_t compressed) {
    constexpr std::size_t kRatio = 1032;
    if (compressed > (std::numeric_limits<std::size_t>::max() - kRatio) / kRatio)
        return std::numeric_limits<std::size_t>::max();
    return compressed * kRatio + kRatio;
}

InflateResult InflatePacket(const BYTE* source, std::size_t sourceLength, BYTE* out, std::size_t capacity,
                            std::size_t* produced) {
    *produced = 0;
    // The zlib head is checked here exactly as zlib checks it (method 8, a window of at most 32 KiB,
    // the check bits, no preset dictionary); the library then gets the raw deflate data, so that it
    // neither accepts a head zlib refuses nor enforces a window zlib does not.
    if (sourceLength < 2) return InflateResult::DataError;
    const unsigned cmf = source[0];
    const unsigned flg = source[1];
    if (((cmf << 8) | flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) + 8 > 15 || (flg & 0x20) != 0)
        return InflateResult::DataError;
    if (sourceLength - 2 > std::numeric_limits<uint32_t>::max() || capacity > std::numeric_limits<uint32_t>::max())
        return InflateResult::BufferError;

    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB_NO_HDR_VER;  // the Adler-32 after the deflate data is checked
    state.next_in = const_cast<uint8_t*>(source + 2);
    state.avail_in = static_cast<uint32_t>(sourceLength - 2);
    state.next_out = out;
    state.avail_out = static_cast<uint32_t>(capacity);
    const int result = isal_inflate_stateless(&state);
    switch (result) {
    case ISAL_DECOMP_OK:
        *produced = state.total_out;
        return InflateResult::Ok;
    case ISAL_OUT_OVERFLOW:
        return InflateResult::BufferError;
    default:
        return InflateResult::DataError;  // ISAL_END_INPUT: truncated; the rest: corrupt
    }
}

}  // namespace kv::proto
