#pragma once
// The PrintTicket mapping database in its resource library "RUZurerUzuzir.dll": finding and loading
// the library, its database version ("XML_VERSION") and its stored database ("XML_DATA"), and the
// conversions between a database XML file and the stored form that the database tool uses.
//
// Stored form: 4 bytes of format flags (little-endian; 1 compressed, 2 enciphered, 4 enciphered with
// native word loads; other bits ignored), then the payload. Enciphered: whole 8-byte XTEA blocks
// (the database key of CipherKeys.h), padded with zeros. Compressed: 4 bytes of the uncompressed
// length, then a zlib stream. Innermost: the XML bytes, UTF-16 after a byte-order mark, else UTF-8.
// Writing compresses first and enciphers second; reading undoes the layers in the other order.
//
// Limits: a stored database or XML file of at most kMaxDatabaseBytes, and an uncompressed length of
// at most kMaxDatabaseBytes; anything larger is refused before memory is taken for it. A compressed
// payload shorter than its length field fails cleanly.
//
// A CPTStorage is a short-lived local of one thread; it frees the library it loaded when destroyed.
#include <string>
#include <vector>

#include "config/PTLibraryVersion.h"
#include "platform/types.h"

// Turns stored bytes into text: UTF-16 in machine order after a byte-order mark (FF FE or FE FF),
// else UTF-8; the text ends at the first zero character and never runs past `length`. Null bytes
// leave the text untouched. A failed UTF-8 conversion logs its size (never the bytes, which may be a
// ticket with a secure-print value) and leaves the text empty. FALSE when a conversion failed.
BOOL ConvertDataToCString(const BYTE* bytes, DWORD length, std::u16string& text);

class CPTStorage final : public kv::config::IPTLibraryVersion {
public:
    static constexpr DWORD kFlagCompressed = 0x1;
    static constexpr DWORD kFlagEnciphered = 0x2;
    static constexpr DWORD kFlagEncipheredWords = 0x4;
    static constexpr DWORD kMaxDatabaseBytes = 64u * 1024 * 1024;

    CPTStorage() = default;
    ~CPTStorage() override;
    CPTStorage(const CPTStorage&) = delete;
    CPTStorage& operator=(const CPTStorage&) = delete;

    // Loads "RUZurerUzuzir.dll" through the module lookup unless loaded, and records its path.
    BOOL FindAndLoadDLL();
    // The database version from "XML_VERSION" (exactly 4 bytes); 0xFFFFFFFF on failure.
    BOOL GetDLLVersion(DWORD& version);
    BOOL GetDLLFileVersion(DWORD& mostSignificant, DWORD& leastSignificant) override;
    // The database text, or an empty text when the library or its database cannot be read.
    std::u16string GetXMLFromDLL();

    // Undoes the layers the flags name. `out` receives the result and TRUE, or stays empty with TRUE
    // when no layer was undone (the caller then uses the payload); `outSize` is the result's size (the
    // payload's when nothing was undone) after the trailing zero bytes are dropped.
    BOOL ConvertDataToXML(DWORD flags, DWORD size, const BYTE* payload, std::vector<BYTE>& out, DWORD& outSize);
    // Whole 8-byte blocks; source and destination may be the same buffer.
    BOOL Decrypt(DWORD size, const BYTE* source, BYTE* destination, bool wordVariant);
    BOOL Encrypt(DWORD size, const BYTE* source, BYTE* destination, bool wordVariant);
    // Pads to whole blocks and enciphers in place; compresses in place. Both raise on failure.
    void EncryptData(std::vector<BYTE>& data, bool wordVariant);
    void CompressData(std::vector<BYTE>& data);

    BOOL CreateDBFile(LPCWSTR xmlFile, LPCWSTR databaseFile, DWORD flags);
    BOOL CreateXMLFile(LPCWSTR databaseFile, LPCWSTR xmlFile);
    // Whole-file read and write; both raise on failure (the file is closed, the data left empty).
    void ReadDataFromFile(LPCWSTR path, std::vector<BYTE>& data);
    void WriteDataToFile(LPCWSTR path, DWORD flags, const std::vector<BYTE>& data);

    static void DecipherBlock(const BYTE* in, BYTE* out, bool wordVariant);
    static void EncipherBlock(const BYTE* in, BYTE* out, bool wordVariant);

    const std::u16string& GetLibraryPath() const { return m_libraryPath; }
    HMODULE GetModule() const { return m_module; }

private:
    std::u16string m_libraryPath;
    HMODULE m_module = nullptr;
};

// The factory the composition root installs for the component-version record.
std::unique_ptr<kv::config::IPTLibraryVersion> CreatePTStorage();
