/*
 * Reads the print ticket XML from the resources of a library and converts XML files to the
 * database format and back. A database is four little-endian flag bytes followed by a payload,
 * which may be compressed and then enciphered; CreateDBFile applies these steps, and
 * ConvertDataToXML undoes them in reverse for both GetXMLFromDLL and CreateXMLFile. FindAndLoadDLL
 * loads the library at first need, and its handle and path are kept until the destructor. The
 * helpers for files, compression and encryption report failure by exception, so they need a caller
 * that catches, while the operations built on them turn it into FALSE or an empty string.
 */
#include "capabilities/PTStorage.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "capabilities/CipherKeys.h"
#include "capabilities/PTLog.h"
#include "foundation/ModuleFinder.h"
#include "platform/framework/DiskFile.h"
#include "platform/resourcelib.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/version.h"

namespace {

constexpr const WCHAR* kLibraryName = kv::config::kPrintTicketLibraryName;
// Version blocks larger than this are refused: the stand-in's block is a few dozen bytes and a
// Windows one a few kilobytes.
constexpr DWORD kMaxVersionBlockBytes = 1024 * 1024;

// A failure raised inside the storage with the message it carries; the public operations catch it.
struct CPTStorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn lets the switch statements on zlib results end a case with it, without a break.
[[noreturn]] void Raise(const char* message) { throw CPTStorageError(message); }

// Assembles the value byte by byte, so neither the alignment of the pointer nor the byte order of
// the processor matters: 04 03 02 01 gives 0x01020304. Four readable bytes are required.
DWORD LoadLE(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// The inverse of LoadLE: 0x01020304 is written as 04 03 02 01.
void StoreLE(DWORD v, BYTE* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// The log lines and raised texts of one resource the storage reads.
struct ResourceTexts {
    // The wide texts are formats for the log and take the system error; the narrow ones become the
    // message of the exception.
    const WCHAR* findFailed;  // "... Error: %d"
    const char* findRaised;
    const WCHAR* loadFailed;
    const char* loadRaised;
    const WCHAR* lockFailed;
    const char* lockRaised;
};

// Finds, loads and locks a resource of type "XML": its bytes and size. A failed step logs its line
// with the system error at `location` and raises its text.
const BYTE* LockXmlResource(HMODULE module, LPCWSTR name, const ResourceTexts& texts, LPCWSTR location, DWORD& size) {
    const HRSRC resource = FindResourceW(module, name, u"XML");
    if (resource == nullptr) {
        // The system error is read at once, before another call can replace it.
        KV_LOG(1, location, texts.findFailed, GetLastError());
        Raise(texts.findRaised);
    }
    const HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr) {
        KV_LOG(1, location, texts.loadFailed, GetLastError());
        Raise(texts.loadRaised);
    }
    const auto* bytes = static_cast<const BYTE*>(LockResource(loaded));
    if (bytes == nullptr) {
        KV_LOG(1, location, texts.lockFailed, GetLastError());
        Raise(texts.lockRaised);
    }
    // The bytes belong to the loaded module: they are not freed by the caller and stay valid only
    // until the library is unloaded.
    size = SizeofResource(module, resource);
    return bytes;
}

// The entries are positional and must follow the field order of ResourceTexts; swapped find, load
// and lock pairs would still compile and report the wrong step.
constexpr ResourceTexts kVersionTexts = {
    u"Could not find version resource for DB. Error: %d", "Could not find version resource for DB.",
    u"Could not load version resource for DB. Error: %d", "Could not load version resource for DB.",
    u"Could not lock version resource for DB. Error: %d", "Could not lock version resource for DB.",
};
constexpr ResourceTexts kDataTexts = {
    u"Could not find resource for DB. Error: %d", "Could not find resource for DB.",
    u"Could not load resource for DB. Error: %d", "Could not load resource for DB.",
    u"Could not lock resource for DB. Error: %d", "Could not lock resource for DB.",
};

// The framework exception's own message, at most 255 characters.
std::u16string MessageOf(const CException* e) {
    // The buffer starts zeroed, so it reads as an empty text if no message is written.
    WCHAR text[256] = {};
    e->GetErrorMessage(text, 256);
    return text;
}

// Accepts the mark in either byte order; data of fewer than two bytes has none.
bool HasUtf16Mark(const BYTE* d, DWORD n) {
    return n >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF));
}

