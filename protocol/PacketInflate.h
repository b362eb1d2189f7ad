#pragma once
// Inflating one print-job packet: a complete zlib stream whose uncompressed size the packet head
// announces. Whole-buffer decompression with Intel's ISA-L (the fastest inflate packaged for this
// platform, see bench/README.md), with zlib's acceptance rules: what zlib's uncompress accepts is
// accepted, with the same result for what it refuses.
#include <cstddef>

#include "platform/types.h"

namespace kv::proto {

// Results, as zlib's uncompress gives them (Z_OK, Z_BUF_ERROR, Z_DATA_ERROR).
enum class InflateResult { Ok, BufferError, DataError };

// The most bytes `compressed` bytes of deflate data can yield (a 258-byte match for every two bits),
// so that a buffer for a packet need never be larger than what arrived can fill.
std::size_t MaxInflatedSize(std::size_t compressed);

// Inflates source into out, which has room for `capacity` bytes: Ok with the count in *produced
// when the stream ends within that room (bytes after the stream are ignored), BufferError when it
// would yield more, DataError when it is corrupt, truncated or needs a preset dictionary.
InflateResult InflatePacket(const BYTE* source, std::size_t sourceLength, BYTE* out, std::size_t capacity,
                            std::size_t* produced);

}  // namespace kv::proto
