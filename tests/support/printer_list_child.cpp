// The second instance of the printer list tests (tests/printers/PrinterListBroadcastTest.cpp): a process
// with a printer list of its own over the same state folder. It speaks through stdin/stdout, one line at
// a time:
//   printer_list_child serve   builds its list, prints "ready <notifier hwnd hex> <count> <revision>", then
//                              "reloaded <count> <revision>[ <name>=<class>...]" each time another instance's broadcast made it
//                              rebuild; ends when its stdin closes, printing "done".
//   printer_list_child save    builds its list, saves it with the broadcast to the other instances, prints
//                              "saved <notifier hwnd hex> <result>" and ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/messages.h"
#include "platform/text.h"
#include "printers/PrinterList.h"

namespace {

class CChildPrinterList : public CPrinterList {
public:
    // The module stops a list before deleting it; a derived list does so before its own part goes.
    ~CChildPrinterList() { Cleanup(TRUE); }
    void OnConfigChanged() override {
        CPrinterList::OnConfigChanged();
        std::printf("reloaded %lld %lu%s\n", static_cast<long long>(GetCount()), static_cast<unsigned long>(GetRevision()),
                    Classes().c_str());
        std::fflush(stdout);
    }

    // " name=class" for every printer with a class, in ID order.
    std::string Classes() {
        std::string text;
        CPrinterListLock::CScoped hold(GetLock());
        POSITION pos = GetPrinters().GetStartPosition();
        while (pos != nullptr) {
            LONG id = 0;
            Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
            GetPrinters().GetNextAssoc(pos, id, record);
            if (!record->m_class.empty())
                text += " " + kv::text::ToUtf8(record->m_name) + "=" + kv::text::ToUtf8(record->m_class);
        }
        return text;
    }
};

unsigned long long Hex(HWND window) { return static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)); }

int Serve() {
    auto owned = std::make_unique<CChildPrinterList>();
    CChildPrinterList& list = *owned;
    list.Initialize(nullptr, 0);
    std::printf("ready %llx %lld %lu\n", Hex(list.GetNotifierWindow()), static_cast<long long>(list.GetCount()),
                static_cast<unsigned long>(list.GetRevision()));
    std::fflush(stdout);
    const DWORD mainThread = GetCurrentThreadId();
    std::thread([mainThread] {
        char c;
        while (read(0, &c, 1) == 1) {
        }
        PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    }).detach();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    std::printf("done\n");
    std::fflush(stdout);
    owned.reset();  // takes the notifier window out of the state folder
    std::_Exit(0);  // the stdin reader may still be blocked
}

int Save() {
    CPrinterList list;
    list.Initialize(nullptr, 0);
    const BOOL result = list.Save();
    std::printf("saved %llx %d\n", Hex(list.GetNotifierWindow()), result);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    const std::string mode = argv[1];
    if (mode == "serve") return Serve();
    if (mode == "save") return Save();
    return 1;
}
