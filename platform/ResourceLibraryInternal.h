#pragma once
// Inside the resource store: the named blocks FindResourceW handed out and the failures a test
// injected into its steps, under one lock. Not for use outside platform/ResourceLibrary.cpp and the
// resource test controls (tests/interface/).
#include <cstddef>
#include <map>
#include <mutex>

#include "platform/resourcelib.h"

namespace kv::platform::detail {

struct ResourceFailure {
    DWORD error = 0;
    unsigned times = 0;
    unsigned skip = 0;
};

// The named blocks handed out by FindResourceW, with the module they belong to.
struct NamedTables {
    std::mutex lock;  // guards everything below
    std::map<const KvNamedResource*, HMODULE> found;
    ResourceFailure failures[static_cast<std::size_t>(ResourceStep::Count_)];
};

NamedTables& Named();

}  // namespace kv::platform::detail
