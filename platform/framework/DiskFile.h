#pragma once
// The framework's file on disk, as far as the system reads and writes whole files through it (the
// PrintTicket database tools and mapping files). Failures are the framework's: the constructor
// with a path and every read, write or seek raise CFileException (a heap pointer, see
// Exceptions.h) with the Win32 error; Open reports failure by its result instead.
#include <string>

#include "platform/framework/MemFile.h"

class CDiskFile : public CFile {
public:
    CDiskFile() = default;
    // Opens at once; failure raises CFileException.
    CDiskFile(LPCWSTR fileName, UINT openFlags);
    CDiskFile(const CDiskFile&) = delete;
    CDiskFile& operator=(const CDiskFile&) = delete;
    // Closes without raising.
    ~CDiskFile() override;

    // modeRead / modeWrite / modeReadWrite with modeCreate (and modeNoTruncate to keep an existing
    // file) and the share flags; typeText and typeBinary are accepted and mean the same (no line-end
    // translation). FALSE with `error` filled (when given) on failure; the last error is kept.
    BOOL Open(LPCWSTR fileName, UINT openFlags, CFileException* error = nullptr);

    ULONGLONG GetPosition() const override;
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    void SetLength(ULONGLONG newLength) override;
    ULONGLONG GetLength() const override;
    // Reads up to count bytes; fewer only at the end of the file.
    UINT Read(void* buffer, UINT count) override;
    // Writes all count bytes or raises.
    void Write(const void* buffer, UINT count) override;
    void Flush() override;
    // Closes the file; a failure raises CFileException. Closing a closed file does nothing.
    void Close() override;
    void Abort() override;  // closes without raising

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    const std::u16string& GetFilePath() const { return m_path; }

private:
    [[noreturn]] void ThrowLastError() const;

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::u16string m_path;
};
