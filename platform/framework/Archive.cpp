/*
 * Stores and loads integers, strings and object graphs as a little-endian byte stream over a
 * CFile, in the manner of the MFC archive. Values pass through Write or Read, which throw when the
 * archive was opened for the other direction. WriteObject gives classes and objects numbers from
 * one shared sequence, and ReadObject rebuilds that sequence as positions in m_loaded, so both
 * sides must take numbers in exactly the same order. A class must be in the registry under its
 * name before an object of it can be loaded.
 */
#include "platform/framework/Archive.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/text.h"

namespace {

constexpr WORD kNullTag = 0;
constexpr WORD kNewClassTag = 0xFFFF;
constexpr WORD kClassTag = 0x8000;
constexpr DWORD kBigClassTag = 0x80000000u;
// As a WORD this says that a DWORD tag follows, so the number 0x7FFF itself cannot use the short
// form.
constexpr WORD kBigObjectTag = 0x7FFF;
// Keeps numbers below bit 31, which marks a class in a DWORD tag.
constexpr DWORD kMaxIndex = 0x7FFFFFFEu;

struct ClassRegistry {
    std::mutex lock;
    // The transparent comparison lets FromName search with a string_view without building a
    // string.
    std::map<std::string, const CRuntimeClass*, std::less<>> byName;
};
// Built on first use, so static initialisers in other source files can register classes whatever
// their order.
ClassRegistry& Registry() {
    static ClassRegistry registry;
    return registry;
}

}  // namespace

// Keeps the pointer, not a copy, so the class record must outlive the registry's use. A second
// registration of a name replaces the first.
void CRuntimeClass::Register(const CRuntimeClass* runtimeClass) {
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    r.byName[runtimeClass->m_lpszClassName] = runtimeClass;
}

const CRuntimeClass* CRuntimeClass::FromName(std::string_view name) {
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    const auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second;
}

CArchive::CArchive(CFile* file, UINT mode) : m_file(file), m_loading((mode & load) != 0) {}

void CArchive::Throw(int cause) { AfxThrowArchiveException(cause); }

UINT CArchive::GetObjectSchema() {
    // The framework hands the schema out once: a nested object must not see its parent's.
    const UINT schema = m_objectSchema;
    m_objectSchema = static_cast<UINT>(-1);
    return schema;
}

ULONGLONG CArchive::BytesLeft() const {
    const ULONGLONG length = m_file->GetLength();
    const ULONGLONG position = m_file->GetPosition();
    // A position past the end gives 0 instead of wrapping to a huge unsigned count.
    return position < length ? length - position : 0;
}

void CArchive::Write(const void* data, UINT count) {
    if (m_loading) Throw(CArchiveException::readOnly);
    if (count > 0) m_file->Write(data, count);
}

void CArchive::Read(void* data, UINT count) {
    if (!m_loading) Throw(CArchiveException::writeOnly);
    if (count == 0) return;
    // The size is tested first, so a request beyond the end throws before any byte is consumed.
    if (BytesLeft() < count || m_file->Read(data, count) != count) Throw(CArchiveException::endOfFile);
}

// Lowest byte first, for at most 8 bytes: 0x1234 in 2 bytes becomes 34 12.
CArchive& CArchive::WriteLE(ULONGLONG v, int bytes) {
    BYTE raw[8];
    for (int i = 0; i < bytes; ++i) raw[i] = static_cast<BYTE>(v >> (8 * i));
    Write(raw, static_cast<UINT>(bytes));
    return *this;
}

ULONGLONG CArchive::ReadLE(int bytes) {
    BYTE raw[8];
    Read(raw, static_cast<UINT>(bytes));
    ULONGLONG v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | raw[i];
    return v;
}

// Each size starts with the all-ones value of the smaller one: 5 is 05, and 300 is FF 2C 01. The
// WORD form stops before 0xFFFE because ReadString takes that value as the mark of wide text, so
// 65534 is written with a DWORD.
void CArchive::WriteLength(ULONGLONG length) {
    if (length < 0xFF) {
        *this << static_cast<BYTE>(length);
    } else if (length < 0xFFFE) {
        *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(length);
    } else if (length < 0xFFFFFFFFull) {
        *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << static_cast<DWORD>(length);
    } else {
        *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << static_cast<DWORD>(0xFFFFFFFFu)
              << static_cast<ULONGLONG>(length);
    }
}

