/*
 * Gathers the versions of this module, the viewer library and the print ticket library, together
 * with a bit mask of client kinds, and turns them into display texts or XML. Init collects the
 * values from the running process, and LoadFromXML sets the same members from a "ClientInfo"
 * element. The version texts and GetXML call Init first, which does its work once and then returns
 * at once until Reset clears its flag. The client kinds come from the names of the modules loaded
 * in the process.
 */
#include "config/KVModVer.h"
#include "config/ModuleVersion.h"

#include <vector>

#include "config/ConfigHost.h"
#include "config/PTLibraryVersion.h"
#include "config/ResourceText.h"
#include "foundation/DebugLog.h"
#include "foundation/Xml.h"
#include "platform/format.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/psapi.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/version.h"

namespace {

constexpr UINT IDS_SPECIFIER_SERVICE = 50;
constexpr UINT IDS_SPECIFIER_UNKNOWN = 52;
constexpr UINT IDS_SPECIFIER_RDP_ICA = 54;
constexpr UINT IDS_SPECIFIER_ICA = 55;
constexpr UINT IDS_SPECIFIER_RDP = 56;
constexpr UINT IDS_VIEWER95_NAME = 57;
constexpr UINT IDS_VIEWER_NAME = 58;
constexpr UINT IDS_SPECIFIER_VMWARE = 66;
constexpr UINT IDS_SPECIFIER_TCPIP = 67;
constexpr UINT IDS_FOR = 68;
constexpr UINT IDS_CLIENT_TYPE_WINDOWS = 57685;
constexpr UINT IDS_CLIENT_TYPE_JAVA = 57686;
constexpr UINT IDS_CLIENT_TYPE_CE = 57687;
constexpr UINT IDS_XPS_VIEWER_NAME = 57694;

constexpr DWORD kModuleNameChars = 260;

// The separator goes in front of a part only when text already holds something, so callers can
// append whichever parts apply without tracking which is first.
void AppendPart(std::u16string& text, UINT id) {
    if (!text.empty()) text += u", ";
    text += kv::config::LoadResourceText(id);
}

// The decimal number at the start of a text, as the run time's text-to-long conversion reads it.
int LeadingInteger(const std::u16string& text) {
    // Leading white space and one sign are accepted, and reading stops at the first character that
    // is not a digit: " 12abc" gives 12, and a text without leading digits gives 0.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // The cap is 2147483648, one above the largest positive result, so that "-2147483648"
        // comes through intact; a positive value is cut to 2147483647 after the loop. Capping
        // after each digit also keeps a long row of digits from overflowing value.
        if (value > 0x80000000LL) value = 0x80000000LL;  // saturate like a 32-bit long
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    return static_cast<int>(value);
}

std::u16string FileName(const std::u16string& path) {
    const auto cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

}  // namespace

CKVModVer::CKVModVer() { Reset(); }

// The client type and the viewer names are not cleared here. Clearing m_initialised makes the next
// Init collect everything again.
void CKVModVer::Reset() {
    m_clientVersion.clear();
    m_viewerVersion.clear();
    m_xpsViewerVersion.clear();
    m_printTicketVersion.clear();
    m_clientSpecifier = 0;
    m_initialised = false;
}

std::u16string CKVModVer::GetModuleFileVersion(HMODULE module, DWORD* packed) {
    if (packed != nullptr) *packed = 0;
    if (module == nullptr) return std::u16string();
    WCHAR path[kModuleNameChars] = {};
    const DWORD length = GetModuleFileNameW(module, path, kModuleNameChars);
    // A length equal to the buffer size means the path was cut, and a cut path would name the
    // wrong file, so the result is empty, as for the other failures. packed was set to 0 at the
    // start and stays so.
    if (length == 0 || length >= kModuleNameChars) return std::u16string();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return std::u16string();
    std::vector<BYTE> block(size, 0);
    if (!GetFileVersionInfoW(path, handle, size, block.data())) return std::u16string();
    LPVOID fixedPointer = nullptr;
    UINT fixedLength = 0;
    if (!VerQueryValueW(block.data(), u"\\", &fixedPointer, &fixedLength) || fixedPointer == nullptr ||
        fixedLength < sizeof(VS_FIXEDFILEINFO)) {
        return std::u16string();
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixedPointer);
    const DWORD major = HIWORD(fixed->dwFileVersionMS);
    const DWORD minor = LOWORD(fixed->dwFileVersionMS);
    const DWORD build = HIWORD(fixed->dwFileVersionLS);
    const DWORD revision = LOWORD(fixed->dwFileVersionLS);
    // Example: 5.2.1234.7 packs to 0x050204D2. The revision is left out, and major and minor keep
    // just their low 8 bits, so a minor of 256 would pack as 0; the text returned below carries
    // the full numbers.
    if (packed != nullptr) *packed = ((major & 0xFF) << 24) | ((minor & 0xFF) << 16) | (build & 0xFFFF);
    return kv::fmt::FormatW(u"%u.%u.%u.%u", major, minor, build, revision);
}

void CKVModVer::Init() {
    if (m_initialised) return;
    Reset();
    (void)kv::config::ModuleVersionRecordAnchor();
    m_clientVersion = GetModuleFileVersion(kv::platform::ThisModuleHandle());
    // Has to come after Reset, which sets the mask to 0.
    SetDefaultClientSpecifier();
    m_viewerName = kv::config::LoadResourceText(IDS_VIEWER_NAME);
    m_xpsViewerName = kv::config::LoadResourceText(IDS_XPS_VIEWER_NAME);
    m_clientType = kClientTypeWindows;

    if (kv::config::IViewerLibrary* viewer = kv::config::GetViewerLibrary()) {
        // The library is loaded only if it has no handle yet. The handle is then asked for again,
        // and if it is still null the viewer version stays empty and the viewer is left out of the
        // texts and the XML.
        if (viewer->GetModuleHandle() == nullptr) viewer->Load(u"kvview.dll");
        const HMODULE viewerModule = viewer->GetModuleHandle();
        m_viewerVersion = viewerModule != nullptr ? GetModuleFileVersion(viewerModule) : std::u16string();
    }
    m_xpsViewerVersion.clear();

    DWORD mostSignificant = 0;
    DWORD leastSignificant = 0;
    // Both the object and its version query must succeed; otherwise the version is empty, which
    // the getters take as "no print ticket library".
    if (auto storage = kv::config::CreatePTLibraryVersion();
        storage && storage->GetDLLFileVersion(mostSignificant, leastSignificant)) {
        m_printTicketVersion = kv::fmt::FormatW(u"%u.%u.%u.%u", HIWORD(mostSignificant), LOWORD(mostSignificant),
                                                HIWORD(leastSignificant), LOWORD(leastSignificant));
    } else {
        m_printTicketVersion.clear();
    }
    m_initialised = true;
}

// Adds bits to m_clientSpecifier and clears none, so the caller decides the starting value. When
// the process cannot be opened or its modules cannot be listed, the mask stays as it was.
void CKVModVer::DetermineClientSpecifierByLoadedModuleNames() {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    if (process == nullptr) {
        KV_LOG(1, u"..\\KVModVer:142 [CKVModVer::DetermineClientSpecifierByLoadedModuleNames] ",
               u"OpenProcess() failed! Could not determine client specifier for DLL Error %d", GetLastError());
        return;
    }
    DWORD needed = 0;
    // The first call passes no buffer and just asks for the size in bytes: with 8-byte handles,
    // 800 bytes stand for 100 modules.
    if (!EnumProcessModules(process, nullptr, 0, &needed)) {
        KV_LOG(1, u"..\\KVModVer:148 [CKVModVer::DetermineClientSpecifierByLoadedModuleNames] ",
               u"EnumProcessModules() failed! Could not determine client specifier for DLL Error %d", GetLastError());
        CloseHandle(process);
        return;
    }
    const DWORD count = needed / sizeof(HMODULE);
    std::vector<HMODULE> modules(count);
    DWORD neededNow = 0;
    if (!EnumProcessModules(process, modules.data(), count * static_cast<DWORD>(sizeof(HMODULE)), &neededNow)) {
        KV_LOG(1, u"..\\KVModVer:156 [CKVModVer::DetermineClientSpecifierByLoadedModuleNames] ",
               u"EnumProcessModules() failed! Could not read %d module handles. Error %d", count, GetLastError());
        CloseHandle(process);
        return;
    }
    // Modules can be loaded between the two calls. The handles that did not fit are logged as a
    // difference in number and are not examined.
    if (neededNow > needed) {
        KV_LOG(1, u"..\\KVModVer:162 [CKVModVer::DetermineClientSpecifierByLoadedModuleNames] ",
               u"Second call to EnumProcessModules yields more modules. %d modules read, %d modules available now",
               count, static_cast<DWORD>(neededNow / sizeof(HMODULE)));
    }
    for (HMODULE module : modules) {
        WCHAR name[kModuleNameChars] = {};
        // A module whose name cannot be read is skipped, so the remaining ones can still set their
        // bits.
        if (GetModuleFileNameExW(process, module, name, kModuleNameChars) == 0) {
            KV_LOG(1, u"..\\KVModVer:169 [CKVModVer::DetermineClientSpecifierByLoadedModuleNames] ",
                   u"Could not determine module name for handle 0x%x", static_cast<DWORD>(reinterpret_cast<UINT_PTR>(module)));
            continue;
        }
        // The comparison uses the file name without its folder and ignores case, so the place a
        // library was loaded from does not matter. Several matches add up in the mask.
        const std::u16string file = FileName(name);
        if (kv::text::EqualsNoCase(file, u"KVClnRDP.dll")) {
            m_clientSpecifier |= kSpecifierRdp;
        } else if (kv::text::EqualsNoCase(file, u"KVClnICA.dll")) {
            m_clientSpecifier |= kSpecifierIca;
        } else if (kv::text::EqualsNoCase(file, u"KVClnVM.dll")) {
            m_clientSpecifier |= kSpecifierVmware;
        }
    }
    CloseHandle(process);
}

// The library bit is set first and the scan adds to it, so the mask still says "library" when the
// scan fails or finds none of the known names.
void CKVModVer::SetDefaultClientSpecifier() {
    m_clientSpecifier = kSpecifierLibrary;
    DetermineClientSpecifierByLoadedModuleNames();
}

std::u16string CKVModVer::ClientSpecifierToString() const {
    std::u16string text;
    const DWORD spec = m_clientSpecifier;
    if (spec == 0) AppendPart(text, IDS_SPECIFIER_UNKNOWN);
    if (spec & kSpecifierTcpIp) AppendPart(text, IDS_SPECIFIER_TCPIP);
    if (spec & kSpecifierIca) AppendPart(text, IDS_SPECIFIER_ICA);
    if (spec & kSpecifierRdp) AppendPart(text, IDS_SPECIFIER_RDP);
    if (spec & kSpecifierVmware) AppendPart(text, IDS_SPECIFIER_VMWARE);
    // Applies when the library bit is set and none of the ICA, RDP and VMware bits is. The library
    // bit alone gives this combined text; library plus RDP gives just the RDP text added above.
    // The TCP/IP bit is not part of the test, so its text can stand beside this one.
    if ((spec & (kSpecifierLibrary | kSpecifierIca | kSpecifierRdp | kSpecifierVmware)) == kSpecifierLibrary) {
        AppendPart(text, IDS_SPECIFIER_RDP_ICA);
    }
    // The service text follows the other parts in parentheses, or stands alone when the service
    // bit is the only one set.
    if (spec & kSpecifierService) {
        const std::u16string service = kv::config::LoadResourceText(IDS_SPECIFIER_SERVICE);
        if (text.empty()) {
            text = service;
        } else {
            text += u" (" + service + u")";
        }
    }
    return text;
}

// Works without Init. A mask of 0 is first filled from the loaded modules alone; if that sets no
// bit, the default adds the library bit and scans once more. After a successful first scan the
// library bit therefore stays unset, unlike after Init.
std::u16string CKVModVer::GetClientSpecifierString() {
    if (m_clientSpecifier == 0) DetermineClientSpecifierByLoadedModuleNames();
    if (m_clientSpecifier == 0) SetDefaultClientSpecifier();
    return ClientSpecifierToString();
}

std::u16string CKVModVer::GetClientTypeName() const {
    switch (m_clientType) {
        case kClientTypeJava: return kv::config::LoadResourceText(IDS_CLIENT_TYPE_JAVA);
        case kClientTypeCe: return kv::config::LoadResourceText(IDS_CLIENT_TYPE_CE);
        case kClientTypeWindows: return kv::config::LoadResourceText(IDS_CLIENT_TYPE_WINDOWS);
        // GetVersionText takes the empty name as a sign that there is nothing to show.
        default: return std::u16string();
    }
}

std::u16string CKVModVer::GetVersionText() {
    Init();
    std::u16string text = GetClientTypeName();
    // Without a type name the result is empty even if a version is known. Otherwise the parts
    // follow as type, joining word, specifier and version, and the specifier is left out when its
    // text is empty.
    if (text.empty()) return text;
    const std::u16string specifier = ClientSpecifierToString();
    if (!specifier.empty()) {
        const std::u16string joiner = kv::config::LoadResourceText(IDS_FOR);
        if (!joiner.empty()) text += u" " + joiner + u" ";
        text += specifier;
    }
    text += u" " + m_clientVersion;
    return text;
}

std::u16string CKVModVer::GetViewerVersionText() {
    Init();
    std::u16string text;
    // Name and version are joined directly, so a space between them has to come from the name's
    // resource text.
    if (!m_viewerVersion.empty()) text = m_viewerName + m_viewerVersion;
    if (!m_xpsViewerVersion.empty()) {
        if (!text.empty()) text += u", ";
        text += m_xpsViewerName + m_xpsViewerVersion;
    }
    return text;
}

std::u16string CKVModVer::GetPrintTicketDLLVersionText() {
    Init();
    if (m_printTicketVersion.empty()) return std::u16string();
    return kv::fmt::FormatW(u"%s %s", kv::config::kPrintTicketLibraryName, m_printTicketVersion);
}

std::u16string CKVModVer::GetXML() {
    Init();
    XNode root;
    root.name = u"ClientInfo";
    root.AppendChild(u"VerClient32", m_clientVersion.c_str());
    // An empty version gets no element at all, while VerClient32 and ClientSpecifier are written
    // in every case.
    if (!m_viewerVersion.empty()) root.AppendChild(u"VerKVView", m_viewerVersion.c_str());
    // The mask is written as a signed number. One with the top bit set comes out negative, and
    // LeadingInteger brings back the same bits: 0x80000000 is written as "-2147483648" and read as
    // 0x80000000 again.
    root.AppendChild(u"ClientSpecifier", kv::fmt::FormatW(u"%d", m_clientSpecifier).c_str());
    if (!m_xpsViewerVersion.empty()) root.AppendChild(u"VerKVViewXPS", m_xpsViewerVersion.c_str());
    if (!m_printTicketVersion.empty()) root.AppendChild(u"VerPrintTicketDLL", m_printTicketVersion.c_str());
    return root.GetXML(XDefaultWriteOptions);
}

// Reset runs before the text is looked at, so earlier versions are gone even when the result is
// FALSE. The overload for a node does not reset: versions whose elements are absent there keep
// their earlier values.
BOOL CKVModVer::LoadFromXML(const std::u16string& text) {
    Reset();
    if (text.empty()) return FALSE;
    XNode node;
    node.Load(text.c_str(), &XDefaultParseContext);  // whatever tree the parser built is used
    return LoadFromXML(node);
}

BOOL CKVModVer::LoadFromXML(const XNode& node) {
    // Checked before a member is touched, so a node of another name changes nothing.
    if (!kv::text::EqualsNoCase(node.name, u"ClientInfo")) {
        KV_LOG(1, u"..\\KVModVer:280 [CKVModVer::LoadFromXML] ", u"wrong node supplied");
        return FALSE;
    }
    if (const XNode* child = node.GetChild(u"VerClient32")) {
        m_clientVersion = child->value;
        m_clientType = kClientTypeWindows;
        KV_LOG(4, u"..\\KVModVer:286 [CKVModVer::LoadFromXML] ", u"info says Win32 version: %s", m_clientVersion);
    }
    if (const XNode* child = node.GetChild(u"ClientSpecifier")) {
        m_clientSpecifier = static_cast<DWORD>(LeadingInteger(child->value));
        KV_LOG(4, u"..\\KVModVer:290 [CKVModVer::LoadFromXML] ", u"info says client specifier: %s (= %d)", child->value,
               m_clientSpecifier);
    } else {
        // Unlike an absent version element, an absent specifier overwrites the earlier value; 0 is
        // shown as the "unknown" text.
        m_clientSpecifier = 0;
    }
    // Read after VerClient32 and into the same member, so the Java version and type win when a
    // node carries both.
    if (const XNode* child = node.GetChild(u"VerClientJAVA")) {
        m_clientVersion = child->value;
        m_clientType = kClientTypeJava;
        KV_LOG(4, u"..\\KVModVer:298 [CKVModVer::LoadFromXML] ", u"info says JAVA version: %s", m_clientVersion);
    }
    // VerKVView95 is looked at only when VerKVView is absent. The name is set along with the
    // version so that the viewer text matches the element found.
    if (const XNode* child = node.GetChild(u"VerKVView")) {
        m_viewerVersion = child->value;
        m_viewerName = kv::config::LoadResourceText(IDS_VIEWER_NAME);
    } else if (const XNode* child95 = node.GetChild(u"VerKVView95")) {
        m_viewerVersion = child95->value;
        m_viewerName = kv::config::LoadResourceText(IDS_VIEWER95_NAME);
    }
    if (const XNode* child = node.GetChild(u"VerKVViewXPS")) {
        m_xpsViewerVersion = child->value;
        m_xpsViewerName = kv::config::LoadResourceText(IDS_XPS_VIEWER_NAME);
    }
    if (const XNode* child = node.GetChild(u"VerPrintTicketDLL")) m_printTicketVersion = child->value;
    return TRUE;
}
