// The command-line switch collector.
#include <gtest/gtest.h>

#include "config/KVCmdArgs.h"

namespace {

// Feeds switches and bare words to the collector one at a time, then as whole argument vectors,
// and reads them back by name and by position. Each test builds its own helper, so nothing is
// shared between them. Within the first test the order of the ParseParam calls matters, because a
// bare word attaches to the switch parsed just before it.
TEST(KVCmdArgsTest, ParseParamCollectsSwitchesAndValues) {
    CCmdLineHelper helper;
    EXPECT_EQ(helper.GetValue(u"p"), nullptr);
    helper.ParseParam(u"ignored", FALSE, FALSE);  // a bare word before any switch
    helper.ParseParam(u"p:4000", TRUE, FALSE);
    helper.ParseParam(u"q", TRUE, FALSE);
    helper.ParseParam(u"5000", FALSE, FALSE);  // becomes q's value
    helper.ParseParam(u"6000", FALSE, FALSE);  // ignored: q has a value
    helper.ParseParam(u"Config", TRUE, FALSE);
    helper.ParseParam(u"a:", TRUE, FALSE);
    helper.ParseParam(u"later", FALSE, FALSE);
    helper.ParseParam(u":x", TRUE, TRUE);

    ASSERT_EQ(helper.GetCount(), 5);
    EXPECT_EQ(std::u16string(helper.GetValue(u"P")), u"4000");
    EXPECT_EQ(std::u16string(helper.GetValue(u"q")), u"5000");
    ASSERT_NE(helper.GetValue(u"config"), nullptr);
    EXPECT_EQ(std::u16string(helper.GetValue(u"config")), u"");
    EXPECT_EQ(std::u16string(helper.GetValue(u"a")), u"later");
    // A switch with nothing before its colon is still stored, under an empty name.
    EXPECT_EQ(helper.GetNameAt(4), u"");
    EXPECT_EQ(helper.GetValueAt(4), u"x");
}

TEST(KVCmdArgsTest, ConstructorParsesAnArgumentVector) {
    const WCHAR* argv[] = {u"program", u"-p", u"4000", u"word", u"/q", u"-r"};
    CCmdLineHelper helper(6, argv);
    // The first element is skipped as the program name, and "word" is dropped because p already
    // has 4000.
    ASSERT_EQ(helper.GetCount(), 3);
    EXPECT_EQ(helper.GetNameAt(0), u"p");
    EXPECT_EQ(helper.GetValueAt(0), u"4000");
    EXPECT_EQ(helper.GetValueAt(1), u"");
    EXPECT_EQ(helper.GetNameAt(2), u"r");

    const WCHAR* single[] = {u"-p"};
    EXPECT_EQ(CCmdLineHelper(1, single).GetCount(), 0);
}

TEST(KVCmdArgsTest, AnIndexOutsideRaisesInvalidArgument) {
    CCmdLineHelper helper;
    bool raised = false;
    try {
        helper.GetNameAt(0);
    } catch (CInvalidArgException* e) {
        raised = true;
        // The exception arrives as a pointer, MFC style, so the catcher has to release it with
        // Delete.
        e->Delete();
    }
    EXPECT_TRUE(raised);
}

}  // namespace
