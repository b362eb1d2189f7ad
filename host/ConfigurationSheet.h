#pragma once
// The seam through which the hidden window opens the configuration property sheet. The composition
// root installs the module's own factory, which makes the configuration user interface's sheet
// (CParameterProps); tests install a fake sheet in its place.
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

// Null uninstalls: opening the sheet then writes one log line and opens nothing. Install at start-up
// only (not thread-safe against a sheet being opened).
void SetConfigurationSheetFactory(ConfigurationSheetFactory factory);
ConfigurationSheetFactory GetConfigurationSheetFactory();

namespace kv::host {
// The module's own sheet: the configuration property sheet, modeless, owned by parent.
std::unique_ptr<IConfigurationSheet> CreateConfigurationSheet(const std::u16string& title, HWND parent, int startPage);
}  // namespace kv::host
