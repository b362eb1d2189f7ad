// The certificate store of the stand-in: system stores read from PEM files in the state folder,
// certificate contexts, names and validity.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/CertStoreInternal.h"
#include "platform/errors.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace kv::platform::certs {
namespace {

// Presents folders of PEM files as read-only certificate stores. Opening a store finds its folder,
// parses the files into shared CertEntry objects and registers the list under a handle;
// enumerating and searching then wrap single entries in certificate contexts, which the name and
// chain code can turn back into entries through EntryOf. Stores and contexts live in two tables
// under g_lock, which is not recursive: code that holds it must not call NewCertContext or
// EntryOf, since both take it. Entries are reference counted, so a context outlives the store it
// came from.
constexpr size_t kMaxFilesPerStore = 256;
// 1 MiB, or 1048576 bytes. The bound also keeps the casts of the text size to int in
// ReadCertificates within range.
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;

// What a store held when it was opened. Files changed later show up only in a store opened after
// that.
struct StoreImpl {
    std::vector<std::shared_ptr<const CertEntry>> entries;
};

// A context and all the memory its public part points to. pub holds pointers to info and to the
// bytes of der, and the address of pub is what callers hold and the table's key, so the object
// must stay where it was allocated and must not be copied.
struct ContextImpl {
    CERT_CONTEXT pub{};
    CERT_INFO info{};
    std::vector<BYTE> der;
    std::shared_ptr<const CertEntry> entry;
    size_t index = 0;  // position in its store, for the walk
};

// Both tables are guarded by g_lock; handles and contexts are looked up, never trusted.
std::mutex g_lock;
std::map<HCERTSTORE, std::shared_ptr<StoreImpl>>& Stores() {
    static std::map<HCERTSTORE, std::shared_ptr<StoreImpl>> stores;
    return stores;
}
std::map<const CERT_CONTEXT*, std::unique_ptr<ContextImpl>>& Contexts() {
    static std::map<const CERT_CONTEXT*, std::unique_ptr<ContextImpl>> contexts;
    return contexts;
}

std::filesystem::path StoreFolder(bool machine, const std::u16string& name) {
    return std::filesystem::path(kv::platform::StateDir()) / "certstore" / (machine ? "LocalMachine" : "CurrentUser") /
           kv::text::ToUtf8(name);
}

// The folder of that store, matched without regard to case; empty when there is none.
std::filesystem::path FindStoreFolder(bool machine, const std::u16string& name) {
    const std::filesystem::path exact = StoreFolder(machine, name);
    // Taking an error code, these calls report a missing folder through ec instead of throwing,
    // and the loop then has nothing to walk.
    std::error_code ec;
    if (std::filesystem::is_directory(exact, ec)) return exact;
    for (const auto& item : std::filesystem::directory_iterator(exact.parent_path(), ec)) {
        if (item.is_directory(ec) &&
            kv::text::EqualsNoCase(kv::text::FromUtf8(item.path().filename().string()), name))
            return item.path();
    }
    return {};
}

std::string ReadSmallFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A file that is too large or whose size cannot be read counts as empty, so LoadStore finds no
    // certificates in it and moves on.
    if (ec || size > kMaxFileBytes) return {};
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every certificate of a PEM text, and its private key when there is one.
std::vector<X509*> ReadCertificates(const std::string& pem, EVP_PKEY** key) {
    std::vector<X509*> certs;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return certs;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(cert);
    BIO_free(bio);
    if (key != nullptr) {
        // The loop above has read the first BIO to its end, so the search for the key starts over
        // on a new one; this way the key may stand before or after the certificates.
        bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        // An empty passphrase callback: an encrypted key is skipped rather than prompted for.
        *key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                              : nullptr;
        BIO_free(bio);
    }
    return certs;
}

std::vector<std::filesystem::path> PemFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        if (files.size() >= kMaxFilesPerStore) break;
        if (item.is_regular_file(ec) && kv::text::EqualsNoCase(kv::text::FromUtf8(item.path().extension().string()), u".pem"))
            files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());  // a stable order, so "the first match" means the same each run
    return files;
}