// The stored text without the zero bytes behind it (padding of the cipher, a terminator). A UTF-16
// text loses only whole zero characters: the high byte of its last character may be zero itself.
DWORD WithoutTrailingZeros(const BYTE* d, DWORD n) {
    if (HasUtf16Mark(d, n)) {
        // An odd zero byte at the end is taken off first, so that the loop below looks at whole
        // characters. FF FE 41 00 00 00 00 shrinks from 7 to 6 and then to 4 bytes, keeping the 00
        // that belongs to the letter; the limit of 4 protects the mark itself.
        if (n % 2 == 1 && d[n - 1] == 0) --n;
        while (n >= 4 && d[n - 1] == 0 && d[n - 2] == 0) n -= 2;
        return n;
    }
    while (n != 0 && d[n - 1] == 0) --n;
    // Without a mark single zero bytes go: 3C 2F 3E 00 00 leaves 3, and data of nothing but zeros
    // leaves 0.
    return n;
}

}  // namespace

// Takes data with a UTF-16 mark as it is and anything else as UTF-8, and cuts the text at its
// first zero character. A null pointer counts as success and leaves the caller's text untouched,
// whereas a failed conversion empties it.
BOOL ConvertDataToCString(const BYTE* bytes, DWORD length, std::u16string& text) {
    if (bytes == nullptr) return TRUE;
    if (HasUtf16Mark(bytes, length)) {
        KV_LOG(4, KV_PT_LOC("PTStorage", "ConvertDataToCString"), u"data encoded in utf-16 detected!");
        // The mark is not counted and an odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2
        // characters.
        const std::size_t units = (length - 2) / 2;
        std::u16string converted(units, u'\0');
        // Copied bytewise because the payload need not be aligned for 16-bit access.
        if (units != 0) std::memcpy(converted.data(), bytes + 2, units * 2);
        const std::size_t end = converted.find(u'\0');
        if (end != std::u16string::npos) converted.resize(end);
        text = std::move(converted);
        return TRUE;
    }
    const char* narrow = reinterpret_cast<const char*>(bytes);
    // The first call only measures. Its length parameter is an int, so longer data is turned into
    // the failure case instead of a negative length; a length of zero ends there too, because the
    // function reports 0 for it.
    const int size = length > 0x7FFFFFFFu ? 0 : MultiByteToWideChar(CP_UTF8, 0, narrow, static_cast<int>(length), nullptr, 0);
    if (size == 0) {
        // The bytes themselves are never logged: they may be a ticket that carries a secure-print value.
        KV_LOG(1, KV_PT_LOC("PTStorage", "ConvertDataToCString"), u"MultiByteToWideChar1 failed with %d. Input string of %d bytes",
               GetLastError(), static_cast<LONG>(length));
        text.clear();
        return FALSE;
    }
    // The explicit length means no terminator is counted, so the string has exactly the measured
    // size.
    std::u16string converted(static_cast<std::size_t>(size), u'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, narrow, static_cast<int>(length), converted.data(), size) == 0) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "ConvertDataToCString"), u"MultiByteToWideChar2 failed with %d. Input string of %d bytes",
               GetLastError(), static_cast<LONG>(length));
        text.clear();
        return FALSE;
    }
    const std::size_t end = converted.find(u'\0');
    if (end != std::u16string::npos) converted.resize(end);
    text = std::move(converted);
    return TRUE;
}

std::unique_ptr<kv::config::IPTLibraryVersion> CreatePTStorage() { return std::make_unique<CPTStorage>(); }

// Gives back the library reference taken by FindAndLoadDLL; pointers into its resources are
// invalid from here on.
CPTStorage::~CPTStorage() {
    if (m_module != nullptr && !FreeLibrary(m_module)) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::~CPTStorage"), u"Could not free DLL '%s'. Error: %d", kLibraryName,
               GetLastError());
    }
    m_module = nullptr;
    m_libraryPath.clear();
}

