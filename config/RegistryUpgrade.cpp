// The registry upgrade that runs when the record is first initialised from the registry.
//
// Older modules kept machine-wide settings in the user hive. The first start of a module of 9.4.0
// or later under a user copies the machine client key's values into the user client key once and
// then removes from the user hive the values that are machine-only now. The user-hive marker
// ClientVersion makes it happen once: later starts of the same or an older module do nothing.
#include "config/RegistryUpgrade.h"

#include <atomic>

#include "config/Config.h"
#include "config/KVModVer.h"
#include "foundation/Buffer.h"
#include "foundation/DebugLog.h"
#include "foundation/MyReg.h"
#include "platform/errors.h"
#include "platform/resources.h"

using Kelvane::System::Types::CBuffer;

namespace kv::config {

namespace {

std::atomic<ISavedPrinterSettingsReset*> g_printerSettingsReset{nullptr};

constexpr const WCHAR* kVersionMarker = u"ClientVersion";

// The values that became machine-only with 9.4.0, in the order they are removed from the user hive.
constexpr const WCHAR* kMachineOnlyValues[] = {
    u"RmtConf",        u"HKCU",          u"SetIDList",
    u"AdminOnly",      u"StartDelay",    u"BoundIPs",
    u"TrashInterval",  u"ConnKeepAlive", u"PacketSize",
    u"DefPrintState",  u"MobileOpt",     u"WatchPrinters",
    u"CachePrinterProperties", u"MaxCacheWorkerThreads", u"PropertyRequestTimeout",
    u"TryImpersonification",   u"RestrictGUI",           u"BlockProperties",
    u"DebugLevel",     u"DebugFile",     u"CachePrinterIDs",
    u"AppPrinter",
};
static_assert(sizeof(kMachineOnlyValues) / sizeof(kMachineOnlyValues[0]) == 22);

constexpr DWORD kInitialNameChars = 1024;
constexpr DWORD kInitialDataBytes = 2048;
constexpr DWORD kNameGrowChars = 100;
constexpr DWORD kLongestValueName = 16384;  // the registry's own limit on value names

}  // namespace

void SetSavedPrinterSettingsReset(ISavedPrinterSettingsReset* reset) { g_printerSettingsReset.store(reset); }
ISavedPrinterSettingsReset* GetSavedPrinterSettingsReset() { return g_printerSettingsReset.load(); }

void RunRegistryUpgrade(CMyRegistry* userRegistry, CMyRegistry* machineRegistry, bool hasVersionRecord,
                        DWORD moduleVersion) {
    if (userRegistry == nullptr || !userRegistry->IsOpen()) {
        KV_LOG(1, u"..\\RegistryUpgrade:64 [CFullConfiguration::PerformRegistryUpgrade] ", u"%s",
               u"Client could not open HKCU registry! No registry upgrade performed, continue anyway...");
        return;
    }
    if (!hasVersionRecord) {
        KV_LOG(1, u"..\\RegistryUpgrade:69 [CFullConfiguration::PerformRegistryUpgrade] ", u"%s",
               u"no module version available! No registry upgrade performed, continue anyway...");
        return;
    }
    const DWORD oldMarker = userRegistry->GetProfileInt(kVersionMarker, 0);
    // Downgrades and repeated starts change nothing.
    if (oldMarker >= moduleVersion) return;

    if (!userRegistry->WriteProfileInt(kVersionMarker, moduleVersion))
        KV_LOG(1, u"..\\RegistryUpgrade:77 [CFullConfiguration::PerformRegistryUpgrade] ", u"%s",
               u"Could not write ClientVersion marker in HKCU");
    if (oldMarker >= kMachineOnlyValuesVersion) return;

    if (machineRegistry != nullptr) {
        const DWORD userPreference = machineRegistry->GetProfileInt(u"HKCU", 0);
        if (machineRegistry->IsWritable() && userPreference != 1) {
            if (ISavedPrinterSettingsReset* reset = GetSavedPrinterSettingsReset())
                reset->ResetAllPrinters(TRUE);
            else
                KV_LOG(2, u"..\\RegistryUpgrade:87 [CFullConfiguration::PerformRegistryUpgrade] ", u"%s",
                       u"no printer settings installed, saved printers not reset");
            CopyHKLMRegistryToHKCU(machineRegistry, userRegistry);
        }
    }
    for (const WCHAR* name : kMachineOnlyValues) userRegistry->DeleteValue(name);
    KV_LOG(4, u"..\\RegistryUpgrade:93 [CFullConfiguration::PerformRegistryUpgrade] ", u"%s",
           u"Registry upgrade to version 9.4.0 finished");
}

void CopyHKLMRegistryToHKCU(CMyRegistry* source, CMyRegistry* destination) {
    if (source == nullptr || destination == nullptr) {
        KV_LOG(1, u"..\\RegistryUpgrade:99 [CFullConfiguration::CopyHKLMRegistryToHKCU] ",
               u"invalid parameters\tfor CopyHKLMRegistryToHKCU source: 0x%p  dest: 0x%p",
               static_cast<const void*>(source), static_cast<const void*>(destination));
        return;
    }
    CBuffer<WCHAR> name;
    CBuffer<BYTE> data;
    if (!name.Allocate(kInitialNameChars) || !data.Allocate(kInitialDataBytes)) return;
    DWORD nameCapacity = kInitialNameChars;
    DWORD dataSize = kInitialDataBytes;

    DWORD index = 0;
    for (;;) {
        DWORD nameLength = nameCapacity;
        DWORD reportedSize = dataSize;
        DWORD type = 0;
        const LONG result = source->EnumValue(index, name.Get(), &nameLength, &type, data.Get(), &reportedSize);
        if (result == ERROR_SUCCESS) {
            const LONG written = destination->SetValue(name.Get(), type, data.Get(), reportedSize);
            if (written != ERROR_SUCCESS)
                KV_LOG(1, u"..\\RegistryUpgrade:118 [CFullConfiguration::CopyHKLMRegistryToHKCU] ",
                       u"could not copy value <%s> to target registy, error 0x%x", name.Get(),
                       static_cast<DWORD>(written));
            ++index;
            continue;
        }
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_MORE_DATA) {
            KV_LOG(1, u"..\\RegistryUpgrade:126 [CFullConfiguration::CopyHKLMRegistryToHKCU] ",
                   u"Stop copying registry because of unexpected error after MyRegEnumValue: 0x%x  ",
                   static_cast<DWORD>(result));
            break;
        }
        bool grown = false;
        if (nameLength >= nameCapacity) {
            if (nameLength >= kLongestValueName) {
                ++index;  // a name beyond the registry's own limit is not copied
                continue;
            }
            const DWORD wanted = nameLength + kNameGrowChars;
            if (!name.Allocate(wanted)) break;
            nameCapacity = wanted;
            grown = true;
        }
        if (reportedSize > dataSize) {
            if (data.GetCapacity() >= reportedSize) {
                data.Allocate(reportedSize);  // clears the buffer, keeps its storage
            } else {
                data.Free();
                if (!data.Allocate(reportedSize)) break;
            }
            dataSize = reportedSize;
            grown = true;
        }
        // A "more data" answer that asks for nothing larger would repeat forever: skip that value.
        if (!grown) ++index;
    }
    name.Free();
    data.Free();
}

}  // namespace kv::config

void CFullConfiguration::PerformRegistryUpgrade() {
    DWORD moduleVersion = 0;
    const bool hasVersionRecord = m_modVer != nullptr && HasVersionInfo();
    if (hasVersionRecord) CKVModVer::GetModuleFileVersion(kv::platform::ThisModuleHandle(), &moduleVersion);
    kv::config::RunRegistryUpgrade(m_userRegistry.get(), m_machineRegistry.get(), hasVersionRecord, moduleVersion);
}
