#pragma once
// Realistic print data for tests and benchmarks: a PostScript-like stream of pages with text runs,
// drawing operators and hex-encoded raster images, which zlib compresses about 3:1 like real jobs
// (pure text compresses far better, pure raster far worse). Deterministic for a given seed.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::remote {

class PrintDataGenerator {
public:
    explicit PrintDataGenerator(std::uint64_t seed = 1);
    // Fills `size` bytes with the continuation of the stream.
    void Fill(std::uint8_t* out, std::size_t size);

private:
    void NextChunk();
    std::uint64_t Random();

    std::uint64_t m_state;
    std::uint64_t m_page = 0;
    std::string m_chunk;
    std::size_t m_chunkPos = 0;
};

}  // namespace kv::remote