// A personal store treats a file as one identity: its first certificate is the entry, the others
// become its chain, and the key is kept. Any other store lists each certificate by itself. A file
// with three certificates thus gives one entry with a chain of two in a personal store, and three
// entries elsewhere. An empty folder path gives an empty list.
std::vector<std::shared_ptr<const CertEntry>> LoadStore(const std::filesystem::path& folder, bool personal) {
    std::vector<std::shared_ptr<const CertEntry>> entries;
    if (folder.empty()) return entries;
    for (const auto& file : PemFiles(folder)) {
        EVP_PKEY* key = nullptr;
        std::vector<X509*> certs = ReadCertificates(ReadSmallFile(file), personal ? &key : nullptr);
        if (certs.empty()) {
            EVP_PKEY_free(key);
            continue;
        }
        if (personal) {
            auto entry = std::make_shared<CertEntry>();
            // The entry takes over the certificates and, below, the key; its destructor frees
            // them, so nothing here may free them after this point.
            entry->cert = certs[0];
            entry->chain.assign(certs.begin() + 1, certs.end());
            // A key that does not belong to the certificate is no key for it.
            if (key != nullptr && X509_check_private_key(entry->cert, key) != 1) {
                EVP_PKEY_free(key);
                key = nullptr;
            }
            entry->key = key;
            entries.push_back(std::move(entry));
        } else {
            for (X509* cert : certs) {
                auto entry = std::make_shared<CertEntry>();
                entry->cert = cert;
                entries.push_back(std::move(entry));
            }
        }
    }
    return entries;
}

// Needs g_lock held by the caller, and the result is good only while it stays held, as another
// thread could free the context afterwards. Returns null for a pointer that is not in the table.
ContextImpl* FindContext(PCCERT_CONTEXT context) {
    auto& contexts = Contexts();
    auto it = contexts.find(context);
    return it != contexts.end() ? it->second.get() : nullptr;
}

// Needs g_lock held by the caller. Erasing destroys the ContextImpl, and with it the encoded bytes
// and CERT_INFO that callers reached through the context. A pointer not in the table is ignored.
void FreeContextLocked(PCCERT_CONTEXT context) {
    if (context != nullptr) Contexts().erase(context);
}

// Picks one attribute to stand for the whole name, trying common name, organizational unit,
// organization and e-mail address in that order. A name with O and OU but no CN gives its OU. An
// attribute that cannot be converted to UTF-8 is passed over, and the result is empty when none is
// left.
std::u16string NameText(X509_NAME* name) {
    static const int kOrder[] = {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress};
    for (int nid : kOrder) {
        const int at = X509_NAME_get_index_by_NID(name, nid, -1);
        if (at < 0) continue;
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
        if (length < 0) continue;
        std::u16string text = kv::text::FromUtf8(std::string_view(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)));
        OPENSSL_free(utf8);
        return text;
    }
    return {};
}

// Joins the two halves into one count of 100-nanosecond units, so that times compare as plain
// integers.
ULONGLONG ToTicks(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// Runs when the last shared_ptr goes, whether that was held by a store, a context or a caller. The
// free functions accept null, so an entry without a key needs no test.
CertEntry::~CertEntry() {
    X509_free(cert);
    EVP_PKEY_free(key);
    for (X509* c : chain) X509_free(c);
}

// Converts by way of seconds since 1970, read as UTC. 1970-01-01 00:00:00 is 0 + 11644473600
// seconds, which times 10000000 gives 116444736000000000 ticks. Returns false and leaves out
// untouched for a null or unreadable time and for one before 1601, which the unsigned FILETIME
// cannot hold.
bool Asn1TimeToFileTime(const ASN1_TIME* time, FILETIME* out) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return false;
    const std::time_t seconds = timegm(&parts);
    constexpr LONGLONG kEpochDifference = 11644473600LL;  // 1601-01-01 to 1970-01-01
    const LONGLONG since1601 = static_cast<LONGLONG>(seconds) + kEpochDifference;
    if (since1601 < 0) return false;
    const ULONGLONG ticks = static_cast<ULONGLONG>(since1601) * 10000000ULL;
    out->dwLowDateTime = static_cast<DWORD>(ticks);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

// Builds a context for the entry and enters it in the table. Takes g_lock itself, so it must be
// called without it. The caller gets the context to free, or null if the certificate cannot be
// encoded.
PCCERT_CONTEXT NewCertContext(std::shared_ptr<const CertEntry> entry, HCERTSTORE store, size_t index) {
    auto impl = std::make_unique<ContextImpl>();
    const int length = i2d_X509(entry->cert, nullptr);
    if (length <= 0) return nullptr;
    impl->der.resize(static_cast<size_t>(length));
    // i2d_X509 moves the pointer it is given past the bytes it writes, so it gets a copy. The call
    // with null above only measured the length.
    BYTE* at = impl->der.data();
    i2d_X509(entry->cert, &at);
    impl->info.dwVersion = static_cast<DWORD>(X509_get_version(entry->cert));
    // A date that cannot be converted leaves its field at zero, the value it was initialized with.
    Asn1TimeToFileTime(X509_get0_notBefore(entry->cert), &impl->info.NotBefore);
    Asn1TimeToFileTime(X509_get0_notAfter(entry->cert), &impl->info.NotAfter);
    impl->pub.dwCertEncodingType = X509_ASN_ENCODING;
    impl->pub.pbCertEncoded = impl->der.data();
    impl->pub.cbCertEncoded = static_cast<DWORD>(impl->der.size());
    impl->pub.pCertInfo = &impl->info;
    impl->pub.hCertStore = store;
    impl->entry = std::move(entry);
    impl->index = index;
    // Taken before impl is moved from. The move hands over ownership only, so the address stays
    // valid.
    const CERT_CONTEXT* key = &impl->pub;
    std::lock_guard<std::mutex> guard(g_lock);
    Contexts()[key] = std::move(impl);
    return key;
}

// Returns a share in the entry, not a bare pointer, so the certificate stays alive even if the
// context is freed meanwhile. Null for an unknown context.
std::shared_ptr<const CertEntry> EntryOf(PCCERT_CONTEXT context) {
    std::lock_guard<std::mutex> guard(g_lock);
    ContextImpl* impl = FindContext(context);
    return impl != nullptr ? impl->entry : nullptr;
}

// Reads the files again on each call, so changed roots count from the next call on. The user's
// roots come before the machine's, and a certificate present in both appears twice.
std::vector<std::shared_ptr<const CertEntry>> LoadTrustedRoots() {
    auto roots = LoadStore(FindStoreFolder(false, u"ROOT"), false);
    auto machine = LoadStore(FindStoreFolder(true, u"ROOT"), false);
    roots.insert(roots.end(), machine.begin(), machine.end());
    return roots;
}

std::vector<std::shared_ptr<const CertEntry>> LoadIntermediates() {
    auto cas = LoadStore(FindStoreFolder(false, u"CA"), false);
    auto machine = LoadStore(FindStoreFolder(true, u"CA"), false);
    cas.insert(cas.end(), machine.begin(), machine.end());
    return cas;
}

}  // namespace kv::platform::certs

