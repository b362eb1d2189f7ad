#pragma once
// The printer-class rules that the class dialog and the file-printer dialog share.
#include <string>

#include "platform/types.h"

namespace kv::ui {

// True when the name, without white space at both ends, equals (without regard to case) an entry of the
// configuration's printer-class list (read under the configuration lock).
bool IsKnownPrinterClass(const std::u16string& name);
// Null when the typed class may be taken, else the text that refuses it.
const char16_t* RefuseClassName(const std::u16string& text);
std::u16string TrimWhiteSpace(const std::u16string& text);
// Puts every class of the configuration's list into a combo box (under the configuration lock).
void FillClassCombo(HWND combo);
// A typed class that is not yet known joins the combo box and, under the configuration lock, the
// configuration's class list (saved with the next configuration save).
void AdoptTypedClass(HWND combo, const std::u16string& text);

}  // namespace kv::ui
