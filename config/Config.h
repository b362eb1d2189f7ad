#pragma once
// The configuration record: the one object through which every subsystem reads the module's
// settings. Values come from "SOFTWARE\Kelvane\Client" and the policy key
// "SOFTWARE\Policies\Kelvane\Client", each in the machine and the user hive; the policy key wins.
//
// Threads: the record is read by the UI thread, the observers and the cache and property workers
// while Load may rewrite it. Every value lives behind the record's own lock (m_lock): readers take
// a consistent copy (GetValues, GetFullValues, Get) and Load, Save and the updates hold the lock
// while they change or write the values, so a reader sees either the record before a reload or
// the one after it, never a mix. The record lock is innermost: nothing is called while it is held
// but the registry and the log. Callers still hold the application's configuration lock around
// Load and Save of the application's record (it orders whole reloads against each other).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/KVConnInfo.h"
#include "config/KVModVer.h"
#include "platform/framework/Archive.h"
#include "platform/framework/Exceptions.h"
#include "platform/types.h"

class CMyRegistry;
class CRegKeyExPolicy;
class CFullConfiguration;

// The values of CConfiguration, in declaration order. Names follow the registry values.
struct ConfigurationValues {
    DWORD FormatVersion = 8;  // schema of the archive the record was read from
    DWORD ClientFlags = 0;    // sent to the peer in the first acknowledgement
    std::vector<std::u16string> PrinterClasses;
    DWORD AdminOnly = 0;  // machine-only
    std::u16string SelectedPrinter;
    DWORD DefaultState = 1;
    DWORD UseWDefault = 1;
    DWORD TrashInterval = 1;               // machine-only
    DWORD ConnectionCleanupInterval = 10;  // machine-only
    DWORD Bandwidth = 0;
    DWORD Port = 4000;
    DWORD BillingID = 0;
    DWORD StartDelay = 0;  // machine-only
    DWORD PacketSize = 0;  // machine-only
    DWORD RegistryUnusable = 0;  // no configuration key could be used: Load and Save do nothing
    DWORD SpareWord = 0;
    DWORD SendProperties = 1;
    std::u16string CertName;
    std::u16string SpareText;
    DWORD CertStore = 0;
    std::u16string ConnectionStateText;
    CKVConnInfo RemoteListener;
};

// What CFullConfiguration adds.
struct FullConfigurationOnlyValues {
    std::vector<std::u16string> BoundIPs;  // machine-only
    DWORD PreviewPrinter = 0;
    DWORD DefPrintState = 0;  // machine-only (1 after loading)
    DWORD newID = 0;
    DWORD WatchPrinters = 1;           // printer observation
    DWORD SetIDList = 1;               // save the printer list
    DWORD CachePrinterProperties = 0;  // property caching
    DWORD MaxCacheWorkerThreads = 10;
    DWORD PropertyRequestTimeout = 120;  // seconds
    std::u16string CustomMapperFile;
    DWORD TryImpersonification = 0;  // machine-only
    DWORD RestrictGUI = 0;           // machine-only
    std::vector<std::u16string> BlockProperties;  // machine-only
    // RmtConf, machine-only: NUL-separated peer names ending with an empty entry (two NULs).
    std::optional<std::u16string> RemoteConfigurationPeers;
    DWORD CachePrinterIDs = 0;  // machine-only
    DWORD PacketMemoryLimit = 256;  // machine-only: MiB that the packets of all connections may hold
    DWORD HKCUPreference = 1;   // machine value "HKCU": user keys are read before machine keys
    DWORD WebSocketPort = 0;    // 4004 after loading
    DWORD MobileClientOption = 0;  // set by no loader
};

struct FullConfigurationValues : ConfigurationValues, FullConfigurationOnlyValues {};

class CConfiguration : public CSerialObject {
    KV_DECLARE_SERIAL(CConfiguration)

public:
    CConfiguration();
    ~CConfiguration() override;
    CConfiguration(const CConfiguration&) = delete;
    // Copies every value but SendProperties, and the component versions; SendProperties goes
    // through UpdateSendPrinterProps. When this is the application's record, the current printer
    // is then handed to the printer list.
    CConfiguration& operator=(const CConfiguration& other);

    // A consistent copy of the values.
    ConfigurationValues GetValues() const;
    template <class T>
    T Get(T ConfigurationValues::*field) const {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_values.*field;
    }
    // Changes the values in memory, under the record lock (update must not call out).
    void UpdateValues(const std::function<void(ConfigurationValues&)>& update);

    void SetSpareText(const std::u16string& text);

    // The system default printer when UseWDefault is set, else SelectedPrinter.
    std::u16string GetCurrentPrinter() const;
    // The default printer observer's answer, else the profile's "device" entry up to its first
    // comma, leading blanks removed.
    static std::u16string GetSystemDefaultPrinter();