// Can be called before each access: a loaded module is reused, and after a failure the handle is
// still null, so the next call tries again.
BOOL CPTStorage::FindAndLoadDLL() {
    if (m_module != nullptr) return TRUE;
    try {
        CModuleFinder finder(kLibraryName);
        std::u16string foundPath;
        // Fills m_module directly. The path it reports is not kept; the module itself is asked for
        // its path below.
        finder.FindModule(m_module, foundPath, kv::platform::ThisModuleHandle());
        if (m_module == nullptr) {
            KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::FindAndLoadDLL"), u"could not load '%s'. Error %d", kLibraryName,
                   GetLastError());
            Raise("Could not load DLL");
        }
        WCHAR path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(m_module, path, MAX_PATH);
        // A length of 0 is a failure, and one that reaches MAX_PATH means the path was cut off.
        if (length == 0 || length >= MAX_PATH) {
            KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::FindAndLoadDLL"), u"could not get path of '%s'. Error %d",
                   kLibraryName, GetLastError());
            // Still a success: reading resources needs only the handle. Without the path, only
            // GetDLLFileVersion has nothing to work with.
            m_libraryPath.clear();
        } else {
            m_libraryPath.assign(path, length);
        }
        return TRUE;
    } catch (const CPTStorageError&) {
    } catch (CFileException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::FindAndLoadDLL"), u"file exception: %s", MessageOf(e));
        // Framework exceptions arrive as pointers and must be released with Delete, after their
        // message has been read. The handlers for derived types stand before CException, which
        // would otherwise take them all.
        e->Delete();
    } catch (CException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::FindAndLoadDLL"), u"exception: %s", MessageOf(e));
        e->Delete();
    }
    return FALSE;
}

// Returns the version number stored as a resource, which is independent of the file version that
// GetDLLFileVersion reads.
BOOL CPTStorage::GetDLLVersion(DWORD& version) {
    // Set before anything can fail. The value also exceeds the limit tested in GetXMLFromDLL, so a
    // caller that overlooks the result does not see an acceptable version.
    version = 0xFFFFFFFFu;
    try {
        if (!FindAndLoadDLL()) return FALSE;
        DWORD size = 0;
        const BYTE* bytes = LockXmlResource(m_module, u"XML_VERSION", kVersionTexts,
                                            KV_PT_LOC("PTStorage", "CPTStorage::GetDLLVersion"), size);
        // The resource must be exactly the four bytes LoadLE reads; a longer one is refused as
        // well.
        if (size != 4) {
            KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetDLLVersion"), u"version resource has wrong size: %d",
                   static_cast<LONG>(size));
            Raise("version resource has wrong size.");
        }
        version = LoadLE(bytes);
        return TRUE;
    } catch (const CPTStorageError&) {
    } catch (CMemoryException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetDLLVersion"), u"memory exception: %s", MessageOf(e));
        e->Delete();
    } catch (CFileException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetDLLVersion"), u"file exception: %s", MessageOf(e));
        e->Delete();
    } catch (CException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetDLLVersion"), u"exception: %s", MessageOf(e));
        e->Delete();
    }
    return FALSE;
}

// The two outputs are written only at the very end, so they keep their old values on each failure.
BOOL CPTStorage::GetDLLFileVersion(DWORD& mostSignificant, DWORD& leastSignificant) {
    if (!FindAndLoadDLL()) return FALSE;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(m_libraryPath.c_str(), &handle);
    if (size == 0) return FALSE;
    std::vector<BYTE> block;
    try {
        // Thrown by hand so that an oversized block takes the same way out as a failed allocation.
        if (size > kMaxVersionBlockBytes) throw std::bad_alloc();
        block.assign(size, 0);
    } catch (const std::bad_alloc&) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetDLLFileVersion"), u"Could not create versionInfo");
        return FALSE;
    }
    if (!GetFileVersionInfoW(m_libraryPath.c_str(), handle, size, block.data())) return FALSE;
    LPVOID fixedPointer = nullptr;
    UINT fixedLength = 0;
    // A block without its root entry is a failure like a missing block.
    if (!VerQueryValueW(block.data(), u"\\", &fixedPointer, &fixedLength) || fixedPointer == nullptr ||
        fixedLength < sizeof(VS_FIXEDFILEINFO))
        return FALSE;
    // Points into the block, so the numbers are copied out before the block is released on return.
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixedPointer);
    mostSignificant = fixed->dwFileVersionMS;
    leastSignificant = fixed->dwFileVersionLS;
    return TRUE;
}

