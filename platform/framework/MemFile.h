#pragma once
// The application framework's file base and memory file, as far as the system's code relies on
// them: a growable in-memory file with a grow step, an owned (or detachable) buffer, and the
// framework's exceptions for bad seeks and failed growth.
#include "platform/framework/Exceptions.h"
#include "platform/types.h"

// The framework's abstract file: what a memory file and its users (archives, property blocks)
// need. Positions and lengths are 64-bit as in the framework.
class CFile : public CObject {
public:
    enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };
    // Open flags of a file on disk (CDiskFile): one access mode, optional share and create flags.
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoTruncate = 0x0100,
        modeCreate = 0x1000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };

    ~CFile() override = default;

    virtual ULONGLONG GetPosition() const = 0;
    virtual ULONGLONG Seek(LONGLONG offset, UINT from) = 0;
    virtual void SetLength(ULONGLONG newLength) = 0;
    virtual ULONGLONG GetLength() const = 0;
    virtual UINT Read(void* buffer, UINT count) = 0;
    virtual void Write(const void* buffer, UINT count) = 0;
    virtual void Flush() {}
    virtual void Close() = 0;
    virtual void Abort() { Close(); }

    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }

protected:
    CFile() = default;
};

class CMemFile : public CFile {
public:
    // An empty file that grows in steps of growBytes. A grow step of 0 makes a file that cannot
    // grow: writing past its buffer raises CMemoryException.
    explicit CMemFile(UINT growBytes = 1024);
    CMemFile(const CMemFile&) = delete;
    CMemFile& operator=(const CMemFile&) = delete;
    ~CMemFile() override;

    ULONGLONG GetPosition() const override { return m_nPosition; }
    // A position before the start raises CFileException (badSeek); one past the end is allowed
    // and a later write fills the gap with zeros.
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    void SetLength(ULONGLONG newLength) override;
    ULONGLONG GetLength() const override { return m_nFileSize; }
    // Reads at most count bytes from the position; 0 at or past the end.
    UINT Read(void* buffer, UINT count) override;
    // Grows the buffer as needed (CMemoryException when it cannot grow).
    void Write(const void* buffer, UINT count) override;
    // Frees an owned buffer; position and sizes become 0. The grow step is kept.
    void Close() override;

    // Hands the buffer to the caller (who frees it with free() when the file owned it) and
    // leaves the file empty.
    BYTE* Detach();

    UINT GetGrowBytes() const { return m_nGrowBytes; }
    SIZE_T GetBufferSize() const { return m_nBufferSize; }
    const BYTE* GetBuffer() const { return m_lpBuffer; }

protected:
    // The memory file's own allocation; a derived class may replace it (null means failure).
    virtual BYTE* Alloc(SIZE_T bytes);
    virtual BYTE* Realloc(BYTE* block, SIZE_T bytes);
    virtual void Free(BYTE* block);
    // Makes the buffer at least newLength bytes long, in whole grow steps.
    virtual void GrowFile(SIZE_T newLength);

    UINT m_nGrowBytes;
    SIZE_T m_nPosition = 0;
    SIZE_T m_nBufferSize = 0;
    SIZE_T m_nFileSize = 0;
    BYTE* m_lpBuffer = nullptr;
    BOOL m_bAutoDelete = TRUE;  // the file owns m_lpBuffer and frees it
};
