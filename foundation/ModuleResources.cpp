// The module's string table. One line per string resource; the comment names its users.
#include "foundation/ModuleResources.h"

#include <utility>
#include <vector>

#include "platform/resources.h"

namespace kv::foundation {
namespace {

std::vector<std::pair<UINT, std::u16string>> ModuleStrings() {
    return {
        {3, u"Configuration"},                   // system menu item of the hidden main window
        {4, u"About..."},                        // system menu item of the hidden main window
        {5, u"Could not write configuration."},  // saving the configuration from the hidden window
        {6, u"Error"},                           // caption of error message boxes (configuration, hidden window)
        {9, u"The network address is invalid."},  // configuration page, after the network-address check
        {10, u"Kelvane Client"},                 // application title: message-box caption, tray tip
        {19, u"Operation is not allowed."},      // refused setup entry, window close, tray "&Close"
        {34, u"Cannot open temp file"},          // job output: no temporary file could be opened
        {42, u"Kelvane Client Windows"},         // event-log source name (CDebugLog::LogEvent), sheet title
        {48, u"Error opening registry."},        // configuration: machine key cannot be opened
        {50, u"Service"},                        // component versions: client specifier bit 2
        {52, u"Unknown type"},                   // component versions: client specifier 0
        {54, u"RDP/ICA"},                        // component versions: client specifier bit 4 alone
        {55, u"ICA"},                            // component versions: client specifier bit 8
        {56, u"RDP"},                            // component versions: client specifier bit 16
        {57, u"KVView95.dll "},                  // component versions: viewer display name
        {58, u"KVView.dll "},                    // component versions: viewer display name
        {66, u"VMware\u00AE"},                   // component versions: client specifier bit 32
        {67, u"TCP/IP"},                         // component versions: client specifier bit 1
        {68, u"for"},                            // component versions and sheet title: joins type and specifier
        {73, u"Printer driver of printer '%s' crashed when reading print ticket. "
             u"(Hint: add printer driver to BlockProperties value in registry.)"},  // PrintTicket capabilities
        {74, u"Printer driver of printer '%s' crashed when reading DocumentProperties, ExceptionCode = 0x%x. "
             u"(Hint: add printer driver to BlockProperties value in registry.)"},  // guarded DocumentProperties
        {57671, u"Connected: "},                 // configuration archive form: connection status
        {57672, u"Not connected"},               // configuration archive form: connection status
        {57683, u"Client Preview"},              // configuration: PreviewPrinter name
        {57685, u"Kelvane Client"},              // component versions: client type 3; Kerberos logon process name
        {57686, u"Kelvane Client JAVA"},         // component versions: client type 1
        {57687, u"Kelvane Client CE"},           // component versions: client type 2
        {57694, u"KVViewXPS.dll "},              // component versions: XPS viewer display name
    };
}

// Registered while the module's objects are built, so plain LoadStringW calls find the texts.
[[maybe_unused]] const bool g_registeredAtLoad = (RegisterModuleStrings(), true);

}  // namespace

void RegisterModuleStrings() {
    // The platform's table store is built on first use, so this is safe from any start-up object.
    static const bool registered = [] {
        kv::platform::RegisterStringTable(kv::platform::ThisModuleHandle(), ModuleStrings());
        return true;
    }();
    (void)registered;
}

std::u16string LoadModuleString(UINT id) {
    RegisterModuleStrings();
    WCHAR text[4096] = {};
    const int length = LoadStringW(kv::platform::ThisModuleHandle(), id, text, 4096);
    return std::u16string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace kv::foundation