// Checks the version, then the size, then converts the payload to text. An empty string stands for
// failure in any of these steps.
std::u16string CPTStorage::GetXMLFromDLL() {
    std::u16string result;
    try {
        if (!FindAndLoadDLL()) return result;
        DWORD version = 0;
        if (!GetDLLVersion(version)) {
            KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetXMLFromDLL"), u"Could not read version of DLL.");
            Raise("Could not read version of DLL.");
        }
        // Only the upper 16 bits decide: 0x0001FFFF gives 1 and is accepted, 0x00020000 gives 2
        // and is refused.
        if ((version >> 16) > 1) {
            KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetXMLFromDLL"), u"Version of DLL is higher than expected. DLL not used.");
            Raise("Version of DLL is higher than expected. DLL not used.");
        }
        DWORD size = 0;
        const BYTE* bytes =
            LockXmlResource(m_module, u"XML_DATA", kDataTexts, KV_PT_LOC("PTStorage", "CPTStorage::GetXMLFromDLL"), size);
        // The test for fewer than 4 bytes must come first, since the unsigned subtraction would
        // wrap for them. Exactly 4 bytes pass as flags with an empty payload.
        if (size < 4 || size - 4 > kMaxDatabaseBytes) {
            KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetXMLFromDLL"),
                   u"Resource for DB has %d bytes: not a database with its format flags.", static_cast<LONG>(size));
            Raise("Resource for DB has a wrong size.");
        }
        const DWORD flags = LoadLE(bytes);
        std::vector<BYTE> converted;
        DWORD convertedSize = 0;
        if (ConvertDataToXML(flags, size - 4, bytes + 4, converted, convertedSize)) {
            // With none of these flags ConvertDataToXML leaves its buffer empty and only reports a
            // size, so the text has to be read from the resource itself.
            const bool undone = (flags & (kFlagCompressed | kFlagEnciphered | kFlagEncipheredWords)) != 0;
            ConvertDataToCString(undone ? converted.data() : bytes + 4, convertedSize, result);
            KV_LOG(4, KV_PT_LOC("PTStorage", "CPTStorage::GetXMLFromDLL"), u"Print ticket XML loaded from DLL.");
        }
    } catch (const CPTStorageError&) {
    } catch (CMemoryException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetXMLFromDLL"),
               u"Out of memory when trying to load PrintTicket.DLL. Error cause: <%s>", MessageOf(e));
        e->Delete();
    } catch (CFileException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetXMLFromDLL"), u"file exception: %s", MessageOf(e));
        e->Delete();
    } catch (CException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::GetXMLFromDLL"), u"exception: %s", MessageOf(e));
        e->Delete();
    }
    return result;
}

