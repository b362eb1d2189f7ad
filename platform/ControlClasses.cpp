// The built-in window classes: the dialog class and the controls of controls.h.
#include "platform/ControlsInternal.h"
#include "platform/modules.h"
#include "platform/text.h"

namespace kv::platform::detail {

bool FindBuiltInClass(const std::u16string& name, WNDPROC* proc, int* windowExtra) {
    struct Entry {
        const char16_t* name;
        WNDPROC proc;
        int extra;
    };
    static const Entry kClasses[] = {
        {u"#32770", DialogWindowProc, 32},  // DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER and the default button
        {u"Button", ButtonProc, 16},        // the check state and the pressed flag
        {u"Static", StaticProc, 8},
        {u"Edit", EditProc, 8},
        {u"ComboBox", ComboBoxProc, 8},
        {u"SysListView32", ListViewProc, 8},
        {u"SysTabControl32", TabControlProc, 8},
        {u"tooltips_class32", TooltipProc, 8},
    };
    for (const Entry& e : kClasses) {
        if (kv::text::EqualsNoCase(name, e.name)) {
            *proc = e.proc;
            *windowExtra = e.extra;
            return true;
        }
    }
    return false;
}

}  // namespace kv::platform::detail

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init != nullptr && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

// The theme library: visual styles are on, as on every Windows the system runs on.
BOOL IsThemeActive() { return TRUE; }

namespace {
const kv::platform::SystemModuleRegistrar g_uxtheme(u"UxTheme.dll", {{"IsThemeActive", kv::platform::ToFarProc(&IsThemeActive)}});
}  // namespace
