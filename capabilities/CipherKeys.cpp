#include "capabilities/CipherKeys.h"

#include "platform/registry.h"

namespace kv::capabilities {
namespace {

// The constants the built-in keys are made from. The key is never stored as such: it is built from
// the constant at run time, as the writer of the database and the virtual printer driver build it.
constexpr BYTE kDatabaseConstant[16] = {0x97, 0xAC, 0xE8, 0xC2, 0xDC, 0xCA, 0xA4, 0x52,
                                        0x3A, 0x66, 0xB0, 0x8E, 0xD4, 0x1C, 0x62, 0xF8};
constexpr BYTE kSecurePrintConstant[16] = {0x2E, 0xD8, 0x96, 0xA0, 0x4A, 0xE6, 0xC6, 0x58,
                                           0xAE, 0x72, 0x1A, 0xBC, 0x64, 0x8C, 0xF2, 0x36};

XteaKey FromConstant(const BYTE (&constant)[16]) {
    BYTE bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<BYTE>((constant[i] >> 1) | (constant[i] << 7));
    return XteaKeyFromBytes(bytes);
}

}  // namespace

XteaKey BuiltInDatabaseKey() { return FromConstant(kDatabaseConstant); }
XteaKey BuiltInSecurePrintKey() { return FromConstant(kSecurePrintConstant); }

XteaKey ReadCipherKey(LPCWSTR valueName, const XteaKey& builtIn) {
    for (LPCWSTR path : {u"SOFTWARE\\Policies\\Kelvane\\Client", u"SOFTWARE\\Kelvane\\Client"}) {
        BYTE bytes[16] = {};
        DWORD type = 0;
        DWORD size = sizeof bytes;
        const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, path, valueName, RRF_RT_ANY, &type, bytes, &size);
        if (status == ERROR_FILE_NOT_FOUND) continue;
        if (status == ERROR_SUCCESS && type == REG_BINARY && size == sizeof bytes) return XteaKeyFromBytes(bytes);
        return builtIn;  // a value that is there but unusable is not passed over for a weaker place
    }
    return builtIn;
}

const XteaKey& DatabaseKey() {
    static const XteaKey key = ReadCipherKey(kDatabaseKeyValue, BuiltInDatabaseKey());
    return key;
}

const XteaKey& SecurePrintKey() {
    static const XteaKey key = ReadCipherKey(kSecurePrintKeyValue, BuiltInSecurePrintKey());
    return key;
}

}  // namespace kv::capabilities
