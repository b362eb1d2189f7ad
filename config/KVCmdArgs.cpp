/*
 * Turns an argument array, or single arguments handed over by a parser, into an ordered list of
 * name/value pairs and looks values up by name or index. Parse rebuilds the list from nothing,
 * while ParseParam appends to it or completes its last pair, so its calls must follow the order of
 * the command line.
 */
#include "config/KVCmdArgs.h"

#include "foundation/DebugLog.h"
#include "platform/text.h"

namespace {
bool IsSwitchCharacter(WCHAR c) { return c == u'/' || c == u'-'; }
}  // namespace

CCmdLineHelper::CCmdLineHelper(int argc, const WCHAR* const* argv) { Parse(argc, argv); }

CCmdLineHelper::~CCmdLineHelper() { m_params.clear(); }

void CCmdLineHelper::Parse(int argc, const WCHAR* const* argv) {
    m_params.clear();
    if (argc < 2 || argv == nullptr) return;
    for (int i = 0; i < argc; ++i) {
        const WCHAR* argument = argv[i];
        if (argument == nullptr || !IsSwitchCharacter(argument[0])) continue;
        std::u16string value;
        // The ++i consumes the value, so the loop does not look at it again: "app", "/s", "host",
        // "-v" gives ("s", "host") and ("v", ""). A following "-5" is taken as a switch, not as a
        // value.
        if (i + 1 < argc && argv[i + 1] != nullptr && !IsSwitchCharacter(argv[i + 1][0])) value = argv[++i];
        m_params.push_back(std::make_unique<CCmdLineParam>(std::u16string(argument + 1), std::move(value)));
    }
}

void CCmdLineHelper::ParseParam(const WCHAR* param, BOOL isSwitch, BOOL /*isLast*/) {
    const std::u16string text = param != nullptr ? std::u16string(param) : std::u16string();
    KV_LOG(4, u"..\\KVCmdArgs:30 [CCmdLineHelper::ParseParam] ", u"eval param %s", text);
    if (isSwitch) {
        // The first colon splits: "srv:host:4001" gives the name "srv" and the value "host:4001".
        const auto colon = text.find(u':');
        if (colon == std::u16string::npos) {
            m_params.push_back(std::make_unique<CCmdLineParam>(text, std::u16string()));
        } else {
            m_params.push_back(std::make_unique<CCmdLineParam>(text.substr(0, colon), text.substr(colon + 1)));
        }
        return;
    }
    if (!m_params.empty() && m_params.back()->GetValue().empty()) m_params.back()->SetValue(text);
}

// The pointer refers to the stored text, so it must not be kept after that value changes or the
// list is cleared.
const WCHAR* CCmdLineHelper::GetValue(const WCHAR* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& param : m_params) {
        if (kv::text::EqualsNoCase(param->GetName(), name)) return param->GetValue().c_str();
    }
    return nullptr;
}

const CCmdLineParam& CCmdLineHelper::At(int index) const {
    if (index < 0 || index >= GetCount()) AfxThrowInvalidArgException();
    return *m_params[static_cast<std::size_t>(index)];
}

const std::u16string& CCmdLineHelper::GetNameAt(int index) const { return At(index).GetName(); }
const std::u16string& CCmdLineHelper::GetValueAt(int index) const { return At(index).GetValue(); }
