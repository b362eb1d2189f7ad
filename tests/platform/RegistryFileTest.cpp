/*
 * Checks the text file in which a registry hive is kept: how values are written, which files can
 * be read back and what happens to a file that can't be understood. Tests fill the file through
 * registry calls or write it directly, then compare its lines or query the values loaded from it.
 * Reset drops the trees in memory, so the next call has to load the file again. A file that fails
 * to parse keeps its readable values available but blocks writes, so the text on disk is never
 * replaced by a partial copy.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "RegistryTestSupport.h"
#include "tests/interface/registry.h"

using kv::test::Utf16Bytes;
namespace registry = kv::platform::registry;

namespace {

class RegistryFileTest : public kv::test::RegistryTest {};

// Makes the terminator part of the data, as text values normally store it: ab becomes 6 bytes.
std::vector<BYTE> Utf16z(const std::u16string& text) { return Utf16Bytes(text + u'\0'); }

// Splits only at CRLF, so a lone LF stays inside its line. A last line without an end is kept, and
// a final CRLF adds no empty line.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The lines of one section, up to the blank line that ends it.
std::vector<std::string> SectionOf(const std::string& text, const std::string& header) {
    std::vector<std::string> lines = LinesOf(text);
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : lines) {
        // Tested before the header is matched, so blank lines ahead of the section don't end the
        // search and the header itself is left out.
        if (inside && line.empty()) break;
        if (inside) section.push_back(line);
        if (line == header) inside = true;
    }
    return section;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(RegistryFileTest, EveryValueTypeRoundTripsThroughTheFile) {
    std::vector<BYTE> blob(300);
    // The cast wraps after 255, so every byte value occurs at least once.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(i);
    const ULONGLONG qword = 0x0102030405060708ull;
    // Pairs the bytes given to the registry with the line expected in the file. Numbers are stored
    // low byte first: 04 10 00 00 is written as dword:00001004.
    struct Case {
        std::u16string name;
        DWORD type;
        std::vector<BYTE> data;
        std::string line;  // the line the file holds for it; empty: not checked here
    };
    // Quoted text and dword are used only where they give back the same bytes. Text without a
    // terminator, without any bytes or with a line break is written as hex(1), and a REG_DWORD of
    // two bytes as hex(4).
    const std::vector<Case> cases = {
        {u"Text", REG_SZ, Utf16z(u"C:\\Spool\\\"Kelvane\""), R"("Text"="C:\\Spool\\\"Kelvane\"")"},
        {u"", REG_SZ, Utf16z(u"default"), R"(@="default")"},
        {u"Unicode \u00e9", REG_SZ, Utf16z(u"\u00fc\u20ac\U0001F600"), "\"Unicode \xC3\xA9\"=\"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {u"Bare", REG_SZ, Utf16Bytes(u"ab"), R"("Bare"=hex(1):61,00,62,00)"},
        {u"EmptyText", REG_SZ, {}, R"("EmptyText"=hex(1):)"},
        {u"TwoLines", REG_SZ, Utf16z(u"a\r\nb"), R"("TwoLines"=hex(1):61,00,0d,00,0a,00,62,00,00,00)"},
        {u"Path", REG_EXPAND_SZ, Utf16z(u"%A%"), R"("Path"=hex(2):25,00,41,00,25,00,00,00)"},
        {u"List", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0\0", 5)), R"("List"=hex(7):61,00,00,00,62,00,00,00,00,00)"},
        {u"Port", REG_DWORD, {0x04, 0x10, 0, 0}, R"("Port"=dword:00001004)"},
        {u"ShortDword", REG_DWORD, {1, 2}, R"("ShortDword"=hex(4):01,02)"},
        {u"Stamp", REG_QWORD, std::vector<BYTE>(reinterpret_cast<const BYTE*>(&qword), reinterpret_cast<const BYTE*>(&qword) + 8),
         R"("Stamp"=hex(b):08,07,06,05,04,03,02,01)"},
        {u"Nothing", REG_NONE, {}, R"("Nothing"=hex(0):)"},
        {u"Odd", 0x12345, {0xFF}, R"("Odd"=hex(12345):ff)"},
        {u"Blob", REG_BINARY, blob, ""},
    };
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\RoundTrip");
    for (const Case& c : cases) ASSERT_EQ(SetBytes(key, c.name, c.type, c.data), ERROR_SUCCESS);
    RegCloseKey(key);

    const std::string text = ReadFile(UserFile());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u);
    const std::vector<std::string> section = SectionOf(text, "[HKEY_CURRENT_USER\\Software\\RoundTrip]");
    for (const Case& c : cases) {
        if (!c.line.empty()) {
            EXPECT_TRUE(Contains(section, c.line)) << c.line;
        }
    }
    // The long value is continued as regedit writes it: lines of at most 80 characters ending in a backslash,
    // the next ones indented by two spaces.
    size_t blobLines = 0;
    for (const std::string& line : LinesOf(text)) {
        EXPECT_LE(line.size(), 80u) << line;
        // Counts the line that starts the blob and then the indented ones; the check for blobLines
        // above 0 leaves out indented lines before it.
        if (line.rfind("\"Blob\"=hex:00,01,02,", 0) == 0 || (blobLines > 0 && line.rfind("  ", 0) == 0)) ++blobLines;
    }
    // Each byte takes two digits and a separator, so 300 bytes need about 900 characters, which
    // can't fit on 11 lines of 80.
    EXPECT_GE(blobLines, 12u);
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "CRLF line ends";

    registry::Reset();  // forget everything but the file
    key = Open(HKEY_CURRENT_USER, u"Software\\RoundTrip");
    for (const Case& c : cases) {
        SCOPED_TRACE(kv::text::ToUtf8(c.name));
        DWORD type = 0;
        std::vector<BYTE> bytes;
        ASSERT_EQ(Get(key, c.name, type, bytes), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(bytes, c.data);
    }
    RegCloseKey(key);
}

// What a user might save from regedit: a default value, escapes, non-ASCII text, a continued hex value.
const char16_t kHandWritten[] =
    u"Windows Registry Editor Version 5.00\n"
    u"\n"
    u"[HKEY_CURRENT_USER\\Software\\Kelvane]\n"
    u"\n"
    u"[HKEY_CURRENT_USER\\Software\\Kelvane\\Client]\n"
    u"@=\"Standard\"\n"
    u"\"PName_1\"=\"Drucker f\u00fcr B\u00fcro \\\"2\\\"\"\n"
    u"\"Spool\"=\"C:\\\\Spool\\\\\"\n"
    u"\"PrintersMask\"=dword:0000000a\n"
    u"\"PCaps_1\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    u"  16,17,18,19\n"
    u"\"Lang\"=hex(7):64,00,65,00,00,00,00,00\n"
    u"\"Stamp\"=hex(b):01,02,03,04,05,06,07,08\n";

// Turns the text into file bytes. The UTF-16 branch writes its byte order mark in any case, so bom
// matters only for UTF-8.
std::string Encode(const std::u16string& text, bool utf16, bool bom, bool crlf) {
    std::u16string withEnds;
    for (char16_t c : text) {
        if (c == u'\n' && crlf) withEnds += u'\r';
        withEnds += c;
    }
    if (utf16) {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : withEnds) {
            // Low byte first, matching the FF FE mark above.
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    }
    return (bom ? std::string("\xEF\xBB\xBF") : std::string()) + kv::text::ToUtf8(withEnds);
}

TEST_F(RegistryFileTest, ReadsHandWrittenFilesInEveryAcceptedEncoding) {
    struct Case {
        const char* label;
        bool utf16, bom, crlf;
    };
    const Case cases[] = {
        {"UTF-16LE with BOM, CRLF", true, true, true},
        {"UTF-8 with BOM, CRLF", false, true, true},
        {"UTF-8, LF", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Forgets the hive loaded in the previous round, so that the file written next is the one
        // read.
        registry::Reset();
        WriteFile(UserFile(), Encode(kHandWritten, c.utf16, c.bom, c.crlf));
        HKEY key = Open(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client", KEY_ALL_ACCESS);
        DWORD type = 0;
        std::vector<BYTE> bytes;
        ASSERT_EQ(Get(key, u"", type, bytes), ERROR_SUCCESS);
        EXPECT_EQ(bytes, Utf16z(u"Standard"));
        ASSERT_EQ(Get(key, u"pname_1", type, bytes), ERROR_SUCCESS);
        EXPECT_EQ(bytes, Utf16z(u"Drucker f\u00fcr B\u00fcro \"2\""));
        ASSERT_EQ(Get(key, u"Spool", type, bytes), ERROR_SUCCESS);
        // The file has an escaped backslash right before the closing quote; reading that pair as
        // an escaped quote would run past the end of the value.
        EXPECT_EQ(bytes, Utf16z(u"C:\\Spool\\"));
        EXPECT_EQ(GetDword(key, u"PrintersMask"), 10u);
        ASSERT_EQ(Get(key, u"PCaps_1", type, bytes), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_BINARY);
        // The value spans two lines: 22 bytes from 00 to 15 before the backslash and 4 after it,
        // so the last index, 25, holds 0x19.
        ASSERT_EQ(bytes.size(), 26u);
        EXPECT_EQ(bytes[25], 0x19);
        ASSERT_EQ(Get(key, u"Lang", type, bytes), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_MULTI_SZ);
        EXPECT_EQ(bytes, Utf16Bytes(std::u16string(u"de\0\0", 4)));
        ASSERT_EQ(Get(key, u"Stamp", type, bytes), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_QWORD);
        EXPECT_EQ(bytes.size(), 8u);
        // The file was read whole, so it may be written (back as UTF-8).
        EXPECT_EQ(SetDword(key, u"Written", 1), ERROR_SUCCESS);
        // The header is at the very start, so the rewritten file has no byte order mark, whichever
        // encoding was read.
        EXPECT_EQ(ReadFile(UserFile()).rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
        RegCloseKey(key);
    }
}

// A REG_BINARY of `bytes` bytes as regedit writes it, continued over lines.
std::string LongHex(size_t bytes) {
    std::string text = "hex:";
    for (size_t i = 0; i < bytes; ++i) {
        text += "5a";
        // Breaks after every 25 bytes and puts no comma after the last one, because a trailing
        // comma would itself make the value malformed.
        if (i + 1 < bytes) text += (i % 25 == 24) ? ",\\\n  " : ",";
    }
    return text;
}

TEST_F(RegistryFileTest, UnparsableFileIsKeptReportedAndNotOverwritten) {
    const std::string head =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kelvane]\n\"Good\"=dword:00000001\n";
    // where must occur in the report, and goodReadable tells whether the value Good from the head
    // is still loaded despite the error.
    struct Case {
        const char* label;
        std::string text;
        std::string where;  // in the report
        bool goodReadable;
    };
    const Case cases[] = {
        {"bad hex byte", head + "\"Bad\"=hex:01,zz\n", "line 5", true},
        {"bad dword", head + "\"Bad\"=dword:12345678x\n", "line 5", true},
        {"text without its closing quote", head + "\"Bad\"=\"abc\n", "line 5", true},
        {"a section of the other hive", head + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", "line 5", true},
        {"hex continued past the end", head + "\"Bad\"=hex:01,\\\n", "line 5", true},
        {"a value before any section", "Windows Registry Editor Version 5.00\n\"Bad\"=dword:1\n" + head.substr(38),
         "line 2", true},
        {"bytes that are not UTF-8", head + "\"Bad\"=\"\xFF\xFE\x80\"\n", "invalid UTF-8", true},
        {"a UTF-16 file cut in the middle of a character", Encode(kv::text::FromUtf8(head), true, true, true) + "x",
         "odd number of bytes", true},
        {"not an export", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kelvane]\n\"Good\"=dword:00000001\n", "line 1",
         false},
        // A cut or damaged value must not be read as a smaller one.
        {"a dword cut at the end of the file", head + "\"PacketSize\"=dword:0001", "line 5", true},
        {"a short dword", head + "\"PacketSize\"=dword:1\n", "line 5: a dword value is not eight hex digits", true},
        {"hex ending in a comma", head + "\"Bad\"=hex:01,02,\n", "line 5: a hex value is malformed", true},
        {"a hex byte of one digit", head + "\"Bad\"=hex(2):41,00,4\n", "line 5: a hex value is malformed", true},
        {"hex cut after a whole byte at the end of the file", head + "\"Bad\"=hex:01,02",
         "line 5: the value \"Bad\" of [HKEY_CURRENT_USER\\Software\\Kelvane] may be cut", true},
        {"a hex value over the size limit", head + "\"Huge\"=" + LongHex(REG_MAX_VALUE_DATA + 1) + "\n",
         "line 5: the value \"Huge\" of [HKEY_CURRENT_USER\\Software\\Kelvane] is larger than 1048576 bytes", true},
        {"a text value over the size limit", head + "@=\"" + std::string(REG_MAX_VALUE_DATA / 2, 'a') + "\"\n",
         "line 5: the default value of [HKEY_CURRENT_USER\\Software\\Kelvane] is larger than 1048576 bytes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        registry::Reset();
        WriteFile(UserFile(), c.text);
        // Capture has to start before the first call on the hive, because loading the file is what
        // prints the report.
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kelvane", 0, KEY_ALL_ACCESS, &key);
        HKEY fresh = nullptr;
        LSTATUS created =
            RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &fresh, nullptr);
        const std::string report = testing::internal::GetCapturedStderr();
        // Even a new key unrelated to the bad line is refused: one error makes the whole hive
        // read-only.
        EXPECT_EQ(created, ERROR_REGISTRY_CORRUPT);
        EXPECT_NE(report.find(UserFile()), std::string::npos) << report;
        EXPECT_NE(report.find(c.where), std::string::npos) << report;
        // Two calls have used the hive by now, but the report is a single line.
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << "reported once: " << report;
        if (c.goodReadable) {
            ASSERT_EQ(opened, ERROR_SUCCESS);
            EXPECT_EQ(GetDword(key, u"Good"), 1u);
            EXPECT_EQ(SetDword(key, u"Good", 2), ERROR_REGISTRY_CORRUPT);
            EXPECT_EQ(RegDeleteValueW(key, u"Good"), ERROR_REGISTRY_CORRUPT);
        } else {
            // Without the expected first line nothing is loaded from the file, so the key doesn't
            // exist.
            EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND);
        }
        RegCloseKey(key);
        // Compared inside EXPECT_TRUE, so a failure doesn't print the texts, one of which is over
        // three million characters long.
        EXPECT_TRUE(ReadFile(UserFile()) == c.text) << "the file is kept as it was";
    }
    // Once the file is repaired by hand, the hive is writable again.
    WriteFile(UserFile(), head + "\"Fixed\"=dword:00000003\n");
    HKEY key = Open(HKEY_CURRENT_USER, u"Software\\Kelvane", KEY_ALL_ACCESS);
    EXPECT_EQ(GetDword(key, u"Fixed"), 3u);
    EXPECT_EQ(SetDword(key, u"Good", 2), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryFileTest, LinesNotUnderstoodSurviveARewriteInTheirSection) {
    // The two comments, the str(2) value and the deletion mark aren't values the registry can
    // hold, so they have to be carried along as text.
    const std::string original =
        "Windows Registry Editor Version 5.00\r\n"
        "; exported by hand\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Kelvane\\Client]\r\n"
        "\"Keep\"=dword:00000001\r\n"
        "; a note that belongs to Client\r\n"
        "\"Odd\"=str(2):\"%TEMP%\"\r\n"
        "\"Gone\"=-\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Kelvane\\Client\\Sub]\r\n"
        "\"X\"=dword:00000002\r\n";
    WriteFile(UserFile(), original);
    HKEY key = Open(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client", KEY_ALL_ACCESS);
    // One changed value causes the whole file to be written again, which is when kept lines could
    // be lost.
    ASSERT_EQ(SetDword(key, u"New", 5), ERROR_SUCCESS);
    RegCloseKey(key);

    const std::string rewritten = ReadFile(UserFile());
    const std::vector<std::string> lines = LinesOf(rewritten);
    const auto firstSection = std::find(lines.begin(), lines.end(), "[HKEY_CURRENT_USER\\Software]");
    // The original has no section for Software, but the rewrite gives this parent key one. The
    // search stops there, so the comment must still come before the first section.
    EXPECT_NE(std::find(lines.begin(), firstSection, "; exported by hand"), firstSection) << rewritten;
    const std::vector<std::string> client = SectionOf(rewritten, "[HKEY_CURRENT_USER\\Software\\Kelvane\\Client]");
    for (const char* line : {"\"Keep\"=dword:00000001", "\"New\"=dword:00000005", "; a note that belongs to Client",
                             "\"Odd\"=str(2):\"%TEMP%\"", "\"Gone\"=-"}) {
        EXPECT_TRUE(Contains(client, line)) << line << "\n" << rewritten;
    }
    EXPECT_TRUE(Contains(SectionOf(rewritten, "[HKEY_CURRENT_USER\\Software\\Kelvane\\Client\\Sub]"),
                         "\"X\"=dword:00000002"));

    // Reading the rewritten file and writing it again changes nothing more.
    registry::Reset();
    key = Open(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client", KEY_ALL_ACCESS);
    // Setting the same number again must give the same text, so kept lines are neither repeated
    // nor moved with each save.
    ASSERT_EQ(SetDword(key, u"New", 5), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadFile(UserFile()), rewritten);
}

}  // namespace
