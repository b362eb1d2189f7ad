// The application implementation: configuration record, printer list, pending deletions, services.
#include "host/KlvclntAppImp.h"

#include "config/Config.h"
#include "foundation/DebugLog.h"
#include "host/FilePrinterWork.h"
#include "protocol/KvView.h"
#include "protocol/PrintObj.h"
#include "host/KelvWnd.h"
#include "platform/files.h"
#include "printers/PrinterList.h"
#include "protocol/Proto.h"
#include "protocol/VCConn.h"

CKlvclntAppImp::CKlvclntAppImp() = default;

// Connection objects are deleted by the exit step; what is left here goes with the table.
CKlvclntAppImp::~CKlvclntAppImp() {
    DeletePrinterList();
    m_configurationView.store(nullptr);
    m_configuration.reset();
}

BOOL CKlvclntAppImp::InitInstance() {
    // COM is not modelled by the platform layer; nothing of this module needs an apartment.
    Initialize();
    CFullConfiguration* configuration = GetConfiguration();
    if (configuration == nullptr) return FALSE;
    // The record shows its own message box when its machine key cannot be opened.
    if (configuration->IsRegistryUnusable() ||
        configuration->GetRegistryFailed(configuration->GetMachineRegistry()) == 1)
        return FALSE;
    std::lock_guard<std::recursive_mutex> guard(m_configLock);
    configuration->Load();
    return TRUE;
}

void CKlvclntAppImp::Initialize() {
    EnsureConfiguration();
    {
        std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
        m_connectionIds.SetSize(1);
        m_connectionIds.ClearAll();
        m_noFreeIdBelow = 0;
        // Bit 0 stays clear: the first open (ID 1) finds its object ready.
        if (m_connections.find(1) == m_connections.end()) {
            auto connection = std::make_shared<CVCConn>();
            std::unique_lock<std::shared_mutex> table(m_tableLock);
            m_connections.emplace(1, std::move(connection));
        }
    }
    KV_LOG(KV_LOG_INFO, u"..\\KLVCLNT:188 [CKlvclntAppImp::Initialize] ",
           u"Successfully initialized %u connection objects.", 1u);
}

int CKlvclntAppImp::ExitInstance() {
    std::map<ConnectionId, std::shared_ptr<CVCConn>> connections;
    {
        std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
        // The viewer keeps a job open until it is told; the engines' destructors do not tell it.
        for (auto& [id, connection] : m_connections) {
            CVCConnGuard hold(connection.get());
            if (CProto* engine = connection->GetEngine()) engine->CloseViewerJob();
        }
        {
            std::unique_lock<std::shared_mutex> table(m_tableLock);
            connections.swap(m_connections);
        }
        m_connectionIds.SetSize(0);
        m_noFreeIdBelow = 0;
    }
    // Each engine is deleted on this thread under its own lock; a host thread still inside
    // ReceiveDLLEx holds its own reference, so the object itself goes when that call returns.
    for (auto& [id, connection] : connections) connection->Disconnect();
    connections.clear();
    if (IFilePrinterWork* filePrinters = GetFilePrinterWork()) filePrinters->FlushPrintList();
    // Every engine is gone, so no viewer job can reach the library any more.
    if (CKvView* viewer = GetKvView()) viewer->Unload();
    return 0;
}

BOOL CKlvclntAppImp::OnIdle(LONG /*count*/) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    for (auto it = m_pendingDeletions.begin(); it != m_pendingDeletions.end();) {
        try {
            if (it->empty()) {
                it = m_pendingDeletions.erase(it);
                continue;
            }
            if (DeleteFileW(it->c_str())) {
                KV_LOG(KV_LOG_INFO, u"..\\KlvclntAppImp:75 [CKlvclntAppImp::OnIdle] ", u"OnIdle(): File %s deleted",
                       it->c_str());
                it = m_pendingDeletions.erase(it);
                continue;
            }
        } catch (...) {
            // One bad entry must not stop the retry of the others.
        }
        ++it;
    }
    if (m_pendingDeletions.size() > 50) m_pendingDeletions.clear();
    return FALSE;
}

void CKlvclntAppImp::EnsureConfiguration() {
    std::lock_guard<std::mutex> guard(m_createLock);
    if (m_configuration) return;
    m_configuration = std::make_unique<CFullConfiguration>(TRUE);
    m_configurationView.store(m_configuration.get());
}

BOOL CKlvclntAppImp::IsGuiRestricted() {
    CFullConfiguration* configuration = GetConfiguration();
    return configuration != nullptr && configuration->GetFull(&FullConfigurationOnlyValues::RestrictGUI) != 0;
}

BOOL CKlvclntAppImp::CreatePrinterList() {
    if (m_printerList) return TRUE;
    std::u16string defaultPrinter;
    if (CFullConfiguration* configuration = GetConfiguration()) {
        if (configuration->Get(&ConfigurationValues::UseWDefault) == 0)
            defaultPrinter = configuration->Get(&ConfigurationValues::SelectedPrinter);
    }
    try {
        m_printerList = std::make_unique<CPrinterList>();
    } catch (...) {
        return FALSE;
    }
    // Published before Initialize, as the list's own observers (and the configuration, through the
    // link the composition root installed) may look for it meanwhile.
    m_printerListView.store(m_printerList.get());
    return m_printerList->Initialize(defaultPrinter.c_str(), 1);
}

void CKlvclntAppImp::DeletePrinterList() {
    if (!m_printerList) return;
    m_printerList->Cleanup(TRUE);
    m_printerListView.store(nullptr);
    m_printerList.reset();
}

void CKlvclntAppImp::SetMainWindow(HWND window) {
    std::lock_guard<std::mutex> guard(m_windowLock);
    m_mainWindow = window;
}

CFullConfiguration* CKlvclntAppImp::GetConfiguration() { return m_configurationView.load(); }

void CKlvclntAppImp::LockConfiguration() { m_configLock.lock(); }
void CKlvclntAppImp::UnlockConfiguration() { m_configLock.unlock(); }

CPrinterList* CKlvclntAppImp::GetPrinterList() { return m_printerListView.load(); }

DWORD CKlvclntAppImp::IsSpoolerReady() { return m_spoolerReady; }

void CKlvclntAppImp::AddPendingDeletion(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pendingDeletions.push_back(path);
}

HWND CKlvclntAppImp::GetMainWindow() {
    std::lock_guard<std::mutex> guard(m_windowLock);
    return m_mainWindow;
}

int CKlvclntAppImp::KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    return CKelvWnd::KVMessageBox(text, caption, type, 0, 0);
}

std::unique_ptr<IPrintOutput> CKlvclntAppImp::CreatePrintOutput() { return std::make_unique<CPrinterObj>(); }

std::u16string CKlvclntAppImp::GetTargetAddressText() {
    std::lock_guard<std::mutex> guard(m_serviceLock);
    return m_targetAddress;
}

void CKlvclntAppImp::SetTargetAddressText(const std::u16string& text) {
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_targetAddress = text;
}

void CKlvclntAppImp::SetTcpPort(DWORD port) {
    std::lock_guard<std::mutex> guard(m_serviceLock);
    m_tcpPort = port;
}

DWORD CKlvclntAppImp::GetTcpPort() {
    std::lock_guard<std::mutex> guard(m_serviceLock);
    return m_tcpPort;
}
