// The mapping database's storage: the stored form's layers, the resource library's version and data
// resources, the text conversion and the database tool.
#include "capabilities/PTStorage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capabilities/CipherKeys.h"
#include "capabilities/PrintTicketCodeTestSupport.h"
#include "capabilities/Xtea.h"
#include "platform/modules.h"
#include "tests/interface/modules.h"
#include "tests/interface/resourcelib.h"

namespace {

using kv::test::FakeDatabaseLibrary;

// Takes XML through the stored form and back, and reads it as the product does, from a resource
// library. CreateDBFile packs a file under a set of format flags, CreateXMLFile unpacks it, and
// GetXMLFromDLL returns the text of the installed library's data resource. That resource is a
// four-byte flags field followed by the payload, and a separate version resource decides whether
// it is used. The library is put in place before the CPTStorage that reads it is created. Log
// lines add up within a test, so some checks compare counts before and after.
class PTStorageTest : public kv::test::PrintTicketTestBase {
protected:
    // Reads in binary mode, so the bytes can be compared exactly. A file that cannot be opened
    // gives an empty string, not an error.
    std::string ReadAll(const std::filesystem::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::vector<BYTE> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
};

const std::u16string kXmlText = u"<kv:mappingdb><kv:printerdef DriverName=\"K\u00FCche\"/></kv:mappingdb>";

TEST(XteaTest, TheBlockCipherIsThePublishedOne) {
    // The published vector (key 00 01 .. 0f, block "ABCDEFGH" as two big-endian words) in the little-
    // endian words of the stored form.
    const BYTE keyBytes[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
    // The key is read as four words with the low byte first, so 3, 2, 1, 0 stands for the word
    // 0x00010203 of the published key.
    const auto key = kv::capabilities::XteaKeyFromBytes(keyBytes);
    const BYTE plain[8] = {0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45};
    BYTE block[8];
    kv::capabilities::XteaEncipherBlock(plain, block, key);
    EXPECT_EQ(std::vector<BYTE>(block, block + 8), (std::vector<BYTE>{0xD0, 0xF3, 0x7D, 0x49, 0xB5, 0x2C, 0x61, 0x72}));
    // Input and output are the same buffer, so the function has to read the block before it writes
    // any of it.
    kv::capabilities::XteaDecipherBlock(block, block, key);
    EXPECT_EQ(std::vector<BYTE>(block, block + 8), std::vector<BYTE>(plain, plain + 8));
}

TEST_F(PTStorageTest, TheDatabaseKeyIsASettingWithTheBuiltInKeyAsDefault) {
    const auto builtIn = kv::capabilities::BuiltInDatabaseKey();
    EXPECT_EQ(kv::capabilities::ReadCipherKey(kv::capabilities::kDatabaseKeyValue, builtIn), builtIn);
    EXPECT_NE(kv::capabilities::BuiltInSecurePrintKey(), builtIn);
    BYTE bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<BYTE>(0xA0 + i);
    // Fifteen bytes are one too few for a key. The value is ignored as a whole and the built-in
    // key is used; it is not padded.
    folder.SetValue(kv::capabilities::kDatabaseKeyValue, REG_BINARY, bytes, 15);  // not a key
    EXPECT_EQ(kv::capabilities::ReadCipherKey(kv::capabilities::kDatabaseKeyValue, builtIn), builtIn);
    folder.SetValue(kv::capabilities::kDatabaseKeyValue, REG_BINARY, bytes, 16);
    EXPECT_EQ(kv::capabilities::ReadCipherKey(kv::capabilities::kDatabaseKeyValue, builtIn),
              kv::capabilities::XteaKeyFromBytes(bytes));
    // One changed byte is enough to tell the policy key from the one in the folder's settings,
    // which stays in place.
    bytes[0] = 0x11;  // the policy key wins
    kv::test::WriteRegValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Kelvane\\Client", kv::capabilities::kDatabaseKeyValue,
                            REG_BINARY, bytes, 16);
    EXPECT_EQ(kv::capabilities::ReadCipherKey(kv::capabilities::kDatabaseKeyValue, builtIn),
              kv::capabilities::XteaKeyFromBytes(bytes));
}

// Every combination of the format flags, for a UTF-8 and a UTF-16 XML file: the stored form has its
// layers, the tool's way back gives the file's bytes, and the library gives the text.
TEST_F(PTStorageTest, EveryFormatRoundTripsThroughTheStoredForm) {
    const std::string utf8 = "\xEF\xBB\xBF" + kv::text::ToUtf8(kXmlText);
    const std::string utf16 = kv::test::Utf16File(kXmlText);
    for (const std::string& xml : {utf8, utf16}) {
        // The values 0 to 7 are all the combinations of the three format bits 1, 2 and 4.
        for (DWORD flags = 0; flags < 8; ++flags) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << (xml == utf16 ? " UTF-16" : " UTF-8"));
            const auto xmlFile = WriteFile("in.xml", xml);
            const auto dbFile = folder.Dir() / "db.bin";
            const auto backFile = folder.Dir() / "back.xml";
            CPTStorage storage;
            ASSERT_TRUE(storage.CreateDBFile(Wide(xmlFile).c_str(), Wide(dbFile).c_str(), flags));
            const std::string stored = ReadAll(dbFile);
            ASSERT_GE(stored.size(), 4u);
            // The flags field is stored low byte first, so its first byte holds the whole value
            // here.
            EXPECT_EQ(static_cast<BYTE>(stored[0]), flags);
            // With bit 2 or 4 set the payload consists of whole 8-byte cipher blocks, so what
            // follows the four flag bytes divides by 8.
            if (flags & 6) {
                EXPECT_EQ((stored.size() - 4) % 8, 0u);
            } else if (flags == 1) {
                // Compression alone puts the length of the original XML in front of the compressed
                // data, as four bytes with the low byte first.
                const auto length = FakeDatabaseLibrary::Le(static_cast<DWORD>(xml.size()));
                EXPECT_EQ(stored.substr(4, 4), std::string(length.begin(), length.end()));
            } else {
                // Only flags 0 gets here: the payload is then the file's bytes unchanged.
                EXPECT_EQ(stored.substr(4), xml);
            }
            // No flags are passed, because CreateXMLFile takes the layers to undo from the stored
            // file's own flags field.
            ASSERT_TRUE(storage.CreateXMLFile(Wide(dbFile).c_str(), Wide(backFile).c_str()));
            EXPECT_EQ(ReadAll(backFile), xml);

            FakeDatabaseLibrary::Install(FakeDatabaseLibrary::Le(0x00010000), Bytes(stored));
            CPTStorage library;
            const std::u16string text = library.GetXMLFromDLL();
            // A UTF-8 mark is kept as the first character; UTF-16 is read after its mark.
            EXPECT_EQ(text, xml == utf8 ? u"\uFEFF" + kXmlText : kXmlText);
        }
    }
}