// The mark FF FE FF precedes the length, which counts UTF-16 units, not bytes: "A" becomes FF FE
// FF 01 41 00.
void CArchive::WriteString(std::u16string_view text) {
    *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFE);
    WriteLength(text.size());
    // Character by character, so that the bytes are little-endian whatever the host.
    std::vector<BYTE> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
    }
    if (bytes.size() > 0xFFFFFFFFu) Throw(CArchiveException::genericException);
    Write(bytes.data(), static_cast<UINT>(bytes.size()));
}

void CArchive::WriteStringA(std::string_view text) {
    WriteLength(text.size());
    Write(text.data(), static_cast<UINT>(text.size()));
}

// Undoes WriteLength, accepting both string forms. After the wide mark the length starts afresh
// with its own first byte, hence the second round of reads.
std::u16string CArchive::ReadString() {
    bool wide = false;
    ULONGLONG length = 0;
    BYTE b = 0;
    *this >> b;
    if (b < 0xFF) return b == 0 ? std::u16string() : ReadStringBody(false, b);
    WORD w = 0;
    *this >> w;
    if (w == 0xFFFE) {
        wide = true;
        *this >> b;
        if (b < 0xFF) return ReadStringBody(true, b);
        *this >> w;
    }
    if (w < 0xFFFF) {
        length = w;
    } else {
        DWORD d = 0;
        *this >> d;
        if (d < 0xFFFFFFFFu) {
            length = d;
        } else {
            *this >> length;
        }
    }
    return ReadStringBody(wide, length);
}