// Deciphers first and inflates second, the reverse of the order in CreateDBFile. The result lies
// in out if a flag asked for a step; otherwise out stays empty and the payload is the result, with
// outSize giving the length in both cases.
BOOL CPTStorage::ConvertDataToXML(DWORD flags, DWORD size, const BYTE* payload, std::vector<BYTE>& out, DWORD& outSize) {
    out.clear();
    outSize = size;
    const BYTE* current = payload;
    try {
        if ((flags & (kFlagEnciphered | kFlagEncipheredWords)) != 0) {
            try {
                out.assign(size, 0);
            } catch (const std::bad_alloc&) {
                KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::ConvertDataToXML"),
                       u"Out of memory when trying to decrypt PrintTicket.DLL");
                Raise("Out of memory for decryption of print ticket dll");
            }
            // If both cipher flags are set, the word variant is used, the same choice CreateDBFile
            // makes.
            if (!Decrypt(size, payload, out.data(), (flags & kFlagEncipheredWords) != 0)) Raise("Decryption failed");
            current = out.data();
        }
        if ((flags & kFlagCompressed) != 0 && current != nullptr) {
            // A payload without room for its length field would hand zlib a wrapped length.
            if (size < 4) {
                KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::ConvertDataToXML"),
                       u"Compressed data of %d bytes is shorter than its length field.", static_cast<LONG>(size));
                Raise("Input data error in uncompress");
            }
            // The compressed form begins with the uncompressed length that CompressData put there;
            // the zlib stream follows it.
            const DWORD length = LoadLE(current);
            std::vector<BYTE> inflated;
            try {
                // The length comes from the data, so it is held against the limit before memory is
                // requested for it.
                if (length > kMaxDatabaseBytes) throw std::bad_alloc();
                // A length of zero still gets one byte, so that zlib receives a real pointer.
                inflated.assign(length == 0 ? 1 : length, 0);
            } catch (const std::bad_alloc&) {
                KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::ConvertDataToXML"),
                       u"Could not allocate memory for decompression of XML (%i bytes requested)", static_cast<LONG>(length));
                Raise("Could not allocate memory to uncompress print ticket DLL");
            }
            // Carries the capacity into the call and the number of bytes written out of it.
            uLongf produced = length;
            // After deciphering, up to 7 padding bytes may follow the stream; zlib stops at the
            // end of its stream and ignores them.
            const int rc = uncompress(inflated.data(), &produced, current + 4, size - 4);
            switch (rc) {
            case Z_OK:
                KV_LOG(4, KV_PT_LOC("PTStorage", "CPTStorage::ConvertDataToXML"), u"XML successfuly uncompressed");
                inflated.resize(produced);
                out = std::move(inflated);
                outSize = static_cast<DWORD>(produced);
                // The move released the deciphered buffer that current may have pointed to, so it
                // must be set anew before the trimming below reads through it.
                current = out.data();
                break;
            case Z_MEM_ERROR: Raise("Memory error in uncompress");
            case Z_BUF_ERROR: Raise("Buffer error in uncompress");
            case Z_DATA_ERROR: Raise("Input data error in uncompress");
            default: Raise("unexpected result code after uncompression");
            }
        }
        // The length before padding is not stored anywhere, so zeros at the end are what marks it:
        // an enciphered text of 13 bytes comes back as 16 and is cut to 13. Data without flags is
        // measured the same way.
        if (current != nullptr) outSize = WithoutTrailingZeros(current, outSize);
        return TRUE;
    } catch (const CPTStorageError& e) {
        // The message of the exception is narrow text in a wide format, hence the capital S.
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::ConvertDataToXML"), u"%S", e.what());
    } catch (CMemoryException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::ConvertDataToXML"),
               u"Out of memory when trying to convert data from PrintTicket.DLL. Error cause: <%s>", MessageOf(e));
        e->Delete();
    } catch (CFileException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::ConvertDataToXML"), u"file exception: %s", MessageOf(e));
        e->Delete();
    } catch (CException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::ConvertDataToXML"), u"exception: %s", MessageOf(e));
        e->Delete();
    } catch (...) {
        // Exceptions of other types also end in FALSE, so callers need only test the result.
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::ConvertDataToXML"),
               u"unknown exception occured (probably when uncompressing print ticket dll");
    }
    return FALSE;
}

// Handles one block of 8 bytes. The variant must be the one the data was enciphered with, which is
// recorded in the flags in front of the payload.
void CPTStorage::DecipherBlock(const BYTE* in, BYTE* out, bool wordVariant) {
    const kv::capabilities::XteaKey& key = kv::capabilities::DatabaseKey();
    if (!wordVariant) {
        kv::capabilities::XteaDecipherBlock(in, out, key);
        return;
    }
    // Native word loads: the same bytes as the little-endian form on the processors this runs on.
    DWORD words[2];
    // Copying avoids a misaligned word access, as the payload can start at any address.
    std::memcpy(words, in, sizeof words);
    kv::capabilities::XteaDecipherWords(words, key);
    std::memcpy(out, words, sizeof words);
}

// The counterpart of DecipherBlock; both must take the same key and the same view of the bytes for
// a variant, or existing databases become unreadable.
void CPTStorage::EncipherBlock(const BYTE* in, BYTE* out, bool wordVariant) {
    const kv::capabilities::XteaKey& key = kv::capabilities::DatabaseKey();
    if (!wordVariant) {
        kv::capabilities::XteaEncipherBlock(in, out, key);
        return;
    }
    DWORD words[2];
    // The whole block is read before any of it is written, which lets source and destination be
    // the same buffer.
    std::memcpy(words, in, sizeof words);
    kv::capabilities::XteaEncipherWords(words, key);
    std::memcpy(out, words, sizeof words);
}

// The size is tested before the first block, so a refused call leaves the destination untouched:
// 20 bytes fail, 24 make three blocks, and 0 succeeds with nothing to do.
BOOL CPTStorage::Decrypt(DWORD size, const BYTE* source, BYTE* destination, bool wordVariant) {
    if (size % 8 != 0) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::Decrypt"), u"data block to be decrypted needs to be aligned to 8 byte blocks!");
        return FALSE;
    }
    // Each block is handled on its own. As the size is a multiple of 8, the index lands exactly on
    // it and does not wrap, even near the top of the range.
    for (DWORD i = 0; i < size; i += 8) DecipherBlock(source + i, destination + i, wordVariant);
    return TRUE;
}