    // TRUE only with the remote listener enabled and the mobile-client option set; no loader sets
    // that option, so it is FALSE in this module.
    BOOL IsMobileClient() const;
    // Sets the client flags to 128 in mobile-client mode, else 0, and returns them.
    DWORD UpdateClientFlags();
    BOOL HasVersionInfo() const { return TRUE; }
    // Logs the change and sets SendProperties; for the application's record the printer list's
    // property cache follows (its result is returned), otherwise TRUE.
    BOOL UpdateSendPrinterProps(BOOL send);

    virtual CFullConfiguration* AsFullConfiguration() { return nullptr; }

    // The component versions (UI thread only, like the record's users of it).
    CKVModVer* GetModVer() { return m_modVer.get(); }

    // Archive form (schema 8, versionable): see ConfigArchive.cpp. Storing holds the printer
    // list's lock; archive errors propagate as CArchiveException.
    void Serialize(CArchive& ar) override;
    // "<client ID>:<authentication key>@<host>[:<port>]" (host up to 255 characters) enables the
    // remote listener with those settings (port 4001 when left out); null or any other form
    // changes nothing.
    void SetRemoteListener(LPCWSTR setting);
    // Empty while the remote listener is disabled; else "Connected: " with server, port and client
    // ID (never the authentication key), or "Not connected".
    std::u16string GetConnectionStateText(BOOL connected) const;

protected:
    virtual DWORD MobileClientOption() const { return 0; }

    mutable std::recursive_mutex m_lock;  // the record lock: guards m_values and the derived class's values
    ConfigurationValues m_values;
    std::unique_ptr<CKVModVer> m_modVer;
};

class CFullConfiguration : public CConfiguration {
public:
    // Sets the initial values; with initFromRegistry also opens the two registry objects, runs the
    // registry upgrade and reads the values needed before the first Load.
    explicit CFullConfiguration(BOOL initFromRegistry);
    ~CFullConfiguration() override;

    // Reads the machine-only values, then the user values from the user policy key, the machine
    // policy key and the two normal keys (user first with the HKCU preference, machine first
    // without). FALSE, changing nothing, when the registry is unusable or no key opens.
    virtual BOOL Load();
    // Writes the user-settable values to the preferred writable hive and reloads.
    virtual BOOL Save();
    CFullConfiguration* AsFullConfiguration() override { return this; }
    // Reads the machine-only values from the machine policy key and the machine key; always TRUE.
    virtual BOOL LoadFromHKLMOnly();
    // A hook Save calls with the machine registry object before writing; does nothing.
    virtual BOOL PrepareSave(CMyRegistry* machineRegistry);

    FullConfigurationValues GetFullValues() const;
    template <class T>
    T GetFull(T FullConfigurationOnlyValues::*field) const {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_full.*field;
    }
    void UpdateFullValues(const std::function<void(FullConfigurationValues&)>& update);

    // Splits a text value at NULs into list (up to the first empty entry); default text when the
    // value cannot be read. FALSE only for a null list.
    static BOOL GetRegistryStringList(CRegKeyExPolicy& keys, LPCWSTR valueName, LPCWSTR defaultText,
                                      std::vector<std::u16string>* list);
    // The cluster's name on a cluster node, else empty.
    void GetConfigServer(std::u16string& server);
    // Writes DefPrintState to the machine hive (and, with notify, enables or disables all printers).
    BOOL SetDefPrinterStateInRegistry(DWORD state, BOOL notify);
    BOOL IsDefPrintStateEnabled() const;
    BOOL IsRegistryUnusable() const;

    // The registry objects (null without initialisation from the registry).
    CMyRegistry* GetMachineRegistry() { return m_machineRegistry.get(); }
    CMyRegistry* GetUserRegistry() { return m_userRegistry.get(); }
    // A registry object's failed flag as the configuration sees it: failed to open, or marked
    // failed at initialisation because it was not open. -1 for a missing object.
    int GetRegistryFailed(const CMyRegistry* registry) const;

protected:
    // First start of a new module version: marks the user hive and moves machine-wide settings
    // out of it. Runs at initialisation before any value is read.
    void PerformRegistryUpgrade();
    DWORD MobileClientOption() const override;

private:
    void InitFromRegistry();
    void ReadUserValues(CRegKeyExPolicy& keys);
    bool IsFailed(const CMyRegistry* registry) const;

    FullConfigurationOnlyValues m_full;  // guarded by m_lock
    std::unique_ptr<CMyRegistry> m_machineRegistry;
    std::unique_ptr<CMyRegistry> m_userRegistry;
    // Set at initialisation for a registry object that is not open (its own flag covers failed
    // opens); guarded by m_lock.
    bool m_machineMarkedFailed = false;
    bool m_userMarkedFailed = false;
};
