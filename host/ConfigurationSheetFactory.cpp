// The module's configuration sheet behind the hidden window's seam.
#include "host/ConfigurationSheet.h"
#include "ui/ParameterProps.h"

namespace {

// Adapts CParameterProps to the interface and owns it, so releasing the interface pointer also
// destroys the sheet. The calls go through m_sheet unchecked, so it must not be null.
class CConfigurationSheetHolder final : public IConfigurationSheet {
public:
    explicit CConfigurationSheetHolder(std::unique_ptr<CParameterProps> sheet) : m_sheet(std::move(sheet)) {}
    HWND GetSafeHwnd() override { return m_sheet->GetSafeHwnd(); }
    int GetActiveIndex() override { return m_sheet->GetActiveIndex(); }

private:
    std::unique_ptr<CParameterProps> m_sheet;
};

}  // namespace

namespace kv::host {

std::unique_ptr<IConfigurationSheet> CreateConfigurationSheet(const std::u16string& title, HWND parent, int startPage) {
    auto sheet = std::make_unique<CParameterProps>(title, parent, 0);
    // On failure the local pointer frees the sheet.
    if (!sheet->CreateModeless()) return nullptr;
    // The page is chosen once the window exists, before the caller receives the sheet.
    sheet->SetActivePage(startPage);
    return std::make_unique<CConfigurationSheetHolder>(std::move(sheet));
}

}  // namespace kv::host
