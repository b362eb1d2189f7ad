/*
 * Keeps a growable bit set in a word array that SetSize alone allocates; the methods for single
 * bits check their index against m_bitCount, which also keeps them off the null array of an empty
 * set.
 */
#include "foundation/Bitfield.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr DWORD kBitsPerWord = 32;
DWORD WordsFor(DWORD bits) {
    // Rounds up without adding 31 first, which would overflow near the top of the DWORD range; 33
    // bits need 2 words.
    return bits / kBitsPerWord + (bits % kBitsPerWord != 0 ? 1 : 0);
}
}  // namespace

CBitfield::~CBitfield() {
    std::free(m_words);
}

BOOL CBitfield::SetSize(DWORD n) {
    const DWORD words = WordsFor(n);
    if (words > m_wordCapacity) {
        // Held apart from m_words because a failed realloc leaves the old array valid.
        auto* grown = static_cast<DWORD*>(std::realloc(m_words, static_cast<std::size_t>(words) * sizeof(DWORD)));
        if (grown == nullptr)
            return FALSE;
        m_words = grown;
        m_wordCapacity = words;
    }
    if (n > m_bitCount) {
        // Words past the old ones may hold bits of an earlier, longer size: clear them, and the
        // bits above the old size in its last word.
        if (words > m_wordCount)
            std::memset(m_words + m_wordCount, 0, static_cast<std::size_t>(words - m_wordCount) * sizeof(DWORD));
        // Growing from 40 to 100 bits clears words 2 and 3 above and keeps the low 8 bits of word
        // 1 here.
        if (m_bitCount % kBitsPerWord != 0)
            m_words[m_bitCount / kBitsPerWord] &= (DWORD{1} << (m_bitCount % kBitsPerWord)) - 1;
    }
    m_bitCount = n;
    m_wordCount = words;
    return TRUE;
}

bool CBitfield::IsSet(DWORD i) const {
    if (i >= m_bitCount)
        return false;
    return (m_words[i / kBitsPerWord] & (DWORD{1} << (i % kBitsPerWord))) != 0;
}

void CBitfield::Set(DWORD i) {
    if (i < m_bitCount)
        m_words[i / kBitsPerWord] |= DWORD{1} << (i % kBitsPerWord);
}

void CBitfield::Clear(DWORD i) {
    if (i < m_bitCount)
        m_words[i / kBitsPerWord] &= ~(DWORD{1} << (i % kBitsPerWord));
}

void CBitfield::ClearAll() {
    if (m_wordCount != 0)
        std::memset(m_words, 0, static_cast<std::size_t>(m_wordCount) * sizeof(DWORD));
}
