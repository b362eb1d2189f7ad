// Places this module's version in its file (libkvclnt.so, or a program the module is linked into),
// where the version API reads it.
#include "config/ModuleVersion.h"
#include "platform/version.h"

KV_MODULE_VERSION(KV_CLIENT_VERSION_MAJOR, KV_CLIENT_VERSION_MINOR, KV_CLIENT_VERSION_BUILD,
                  KV_CLIENT_VERSION_REVISION, KV_CLIENT_VERSION_MAJOR, KV_CLIENT_VERSION_MINOR,
                  KV_CLIENT_VERSION_BUILD, KV_CLIENT_VERSION_REVISION)

const void* kv::config::ModuleVersionRecordAnchor() { return &kvModuleVersion; }