// Keeps the same size rule as Decrypt; EncryptData pads the data beforehand to meet it.
BOOL CPTStorage::Encrypt(DWORD size, const BYTE* source, BYTE* destination, bool wordVariant) {
    if (size % 8 != 0) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::Encrypt"), u"data block to be encrypted needs to be aligned to 8 byte blocks!");
        return FALSE;
    }
    for (DWORD i = 0; i < size; i += 8) EncipherBlock(source + i, destination + i, wordVariant);
    return TRUE;
}

void CPTStorage::EncryptData(std::vector<BYTE>& data, bool wordVariant) {
    // The limit is the largest multiple of 8 a DWORD can hold, so the rounded size still fits the
    // cast below.
    if (data.size() > 0xFFFFFFF8u) Raise("input file too large");
    // Rounds up to whole blocks: 13 gives 20 / 8 * 8 = 16, while 16 and 0 stay as they are. The
    // fill is zeros because WithoutTrailingZeros removes those again on reading.
    const std::size_t padded = (data.size() + 7) / 8 * 8;
    if (padded != data.size()) {
        try {
            data.resize(padded, 0);
        } catch (const std::bad_alloc&) {
            Raise("Out of memory for encryption of print ticket DLL");
        }
    }
    // Runs in place, with the same buffer as source and destination.
    if (!Encrypt(static_cast<DWORD>(data.size()), data.data(), data.data(), wordVariant)) Raise("Encryption failed");
}

// Replaces the data with its four-byte original length and the zlib stream. The swap happens only
// on success, so a failure leaves the input as it was.
void CPTStorage::CompressData(std::vector<BYTE>& data) {
    // Worst-case size: a thousandth and 13 bytes more than the input for zlib, and 4 for the
    // length field. 500 bytes give 517 after truncation, of which zlib may use 513. Floating point
    // keeps the sum from overflowing before it is tested.
    const double bound = static_cast<double>(data.size()) * 1.001 + 13 + 4;
    if (bound > 4294967295.0) Raise("input file too large to compress");
    std::vector<BYTE> block;
    try {
        block.assign(static_cast<std::size_t>(bound), 0);
    } catch (const std::bad_alloc&) {
        Raise("Out of memory for compression of print ticket DLL");
    }
    // ConvertDataToXML reads this length to size its output buffer.
    StoreLE(static_cast<DWORD>(data.size()), block.data());
    uLongf capacity = static_cast<uLongf>(block.size() - 4);
    // An empty vector may return a null pointer, so empty input is passed as a valid address with
    // length zero.
    static const BYTE kNothing = 0;
    const int rc = compress(block.data() + 4, &capacity, data.empty() ? &kNothing : data.data(),
                            static_cast<uLong>(data.size()));
    switch (rc) {
    case Z_OK:
        KV_LOG(4, KV_PT_LOC("PTStorage", "CPTStorage::CompressData"), u"XML successfuly compressed");
        // By now the capacity holds the bytes really written; the 4 of the length field are added
        // to it.
        block.resize(capacity + 4);
        data.swap(block);
        return;
    case Z_BUF_ERROR: Raise("Buffer error in compress");
    case Z_MEM_ERROR: Raise("Memory error in compress");
    default: Raise("unexpected result code from compression");
    }
}

void CPTStorage::ReadDataFromFile(LPCWSTR path, std::vector<BYTE>& data) {
    // Old content is only reported; it is dropped in any case.
    if (!data.empty()) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::ReadDataFromFile"), u"possible mem leak detected! incoming pointer not NULL");
    }
    data.clear();
    try {
        // Other programs cannot write to the file while it is open here, so the length taken next
        // stays true for the read.
        CDiskFile file(path, CFile::modeRead | CFile::typeBinary | CFile::shareDenyWrite);
        const ULONGLONG length = file.GetLength();
        // Tested on the 64-bit length, before it is narrowed for the allocation and the read.
        if (length >= 0xFFFFFFFFu || length > kMaxDatabaseBytes) Raise("input file too large");
        try {
            data.assign(static_cast<std::size_t>(length), 0);
        } catch (const std::bad_alloc&) {
            Raise("Out of memory in ReadDataFromFile");
        }
        // A short read would leave zeros at the end of the buffer that look like content, so it
        // counts as a failure.
        if (file.Read(data.data(), static_cast<UINT>(length)) < length) Raise("not all data was read");
        file.Close();
    } catch (...) {
        // The caller gets either the whole file or an empty buffer. The exception goes on
        // unchanged, so its own handlers can tell the types apart.
        data.clear();
        throw;
    }
}

