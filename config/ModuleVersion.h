#pragma once
// This module's version. Companion libraries built for this module (language libraries) take
// their product version from here so that they match it.
#define KV_CLIENT_VERSION_MAJOR 10
#define KV_CLIENT_VERSION_MINOR 2
#define KV_CLIENT_VERSION_BUILD 1
#define KV_CLIENT_VERSION_REVISION 7

namespace kv::config {
// Referenced by the code that reads this module's own version, so that a program linking the module's
// static library keeps the version record in its file too.
const void* ModuleVersionRecordAnchor();
}
