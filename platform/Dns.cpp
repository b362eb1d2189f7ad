// The DNS name check of the stand-in ("Dnsapi.dll").
#include <string_view>
#include <vector>

#include "platform/dns.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/text.h"

namespace {

// Both limits count UTF-8 bytes, not characters: 32 letters of two bytes each make 64 bytes, too
// long for a label.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxLabelBytes = 63;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool AllDigits(std::u16string_view text) {
    for (char16_t c : text)
        if (!IsDigit(c)) return false;
    return !text.empty();
}

// Returns views into name, which must outlive them. Empty parts are kept, so "a..b" gives three
// labels and the check for empty labels can refuse it.
std::vector<std::u16string_view> SplitLabels(std::u16string_view name) {
    std::vector<std::u16string_view> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find(u'.', start);
        labels.push_back(name.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - start));
        if (dot == std::u16string_view::npos) break;
        start = dot + 1;
    }
    return labels;
}

}  // namespace

DNS_STATUS DnsValidateName_W(LPCWSTR name, DNS_NAME_FORMAT format) {
    if (format < DnsNameDomain || format > DnsNameValidateTld) return ERROR_INVALID_PARAMETER;
    if (name == nullptr) return ERROR_INVALID_NAME;
    std::u16string_view text(name);
    // Only one dot is removed: "a.." becomes "a.", whose empty last label is refused below. A lone
    // "." stays, as it names the root.
    if (!text.empty() && text.back() == u'.' && text.size() > 1) text.remove_suffix(1);  // fully qualified
    if (text.empty()) return ERROR_INVALID_NAME;
    if (text == u".") return format == DnsNameDomain ? ERROR_SUCCESS : ERROR_INVALID_NAME;
    if (kv::text::ToUtf8(text).size() > kMaxNameBytes) return ERROR_INVALID_NAME;

    const std::vector<std::u16string_view> labels = SplitLabels(text);
    const bool labelFormat = format == DnsNameDomainLabel || format == DnsNameHostnameLabel;
    if (labelFormat && labels.size() > 1) return ERROR_INVALID_NAME;

    // Findings are collected instead of returned at once, so the order of the checks after the
    // loop decides: a bad length or empty label anywhere comes first, then a forbidden character,
    // then a non-RFC one. "a_b.c d" therefore reports the space, not the underscore.
    bool nonRfc = false;
    bool invalidChar = false;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::u16string_view label = labels[i];
        if (label.empty() || kv::text::ToUtf8(label).size() > kMaxLabelBytes) return ERROR_INVALID_NAME;
        // The asterisk must be the whole first label; in "a*.b" or "a.*" it counts as a forbidden
        // character.
        if (format == DnsNameWildcard && i == 0 && label == u"*") continue;
        for (char16_t c : label) {
            if (IsLetter(c) || IsDigit(c) || c == u'-') continue;
            if (c == u'_') {
                // Service records use names that begin with an underscore, so it is no finding for
                // that format.
                if (format != DnsNameSrvRecord) nonRfc = true;
            } else if (c >= 0x80) {
                nonRfc = true;
            } else {
                invalidChar = true;
            }
        }
        if (label.front() == u'-' || label.back() == u'-') nonRfc = true;
    }
    if (invalidChar) return DNS_ERROR_INVALID_NAME_CHAR;
    if (nonRfc) return DNS_ERROR_NON_RFC_NAME;
    const bool hostFormat = format == DnsNameHostnameFull || format == DnsNameHostnameLabel;
    if (hostFormat) {
        bool digitsOnly = true;
        for (char16_t c : text)
            if (!IsDigit(c) && c != u'.') digitsOnly = false;
        if (digitsOnly) return DNS_ERROR_NUMERIC_NAME;
    }
    // Only the last label matters: "a.123" is refused, while "123.a" and the single label "123"
    // pass.
    if (format == DnsNameValidateTld && labels.size() > 1 && AllDigits(labels.back())) return DNS_ERROR_NUMERIC_NAME;
    return ERROR_SUCCESS;
}

namespace {
// The system's code finds the check at run time, as in a system without it.
const kv::platform::SystemModuleRegistrar g_dnsapi(u"Dnsapi.dll",
                                                   {{"DnsValidateName_W", kv::platform::ToFarProc(&DnsValidateName_W)}});
}  // namespace