using namespace kv::platform::certs;

HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD /*encodingType*/, HCRYPTPROV_LEGACY /*cryptProv*/, DWORD flags,
                         const void* para) {
    // Compared as a pointer value, not as text.
    if (storeProvider != CERT_STORE_PROV_SYSTEM_W) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    const DWORD location = flags & (CERT_SYSTEM_STORE_CURRENT_USER | CERT_SYSTEM_STORE_LOCAL_MACHINE);
    // Exactly one of the two locations must be given: with both flags or neither, location equals
    // neither constant and the call is refused.
    if (para == nullptr || (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((flags & CERT_STORE_READONLY_FLAG) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);  // the PEM folders are the administrator's to change
        return nullptr;
    }
    const std::u16string name(static_cast<const WCHAR*>(para));
    const bool machine = location == CERT_SYSTEM_STORE_LOCAL_MACHINE;
    const std::filesystem::path folder = FindStoreFolder(machine, name);
    // Without CERT_STORE_OPEN_EXISTING_FLAG a missing folder is no error; the caller gets a store
    // with no certificates.
    if (folder.empty() && (flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto store = std::make_shared<StoreImpl>();
    // Loaded before g_lock is taken, so reading files does not hold up calls on other stores. Only
    // the store named MY, in any case, is read as personal and keeps its keys.
    store->entries = LoadStore(folder, kv::text::EqualsNoCase(name, u"MY"));
    // The handle is the address of the StoreImpl, read before the move below empties the pointer.
    HCERTSTORE handle = store.get();
    std::lock_guard<std::mutex> guard(g_lock);
    Stores()[handle] = std::move(store);
    return handle;
}

// Opens with the current user's location and read-only access fixed, and without the flag for
// existing stores, so a name with no folder gives an empty store.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR subsystemProtocol) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, prov,
                         CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, subsystemProtocol);
}

BOOL CertCloseStore(HCERTSTORE store, DWORD /*flags*/) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Contexts taken from the store stay valid after it closes, as on Windows.
    if (Stores().erase(store) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// One step of a walk: null starts it, and each further call passes the last context back, which
// this call frees. The caller must not use or free that context again. At the end the result is
// null with CRYPT_E_NOT_FOUND, and a caller who stops earlier still has to free the last context.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
    std::shared_ptr<const CertEntry> next;
    size_t index = 0;
    {
        // The inner block ends the lock before NewCertContext, which takes it again.
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = Stores().find(store);
        if (it == Stores().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (previous != nullptr) {
            ContextImpl* prev = FindContext(previous);
            if (prev == nullptr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            // Read before the next line destroys prev.
            index = prev->index + 1;
            FreeContextLocked(previous);
        }
        if (index >= it->second->entries.size()) {
            SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
            return nullptr;
        }
        next = it->second->entries[index];
    }
    return NewCertContext(std::move(next), store, index);
}

// Searches by walking the store from previous, so passing back the last match finds the next one.
// A context that does not match goes back into the walk as the previous one and is freed there;
// only the match is left for the caller to free.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD /*encodingType*/, DWORD /*findFlags*/, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous) {
    if (findType != CERT_FIND_ANY && (findType != CERT_FIND_SUBJECT_STR_W || findPara == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string wanted =
        findType == CERT_FIND_SUBJECT_STR_W ? kv::text::ToLower(static_cast<const WCHAR*>(findPara)) : u"";
    PCCERT_CONTEXT context = previous;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        if (findType == CERT_FIND_ANY) return context;
        std::shared_ptr<const CertEntry> entry = EntryOf(context);
        // Given no buffer, OpenSSL allocates the text, in the form /O=Example/CN=host. The match
        // is a substring of that whole line without regard to case, so "example" finds it, and so
        // would "cn=host".
        char* oneLine = X509_NAME_oneline(X509_get_subject_name(entry->cert), nullptr, 0);
        const std::u16string subject = oneLine != nullptr ? kv::text::ToLower(kv::text::FromUtf8(oneLine)) : u"";
        OPENSSL_free(oneLine);
        if (subject.find(wanted) != std::u16string::npos) return context;
    }
    return nullptr;  // last error CRYPT_E_NOT_FOUND from the walk
}

// Succeeds for null and for a context already freed as well, since only pointers found in the
// table are erased.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
    std::lock_guard<std::mutex> guard(g_lock);
    FreeContextLocked(context);
    return TRUE;
}

DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* /*typePara*/, LPWSTR name,
                         DWORD nameSize) {
    std::u16string text;
    if (type == CERT_NAME_SIMPLE_DISPLAY_TYPE) {
        if (std::shared_ptr<const CertEntry> entry = EntryOf(context)) {
            X509_NAME* which = (flags & CERT_NAME_ISSUER_FLAG) != 0 ? X509_get_issuer_name(entry->cert)
                                                                     : X509_get_subject_name(entry->cert);
            text = NameText(which);
        }
    }
    // Sizes count the terminating null. For the name "Example" a call without a buffer returns 8;
    // with room for 4 the caller gets "Exa" and the return value 4. An unknown context or another
    // name type gives an empty string and 1.
    const DWORD needed = static_cast<DWORD>(text.size()) + 1;
    if (name == nullptr || nameSize == 0) return needed;
    const DWORD copied = std::min<DWORD>(static_cast<DWORD>(text.size()), nameSize - 1);
    std::copy(text.begin(), text.begin() + copied, name);
    name[copied] = 0;
    return copied + 1;
}

// Returns -1 before the validity period, 1 after it and 0 within it, with both end points counted
// as valid. A null time means the present moment, and a null certInfo is reported as 1.
LONG CertVerifyTimeValidity(const FILETIME* time, PCERT_INFO certInfo) {
    FILETIME now{};
    if (time == nullptr) {
        GetSystemTimeAsFileTime(&now);
        time = &now;
    }
    if (certInfo == nullptr) return 1;
    const ULONGLONG at = ToTicks(*time);
    if (at < ToTicks(certInfo->NotBefore)) return -1;
    if (at > ToTicks(certInfo->NotAfter)) return 1;
    return 0;
}

#include "platform/modules.h"

namespace {
using kv::platform::ToFarProc;
// Ties each export name to its function during static initialization. The names are plain strings
// that the compiler does not check against the functions, so renaming one means changing both.
const kv::platform::SystemModuleRegistrar g_crypt32(
    u"crypt32.dll", {{"CertOpenStore", ToFarProc(&CertOpenStore)},
                     {"CertOpenSystemStoreW", ToFarProc(&CertOpenSystemStoreW)},
                     {"CertCloseStore", ToFarProc(&CertCloseStore)},
                     {"CertEnumCertificatesInStore", ToFarProc(&CertEnumCertificatesInStore)},
                     {"CertFindCertificateInStore", ToFarProc(&CertFindCertificateInStore)},
                     {"CertFreeCertificateContext", ToFarProc(&CertFreeCertificateContext)},
                     {"CertGetNameStringW", ToFarProc(&CertGetNameStringW)},
                     {"CertVerifyTimeValidity", ToFarProc(&CertVerifyTimeValidity)},
                     {"CertGetCertificateChain", ToFarProc(&CertGetCertificateChain)},
                     {"CertVerifyCertificateChainPolicy", ToFarProc(&CertVerifyCertificateChainPolicy)},
                     {"CertFreeCertificateChain", ToFarProc(&CertFreeCertificateChain)}});
}  // namespace
