#include "tests/interface/sspi.h"

#include "platform/certstore.h"

namespace kv::platform {
void LinkSecurityModules() {
    // Taking the address of one function of each object links that object, and the module it
    // registers; the volatile stores keep the compiler from dropping the references.
    [[maybe_unused]] static const void* volatile anchor = nullptr;
    anchor = reinterpret_cast<const void*>(&InitSecurityInterfaceW);
    anchor = reinterpret_cast<const void*>(&CertOpenStore);
}
}  // namespace kv::platform