TEST_F(PTStorageTest, TrailingZerosGoButNeverTheHighByteOfTheLastUtf16Character) {
    // "<a>A" in UTF-16 ends with the byte 0x00 that belongs to the "A".
    const std::string utf16 = kv::test::Utf16File(u"<a>A");
    // Four zero bytes are two zero characters in UTF-16. The file has 14 bytes, 2 for the mark, 8
    // for the text and 4 of padding, and 10 of them have to come back. Dropping every zero at the
    // end would leave 9 and cut the "A" in half.
    const std::string padded = utf16 + std::string(4, '\0');
    for (DWORD flags : {1u, 2u, 3u}) {
        const auto xmlFile = WriteFile("in.xml", padded);
        const auto dbFile = folder.Dir() / "db.bin";
        const auto backFile = folder.Dir() / "back.xml";
        CPTStorage storage;
        ASSERT_TRUE(storage.CreateDBFile(Wide(xmlFile).c_str(), Wide(dbFile).c_str(), flags));
        ASSERT_TRUE(storage.CreateXMLFile(Wide(dbFile).c_str(), Wide(backFile).c_str()));
        EXPECT_EQ(ReadAll(backFile), utf16) << flags;
    }
    // The length is given because the literal contains zeros and would otherwise end after "abc".
    // Without a UTF-16 mark all three zeros are padding.
    const auto xmlFile = WriteFile("in.xml", std::string("abc\0\0\0", 6));
    CPTStorage storage;
    ASSERT_TRUE(storage.CreateDBFile(Wide(xmlFile).c_str(), Wide(folder.Dir() / "db.bin").c_str(), 3));
    ASSERT_TRUE(storage.CreateXMLFile(Wide(folder.Dir() / "db.bin").c_str(), Wide(folder.Dir() / "back.xml").c_str()));
    EXPECT_EQ(ReadAll(folder.Dir() / "back.xml"), "abc");
}

