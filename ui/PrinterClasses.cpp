/*
 * Checks, compares and extends the printer classes kept in the configuration. RefuseClassName
 * judges the raw text without touching the configuration, and a dialog calls it before
 * AdoptTypedClass. The functions that read or change the list take the configuration lock
 * themselves and do nothing, or answer false, without a configuration.
 */
#include "ui/PrinterClasses.h"

#include "config/Config.h"
#include "platform/controls.h"
#include "platform/text.h"
#include "ui/ConfGuiApplication.h"

namespace kv::ui {
namespace {
constexpr size_t kMaxClassChars = 7;
bool IsWhite(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
}  // namespace

std::u16string TrimWhiteSpace(const std::u16string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsWhite(text[begin])) ++begin;
    while (end > begin && IsWhite(text[end - 1])) --end;
    // Text of nothing but white space leaves begin equal to end and gives an empty string.
    return text.substr(begin, end - begin);
}

bool IsKnownPrinterClass(const std::u16string& name) {
    const std::u16string trimmed = TrimWhiteSpace(name);
    CConfGuiLock lock;
    CFullConfiguration* configuration = GuiConfiguration();
    if (configuration == nullptr) return false;
    for (const auto& known : configuration->Get(&ConfigurationValues::PrinterClasses)) {
        if (kv::text::EqualsNoCase(known, trimmed)) return true;
    }
    return false;
}

const char16_t* RefuseClassName(const std::u16string& text) {
    // Looks at the text untrimmed, so a leading or trailing blank is refused too. This test comes
    // first: a long name with a blank gets this message, not the one about length.
    if (text.find_first_of(u" ,") != std::u16string::npos) return u"Blank spaces and commas are not allowed.";
    // Seven characters pass and eight are refused. An empty text passes both tests.
    if (text.size() > kMaxClassChars) return u"Max. 7 characters permitted.";
    return nullptr;
}

void FillClassCombo(HWND combo) {
    CConfGuiLock lock;
    CFullConfiguration* configuration = GuiConfiguration();
    if (configuration == nullptr) return;
    for (const auto& name : configuration->Get(&ConfigurationValues::PrinterClasses))
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

void AdoptTypedClass(HWND combo, const std::u16string& text) {
    const std::u16string trimmed = TrimWhiteSpace(text);
    // The comparison takes the lock and frees it again before the one below is taken. An empty
    // name or one known in another case is not added, so the list gets no duplicates from here.
    if (trimmed.empty() || IsKnownPrinterClass(trimmed)) return;
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(trimmed.c_str()));
    CConfGuiLock lock;
    if (CFullConfiguration* configuration = GuiConfiguration())
        configuration->UpdateValues([&](ConfigurationValues& v) { v.PrinterClasses.push_back(trimmed); });
}

}  // namespace kv::ui
