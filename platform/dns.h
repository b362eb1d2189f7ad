#pragma once
// The DNS name check of the stand-in, the built-in module "Dnsapi.dll" with the entry point
// "DnsValidateName_W". The system's code looks it up at run time (LoadLibraryW / GetProcAddress).
#include "platform/types.h"

using DNS_STATUS = LONG;

enum DNS_NAME_FORMAT {
    DnsNameDomain = 0,
    DnsNameDomainLabel = 1,
    DnsNameHostnameFull = 2,
    DnsNameHostnameLabel = 3,
    DnsNameWildcard = 4,
    DnsNameSrvRecord = 5,
    DnsNameValidateTld = 6,
};

constexpr DNS_STATUS DNS_ERROR_NON_RFC_NAME = 9556;
constexpr DNS_STATUS DNS_ERROR_INVALID_NAME_CHAR = 9560;
constexpr DNS_STATUS DNS_ERROR_NUMERIC_NAME = 9561;

// Checks the syntax of a DNS name (no lookup). At most 255 bytes in UTF-8 (a trailing dot not counted),
// labels of 1 to 63 bytes. Results, the worst that applies:
//   ERROR_INVALID_NAME           null, empty, too long, an empty label, or more than one label for the
//                                label formats
//   DNS_ERROR_INVALID_NAME_CHAR  a character other than letters, digits, '-', '_', '.', non-ASCII
//                                (and '*' as the whole first label of DnsNameWildcard)
//   DNS_ERROR_NON_RFC_NAME       '_' (except DnsNameSrvRecord), non-ASCII letters, a label that begins
//                                or ends with '-'
//   DNS_ERROR_NUMERIC_NAME       host-name formats: the name is all digits; DnsNameValidateTld: the last
//                                label of a name of several labels is all digits (so a dotted IPv4
//                                address is refused; a single label of digits passes)
//   ERROR_INVALID_PARAMETER      an unknown format
DNS_STATUS DnsValidateName_W(LPCWSTR name, DNS_NAME_FORMAT format);
