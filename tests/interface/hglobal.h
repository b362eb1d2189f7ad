#pragma once
// Test controls of HGLOBAL blocks and their streams (platform/hglobal.h).
#include <cstddef>

#include "platform/hglobal.h"

namespace kv::platform {

// Lets `skip` stream creations through and makes the next `times` fail with E_OUTOFMEMORY; a write
// limit (bytes a stream accepts in total, 0xFFFFFFFF for none) makes writes past it fail with
// STG_E_MEDIUMFULL. Reset clears both.
void FailStreamCreationForTesting(unsigned times, unsigned skip = 0);
void SetStreamWriteLimitForTesting(ULONG bytes);
void ResetHGlobalForTesting();
// Blocks allocated and not freed (tests check that streams free their blocks).
std::size_t LiveHGlobalCountForTesting();

}  // namespace kv::platform