std::u16string CArchive::ReadStringBody(bool wide, ULONGLONG length) {
    // Checked before allocating: a hostile length must not make us reserve gigabytes.
    const ULONGLONG bytes = wide ? length * 2 : length;
    // Must come before the byte count is used: a length of 2^63 doubles to 0 in 64 bits and would
    // pass the next test.
    if (length > kMaxTextChars) Throw(CArchiveException::genericException);
    if (bytes > BytesLeft()) Throw(CArchiveException::endOfFile);
    std::vector<BYTE> raw(static_cast<size_t>(bytes));
    Read(raw.data(), static_cast<UINT>(bytes));
    if (!wide) return kv::text::FromAnsi(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    std::u16string text(static_cast<size_t>(length), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    return text;
}

// Class 5 is written as 0x8005 and object 5 as 0x0005. From 0x7FFF on, the marker and a DWORD are
// used; a short class tag for 0x7FFF would equal kNewClassTag.
void CArchive::WriteIndexTag(DWORD index, bool isClass) {
    if (index < kBigObjectTag) {
        *this << static_cast<WORD>(isClass ? (kClassTag | index) : index);
    } else {
        *this << kBigObjectTag << static_cast<DWORD>(isClass ? (kBigClassTag | index) : index);
    }
}

void CArchive::WriteObject(const CSerialObject* object) {
    if (m_loading) Throw(CArchiveException::readOnly);
    if (object == nullptr) {
        *this << kNullTag;
        return;
    }
    // Objects are recognised by address, so one stored twice is written once and then referred to.
    // It must stay alive while the archive stores, or another object at its address would be taken
    // for it.
    if (const auto it = m_storedIndex.find(object); it != m_storedIndex.end()) {
        WriteIndexTag(it->second, false);
        return;
    }
    const CRuntimeClass* rc = object->GetRuntimeClass();
    if (const auto it = m_storedIndex.find(rc); it != m_storedIndex.end()) {
        WriteIndexTag(it->second, true);
    } else {
        const size_t nameLength = std::strlen(rc->m_lpszClassName);
        *this << kNewClassTag << static_cast<WORD>(rc->m_wSchema & ~VERSIONABLE_SCHEMA)
              << static_cast<WORD>(nameLength);
        Write(rc->m_lpszClassName, static_cast<UINT>(nameLength));
        if (m_nextIndex > kMaxIndex) Throw(CArchiveException::badIndex);
        // The class takes its number before the object: with the counter at 1, the class gets 1
        // and its first object 2. A second object of that class writes 0x8001 and gets 3.
        m_storedIndex[rc] = m_nextIndex++;
    }
    if (m_nextIndex > kMaxIndex) Throw(CArchiveException::badIndex);
    // Numbered before Serialize, so a cycle back to this object writes a reference instead of
    // recursing without end.
    m_storedIndex[object] = m_nextIndex++;
    const_cast<CSerialObject*>(object)->Serialize(*this);
}

// The class must match expected exactly, so a derived class is refused; a null expected accepts
// any registered class. A stored null returns null in either case.
CSerialObject* CArchive::ReadObject(const CRuntimeClass* expected) {
    if (!m_loading) Throw(CArchiveException::writeOnly);
    WORD tag = 0;
    *this >> tag;
    DWORD objectTag = 0;
    const CRuntimeClass* rc = nullptr;
    UINT schema = 0;
    if (tag == kNewClassTag) {
        WORD storedSchema = 0, nameLength = 0;
        *this >> storedSchema >> nameLength;
        // Bounds the stored length before the name is read into the fixed buffer.
        if (nameLength == 0 || nameLength > kMaxClassNameLength) Throw(CArchiveException::badClass);
        char name[kMaxClassNameLength];
        Read(name, nameLength);
        rc = CRuntimeClass::FromName(std::string_view(name, nameLength));
        if (rc == nullptr) Throw(CArchiveException::badClass);
        // A versionable class accepts any stored schema, and its Serialize learns which through
        // GetObjectSchema.
        if (!(rc->m_wSchema & VERSIONABLE_SCHEMA) && storedSchema != rc->m_wSchema)
            Throw(CArchiveException::badSchema);
        schema = storedSchema;
        if (m_loaded.size() > kMaxIndex) Throw(CArchiveException::badIndex);
        m_loaded.push_back(LoadedEntry{rc, schema, nullptr});
    } else {
        if (tag == kBigObjectTag) {
            *this >> objectTag;
        } else {
            // Moves the class bit from bit 15 to bit 31, so both tag sizes share the code below:
            // 0x8005 becomes 0x80000005.
            objectTag = (static_cast<DWORD>(tag & kClassTag) << 16) | (tag & ~kClassTag);
        }
        if (objectTag & kBigClassTag) {
            const DWORD index = objectTag & ~kBigClassTag;
            if (index == 0 || index >= m_loaded.size() || m_loaded[index].runtimeClass == nullptr)
                Throw(CArchiveException::badIndex);
            rc = m_loaded[index].runtimeClass;
            schema = m_loaded[index].schema;
        } else {
            if (objectTag == 0) return nullptr;
            // A null object here means the number belongs to a class or to an object whose loading
            // failed.
            if (objectTag >= m_loaded.size() || m_loaded[objectTag].object == nullptr)
                Throw(CArchiveException::badIndex);
            CSerialObject* earlier = m_loaded[objectTag].object;
            if (expected && earlier->GetRuntimeClass() != expected) Throw(CArchiveException::badClass);
            return earlier;
        }
    }
    if (expected && rc != expected) Throw(CArchiveException::badClass);
    CSerialObject* object = rc->m_pfnCreateObject();
    if (m_loaded.size() > kMaxIndex) {
        delete object;
        Throw(CArchiveException::badIndex);
    }
    const size_t slot = m_loaded.size();
    // Entered before Serialize, as in WriteObject, so references from inside the object find it,
    // though it may still be only partly read.
    m_loaded.push_back(LoadedEntry{nullptr, 0, object});
    // Reading a nested object overwrites the pending schema, so the outer value is put back on
    // success and on failure.
    const UINT saved = m_objectSchema;
    m_objectSchema = schema;
    try {
        object->Serialize(*this);
    } catch (...) {
        // The half-read object is not handed out; its slot stays so later indices keep their meaning.
        m_loaded[slot].object = nullptr;
        delete object;
        m_objectSchema = saved;
        throw;
    }
    m_objectSchema = saved;
    return object;
}
