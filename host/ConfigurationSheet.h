#pragma once
// The seam through which the hidden window opens the configuration property sheet. The sheet belongs
// to the configuration user interface, which installs its factory at start-up; until then opening
// the sheet writes one log line and opens nothing. Tests install a fake sheet the same way.
#include <memory>
#include <string>

#include "platform/types.h"

class IConfigurationSheet {
public:
    virtual ~IConfigurationSheet() = default;
    // The sheet's window, null when it has none.
    virtual HWND GetSafeHwnd() = 0;
    // The index of the page shown.
    virtual int GetActiveIndex() = 0;
};

// Creates the sheet with its title, modeless, owned by parent, showing page `startPage`; null when it
// cannot be created.
using ConfigurationSheetFactory = std::unique_ptr<IConfigurationSheet> (*)(const std::u16string& title, HWND parent,
                                                                           int startPage);

// Null uninstalls. Install at start-up only (not thread-safe against a sheet being opened).
void SetConfigurationSheetFactory(ConfigurationSheetFactory factory);
ConfigurationSheetFactory GetConfigurationSheetFactory();
