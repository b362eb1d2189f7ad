// Archive form of the component versions: the "ClientInfo" document as one text.
#include <string>

#include "config/KVModVer.h"

KV_IMPLEMENT_SERIAL(CKVModVer, 8 | VERSIONABLE_SCHEMA)

void CKVModVer::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << GetXML();
        return;
    }
    ar.GetObjectSchema();  // every schema carries the same document
    std::u16string text;
    ar >> text;
    LoadFromXML(text);
}
