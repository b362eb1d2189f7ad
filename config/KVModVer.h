#pragma once
// The record of the client's component versions: this module's file version, the viewer library's
// and the PrintTicket database library's versions, the kind of client and the client specifier
// (through which remote-session client the module runs). It fills itself once from the running
// process and travels as the "ClientInfo" XML document. Not locked: used on the UI thread.
#include <string>

#include "platform/framework/Archive.h"
#include "platform/types.h"

class XNode;

class CKVModVer : public CSerialObject {
    KV_DECLARE_SERIAL(CKVModVer)

public:
    // Client specifier bits.
    static constexpr DWORD kSpecifierTcpIp = 1;
    static constexpr DWORD kSpecifierService = 2;
    static constexpr DWORD kSpecifierLibrary = 4;  // loaded as a library in a remote-session client
    static constexpr DWORD kSpecifierIca = 8;      // "KVClnICA.dll" loaded in the host
    static constexpr DWORD kSpecifierRdp = 16;     // "KVClnRDP.dll" loaded in the host
    static constexpr DWORD kSpecifierVmware = 32;  // "KVClnVM.dll" loaded in the host

    // Client types.
    static constexpr DWORD kClientTypeJava = 1;
    static constexpr DWORD kClientTypeCe = 2;
    static constexpr DWORD kClientTypeWindows = 3;  // this module's own kind

    CKVModVer();
    ~CKVModVer() override = default;
    CKVModVer(const CKVModVer&) = default;
    CKVModVer& operator=(const CKVModVer&) = default;  // copies all fields

    // Empties the four versions, clears the specifier and the initialised flag.
    void Reset();
    // Fills the record once from the process; does nothing when already initialised.
    void Init();

    // The module's file version as "major.minor.build.revision"; empty for a null handle or a module
    // without version information. packed (set to 0 first) gets major (low 8 bits) << 24 |
    // minor (low 8 bits) << 16 | build.
    static std::u16string GetModuleFileVersion(HMODULE module, DWORD* packed = nullptr);

    // Adds the ICA, RDP and VMware bits for the client modules loaded in this process.
    void DetermineClientSpecifierByLoadedModuleNames();
    // Sets the specifier to the library bit, then adds the module bits.
    void SetDefaultClientSpecifier();
    std::u16string ClientSpecifierToString() const;
    // Determines the specifier when it is 0 (without Init), then its display text.
    std::u16string GetClientSpecifierString();
    std::u16string GetClientTypeName() const;

    std::u16string GetVersionText();
    std::u16string GetViewerVersionText();
    std::u16string GetPrintTicketDLLVersionText();

    // The "ClientInfo" document (after Init).
    std::u16string GetXML();
    // Resets the record, then reads a "ClientInfo" document; false for an empty text or another root.
    BOOL LoadFromXML(const std::u16string& text);
    BOOL LoadFromXML(const XNode& node);
    // Archive form: the "ClientInfo" document as one archived text.
    void Serialize(CArchive& ar) override;

    const std::u16string& GetClientVersion() const { return m_clientVersion; }
    const std::u16string& GetViewerVersion() const { return m_viewerVersion; }
    const std::u16string& GetXpsViewerVersion() const { return m_xpsViewerVersion; }
    const std::u16string& GetPrintTicketVersion() const { return m_printTicketVersion; }
    DWORD GetClientType() const { return m_clientType; }
    DWORD GetClientSpecifier() const { return m_clientSpecifier; }
    bool IsInitialised() const { return m_initialised; }

private:
    std::u16string m_clientVersion;
    std::u16string m_viewerVersion;
    std::u16string m_xpsViewerVersion;
    std::u16string m_printTicketVersion;
    std::u16string m_viewerName;
    std::u16string m_xpsViewerName;
    bool m_initialised = false;
    DWORD m_clientType = 0;
    DWORD m_clientSpecifier = 0;
};
