// Zip extraction into one destination file.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Unzip.h"

namespace {

namespace fs = std::filesystem;

// One archive member as a test asks for it. A name ending in a slash with empty data stands for a
// folder entry.
struct Entry {
    std::string name;
    std::string data;
};

// Gives a test its own temporary folder, which holds the archive and the destination file, so
// tests running side by side do not meet.
class UnzipTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "kvunzip-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        m_dir = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw for a file system error, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Writes an archive with the entries in this order; stored (not compressed) when asked, so that
    // a test can damage the data in place.
    std::string MakeArchive(const std::vector<Entry>& entries, bool stored = false) {
        // The name is fixed and the archive is created anew, so a second call in the same test
        // replaces the first archive.
        const std::string path = (m_dir / "job.zip").string();
        zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
        EXPECT_NE(nullptr, zip);
        for (const Entry& entry : entries) {
            zip_fileinfo info{};
            // Method 0 with level 0 stores the bytes as they are; the other pair deflates them.
            EXPECT_EQ(ZIP_OK, zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                                  stored ? 0 : Z_DEFLATED, stored ? 0 : Z_DEFAULT_COMPRESSION));
            // An empty entry skips the write but is still opened and closed, so it is present in
            // the archive with length zero.
            if (!entry.data.empty()) {
                EXPECT_EQ(ZIP_OK, zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())));
            }
            EXPECT_EQ(ZIP_OK, zipCloseFileInZip(zip));
        }
        // zipClose writes the central directory and the end record; before it the file is not yet
        // a readable archive.
        EXPECT_EQ(ZIP_OK, zipClose(zip, nullptr));
        return path;
    }
    // Reads in binary. A file that cannot be opened gives an empty string, so a missing file and
    // an empty one look alike here.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Replaces the whole content. The temporary stream closes at the end of the statement, so the
    // bytes are in the file before the next call opens it.
    static void Write(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

    fs::path m_dir;
};

