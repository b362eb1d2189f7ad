#pragma once
// The message box of the hidden main window (CKelvWnd::KVMessageBox), as the lower folders use it.
// The host installs the window's implementation at start-up; until then, and in tests that install
// nothing, a default shows the box without an owner, with the same log line and caption rule.
#include "platform/types.h"

class IMessageBoxService {
public:
    virtual ~IMessageBoxService() = default;
    // Writes "Messagebox text: %s" at level 2, shows a box and returns the button pressed. A null caption means the application title
    // (string resource 10). helpId and defaultAnswer have no effect in this module.
    virtual int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type, UINT helpId, int defaultAnswer) = 0;
};

// Installs the implementation; null restores the default. The service must outlive its use.
void SetMessageBoxService(IMessageBoxService* service);

// Shows the box through the installed service.
int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type, UINT helpId = 0, int defaultAnswer = 0);
// The form without a caption. Pass the type as a named MB_ constant: a literal 0 would also match
// the caption of the other form.
int KVMessageBox(LPCWSTR text, UINT type, UINT helpId = 0, int defaultAnswer = 0);
