/*
 * Exercises the Win32 file calls on real files: sharing between handles, creation dispositions,
 * seeking, moving, deleting, path separators and the temp path. Tests prepare and inspect files
 * with standard streams and act on them through handles, so the effect of a call is checked
 * independently of the calls under test. Most checks pair a result with the last error it must
 * leave, since callers use that code to tell cases apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "tests/interface/kernel.h"

namespace {

// Each case works in a folder of its own, which is also the state folder.
class FilesTest : public ::testing::Test {
protected:
    // The process id and test name keep parallel runs apart, and the folder is removed first in
    // case an earlier process with the same id left one behind.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("kv-files-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        kv::platform::SetStateDirForTesting(dir_.string());
    }
    // The state folder is unset before its directory is deleted, so the platform code is not left
    // pointing at a folder that is gone.
    void TearDown() override {
        kv::platform::SetStateDirForTesting("");
        std::filesystem::remove_all(dir_);
    }

    std::u16string Path(const std::string& name) const { return kv::text::FromUtf8((dir_ / name).string()); }
    std::filesystem::path Native(const std::string& name) const { return dir_ / name; }

    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // a following Open sees the whole text.
    void WriteText(const std::string& name, const std::string& text) const {
        std::ofstream(Native(name), std::ios::binary) << text;
    }
    // Reads past the handle layer, which lets a test look at a file while a handle still holds it.
    std::string ReadText(const std::string& name) const {
        std::ifstream in(Native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    HANDLE Open(const std::string& name, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) const {
        return CreateFileW(Path(name).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    std::filesystem::path dir_;
};

constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SHARE_RW = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

TEST_F(FilesTest, ShareModesBetweenHandles) {
    // Sharing is checked both ways: the second open's access must be allowed by the first one's
    // share mode, and the first one's access by the second's. The third row fails on the second
    // condition alone, as the first handle can write but the newcomer shares only read. An open
    // with access 0 asks for neither reading nor writing and passes even beside an exclusive
    // handle.
    struct Case {
        const char* name;
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    };
    const Case cases[] = {
        {"reader beside a writer that shares read", RW, FILE_SHARE_READ, GENERIC_READ, SHARE_RW, true},
        {"writer beside a writer that shares read only", RW, FILE_SHARE_READ, GENERIC_WRITE, SHARE_RW, false},
        {"reader that does not share the first's write", RW, SHARE_RW, GENERIC_READ, FILE_SHARE_READ, false},
        {"two readers sharing read", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {"reader refusing to share with a reader", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, false},
        {"exclusive open", GENERIC_READ, 0, GENERIC_READ, SHARE_RW, false},
        {"attributes only beside an exclusive open", RW, 0, 0, 0, true},
        {"two writers sharing write", GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},
    };
    WriteText("shared.txt", "data");
    for (const Case& c : cases) {
        HANDLE first = Open("shared.txt", c.firstAccess, c.firstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE) << c.name;
        // Keeps an error from an earlier row from passing as this row's sharing violation.
        SetLastError(0);
        HANDLE second = Open("shared.txt", c.secondAccess, c.secondShare);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens) << c.name;
        if (second != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(second));
        } else {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << c.name;
        }
        EXPECT_TRUE(CloseHandle(first));
        // Closing the first handle ends its reservation.
        second = Open("shared.txt", c.secondAccess, c.secondShare);
        EXPECT_NE(second, INVALID_HANDLE_VALUE) << c.name;
        CloseHandle(second);
    }
}

TEST_F(FilesTest, RefusedCreateAlwaysLeavesTheFileAlone) {
    WriteText("held.txt", "keep me");
    HANDLE held = Open("held.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS empties an existing file, so the sharing check has to come before the
    // truncation. Here the held handle shares only read and the newcomer wants to write; with the
    // order reversed, "keep me" would be lost although the call failed.
    EXPECT_EQ(Open("held.txt", GENERIC_WRITE, SHARE_RW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadText("held.txt"), "keep me");
    CloseHandle(held);
}

TEST_F(FilesTest, DispositionsAndTheirLastError) {
    WriteText("old.txt", "old");
    // CREATE_NEW fails with ERROR_FILE_EXISTS, whereas the opens below that succeed on an existing
    // file report ERROR_ALREADY_EXISTS.
    EXPECT_EQ(Open("old.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadText("old.txt"), "old");

    // A stale error is planted to show that creating a new file resets it to ERROR_SUCCESS, which
    // is how a caller knows that the file was not there before.
    SetLastError(ERROR_INVALID_DATA);
    HANDLE h = Open("new.txt", GENERIC_WRITE, 0, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(h);

    h = Open("old.txt", GENERIC_WRITE, 0, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The open succeeded; the code only says that the file already existed. OPEN_ALWAYS keeps its
    // content, CREATE_ALWAYS below empties it but reports the same code.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(ReadText("old.txt"), "old");

    h = Open("old.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(ReadText("old.txt"), "");

    EXPECT_EQ(Open("missing.txt", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // OPEN_ALWAYS may create the file but not its folder, hence "path not found" where the line
    // above gets "file not found".
    EXPECT_EQ(Open("nofolder/missing.txt", GENERIC_READ, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open("", GENERIC_READ, 0), INVALID_HANDLE_VALUE);  // the folder itself
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
    HANDLE h = Open("data.bin", RW, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    // Starts at 7 to prove that the call writes the high half, even when it is 0.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 5u);
    EXPECT_EQ(high, 0u);
    // The write left the position at 5; moving it to 1 makes the next read return the remaining
    // four characters.
    EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), 1u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "ello");
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(n, 0u);
    // Two back from the end of five bytes is 3. Four back from there would be -1, which is refused
    // and leaves the position at 3.
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 3u);
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 3u) << "a refused seek does not move";
    LONG seekHigh = 1;  // 4 GiB + 2: past what a DWORD holds
    // The offset is split: the low 32 bits are the return value, and seekHigh carries the high 32
    // bits in and out.
    EXPECT_EQ(SetFilePointer(h, 2, &seekHigh, FILE_BEGIN), 2u);
    EXPECT_EQ(seekHigh, 1);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));

    h = Open("data.bin", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(h));
    // h still has its old value, but after CloseHandle neither a read nor a second close may
    // accept it.
    EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr)) << "a closed handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, MoveFileNeverReplaces) {
    WriteText("a.txt", "a");
    WriteText("b.txt", "b");
    // A plain POSIX rename would silently replace b.txt, so the existing target has to be detected
    // and both files left as they were.
    EXPECT_FALSE(MoveFileW(Path("a.txt").c_str(), Path("b.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadText("a.txt"), "a");
    EXPECT_EQ(ReadText("b.txt"), "b");

    EXPECT_TRUE(MoveFileW(Path("a.txt").c_str(), Path("c.txt").c_str()));
    EXPECT_EQ(ReadText("c.txt"), "a");
    EXPECT_EQ(GetFileAttributesW(Path("a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileW(Path("a.txt").c_str(), Path("d.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, DeleteAndMoveOfAHeldFile) {
    WriteText("held.prn", "job");
    // Sharing read and write is not enough here: deleting or renaming a held file needs
    // FILE_SHARE_DELETE from its holder.
    HANDLE h = Open("held.prn", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(Path("held.prn").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileW(Path("held.prn").c_str(), Path("moved.prn").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadText("held.prn"), "job");
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileW(Path("held.prn").c_str()));
    EXPECT_FALSE(DeleteFileW(Path("held.prn").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A holder that shares delete lets it go.
    WriteText("shared.prn", "job");
    h = Open("shared.prn", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_TRUE(DeleteFileW(Path("shared.prn").c_str()));
    CloseHandle(h);
}

TEST_F(FilesTest, BackslashIsASeparator) {
    const std::u16string folder = Path("sub");
    EXPECT_TRUE(CreateDirectoryW((folder).c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW((folder).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // A trailing backslash must not keep the folder from being found.
    EXPECT_EQ(GetFileAttributesW((folder + u"\\").c_str()), FILE_ATTRIBUTE_DIRECTORY);

    HANDLE h = CreateFileW((folder + u"\\a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(Native("sub/a.txt")));
    // Backslashes become slashes and slashes stay as they are; a null path gives an empty string.
    EXPECT_EQ(kv::platform::NativePath(u"a\\b/c\\d"), "a/b/c/d");
    EXPECT_EQ(kv::platform::NativePath(nullptr), "");
}

TEST_F(FilesTest, TempPathSizeRules) {
    const std::u16string expected = kv::text::FromUtf8(dir_.string() + "/temp/");
    // The result has two meanings: when the buffer is too small it is the size needed with the
    // terminator, and when the path fits it is the length without it. A caller can therefore tell
    // success by a result below the buffer size.
    EXPECT_EQ(GetTempPathW(0, nullptr), expected.size() + 1);
    WCHAR small[4];
    EXPECT_EQ(GetTempPathW(4, small), expected.size() + 1);
    WCHAR buffer[MAX_PATH];
    ASSERT_EQ(GetTempPathW(MAX_PATH, buffer), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
    // SetUp makes only dir_, so the temp folder inside it has to be created by the platform code.
    EXPECT_EQ(GetFileAttributesW(buffer), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FilesTest, ExclusiveOpensFromThreadsNeverOverlap) {
    WriteText("exclusive.txt", "");
    const std::u16string path = Path("exclusive.txt");
    std::atomic<int> holders{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                HANDLE h = CreateFileW(path.c_str(), RW, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                // Losing the race for the file is expected and simply costs this round.
                if (h == INVALID_HANDLE_VALUE) continue;
                // fetch_add returns the count before the addition, so anything but 0 means that
                // another thread held the file at the same moment.
                if (holders.fetch_add(1) != 0) overlapped = true;
                // The count must drop before the handle closes. The other way round, a second
                // thread could open the file in between and be reported as an overlap that never
                // happened.
                holders.fetch_sub(1);
                CloseHandle(h);
            }
        });
    }
    // The threads use the locals above by reference, so they must end before the result is read
    // and the locals go away.
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    HANDLE h = CreateFileW(path.c_str(), RW, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "a reservation outlived its handle";
    CloseHandle(h);
}
