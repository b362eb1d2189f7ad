#pragma once
// CConvString: a wide string that hands out its text as an 8-bit string in a code page chosen at
// construction (UTF-8 for names and texts put on the wire or into property records). The 8-bit form
// is made on demand and kept until the wide text changes; its buffer is reused while it is large
// enough and not more than 1024 bytes too large.
//
// Not thread-safe: an object belongs to one thread. A failed allocation raises the framework's
// memory exception (CMemoryException*). Characters the code page cannot represent become its
// default character; a code page the platform does not convert gives an empty 8-bit text.
#include <string>

#include "platform/types.h"

class CConvString {
public:
    explicit CConvString(UINT codePage);
    // text null means empty.
    CConvString(LPCWSTR text, UINT codePage);
    // The 8-bit text converted from codePage to UTF-16 (null means empty).
    CConvString(const char* narrowText, UINT codePage);
    // The other's wide text and a copy of its 8-bit buffer (same capacity); the 8-bit form is made
    // again on first use, in this object's code page.
    CConvString(const CConvString& other, UINT codePage);
    CConvString(const CConvString& other) : CConvString(other, other.m_codePage) {}
    virtual ~CConvString();

    // Assignments replace the wide text and keep the 8-bit buffer for reuse.
    CConvString& operator=(const CConvString& other);
    CConvString& operator=(LPCWSTR text);
    CConvString& operator=(WCHAR character);
    CConvString& operator=(const char* narrowText);  // converted with the ANSI code page
    CConvString& operator=(char character);          // converted with the ANSI code page

    // The 8-bit form, NUL-terminated; valid until the object changes or is destroyed.
    const char* GetNarrow();
    // Bytes of the 8-bit form without the NUL (0 when there is no buffer).
    int GetNarrowLength();
    // Size in bytes of the 8-bit buffer (0 when there is none).
    DWORD GetNarrowCapacity() const { return m_narrowCapacity; }
    UINT GetCodePage() const { return m_codePage; }

    // The wide text.
    LPCWSTR GetString() const { return m_wide.c_str(); }
    int GetLength() const { return static_cast<int>(m_wide.size()); }
    bool IsEmpty() const { return m_wide.empty(); }

    // The framework string operations. Each frees the 8-bit buffer first.
    int Delete(int index, int count = 1);                  // returns the new length
    int Insert(int index, LPCWSTR text);                   // returns the new length
    int Insert(int index, WCHAR character);
    BOOL LoadString(UINT id);                              // from the current resource module
    void MakeLower();
    void MakeUpper();
    void MakeReverse();
    int Remove(WCHAR character);                           // returns the number removed
    int Replace(LPCWSTR oldText, LPCWSTR newText);         // returns the number replaced
    int Replace(WCHAR oldCharacter, WCHAR newCharacter);
    void TrimLeft();                                       // white space
    void TrimLeft(WCHAR character);
    void TrimLeft(LPCWSTR characters);
    void TrimRight();
    void TrimRight(WCHAR character);
    void TrimRight(LPCWSTR characters);
    void FreeExtra();
    void Empty();

    // The 8-bit buffer for writing, with room for at least minLength bytes and a NUL, holding the
    // current text. Writes must stay inside GetNarrowCapacity() bytes. Taken back by ReleaseBuffer.
    char* GetNarrowBuffer(int minLength);
    // The wide buffer for writing, room for at least minLength characters and a terminator (taking
    // back a handed-out 8-bit buffer first). Taken back by ReleaseBuffer.
    LPWSTR GetBuffer(int minLength);
    // Takes back a handed-out buffer. 8-bit: ends it at newLength (-1: at its NUL) and converts it into
    // the wide text. Wide: sets the length to newLength (-1: up to the first terminator). A length
    // past the buffer is taken as the buffer's end.
    void ReleaseBuffer(int newLength = -1);

private:
    void Synchronize(bool toNarrow, bool allowShrink);
    void FreeNarrow();
    void AssignWide(std::u16string text);
    void Changing();  // before a framework string operation: the 8-bit buffer goes

    std::u16string m_wide;
    DWORD m_narrowCapacity = 0;
    BOOL m_narrowStale = TRUE;
    char* m_narrow = nullptr;  // owned
    BOOL m_narrowHandedOut = FALSE;
    BOOL m_wideHandedOut = FALSE;
    UINT m_codePage;
};
