// The DNS name check of the stand-in ("Dnsapi.dll").
#include <gtest/gtest.h>

#include <string>

#include "platform/dns.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

// Each case pairs a name with a format, because the same name can pass under one and fail under
// another: 12345 is accepted with the top-level domain check but is numeric as a full host name.
TEST(DnsTest, NameSyntaxByFormat) {
    struct Case {
        std::u16string name;
        DNS_NAME_FORMAT format;
        DNS_STATUS expected;
    };
    // The limits are tested from both sides: a label of 63 characters passes and one of 64 fails.
    // The long names have dots at 60, 120, 180 and 240, so no label exceeds 60 and the total alone
    // decides: 250 + 5 = 255 passes, 256 fails. The last case has a good name, so its error comes
    // from the format.
    const Case cases[] = {
        {u"printserver", DnsNameValidateTld, ERROR_SUCCESS},
        {u"print-01.example.com.", DnsNameValidateTld, ERROR_SUCCESS},
        {u"12345", DnsNameValidateTld, ERROR_SUCCESS},  // one label: no top-level domain to check
        {u"host.123", DnsNameValidateTld, DNS_ERROR_NUMERIC_NAME},
        {u"10.0.0.5", DnsNameValidateTld, DNS_ERROR_NUMERIC_NAME},
        {u"12345", DnsNameHostnameFull, DNS_ERROR_NUMERIC_NAME},
        {u"print server", DnsNameValidateTld, DNS_ERROR_INVALID_NAME_CHAR},
        {u"a/b", DnsNameDomain, DNS_ERROR_INVALID_NAME_CHAR},
        {u"print_server", DnsNameValidateTld, DNS_ERROR_NON_RFC_NAME},
        {u"_ldap._tcp.example.com", DnsNameSrvRecord, ERROR_SUCCESS},
        {u"-print", DnsNameHostnameFull, DNS_ERROR_NON_RFC_NAME},
        {u"dr\u00FCcker", DnsNameHostnameFull, DNS_ERROR_NON_RFC_NAME},
        {u"*.example.com", DnsNameWildcard, ERROR_SUCCESS},
        {u"*.example.com", DnsNameDomain, DNS_ERROR_INVALID_NAME_CHAR},
        {u"a.b", DnsNameHostnameLabel, ERROR_INVALID_NAME},
        {u"", DnsNameValidateTld, ERROR_INVALID_NAME},
        {u"a..b", DnsNameValidateTld, ERROR_INVALID_NAME},
        {std::u16string(63, u'a') + u".com", DnsNameValidateTld, ERROR_SUCCESS},
        {std::u16string(64, u'a') + u".com", DnsNameValidateTld, ERROR_INVALID_NAME},
        {std::u16string(250, u'a').replace(60, 1, u".").replace(120, 1, u".").replace(180, 1, u".").replace(240, 1, u".") + u".abcd",
         DnsNameDomain, ERROR_SUCCESS},  // 255 bytes
        {std::u16string(250, u'a').replace(60, 1, u".").replace(120, 1, u".").replace(180, 1, u".").replace(240, 1, u".") + u".abcde",
         DnsNameDomain, ERROR_INVALID_NAME},  // 256 bytes
        {u"host", static_cast<DNS_NAME_FORMAT>(7), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as all of them share one check.
        SCOPED_TRACE(kv::text::ToUtf8(c.name) + " format " + std::to_string(c.format));
        EXPECT_EQ(c.expected, DnsValidateName_W(c.name.c_str(), c.format));
    }
    // Tested apart from the table, whose strings can be empty but never null.
    EXPECT_EQ(ERROR_INVALID_NAME, DnsValidateName_W(nullptr, DnsNameDomain));
}

}  // namespace
