#pragma once
// A fuzz input is a sequence of chunks, each as the host would hand it to SendDLLEx:
// [length: u16 little-endian][length bytes]. A length past the end of the input takes what is left;
// chunks of length 0 are skipped (SendDLLEx refuses them).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::fuzz {

inline void AppendChunk(std::vector<std::uint8_t>& input, std::span<const std::uint8_t> chunk) {
    // Longer chunks are split: the host delivers bytes in whatever pieces its channel gives it.
    for (std::size_t at = 0; at < chunk.size(); at += 0xFFFF) {
        const std::size_t n = std::min<std::size_t>(0xFFFF, chunk.size() - at);
        input.push_back(static_cast<std::uint8_t>(n));
        input.push_back(static_cast<std::uint8_t>(n >> 8));
        input.insert(input.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at),
                     chunk.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
}

template <class Visit>
void ForEachChunk(const std::uint8_t* data, std::size_t size, Visit visit) {
    std::size_t at = 0;
    while (at + 2 <= size) {
        std::size_t n = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8);
        at += 2;
        n = std::min(n, size - at);
        if (n > 0) visit(data + at, n);
        at += n;
    }
}

}  // namespace kv::fuzz
