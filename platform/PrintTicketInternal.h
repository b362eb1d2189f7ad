#pragma once
// Inside the PrintTicket stand-in: its open providers, the DEVMODEs it handed out and the failures a
// test injected, under one lock. Not for use outside platform/PrintTicketModule.cpp and the
// PrintTicket test controls (tests/interface/).
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/PrintSchemaDriver.h"
#include "platform/prntvpt.h"

namespace kv::platform::printticket::detail {

struct Provider {
    std::u16string printer;
    DriverModel model;
    DEVMODEW userDevMode{};        // the printer's default DEVMODE when the provider was opened
    std::vector<BYTE> userExtra;   // its private part
};

struct InjectedResult {
    HRESULT result = S_OK;
    unsigned times = 0;
};

struct ModuleState {
    std::mutex lock;  // guards everything below; provider calls copy what they need and run unlocked
    std::map<HPTPROVIDER, std::shared_ptr<const Provider>> providers;
    UINT_PTR nextProvider = 0x7000;
    std::set<const void*> devModes;  // DEVMODEs handed out and not released
    std::array<InjectedResult, static_cast<std::size_t>(Call::Count_)> failures{};
    DWORD crashCode = 0;
    std::u16string dropParameter;
    std::u16string alterParameter;
    std::u16string alterValue;
};

ModuleState& State();

}  // namespace kv::platform::printticket::detail
