#pragma once
// The application framework's exception classes, as far as the system's code throws and catches them.
//
// The framework throws exceptions as heap pointers: `AfxThrowMemoryException()` does
// `throw new CMemoryException`, and a handler is written
//
//     catch (CMemoryException* e) { ...log one line...; e->Delete(); }
//
// The handler owns the object and must call Delete() (not `delete`), exactly as with the framework.
// Catching by reference or by value catches nothing. Code that translates standard exceptions
// (the parameter-set code) creates its own exception with `new` and throws the pointer the same way.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/types.h"

using PUINT = UINT*;
using SCODE = LONG;

// Root of the framework's class tree; only the virtual destructor matters here.
class CObject {
public:
    virtual ~CObject() = default;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

class CException : public CObject {
public:
    explicit CException(BOOL autoDelete = TRUE) : m_bAutoDelete(autoDelete) {}

    // Frees a heap exception after its handler is done. An exception built on the stack or
    // as a static (autoDelete FALSE) is left alone.
    void Delete() {
        if (m_bAutoDelete)
            delete this;
    }

    // Copies a short description into `error` (room for `maxError` characters, including the
    // terminator; cut to fit). FALSE when there is no room or the class has no text.
    virtual BOOL GetErrorMessage(LPWSTR error, UINT maxError, PUINT helpContext = nullptr) const {
        if (helpContext != nullptr)
            *helpContext = 0;
        return CopyMessage(Message(), error, maxError);
    }

protected:
    virtual std::u16string Message() const { return u""; }

    static BOOL CopyMessage(std::u16string_view text, LPWSTR error, UINT maxError) {
        if (error == nullptr || maxError == 0)
            return FALSE;
        const std::size_t n = std::min<std::size_t>(text.size(), maxError - 1);
        std::copy_n(text.data(), n, error);
        error[n] = u'\0';
        return text.empty() ? FALSE : TRUE;
    }

    BOOL m_bAutoDelete;
};

// Base of the exceptions that carry no data of their own.
class CSimpleException : public CException {
public:
    using CException::CException;
};

class CMemoryException : public CSimpleException {
protected:
    std::u16string Message() const override { return u"Out of memory."; }
};

class CResourceException : public CSimpleException {
protected:
    std::u16string Message() const override { return u"A required resource was unavailable."; }
};

class CNotSupportedException : public CSimpleException {
protected:
    std::u16string Message() const override { return u"An unsupported operation was attempted."; }
};

class CInvalidArgException : public CSimpleException {
protected:
    std::u16string Message() const override { return u"Encountered an improper argument."; }
};

class CFileException : public CException {
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };

    explicit CFileException(int cause = none, LONG osError = -1, LPCWSTR fileName = nullptr)
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName != nullptr ? fileName : u"") {}

    // The cause that matches a Win32 error code (unknown codes give genericException).
    static int OsErrorToException(LONG osError) {
        switch (osError) {
        case 0: return none;
        case 2: return fileNotFound;             // ERROR_FILE_NOT_FOUND
        case 3: return badPath;                  // ERROR_PATH_NOT_FOUND
        case 4: return tooManyOpenFiles;         // ERROR_TOO_MANY_OPEN_FILES
        case 5: return accessDenied;             // ERROR_ACCESS_DENIED
        case 6: return invalidFile;              // ERROR_INVALID_HANDLE
        case 16: return removeCurrentDir;        // ERROR_CURRENT_DIRECTORY
        case 18: return directoryFull;           // ERROR_NO_MORE_FILES
        case 25: return badSeek;                 // ERROR_SEEK
        case 29: case 30: case 31: return hardIO;  // write fault, read fault, general failure
        case 32: return sharingViolation;        // ERROR_SHARING_VIOLATION
        case 33: return lockViolation;           // ERROR_LOCK_VIOLATION
        case 38: return endOfFile;               // ERROR_HANDLE_EOF
        case 80: return accessDenied;            // ERROR_FILE_EXISTS
        case 112: return diskFull;               // ERROR_DISK_FULL
        case 123: return badPath;                // ERROR_INVALID_NAME
        case 131: return badSeek;                // ERROR_NEGATIVE_SEEK
        case 206: return badPath;                // ERROR_FILENAME_EXCED_RANGE
        default: return genericException;
        }
    }

    [[noreturn]] static void ThrowOsError(LONG osError, LPCWSTR fileName = nullptr) {
        throw new CFileException(OsErrorToException(osError), osError, fileName);
    }

    int m_cause;
    LONG m_lOsError;
    std::u16string m_strFileName;

protected:
    std::u16string Message() const override {
        std::u16string text;
        switch (m_cause) {
        case fileNotFound: text = u"File not found"; break;
        case badPath: text = u"Bad path"; break;
        case tooManyOpenFiles: text = u"Too many open files"; break;
        case accessDenied: text = u"Access denied"; break;
        case invalidFile: text = u"Invalid file"; break;
        case badSeek: text = u"Seek failed"; break;
        case hardIO: text = u"Hardware I/O error"; break;
        case sharingViolation: text = u"Sharing violation"; break;
        case lockViolation: text = u"Lock violation"; break;
        case diskFull: text = u"Disk full"; break;
        case endOfFile: text = u"Attempted to access beyond the end of the file"; break;
        default: text = u"File error"; break;
        }
        if (!m_strFileName.empty())
            text += u": " + m_strFileName;
        return text + u".";
    }
};

class CArchiveException : public CException {
public:
    enum { none, genericException, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema };

    explicit CArchiveException(int cause = none, LPCWSTR archiveName = nullptr)
        : m_cause(cause), m_strFileName(archiveName != nullptr ? archiveName : u"") {}

    int m_cause;
    std::u16string m_strFileName;

protected:
    std::u16string Message() const override {
        switch (m_cause) {
        case readOnly: return u"Attempted to write to an archive opened for loading.";
        case endOfFile: return u"Unexpected end of archive.";
        case writeOnly: return u"Attempted to read from an archive opened for storing.";
        case badIndex: return u"Invalid object index in archive.";
        case badClass: return u"Unexpected object class in archive.";
        case badSchema: return u"Unsupported object version in archive.";
        default: return u"Archive error.";
        }
    }
};

// Carries an HRESULT (the OLE automation code throws it where a VARIANT operation fails).
class COleException : public CException {
public:
    explicit COleException(SCODE sc = 0) : m_sc(sc) {}
    SCODE m_sc;

protected:
    std::u16string Message() const override { return u"OLE error."; }
};

// A failure the user was already told of (a dialog data check): the handler only stops what it was doing.
class CUserException : public CSimpleException {};

[[noreturn]] inline void AfxThrowMemoryException() { throw new CMemoryException; }
[[noreturn]] inline void AfxThrowUserException() { throw new CUserException; }
[[noreturn]] inline void AfxThrowResourceException() { throw new CResourceException; }
[[noreturn]] inline void AfxThrowNotSupportedException() { throw new CNotSupportedException; }
[[noreturn]] inline void AfxThrowInvalidArgException() { throw new CInvalidArgException; }
[[noreturn]] inline void AfxThrowFileException(int cause, LONG osError = -1, LPCWSTR fileName = nullptr) {
    throw new CFileException(cause, osError, fileName);
}
[[noreturn]] inline void AfxThrowArchiveException(int cause, LPCWSTR archiveName = nullptr) {
    throw new CArchiveException(cause, archiveName);
}
[[noreturn]] inline void AfxThrowOleException(SCODE sc) { throw new COleException(sc); }
