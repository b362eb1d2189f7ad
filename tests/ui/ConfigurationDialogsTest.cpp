// The printer-class, device-password and virtual-file-printer dialogs, each driven through its main path and
// its refusals.
#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "platform/text.h"
#include "tests/interface/msgbox.h"
#include "ui/BBPwDlg.h"
#include "ui/KVAddPrinterDlg.h"
#include "ui/PrinterClassDlg.h"

namespace kv::test {
namespace {

using namespace kv::platform::ui;

// The dialogs as a test watches them: what they show and where the focus is when OK has been handled.
class CWatchedClassDlg : public CPrinterClassDlg {
public:
    using CPrinterClassDlg::CPrinterClassDlg;
    // The base handler runs first, so a refusal has already moved the focus when it is read. Both
    // handles are taken here because the test compares them after DoModal has returned, when the
    // dialog's window can no longer be asked.
    void OnOK() override {
        CPrinterClassDlg::OnOK();
        focusAfterOk = GetFocus();
        combo = GetDlgItem(kv::ui::IDC_CLASS_COMBO);
    }
    HWND focusAfterOk = nullptr;
    HWND combo = nullptr;
};

class CWatchedPwDlg : public CBBPwDlg {
public:
    using CBBPwDlg::CBBPwDlg;
    // The order is the reverse of CWatchedClassDlg: the controls are described before the base
    // handler runs, so the picture holds the counter and the masked password as the user left
    // them.
    void OnOK() override {
        kv::platform::ui::Describe(m_hWnd, &shown);
        CBBPwDlg::OnOK();
    }
    // Filled only when OK is handled; a cancelled dialog leaves it empty.
    WindowView shown;
};

class ConfigurationDialogsTest : public ConfGuiTest {
protected:
    // Runs the dialog with `user` acting on it; returns the dialog's result.
    template <class Dialog>
    INT_PTR Run(Dialog& dialog, std::function<void(HWND)> user) {
        // The handler must be in place before DoModal, which returns only once the dialog has
        // ended. It is emptied afterwards because the callers' lambdas capture locals by
        // reference, and a later dialog must not run one whose locals are gone.
        kv::platform::SetModalDialogHandler(std::move(user));
        const INT_PTR result = dialog.DoModal();
        kv::platform::SetModalDialogHandler({});
        return result;
    }
    std::filesystem::path Dir() const { return folder.Dir(); }
};

TEST_F(ConfigurationDialogsTest, ClassDialogRefusesBadNamesAndAdoptsNewOnes) {
    struct Case {
        const char16_t* typed;
        const char16_t* refusal;  // null: accepted
    };
    // The first two break the character rule and "POSTSCRIPT" has 10 letters against a limit of 7.
    // "pcl5" matches the listed PCL5 apart from case, and "LABEL" is a new name of 5 letters.
    const Case cases[] = {
        {u" PS", u"Blank spaces and commas are not allowed."},
        {u"PS,2", u"Blank spaces and commas are not allowed."},
        {u"POSTSCRIPT", u"Max. 7 characters permitted."},
        {u"pcl5", nullptr},
        {u"LABEL", nullptr},
    };
    for (const Case& c : cases) {
        kv::platform::ClearMessageBoxLog();
        // Taken anew for each case, since the cases share one application object and an accepted
        // name can lengthen the list.
        const size_t classesBefore = app->Values().PrinterClasses.size();
        CWatchedClassDlg dialog(u"Label", u"PS", nullptr);
        const INT_PTR result = Run(dialog, [&](HWND d) {
            ReplaceText(GetDlgItem(d, kv::ui::IDC_CLASS_COMBO), c.typed);
            Click(GetDlgItem(d, IDOK));
            // A refusal keeps the dialog: the test's hand then cancels it.
            if (c.refusal != nullptr) PressKey(d, VK_ESCAPE);
        });
        const std::string what = kv::text::ToUtf8(c.typed);
        if (c.refusal != nullptr) {
            // IDCANCEL comes from the Escape key, so it also shows that the OK before it did not
            // end the dialog.
            EXPECT_EQ(result, IDCANCEL) << what;
            EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{c.refusal})) << what;
            EXPECT_EQ(kv::platform::MessageBoxLog()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION) << what;
            EXPECT_EQ(app->Values().PrinterClasses.size(), classesBefore) << what;
            // After a refusal the focus is on the combo box, ready for another try.
            EXPECT_EQ(dialog.focusAfterOk, dialog.combo) << what;
        } else {
            EXPECT_EQ(result, IDOK) << what;
            // The class is handed back as typed: "pcl5" stays in lower case although the list has
            // PCL5.
            EXPECT_EQ(dialog.m_chosenClass, c.typed) << what;
            EXPECT_TRUE(BoxTexts().empty()) << what;
        }
    }
    // "pcl5" named a known class; "LABEL" joined the list.
    EXPECT_EQ(app->Values().PrinterClasses, (std::vector<std::u16string>{u"PCL5", u"PS", u"TXT", u"LABEL"}));
}

