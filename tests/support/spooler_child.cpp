// The second process of the spooler document tests (tests/platform/SpoolerDocumentsTest.cpp). Runs in
// the state folder given by KV_STATE_DIR, whose printers.json names the printer; reports on stdout.
//   spooler_child spool PRINTER TEXT        starts a document, writes TEXT, prints "job N" and waits
//                                           for stdin to end (the test kills it first)
//   spooler_child limited BYTES PRINTER     with a file-size limit of BYTES, writes a document of
//                                           blocks until a write fails and aborts it ("failed ERROR
//                                           WRITTEN"), then prints a second, small one ("second N")
//   spooler_child full-disk KIB PRINTER     writes and aborts a document as "limited" does, on a file
//                                           system of KIB KiB mounted over the spool folder in a mount
//                                           namespace of its own, and prints the job's description
//                                           ("json TEXT"), which goes with the process. Exit 77 when
//                                           no file system can be made.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "PrivateMounts.h"
#include "platform/kernel.h"
#include "platform/spooldocs.h"
#include "platform/text.h"

namespace {

HANDLE Open(const std::string& printer) {
    std::u16string name = kv::text::FromUtf8(printer);
    HANDLE h = nullptr;
    return OpenPrinterW(name.data(), &h, nullptr) ? h : nullptr;
}

DWORD Start(HANDLE h, const char16_t* document) {
    std::u16string name(document);
    DOC_INFO_1W info{name.data(), nullptr, nullptr};
    return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
}

// Writes blocks until one fails and aborts the document, as the module does after a write error;
// then, with `goOn`, prints a second, small one.
int Fill(const std::string& printer, bool goOn) {
    HANDLE h = Open(printer);
    if (h == nullptr || Start(h, u"Too large") == 0) return 2;
    std::string block(16 * 1024, 'x');
    DWORD total = 0, written = 0;
    BOOL ok = TRUE;
    for (int i = 0; i < 1024 && ok; ++i) {
        ok = WritePrinter(h, block.data(), static_cast<DWORD>(block.size()), &written);
        total += written;
    }
    if (ok) return 3;
    std::printf("failed %u %u\n", GetLastError(), total);
    AbortPrinter(h);
    if (!goOn) return 0;
    const DWORD second = Start(h, u"Small");
    BOOL wrote = WritePrinter(h, block.data(), 10, &written);
    if (second == 0 || !wrote || !EndDocPrinter(h)) return 4;
    std::printf("second %u\n", second);
    ClosePrinter(h);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    const std::string command = argv[1];
    if (command == "spool" && argc == 4) {
        HANDLE h = Open(argv[2]);
        const DWORD job = h ? Start(h, u"Interrupted") : 0;
        DWORD written = 0;
        if (job == 0 || !WritePrinter(h, argv[3], static_cast<DWORD>(std::strlen(argv[3])), &written)) return 2;
        std::printf("job %u\n", job);
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }
    if (command == "limited" && argc == 4) {
        const rlim_t limit = std::strtoull(argv[2], nullptr, 10);
        struct rlimit r {};
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = limit;
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 5;
        return Fill(argv[3], true);
    }
    if (command == "full-disk" && argc == 4) {
        const std::string spool = kv::platform::StateDir() + "/spool";
        ::mkdir(spool.c_str(), 0700);
        const std::string options = std::string("size=") + argv[2] + "k";
        if (!kv::test::PrivateMounts() || ::mount("tmpfs", spool.c_str(), "tmpfs", 0, options.c_str()) != 0) return 77;
        const int rc = Fill(argv[3], false);
        std::ifstream in(spool + "/job-1.json", std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::printf("json %s\n", text.c_str());
        return rc;
    }
    return 100;
}
