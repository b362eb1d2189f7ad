#include "config/ResourceText.h"

#include "foundation/ModuleResources.h"
#include "platform/resources.h"

namespace kv::config {

std::u16string LoadResourceText(UINT id) {
    kv::foundation::RegisterModuleStrings();
    const WCHAR* text = nullptr;
    // The pointer form hands out the table's own text, so no length limit applies.
    int length = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 && AfxGetResourceHandle() != kv::platform::ThisModuleHandle()) {
        length = LoadStringW(kv::platform::ThisModuleHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    }
    if (length <= 0 || text == nullptr) return std::u16string();
    return std::u16string(text, static_cast<std::size_t>(length));
}

}  // namespace kv::config