TEST_F(ConfigurationDialogsTest, ClassDialogShowsTheNameTheClassesAndTheCurrentClass) {
    const std::u16string longName(40, u'x');
    CPrinterClassDlg dialog(longName, u"", nullptr);
    WindowView view;
    Run(dialog, [&](HWND d) {
        ASSERT_TRUE(kv::platform::ui::Describe(d, &view));
        // Ends the dialog directly, with no pass through OK. The description is taken before this,
        // while the controls still exist.
        EndDialog(d, IDCANCEL);
    });
    // 40 characters are cut to the first 30 plus three dots, 33 in all.
    EXPECT_EQ(Control(view, kv::ui::IDC_CLASS_PRINTER_NAME).text, std::u16string(30, u'x') + u"...");
    const ControlView& combo = Control(view, kv::ui::IDC_CLASS_COMBO);
    EXPECT_EQ(combo.items, (std::vector<std::u16string>{u"PCL5", u"PS", u"TXT"}));
    EXPECT_EQ(combo.selected, 0);  // no current class: the first entry
    EXPECT_NE(view.windows[0].exStyle & WS_EX_TOPMOST, 0u);
}

TEST_F(ConfigurationDialogsTest, PasswordDialogCountsAttemptsAndTakesAtMostFourteenCharacters) {
    // The counter shows the second argument minus the first plus one: 10 and 10 give attempt 1, 1
    // and 10 give attempt 10, and 9 and 10 below give attempt 2.
    EXPECT_EQ(CBBPwDlg(10, 10, nullptr).GetCounterText(), u"(1/10).");
    EXPECT_EQ(CBBPwDlg(1, 10, nullptr).GetCounterText(), u"(10/10).");
    CWatchedPwDlg dialog(9, 10, nullptr);
    const INT_PTR result = Run(dialog, [&](HWND d) {
        // Sixteen letters are typed, a to p; the last two, o and p, are dropped.
        TypeChars(d, u"abcdefghijklmnop");  // the edit has the focus from the start
        PressKey(d, VK_RETURN);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetPassword(), u"abcdefghijklmn");
    EXPECT_EQ(Control(dialog.shown, kv::ui::IDC_PASSWORD_COUNTER).text, u"(2/10).");
    EXPECT_EQ(Control(dialog.shown, kv::ui::IDC_PASSWORD).text, std::u16string(14, u'\u25CF'));  // never shown

    CBBPwDlg cancelled(10, 10, nullptr);
    EXPECT_EQ(Run(cancelled, [](HWND d) {
                  TypeChars(d, u"secret");
                  PressKey(d, VK_ESCAPE);
              }),
              IDCANCEL);
    // The six letters typed before Escape are not handed out.
    EXPECT_TRUE(cancelled.GetPassword().empty());
}

TEST_F(ConfigurationDialogsTest, FilePrinterAddModeRefusesEmptyAndTakenNames) {
    const std::u16string directory = Dir().u16string();
    // "lAbEl" differs only in case from the printer Label, so the comparison of names ignores
    // case. An empty name gets the same message as a taken one.
    for (const char16_t* name : {u"", u"lAbEl"}) {
        kv::platform::ClearMessageBoxLog();
        CKVAddPrinterDlg dialog(nullptr);
        const INT_PTR result = Run(dialog, [&](HWND d) {
            ReplaceText(GetDlgItem(d, kv::ui::IDC_FILE_PRINTER_NAME), name);
            // The directory is a real one, so the name is the only ground for a refusal.
            ReplaceText(GetDlgItem(d, kv::ui::IDC_FILE_PRINTER_DIRECTORY), directory);
            Click(GetDlgItem(d, IDOK));
            PressKey(d, VK_ESCAPE);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(BoxTexts(), (std::vector<std::u16string>{u"Please enter a valid name"}));
        EXPECT_EQ(kv::platform::MessageBoxLog()[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    }
    CKVAddPrinterDlg dialog(nullptr);
    WindowView view;
    EXPECT_EQ(Run(dialog, [&](HWND d) {
                  // Described before anything is typed, so the title and the enabled states
                  // checked below are those of the freshly opened dialog.
                  kv::platform::ui::Describe(d, &view);
                  ReplaceText(GetDlgItem(d, kv::ui::IDC_FILE_PRINTER_NAME), u"Invoices");
                  ReplaceText(GetDlgItem(d, kv::ui::IDC_FILE_PRINTER_DIRECTORY), directory);
                  Click(GetDlgItem(d, IDOK));
              }),
              IDOK);
    EXPECT_EQ(dialog.m_name, u"Invoices");
    // The class is FILE although nothing touched the combo box, which is disabled in this mode.
    EXPECT_EQ(dialog.m_class, u"FILE");
    EXPECT_EQ(Control(view, kv::ui::IDC_FILE_PRINTER_TITLE).text, u"Add new virtual file printer");
    EXPECT_TRUE(Control(view, kv::ui::IDC_FILE_PRINTER_NAME).enabled);
    EXPECT_FALSE(Control(view, kv::ui::IDC_CLASS_COMBO).enabled);
}

TEST_F(ConfigurationDialogsTest, FilePrinterChangeModeCreatesAMissingDirectoryWithItsParents) {
    const std::filesystem::path target = Dir() / "out" / "a" / "b";
    // Giving a name selects the change mode, where the name is fixed. The empty last path element
    // adds the trailing separator, and none of the three folder levels exists yet.
    CKVAddPrinterDlg dialog(u"Label", (Dir() / "out" / "a" / "b" / "").u16string(), nullptr);
    WindowView view;
    // Queued before the dialog runs, because the question comes up while the click on OK is being
    // handled.
    kv::platform::QueueMessageBoxAnswer(IDYES);
    EXPECT_EQ(Run(dialog, [&](HWND d) {
                  kv::platform::ui::Describe(d, &view);
                  Click(GetDlgItem(d, IDOK));
              }),
              IDOK);
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(dialog.m_directory, target.u16string());  // made by the dialog: stored without the separator
    EXPECT_FALSE(Control(view, kv::ui::IDC_FILE_PRINTER_NAME).enabled);
    EXPECT_EQ(Control(view, kv::ui::IDC_CLASS_COMBO).text, u"FILE");
    EXPECT_EQ(Control(view, kv::ui::IDC_FILE_PRINTER_TITLE).text, u"Change virtual file printer");
    const auto boxes = kv::platform::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The given directory does not exist. Should it be created?");
    // The type packs several fields into one number; the masks pick out the buttons, the icon and
    // the system-modal bit and ignore the rest.
    EXPECT_EQ(boxes[0].type & (MB_TYPEMASK | MB_ICONMASK | MB_SYSTEMMODAL), MB_YESNO | MB_ICONERROR | MB_SYSTEMMODAL);

    // An existing directory typed with a separator is kept as typed.
    const std::u16string typed = (Dir() / "out" / "").u16string();
    // Relies on the first half of the test, which created "out".
    CKVAddPrinterDlg existing(u"Label", typed, nullptr);
    EXPECT_EQ(Run(existing, [](HWND d) { Click(GetDlgItem(d, IDOK)); }), IDOK);
    EXPECT_EQ(existing.m_directory, typed);
}

TEST_F(ConfigurationDialogsTest, FilePrinterDirectoryRefusals) {
    struct Case {
        const char16_t* directory;  // relative to the test folder; null: empty
        // 0 means that no question is expected, so no answer is queued that a later case could
        // pick up.
        int answer;                 // to the question whether to create it
        std::vector<std::u16string> boxes;
    };
    // An empty directory is refused without any message box, a declined offer leaves the dialog
    // open, and a failed creation adds a second box after the question.
    const Case cases[] = {
        {nullptr, 0, {}},
        {u"missing", IDNO, {u"The given directory does not exist. Should it be created?"}},
        {u"file/below", IDYES, {u"The given directory does not exist. Should it be created?", u"The directory could not be created"}},
    };
    // A plain file in the place of a folder makes creating "file/below" fail. It has to exist
    // before the loop starts.
    std::ofstream(Dir() / "file") << "not a folder";
    for (const Case& c : cases) {
        kv::platform::ClearMessageBoxLog();
        if (c.answer != 0) kv::platform::QueueMessageBoxAnswer(c.answer);
        const std::u16string directory = c.directory != nullptr ? (Dir() / c.directory).u16string() : u"";
        CKVAddPrinterDlg dialog(u"Label", directory, nullptr);
        EXPECT_EQ(Run(dialog, [&](HWND d) {
                      Click(GetDlgItem(d, IDOK));
                      PressKey(d, VK_ESCAPE);
                  }),
                  IDCANCEL);
        EXPECT_EQ(BoxTexts(), c.boxes);
    }
    // Answering No must leave the disk as it was.
    EXPECT_FALSE(std::filesystem::exists(Dir() / "missing"));
}

TEST_F(ConfigurationDialogsTest, FilePrinterBrowserFillsTheDirectory) {
    const std::u16string picked = Dir().u16string();
    kv::platform::QueueFolderBrowserAnswer(&picked);
    // The dialog opens with an empty directory, which OK would refuse, so the IDOK below shows
    // that the picked folder reached the field.
    CKVAddPrinterDlg dialog(u"Label", u"", nullptr);
    EXPECT_EQ(Run(dialog, [](HWND d) {
                  Click(GetDlgItem(d, kv::ui::IDC_BROWSE_DIRECTORY));
                  Click(GetDlgItem(d, IDOK));
              }),
              IDOK);
    EXPECT_EQ(dialog.m_directory, picked);
    const auto browsers = kv::platform::FolderBrowserLog();
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0].title, u"Please choose a directory:");
    EXPECT_EQ(browsers[0].owner, nullptr);
    // Compared whole, not through a mask: no further flag may be set.
    EXPECT_EQ(browsers[0].flags, BIF_RETURNONLYFSDIRS);
}

}  // namespace
}  // namespace kv::test
