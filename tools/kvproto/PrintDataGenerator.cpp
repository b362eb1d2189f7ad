/*
 * Produces an endless stream of made-up PostScript-like pages in pieces of whatever size the
 * caller asks for. Fill copies from the current page in m_chunk and calls NextChunk for another
 * once m_chunkPos reaches its end; NextChunk takes its choices from Random. The position lives in
 * the members, so the split into calls does not matter: 10 bytes and then 20 are the same as 30 at
 * once. Nothing locks these members, so threads sharing an object need a lock outside.
 */
#include "tools/kvproto/PrintDataGenerator.h"

#include <algorithm>
#include <cstdio>

namespace kv::remote {

namespace {

constexpr const char* kWords[] = {
    "invoice", "total",  "amount", "customer", "order",  "delivery", "payment", "account", "number",
    "date",    "item",   "price",  "quantity", "tax",    "address",  "street",  "city",    "the",
    "and",     "of",     "to",     "for",      "with",   "please",   "remit",   "within",  "days",
    "report",  "summary", "page",  "section",  "figure", "table",    "note",    "reference",
};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

}  // namespace

// The + 1 gives seed 0 the state 1, because from state 0 the shifts and xors would yield nothing
// but zeros.
PrintDataGenerator::PrintDataGenerator(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}

std::uint64_t PrintDataGenerator::Random() {
    // xorshift64*: fast and good enough for test data.
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 0x2545F4914F6CDD1Dull;
}

// One page: a header, text lines at varying positions, a few vector strokes and one small raster
// image in hex whose pixels are partly noisy.
void PrintDataGenerator::NextChunk() {
    m_chunk.clear();
    m_chunkPos = 0;
    char line[256];
    ++m_page;
    std::snprintf(line, sizeof line, "%%%%Page: %llu %llu\n/Helvetica findfont 10 scalefont setfont\n",
                  static_cast<unsigned long long>(m_page), static_cast<unsigned long long>(m_page));
    m_chunk += line;
    // Draws share one state, so a call to Random added or removed here changes the data that
    // follows for the same seed.
    const int lines = 40 + static_cast<int>(Random() % 20);
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "%d %d moveto (", 50 + static_cast<int>(Random() % 30), 780 - i * 14);
        m_chunk += line;
        const int words = 4 + static_cast<int>(Random() % 8);
        for (int w = 0; w < words; ++w) {
            if (w) m_chunk += ' ';
            m_chunk += kWords[Random() % kWordCount];
            if (Random() % 4 == 0) {
                std::snprintf(line, sizeof line, " %llu.%02llu", static_cast<unsigned long long>(Random() % 100000),
                              static_cast<unsigned long long>(Random() % 100));
                m_chunk += line;
            }
        }
        m_chunk += ") show\n";
    }
    for (int i = 0; i < 10; ++i) {
        std::snprintf(line, sizeof line, "newpath %d %d moveto %d %d lineto 0.%d setlinewidth stroke\n",
                      static_cast<int>(Random() % 600), static_cast<int>(Random() % 800),
                      static_cast<int>(Random() % 600), static_cast<int>(Random() % 800),
                      static_cast<int>(Random() % 10));
        m_chunk += line;
    }
    // A 64x48 greyscale image: smooth gradients with noise in the low bits, as a scanned logo.
    m_chunk += "gsave 64 48 8 [64 0 0 48 0 0] {<";
    static const char kHex[] = "0123456789abcdef";
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            // The mask keeps bits 4 to 7, so v stays below 256 and both digits index kHex in
            // range. At x = 20, y = 10 the sum 80 gives 0x50, and noise 2 makes it "52"; the
            // largest sum, 283, wraps to 0x10.
            const unsigned v = static_cast<unsigned>((x * 3 + y * 2) & 0xF0) | static_cast<unsigned>(Random() % 4);
            m_chunk += kHex[v >> 4];
            m_chunk += kHex[v & 15];
        }
        m_chunk += '\n';
    }
    m_chunk += ">} image grestore\nshowpage\n";
}

void PrintDataGenerator::Fill(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        // A new object has position and size 0, so its first call lands here too.
        if (m_chunkPos == m_chunk.size()) NextChunk();
        const std::size_t n = std::min(size, m_chunk.size() - m_chunkPos);
        std::copy_n(m_chunk.data() + m_chunkPos, n, out);
        m_chunkPos += n;
        out += n;
        size -= n;
    }
}

}  // namespace kv::remote
