// Companion libraries of the configuration tests (tests/config/): language libraries, a client
// module of the host and a PrintTicket database library. Each build of this file carries the
// version given by the build and, for language libraries, a small string table.
#include "platform/resourcelib.h"
#include "platform/version.h"

#define KV_EXPAND_VERSION(macro, ...) macro(__VA_ARGS__)
KV_EXPAND_VERSION(KV_MODULE_VERSION, KV_COMPANION_FILE_VERSION, KV_COMPANION_PRODUCT_VERSION)

#ifdef KV_COMPANION_LANGUAGE
namespace {
#if KV_COMPANION_LANGUAGE == 1
constexpr KvResourceString kStrings[] = {{68, u"f\u00FCr"}, {56, u"RDP (DEU)"}};
#elif KV_COMPANION_LANGUAGE == 2
constexpr KvResourceString kStrings[] = {{68, u"loc-for"}};
#else
constexpr KvResourceString kStrings[] = {{68, u"pour"}};
#endif
constexpr UINT kDialogs[] = {131};
}  // namespace

extern "C" __attribute__((visibility("default"))) const KvResourceTable KvResources = {
    kKvResourceTableVersion, sizeof(kStrings) / sizeof(kStrings[0]), kStrings, 1, kDialogs};
#endif
