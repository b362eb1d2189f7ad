// ptdbtool: the PrintTicket mapping database tool. Turns a database XML file into the stored form of
// the resource library's "XML_DATA" (compressed and enciphered as the format flags say) and back.
// The cipher key is the database key of the state folder's machine settings (the built-in one when
// none is set), as the module reads it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capabilities/PTStorage.h"
#include "platform/text.h"

namespace {

const char* kUsage = R"(usage: ptdbtool create XML DB [--flags N]
       ptdbtool xml DB XML

  create   writes the database file DB from the database XML file XML; N (default 3) is the sum of
           1 compressed, 2 enciphered, 4 enciphered with native word loads
  xml      writes the XML file back from the database file DB

Exit status: 0 done, 64 usage, 1 the conversion failed (the module's log says why).
)";

constexpr int kExitUsage = 64;

int Usage() {
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 4) return Usage();
    const std::string command = argv[1];
    const std::u16string from = kv::text::FromUtf8(argv[2]);
    const std::u16string to = kv::text::FromUtf8(argv[3]);
    CPTStorage storage;
    if (command == "create") {
        DWORD flags = CPTStorage::kFlagCompressed | CPTStorage::kFlagEnciphered;
        if (argc == 6 && std::strcmp(argv[4], "--flags") == 0) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[5], &end, 0);
            if (end == argv[5] || *end != '\0' || value > 7) return Usage();
            flags = static_cast<DWORD>(value);
        } else if (argc != 4) {
            return Usage();
        }
        if (!storage.CreateDBFile(from.c_str(), to.c_str(), flags)) {
            std::fprintf(stderr, "ptdbtool: could not write %s from %s\n", argv[3], argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "xml" && argc == 4) {
        if (!storage.CreateXMLFile(from.c_str(), to.c_str())) {
            std::fprintf(stderr, "ptdbtool: could not write %s from %s\n", argv[3], argv[2]);
            return 1;
        }
        return 0;
    }
    return Usage();
}
