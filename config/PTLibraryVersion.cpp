#include "config/PTLibraryVersion.h"

#include <atomic>

namespace kv::config {
namespace {

std::atomic<PTLibraryVersionFactory> g_factory{nullptr};

}  // namespace

void SetPTLibraryVersionFactory(PTLibraryVersionFactory factory) { g_factory.store(factory); }

std::unique_ptr<IPTLibraryVersion> CreatePTLibraryVersion() {
    const PTLibraryVersionFactory factory = g_factory.load();
    return factory != nullptr ? factory() : nullptr;
}

}  // namespace kv::config
