// "RUZurerUzuzir.dll": the PrintTicket mapping database library the module ships. It carries the
// database version and the stored database that ptdbtool made from RUZurerUzuzir.xml at build time.
#include "platform/resourcelib.h"
#include "platform/version.h"

KV_MODULE_VERSION(1, 0, 0, 1, 1, 0, 0, 1)

extern "C" const unsigned char kv_ptdb_data[];
extern "C" const unsigned char kv_ptdb_data_end[];
// The stored database, placed in the library by the assembler.
__asm__(".section .rodata\n"
        ".balign 8\n"
        "kv_ptdb_data:\n"
        ".incbin \"" KV_PTDB_FILE "\"\n"
        "kv_ptdb_data_end:\n"
        ".previous\n");

namespace {

// Major version 1: the schema the module reads.
constexpr unsigned char kVersion[4] = {0x00, 0x00, 0x01, 0x00};

const KvNamedResource kResources[] = {
    {u"XML", u"XML_VERSION", kVersion, sizeof kVersion},
    {u"XML", u"XML_DATA", kv_ptdb_data, static_cast<DWORD>(kv_ptdb_data_end - kv_ptdb_data)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KvNamedResourceTable KvNamedResources = {
    kKvNamedResourceTableVersion, sizeof(kResources) / sizeof(kResources[0]), kResources};
