#pragma once
// What tests read and set of the Winsock platform/winsock.h serves.
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace kv::platform {
// The process's WSAStartup count (what the module's start-up object keeps in force).
int WinsockStartupCountForTesting();
// A host name that resolves, without asking any name service, to these numeric addresses in this
// order (names compare without regard to case).
void DefineHostForTesting(const std::u16string& name, const std::vector<std::u16string>& addresses);
void ResetHostsForTesting();
}  // namespace kv::platform