TEST_F(PTStorageTest, BrokenPayloadsGiveAnEmptyDatabase) {
    struct Case {
        const char* what;
        DWORD flags;
        std::vector<BYTE> payload;
        std::vector<const char16_t*> lines;  // each written once more by this case
    };
    // 0xFFFFFFF0 appears as -16 in the expected line because it is printed there as a signed
    // 32-bit number.
    std::vector<BYTE> hugeLength = FakeDatabaseLibrary::Le(0xFFFFFFF0u);
    hugeLength.insert(hugeLength.end(), {0x78, 0x9C, 0x03, 0x00});
    // Each payload stops the read at a different step: 12 is not a multiple of 8, 2 and 0 bytes
    // are too few for the four-byte length field, one length is too large to allocate, and the
    // last has a usable length of 4 followed by data that zlib rejects.
    const Case cases[] = {
        {"12 enciphered bytes", 2, std::vector<BYTE>(12, 0x5A),
         {u"data block to be decrypted needs to be aligned to 8 byte blocks!", u"Decryption failed"}},
        // The compressed payloads are exactly as long as shown, so a read past them would be seen.
        {"no length field", 1, {0x10, 0x00},
         {u"Compressed data of 2 bytes is shorter than its length field.", u"Input data error in uncompress"}},
        {"an empty compressed payload", 1, {}, {u"Compressed data of 0 bytes is shorter than its length field."}},
        {"a length beyond the limit", 1, hugeLength,
         {u"Could not allocate memory for decompression of XML (-16 bytes requested)",
          u"Could not allocate memory to uncompress print ticket DLL"}},
        {"no zlib stream", 1, {4, 0, 0, 0, 1, 2, 3, 4}, {u"Input data error in uncompress"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "Input data error in uncompress" is expected in two of the cases and the log keeps
        // earlier lines, so each case is measured against the count before it ran.
        std::vector<size_t> before;
        for (const char16_t* line : c.lines) before.push_back(ErrorLinesWith(line));
        // This form of Install takes the flags and the payload separately; the one used with
        // Le(0x00010000) takes the version and the complete data resource.
        FakeDatabaseLibrary::Install(c.flags, c.payload);
        CPTStorage storage;
        EXPECT_EQ(storage.GetXMLFromDLL(), u"");
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(ErrorLinesWith(c.lines[i]), before[i] + 1) << kv::text::ToUtf8(c.lines[i]);
    }
}

TEST_F(PTStorageTest, TheVersionResourceDecidesWhetherTheDatabaseIsUsed) {
    struct Case {
        std::vector<BYTE> version;
        bool used;
        const char16_t* line;
    };
    // The limit lies in the upper half of the version: 0x0001FFFF is accepted and 0x00020000 is
    // not, whatever the lower half says. The resource has to be exactly four bytes long, so 3 and
    // 5 are both refused.
    const Case cases[] = {
        {FakeDatabaseLibrary::Le(0x00010000), true, nullptr},
        {FakeDatabaseLibrary::Le(0x0001FFFF), true, nullptr},
        {FakeDatabaseLibrary::Le(0x00020000), false, u"Version of DLL is higher than expected. DLL not used."},
        {{0, 0, 1}, false, u"version resource has wrong size: 3"},
        {{0, 0, 1, 0, 0}, false, u"version resource has wrong size: 5"},
    };
    for (const Case& c : cases) {
        // The data is valid in each case, flags 0 and then plain XML, so an empty text can only
        // come from the version check.
        std::vector<BYTE> data = FakeDatabaseLibrary::Le(0);
        data.insert(data.end(), {'<', 'x', '/', '>'});
        FakeDatabaseLibrary::Install(c.version, data);
        CPTStorage storage;
        DWORD version = 0;
        // A version that is too high is still read successfully; it is GetXMLFromDLL below that
        // refuses the database for it.
        EXPECT_EQ(storage.GetDLLVersion(version), c.version.size() == 4 ? TRUE : FALSE);
        const DWORD stated = c.version.size() == 4 ? static_cast<DWORD>(c.version[0] | c.version[1] << 8 | c.version[2] << 16 |
                                                                         c.version[3] << 24)
                                                   : 0xFFFFFFFFu;
        // A version resource of the wrong size sets the output to 0xFFFFFFFF, so the 0 it started
        // with does not survive the failure.
        EXPECT_EQ(version, stated);
        EXPECT_EQ(storage.GetXMLFromDLL(), c.used ? u"<x/>" : u"");
        if (c.line != nullptr) {
            EXPECT_GE(ErrorLinesWith(c.line), 1u) << kv::text::ToUtf8(c.line);
        }
    }
}

TEST_F(PTStorageTest, EachResourceStepThatFailsIsLoggedWithItsError) {
    using kv::platform::ResourceStep;
    struct Case {
        ResourceStep step;
        unsigned skip;  // 0: the version resource, 1: the data resource
        const char16_t* line;
    };
    // Error 1814 is the number of ERROR_RESOURCE_NAME_NOT_FOUND, the code the loop injects. The
    // version resource is read before the data resource, which is why skipping one pass of a step
    // reaches the data.
    const Case cases[] = {
        {ResourceStep::Find, 0, u"Could not find version resource for DB. Error: 1814"},
        {ResourceStep::Load, 0, u"Could not load version resource for DB. Error: 1814"},
        {ResourceStep::Lock, 0, u"Could not lock version resource for DB. Error: 1814"},
        {ResourceStep::Find, 1, u"Could not find resource for DB. Error: 1814"},
        {ResourceStep::Load, 1, u"Could not load resource for DB. Error: 1814"},
        {ResourceStep::Lock, 1, u"Could not lock resource for DB. Error: 1814"},
    };
    for (const Case& c : cases) {
        FakeDatabaseLibrary::Install(0, {'<', 'x', '/', '>'});
        kv::platform::FailResourceStepForTesting(c.step, ERROR_RESOURCE_NAME_NOT_FOUND, 1, c.skip);
        CPTStorage storage;
        EXPECT_EQ(storage.GetXMLFromDLL(), u"");
        EXPECT_EQ(ErrorLinesWith(c.line), 1u) << kv::text::ToUtf8(c.line);
        // Clears the injected failure, so that it cannot affect the next case or the check after
        // the loop.
        kv::platform::ResetResourceFailuresForTesting();
    }
    // The version is accepted here, but two bytes cannot hold the four-byte flags field, so the
    // read has to stop before looking at it.
    FakeDatabaseLibrary::Install(FakeDatabaseLibrary::Le(0x00010000), {1, 0});  // shorter than its flags
    CPTStorage storage;
    EXPECT_EQ(storage.GetXMLFromDLL(), u"");
    EXPECT_EQ(ErrorLinesWith(u"Resource for DB has 2 bytes"), 1u);
}

TEST_F(PTStorageTest, AMissingLibraryGivesAnEmptyDatabaseAndOneLine) {
    CPTStorage storage;
    EXPECT_EQ(storage.GetXMLFromDLL(), u"");
    EXPECT_EQ(ErrorLinesWith(u"could not load 'RUZurerUzuzir.dll'. Error 126"), 1u);
    // The missing library is reported once in all; the steps that depend on it add no errors of
    // their own.
    EXPECT_EQ(LogLinesWith(u"_ERR_").size(), 1u);
    // The start values are neither zero nor equal, so any write would show. Unlike GetDLLVersion,
    // a failed GetDLLFileVersion leaves its outputs alone.
    DWORD high = 7, low = 8;
    EXPECT_FALSE(storage.GetDLLFileVersion(high, low));
    EXPECT_EQ(high, 7u);
    EXPECT_EQ(low, 8u);
}

TEST_F(PTStorageTest, TheShippedLibraryCarriesTheDatabaseAndItsFileVersion) {
    UseLibrary(kv::test::ShippedDatabaseLibrary());
    // Declared outside the block because the handle is needed after the storage object is gone.
    HMODULE module = nullptr;
    {
        CPTStorage storage;
        DWORD high = 0, low = 0;
        ASSERT_TRUE(storage.GetDLLFileVersion(high, low));
        // Each half packs two 16-bit parts, so 0x00010000 and 0x00000001 together are file version
        // 1.0.0.1.
        EXPECT_EQ(high, 0x00010000u);
        EXPECT_EQ(low, 0x00000001u);
        EXPECT_EQ(storage.GetLibraryPath(), Wide(std::filesystem::canonical(kv::test::ShippedDatabaseLibrary())));
        const std::u16string text = storage.GetXMLFromDLL();
        EXPECT_NE(text.find(u"<kv:printerdef DriverName=\"Kelvane Booklet BX\""), std::u16string::npos);
        EXPECT_EQ(LogLinesWith(u"Print ticket XML loaded from DLL.").size(), 1u);
        module = storage.GetModule();
        // Set up after the library is in use and before the block ends, because the library is
        // freed when storage is destroyed there.
        kv::platform::FailFreeLibraryForTesting(u"RUZurerUzuzir.dll", ERROR_INVALID_HANDLE);
    }
    // The destructor cannot return an error, so the log line is the only sign of the failed free;
    // 6 is ERROR_INVALID_HANDLE.
    EXPECT_EQ(ErrorLinesWith(u"Could not free DLL 'RUZurerUzuzir.dll'. Error: 6"), 1u);
    EXPECT_TRUE(FreeLibrary(module));  // the reference the failed free left
}

TEST_F(PTStorageTest, BytesBecomeTextAndAFailedConversionLogsNoContent) {
    std::u16string text = u"kept";
    // A null pointer counts as nothing to convert: the call succeeds and leaves the text as it
    // was, whatever length is passed.
    EXPECT_TRUE(ConvertDataToCString(nullptr, 5, text));
    EXPECT_EQ(text, u"kept");
    // After the mark and "ab" come a zero character and a "c", which must not reach the result.
    const std::string utf16 = kv::test::Utf16File(u"ab") + std::string("\0\0c\0", 4);
    EXPECT_TRUE(ConvertDataToCString(reinterpret_cast<const BYTE*>(utf16.data()), static_cast<DWORD>(utf16.size()), text));
    EXPECT_EQ(text, u"ab");  // up to the first zero character
    // Five bytes are the mark, the "a" and half of the "b"; the incomplete character is dropped.
    EXPECT_TRUE(ConvertDataToCString(reinterpret_cast<const BYTE*>(utf16.data()), 5, text));
    EXPECT_EQ(text, u"a");  // never past the length
    const std::string utf8 = "\xEF\xBB\xBFx\xC3\xBC";
    EXPECT_TRUE(ConvertDataToCString(reinterpret_cast<const BYTE*>(utf8.data()), static_cast<DWORD>(utf8.size()), text));
    EXPECT_EQ(text, u"\uFEFFx\u00FC");
    const std::string secret = "PIN=1234";
    // A valid pointer with length 0 is a failure, unlike the null pointer above, and it clears the
    // text. Error 87 is ERROR_INVALID_PARAMETER, which the conversion call gives for an empty
    // input.
    EXPECT_FALSE(ConvertDataToCString(reinterpret_cast<const BYTE*>(secret.data()), 0, text));
    EXPECT_EQ(text, u"");
    EXPECT_EQ(ErrorLinesWith(u"MultiByteToWideChar1 failed with 87. Input string of 0 bytes"), 1u);
    EXPECT_TRUE(LogLinesWith(u"PIN=").empty());
}

TEST_F(PTStorageTest, TheDatabaseToolConvertsBothWays) {
    // The tool is looked for under KV_TEST_BINARY_DIR, or under the current folder when that
    // variable is not set.
    const std::filesystem::path tool =
        std::filesystem::path(std::getenv("KV_TEST_BINARY_DIR") != nullptr ? std::getenv("KV_TEST_BINARY_DIR") : ".") /
        "tools/ptdb/ptdbtool";
    const auto xmlFile = WriteFile("in.xml", kv::text::ToUtf8(kXmlText));
    const auto dbFile = folder.Dir() / "db.bin";
    const auto backFile = folder.Dir() / "back.xml";
    auto run = [&](std::vector<std::string> args) {
        // The arguments are passed by value, so putting the program's path in front does not
        // change the caller's list.
        args.insert(args.begin(), tool.string());
        const std::string command = [&] {
            // The tool runs as a process of its own; KV_STATE_DIR points it to this test's folder,
            // so that it works with the same settings as the test. Each argument is put in single
            // quotes for the shell, so a path may contain blanks but no single quote.
            std::string c = "KV_STATE_DIR='" + folder.Dir().string() + "'";
            for (const auto& a : args) c += " '" + a + "'";
            return c + " 2>/dev/null";
        }();
        return std::system(command.c_str());
    };
    ASSERT_EQ(run({"create", xmlFile.string(), dbFile.string(), "--flags", "7"}), 0);
    EXPECT_EQ(static_cast<BYTE>(ReadAll(dbFile)[0]), 7);
    ASSERT_EQ(run({"xml", dbFile.string(), backFile.string()}), 0);
    EXPECT_EQ(ReadAll(backFile), kv::text::ToUtf8(kXmlText));
    // What the tool writes, the module reads with the same key.
    FakeDatabaseLibrary::Install(FakeDatabaseLibrary::Le(0x00010000), Bytes(ReadAll(dbFile)));
    CPTStorage storage;
    EXPECT_EQ(storage.GetXMLFromDLL(), kXmlText);
    EXPECT_NE(run({"create", (folder.Dir() / "missing.xml").string(), dbFile.string()}), 0);
    // 9 is 8 + 1, and 8 lies outside the three format bits, so the tool has to refuse the value
    // although bit 1 is valid.
    EXPECT_NE(run({"create", xmlFile.string(), dbFile.string(), "--flags", "9"}), 0);
}

}  // namespace
