#pragma once
// A growable set of bits held as 32-bit words: bit i is bit (i mod 32) of word i / 32.
// Used for the printer IDs and the connection IDs.
#include "platform/types.h"

class CBitfield {
public:
    CBitfield() = default;
    CBitfield(const CBitfield&) = delete;
    CBitfield& operator=(const CBitfield&) = delete;
    virtual ~CBitfield();

    // Makes the set n bits long. Growing clears every bit beyond the old size; shrinking only
    // lowers the counts (the words stay allocated). When the word array cannot be grown the set is
    // left as it was and the result is FALSE (the callers cannot hand out an ID then).
    BOOL SetSize(DWORD n);
    DWORD GetSize() const { return m_bitCount; }

    // i must be below GetSize(); a bit beyond the set reads as clear and cannot be changed.
    bool IsSet(DWORD i) const;
    void Set(DWORD i);
    void Clear(DWORD i);
    void ClearAll();

private:
    DWORD m_bitCount = 0;
    DWORD m_wordCount = 0;
    DWORD m_wordCapacity = 0;
    DWORD* m_words = nullptr;
};