// The flags go first and unenciphered, since the reader needs them to know how to treat the rest.
// Failures of the file leave as framework exceptions for CreateDBFile to catch.
void CPTStorage::WriteDataToFile(LPCWSTR path, DWORD flags, const std::vector<BYTE>& data) {
    CDiskFile file(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
    BYTE head[4];
    StoreLE(flags, head);
    file.Write(head, sizeof head);
    file.Write(data.data(), static_cast<UINT>(data.size()));
    file.Close();
}

// The output file is created only after reading and conversion have succeeded, so a failure in
// those steps leaves an existing database alone.
BOOL CPTStorage::CreateDBFile(LPCWSTR xmlFile, LPCWSTR databaseFile, DWORD flags) {
    try {
        std::vector<BYTE> data;
        ReadDataFromFile(xmlFile, data);
        // Compression must come before encryption: enciphered bytes hardly compress, and
        // ConvertDataToXML expects this order.
        if ((flags & kFlagCompressed) != 0) CompressData(data);
        if ((flags & (kFlagEnciphered | kFlagEncipheredWords)) != 0) EncryptData(data, (flags & kFlagEncipheredWords) != 0);
        if (data.size() >= 0xFFFFFFFFu) Raise("Can't write all encrypted DB data to a CFile");
        WriteDataToFile(databaseFile, flags, data);
        return TRUE;
    } catch (const CPTStorageError& e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::CreateDBFile"), u"%S", e.what());
    } catch (CMemoryException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::CreateDBFile"), u"memory exception: %s", MessageOf(e));
        e->Delete();
    } catch (CFileException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::CreateDBFile"), u"file exception: %s", MessageOf(e));
        e->Delete();
    } catch (CException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::CreateDBFile"), u"exception: %s", MessageOf(e));
        e->Delete();
    }
    return FALSE;
}

// The way back from CreateDBFile. The payload is written as bytes, without a change of its text
// encoding.
BOOL CPTStorage::CreateXMLFile(LPCWSTR databaseFile, LPCWSTR xmlFile) {
    try {
        std::vector<BYTE> data;
        ReadDataFromFile(databaseFile, data);
        if (data.size() < 4) Raise("conversion to XML did not work");  // not even the format flags
        const DWORD flags = LoadLE(data.data());
        const DWORD payloadSize = static_cast<DWORD>(data.size() - 4);
        std::vector<BYTE> converted;
        DWORD convertedSize = 0;
        // Done before the output is opened, so a database that cannot be converted does not cost
        // an existing XML file.
        if (!ConvertDataToXML(flags, payloadSize, data.data() + 4, converted, convertedSize))
            Raise("conversion to XML did not work");
        const bool undone = (flags & (kFlagCompressed | kFlagEnciphered | kFlagEncipheredWords)) != 0;
        if (undone && convertedSize == 0xFFFFFFFFu) Raise("The converted data is too big to save it in the file");
        CDiskFile file;
        // Open reports failure by its result, which is turned into the storage's own exception and
        // logged with the others.
        if (!file.Open(xmlFile, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary))
            Raise("The output file was not opened");
        // Converted data is written with the trimmed length. A payload without flags is copied in
        // full, zeros at its end included, because its trimmed length is not used here.
        if (undone) file.Write(converted.data(), convertedSize);
        else file.Write(data.data() + 4, payloadSize);
        file.Close();
        return TRUE;
    } catch (const CPTStorageError& e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::CreateXMLFile"), u"%S", e.what());
    } catch (CMemoryException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::CreateXMLFile"), u"memory exception: %s", MessageOf(e));
        e->Delete();
    } catch (CFileException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::CreateXMLFile"), u"file exception: %s", MessageOf(e));
        e->Delete();
    } catch (CException* e) {
        KV_LOG(1, KV_PT_LOC("PTStorage", "CPTStorage::CreateXMLFile"), u"exception: %s", MessageOf(e));
        e->Delete();
    }
    return FALSE;
}