// Fills a string from a linear congruential generator that wraps at 32 bits and gives its top
// byte. The fixed start makes the data the same on each run: the first state is 3554416254, which
// gives the byte 0xD3.
std::string Pattern(std::size_t bytes) {
    std::string data(bytes, '\0');
    unsigned state = 12345;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

// The bound counts the decompressed bytes of all entries together; a highly compressed entry (a
// megabyte of zeros in a few kilobytes) stops where it would pass it.
TEST_F(UnzipTest, ExtractionStopsAtTheBoundOnTheDecompressedSize) {
    const std::string zeros(1u << 20, '\0');
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        ULONGLONG bound;
        bool ok;
    };
    // The third case has two entries of 6 bytes: each fits in 10 alone, but the sum of 12 does
    // not, so a bound counted per entry would wrongly accept it. The last has 1048576 bytes
    // against a bound of 65536.
    const Case cases[] = {
        {"exactly the bound", {{"job.prn", "0123456789"}}, 10, true},
        {"one byte more", {{"job.prn", "0123456789A"}}, 10, false},
        {"entries together pass it", {{"a.prn", "012345"}, {"b.prn", "012345"}}, 10, false},
        {"folder entries count nothing", {{"docs/", ""}, {"docs/job.prn", "0123456789"}}, 10, true},
        {"compressed far below the bound", {{"job.prn", zeros}}, 64 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = MakeArchive(c.entries);
        const fs::path destination = m_dir / "out.prn";
        EXPECT_EQ(c.ok ? TRUE : FALSE, UnzipArchiveToFile(destination.string().c_str(), archive.c_str(), c.bound));
        // Holds for the refused cases too: whatever a stopped extraction left behind is no longer
        // than the bound. A missing destination counts as 0.
        EXPECT_LE(fs::exists(destination) ? fs::file_size(destination) : 0, c.bound);
    }
}

TEST_F(UnzipTest, FileEntriesAreWrittenInTurnSoTheLastWins) {
    const std::string big = Pattern(100000);  // many copy blocks, including a short last one
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string expected;
    };
    const Case cases[] = {
        {"one entry", {{"job.prn", big}}, big},
        {"folder entry and file entry", {{"docs/", ""}, {"docs/job.prn", "page"}}, "page"},
        {"two file entries", {{"first.prn", "first"}, {"second.prn", "second"}}, "second"},
        {"empty file entry", {{"job.prn", "old"}, {"empty.prn", ""}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = MakeArchive(c.entries);
        const fs::path destination = m_dir / "out.prn";
        // The old text has 16 characters, longer than "page" or "second", so a destination that
        // was overwritten without being truncated would show a leftover tail.
        Write(destination, "previous content");
        EXPECT_TRUE(UnzipArchiveToFile(destination.string().c_str(), archive.c_str()));
        EXPECT_EQ(c.expected, Read(destination));
        EXPECT_FALSE(fs::exists(m_dir / "docs"));  // entry names never become paths
    }
}

TEST_F(UnzipTest, WhatIsNoArchiveOrHasNoEntriesLeavesTheDestinationUntouched) {
    const fs::path destination = m_dir / "out.prn";
    Write(destination, "keep");
    const fs::path notZip = m_dir / "plain.prn";
    Write(notZip, std::string("%!PS-Adobe-3.0\n") + Pattern(5000));
    EXPECT_FALSE(UnzipArchiveToFile(destination.string().c_str(), notZip.string().c_str()));
    EXPECT_FALSE(UnzipArchiveToFile(destination.string().c_str(), (m_dir / "missing.zip").string().c_str()));
    EXPECT_EQ("keep", Read(destination));

    // An archive without entries is a success that writes nothing, unlike the two failures above;
    // the return value tells them apart, the destination does not.
    EXPECT_TRUE(UnzipArchiveToFile(destination.string().c_str(), MakeArchive({}).c_str()));
    EXPECT_EQ("keep", Read(destination));
    // The same with an archive comment; a truncated end record is no archive.
    const fs::path commented = m_dir / "commented.zip";
    // The record is 4 signature bytes, 16 zeros, a comment length of 3 and the comment, 25 bytes
    // in all. The explicit lengths keep the zero byte that would otherwise end the literal. Below,
    // the length still says 3 but two bytes follow.
    Write(commented, std::string("PK\x05\x06", 4) + std::string(16, '\0') + std::string("\x03\x00", 2) + "abc");
    EXPECT_TRUE(UnzipArchiveToFile(destination.string().c_str(), commented.string().c_str()));
    Write(commented, std::string("PK\x05\x06", 4) + std::string(16, '\0') + std::string("\x03\x00", 2) + "ab");
    EXPECT_FALSE(UnzipArchiveToFile(destination.string().c_str(), commented.string().c_str()));
    EXPECT_EQ("keep", Read(destination));
}

TEST_F(UnzipTest, DamagedDataFailTheCrcCheckAfterTheBytesWereWritten) {
    const std::string data(20000, 'A');
    // Stored data appear in the archive byte for byte, which lets the search below find them.
    const std::string archive = MakeArchive({{"job.prn", data}}, true);
    std::string bytes = Read(archive);
    const auto at = bytes.find(data);
    ASSERT_NE(std::string::npos, at);
    // One byte changes while the lengths and the recorded CRC stay, so the checksum is what gives
    // the damage away.
    bytes[at + 10000] = 'B';
    Write(archive, bytes);

    const fs::path destination = m_dir / "out.prn";
    EXPECT_FALSE(UnzipArchiveToFile(destination.string().c_str(), archive.c_str()));
    std::string expected = data;
    expected[10000] = 'B';
    // The failed call leaves all 20000 bytes in place, the wrong one included. A caller has to go
    // by the return value, not by the presence of a complete-looking file.
    EXPECT_EQ(expected, Read(destination));
}

TEST_F(UnzipTest, MissingFoldersOfTheDestinationAreMadeForAnEntryWithAFolderPart) {
    const fs::path destination = m_dir / "spool" / "today" / "out.prn";
    EXPECT_TRUE(UnzipArchiveToFile(destination.string().c_str(), MakeArchive({{"in/job.prn", "data"}}).c_str()));
    EXPECT_EQ("data", Read(destination));

    // Without a folder part in the entry's name no folder is made, and the destination cannot be written.
    const fs::path other = m_dir / "elsewhere" / "out.prn";
    // The entry name differs from the one above just in its missing folder part, which is what
    // decides whether folders are made.
    EXPECT_FALSE(UnzipArchiveToFile(other.string().c_str(), MakeArchive({{"job.prn", "data"}}).c_str()));
    EXPECT_FALSE(fs::exists(other.parent_path()));
}

TEST_F(UnzipTest, DestinationThatCannotBeWrittenFailsTheExtraction) {
    const fs::path folder = m_dir / "a folder";
    fs::create_directory(folder);
    // The entry has a folder part, so the step that makes folders runs as well, and the existing
    // folder must survive it.
    EXPECT_FALSE(UnzipArchiveToFile(folder.string().c_str(), MakeArchive({{"in/job.prn", "data"}}).c_str()));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(UnzipTest, PathsAreInTheAnsiCodePage) {
    const std::string archive = MakeArchive({{"job.prn", "data"}});
    const fs::path folder = m_dir;
    // The literal is split because a hex escape takes in all hex digits that follow, and the "b"
    // of "b.zip" is one.
    fs::rename(archive, folder / "j\xC3\xB6" "b.zip");  // "jöb.zip" on disk (UTF-8)
    const std::string destination = (folder / "r").string() + "\xE4" "sult.prn";  // "räsult.prn" in 1252
    // The single byte 0xF6 has to be converted to the two bytes C3 B6 to reach the renamed
    // archive; passed on unconverted it would name no existing file.
    const std::string source = (folder / "j").string() + "\xF6" "b.zip";
    EXPECT_TRUE(UnzipArchiveToFile(destination.c_str(), source.c_str()));
    EXPECT_EQ("data", Read(folder / "r\xC3\xA4sult.prn"));
}

}  // namespace
