#pragma once
// The message box of every configuration dialog: the hidden window's message box with the given flags plus
// task-modal and topmost. Inside the client service program ("Klv32svc.exe") with an empty target address
// text, the text reads "ChangeForService" while the box is open, so that no printer change saves the
// configuration meanwhile.
#include <string>

#include "platform/types.h"

namespace kv::ui {

int ConfGuiMessageBox(const std::u16string& text, UINT type = 0, UINT helpId = 0);
int ConfGuiMessageBox(UINT stringId, UINT type = 0, UINT helpId = 0);

}  // namespace kv::ui
