#pragma once
// A memory stream for tests of the OLE stream code (platform/oleauto.h), which can refuse writes.
#include <string>

#include "platform/oleauto.h"

namespace kv::platform {

// A growable stream over memory with one reference; initial bytes are copied in, position 0. A
// write past writeLimit bytes fails with STG_E_MEDIUMFULL.
IStream* CreateMemoryStream(const void* initial = nullptr, ULONG size = 0, ULONG writeLimit = 0xFFFFFFFFu);
// The stream's whole content (a stream made by CreateMemoryStream only).
std::basic_string<BYTE> MemoryStreamBytes(IStream* stream);

}  // namespace kv::platform
