#pragma once
// The application framework's archive: the byte form in which serialisable objects are stored in a
// file (a memory file for the configuration's archive form). Little-endian, no padding.
//
// Object framing, as the framework writes it:
//   null object           WORD 0
//   first object of a class  WORD 0xFFFF, WORD schema, WORD name length, the single-byte class name
//   later object of a class  WORD 0x8000 | class index, or for an index of 0x7FFF or more
//                          WORD 0x7FFF and DWORD 0x80000000 | class index
//   an object stored before  WORD object index (or WORD 0x7FFF and DWORD index)
// Classes and objects share one index count per archive, starting at 1 (0 is the null object).
//
// Texts: a wide text is BYTE 0xFF, WORD 0xFFFE (the wide marker), then the length in characters
// (BYTE below 255; else BYTE 0xFF and WORD below 0xFFFE; else 0xFF, 0xFFFF and DWORD below
// 0xFFFFFFFF; else 0xFF, 0xFFFF, 0xFFFFFFFF and QWORD), then UTF-16LE characters without terminator.
// A length prefix without the marker announces a single-byte text in the ANSI code page.
//
// Reading never runs past the data: every length is checked against the bytes left in the file and
// against kMaxTextChars before anything is allocated; a short or malformed archive throws
// CArchiveException (as a heap pointer, framework style).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/framework/Exceptions.h"
#include "platform/framework/MemFile.h"
#include "platform/types.h"

class CArchive;

// Marks a schema as versionable: a reader accepts any stored schema and is told which one it was.
constexpr UINT VERSIONABLE_SCHEMA = 0x80000000u;

// The run-time class of a serialisable object: its name as stored, its schema and its factory.
struct CRuntimeClass {
    const char* m_lpszClassName;
    UINT m_wSchema;  // may carry VERSIONABLE_SCHEMA
    class CSerialObject* (*m_pfnCreateObject)();

    // Classes are found by their stored name when an archive is read.
    static const CRuntimeClass* FromName(std::string_view name);
    static void Register(const CRuntimeClass* runtimeClass);
};

// A framework object that an archive can store and recreate.
class CSerialObject : public CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const = 0;
    virtual void Serialize(CArchive& ar) = 0;
};

// In the class: the run-time class and the factory. In one .cpp: the definition and its registration.
#define KV_DECLARE_SERIAL(ClassName)                                         \
public:                                                                      \
    static const CRuntimeClass class##ClassName;                             \
    static CSerialObject* CreateObject();                                    \
    const CRuntimeClass* GetRuntimeClass() const override { return &class##ClassName; }

#define KV_IMPLEMENT_SERIAL(ClassName, schema)                                                     \
    CSerialObject* ClassName::CreateObject() { return new ClassName; }                             \
    const CRuntimeClass ClassName::class##ClassName = {#ClassName, (schema), &ClassName::CreateObject}; \
    namespace {                                                                                    \
    const bool g_registered##ClassName = (CRuntimeClass::Register(&ClassName::class##ClassName), true); \
    }

#define RUNTIME_CLASS(ClassName) (&ClassName::class##ClassName)

class CArchive {
public:
    enum Mode { store = 0, load = 1 };

    // Longest text read from an archive (characters); a longer announced length is refused.
    static constexpr ULONGLONG kMaxTextChars = 0x01000000;
    // Longest class name read from an archive.
    static constexpr WORD kMaxClassNameLength = 64;

    // The archive reads from or writes to the file at its current position; it does not own it.
    CArchive(CFile* file, UINT mode);
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;
    ~CArchive() = default;

    bool IsLoading() const { return m_loading; }
    bool IsStoring() const { return !m_loading; }
    CFile* GetFile() const { return m_file; }
    void Flush() { m_file->Flush(); }
    void Close() { Flush(); }

    // The schema read with the class tag of the object being loaded; (UINT)-1 outside a load.
    UINT GetObjectSchema();
    void SetObjectSchema(UINT schema) { m_objectSchema = schema; }

    // Raw bytes. Read throws endOfFile when fewer than count bytes are left.
    void Write(const void* data, UINT count);
    void Read(void* data, UINT count);

    CArchive& operator<<(BYTE v) { return WriteLE(v, 1); }
    CArchive& operator<<(WORD v) { return WriteLE(v, 2); }
    CArchive& operator<<(DWORD v) { return WriteLE(v, 4); }
    CArchive& operator<<(LONG v) { return WriteLE(static_cast<DWORD>(v), 4); }
    CArchive& operator<<(ULONGLONG v) { return WriteLE(v, 8); }
    CArchive& operator<<(LONGLONG v) { return WriteLE(static_cast<ULONGLONG>(v), 8); }
    CArchive& operator>>(BYTE& v) { v = static_cast<BYTE>(ReadLE(1)); return *this; }
    CArchive& operator>>(WORD& v) { v = static_cast<WORD>(ReadLE(2)); return *this; }
    CArchive& operator>>(DWORD& v) { v = static_cast<DWORD>(ReadLE(4)); return *this; }
    CArchive& operator>>(LONG& v) { v = static_cast<LONG>(static_cast<DWORD>(ReadLE(4))); return *this; }
    CArchive& operator>>(ULONGLONG& v) { v = ReadLE(8); return *this; }
    CArchive& operator>>(LONGLONG& v) { v = static_cast<LONGLONG>(ReadLE(8)); return *this; }

    // Texts in the framework's string form (wide when written from a wide string).
    CArchive& operator<<(const std::u16string& text) { WriteString(text); return *this; }
    CArchive& operator>>(std::u16string& text) { text = ReadString(); return *this; }
    void WriteString(std::u16string_view text);
    // The single-byte form (no wide marker), as older writers stored texts.
    void WriteStringA(std::string_view text);
    // Either form; a single-byte text is converted from the ANSI code page.
    std::u16string ReadString();

    // Objects with the framing above. WriteObject of null writes the null tag.
    void WriteObject(const CSerialObject* object);
    // Reads one object; expected (may be null) is the class the caller wants: another class throws
    // badClass. The caller owns a newly created object; a back reference returns the earlier pointer.
    CSerialObject* ReadObject(const CRuntimeClass* expected);

private:
    CArchive& WriteLE(ULONGLONG v, int bytes);
    ULONGLONG ReadLE(int bytes);
    void WriteLength(ULONGLONG length);
    std::u16string ReadStringBody(bool wide, ULONGLONG length);
    ULONGLONG BytesLeft() const;
    void WriteIndexTag(DWORD index, bool isClass);
    [[noreturn]] static void Throw(int cause);

    CFile* m_file;
    bool m_loading;
    UINT m_objectSchema = static_cast<UINT>(-1);
    DWORD m_nextIndex = 1;
    // Storing: index of each class and object already written.
    std::unordered_map<const void*, DWORD> m_storedIndex;
    // Loading: what each index names.
    struct LoadedEntry {
        const CRuntimeClass* runtimeClass = nullptr;  // set for a class entry
        UINT schema = 0;
        CSerialObject* object = nullptr;              // set for an object entry
    };
    std::vector<LoadedEntry> m_loaded{LoadedEntry{}};  // index 0: the null object
};

// Helpers the framework offers for objects in archives.
inline CArchive& operator<<(CArchive& ar, const CSerialObject* object) {
    ar.WriteObject(object);
    return ar;
}
