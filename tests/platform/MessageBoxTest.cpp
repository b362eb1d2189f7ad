/*
 * Checks message boxes that are answered without a user. A box takes the next scripted answer if
 * one is queued and otherwise its default button, and each shown box is logged with its text,
 * caption, type and answer. In blocking mode the call waits, so those tests show the box on a
 * second thread and release it from the first, by an answer or by a reset. The script, the log and
 * the mode are shared by the process, which is why the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/msgbox.h"
#include "tests/interface/msgbox.h"

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override { kv::platform::ResetMessageBoxesForTesting(); }
    void TearDown() override { kv::platform::ResetMessageBoxesForTesting(); }
};

TEST_F(MessageBoxTest, DefaultAnswerFollowsButtonSetAndDefaultButton) {
    struct Case {
        UINT type;
        int expected;
    };
    // The default button number counts within the button set. With MB_YESNOCANCEL, number 3 is
    // Cancel, while number 4 does not exist and falls back to the first button, Yes.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON2, IDOK},  // fewer buttons than asked: the first one
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON4, IDYES},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, IDTRYAGAIN},
        {MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND, IDOK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", c.type), c.expected) << std::hex << c.type;
    }
}

TEST_F(MessageBoxTest, RecordsEveryBoxAndUsesScriptedAnswersInOrder) {
    kv::platform::QueueMessageBoxAnswer(IDNO);
    kv::platform::QueueMessageBoxAnswer(IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"first", u"Kelvane", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"second", nullptr, MB_OKCANCEL | MB_ICONWARNING), IDCANCEL);
    // Both scripted answers are used up, so this box falls back to its default button.
    EXPECT_EQ(MessageBoxW(nullptr, u"third", u"", MB_OK | MB_SERVICE_NOTIFICATION), IDOK);

    const auto log = kv::platform::MessageBoxLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].text, u"first");
    EXPECT_EQ(log[0].caption, u"Kelvane");
    EXPECT_TRUE(log[0].captionGiven);
    EXPECT_EQ(log[0].answer, IDNO);
    EXPECT_EQ(log[1].caption, u"Error");  // Windows' caption when none is given
    EXPECT_FALSE(log[1].captionGiven);
    EXPECT_EQ(log[1].type, MB_OKCANCEL | MB_ICONWARNING);
    EXPECT_EQ(log[2].type, MB_OK | MB_SERVICE_NOTIFICATION);
    EXPECT_EQ(log[2].owner, nullptr);
    EXPECT_EQ(log[0].threadId, log[2].threadId);
}

TEST_F(MessageBoxTest, InvalidRequestsFailWithoutShowing) {
    // An invented handle: a service notification may not have an owner, so the call must fail
    // before using it.
    HWND someOwner = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x1234));
    SetLastError(0);
    EXPECT_EQ(MessageBoxW(someOwner, u"x", u"y", MB_OK | MB_SERVICE_NOTIFICATION), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The button sets end at 6, so 7 names none.
    EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", 7), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(kv::platform::MessageBoxLog().empty());
}

TEST_F(MessageBoxTest, BlockingBoxStaysOpenUntilTheTestAnswersIt) {
    kv::platform::SetMessageBoxBlocking(true);
    int answer = -1;
    std::thread shower([&] { answer = MessageBoxW(nullptr, u"Printer out of paper", u"Kelvane", MB_OKCANCEL); });
    // Waits until the other thread has really opened its box; the count and the log would be
    // unreliable before that.
    ASSERT_TRUE(kv::platform::WaitForOpenMessageBoxes(1, 5000));
    EXPECT_EQ(kv::platform::OpenMessageBoxCount(), 1u);
    auto log = kv::platform::MessageBoxLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, u"Printer out of paper");
    EXPECT_EQ(log[0].answer, 0);  // still open

    EXPECT_TRUE(kv::platform::AnswerMessageBox(IDCANCEL));
    // Joining first makes it certain that answer has been written.
    shower.join();
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(kv::platform::OpenMessageBoxCount(), 0u);
    EXPECT_EQ(kv::platform::MessageBoxLog()[0].answer, IDCANCEL);
    EXPECT_FALSE(kv::platform::AnswerMessageBox(IDOK));
}

TEST_F(MessageBoxTest, ResetReleasesOpenBoxesWithTheirDefaultButton) {
    kv::platform::SetMessageBoxBlocking(true);
    int answer = -1;
    // No is the default here, so the result cannot be mistaken for the first button.
    std::thread shower([&] { answer = MessageBoxW(nullptr, u"x", u"y", MB_YESNO | MB_DEFBUTTON2); });
    ASSERT_TRUE(kv::platform::WaitForOpenMessageBoxes(1, 5000));
    // Has to come before the join, which would otherwise wait forever for the open box.
    kv::platform::ResetMessageBoxesForTesting();
    shower.join();
    EXPECT_EQ(answer, IDNO);
}

}  // namespace
