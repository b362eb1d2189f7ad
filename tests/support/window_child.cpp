// The second process of the cross-process window tests (tests/platform/WindowCrossProcessTest.cpp).
// It speaks with the test through stdin/stdout, one line at a time:
//   window_child serve <class> <title>  creates a top-level window, prints "hwnd <hex>", then prints one line
//                                       "got <message> <wParam> <lParam> other=<0|1> sender=<pid>" for every
//                                       message of WM_USER or above; ends when its stdin closes or its window
//                                       is closed (WM_CLOSE), printing "done".
//   window_child register <name>        prints the number RegisterWindowMessageW gives the name.
//   window_child post <class> <title> <message> <wParam> <lParam>
//                                       finds the window and posts to it; prints "posted <hex> <result>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/messages.h"
#include "platform/text.h"

namespace {

std::u16string Wide(const char* text) { return kv::text::FromUtf8(text); }

LRESULT ServeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER) {
        std::printf("got %u %llu %lld other=%d sender=%lu\n", message, static_cast<unsigned long long>(wParam),
                    static_cast<long long>(lParam), kv::platform::IsMessageFromOtherProcess() ? 1 : 0,
                    static_cast<unsigned long>(kv::platform::MessageSenderProcessId()));
        std::fflush(stdout);
        return 0;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

int Serve(const char* className, const char* title) {
    const std::u16string wideClass = Wide(className), wideTitle = Wide(title);
    WNDCLASSW wc{};
    wc.lpfnWndProc = ServeProc;
    wc.lpszClassName = wideClass.c_str();
    if (!RegisterClassW(&wc)) return 2;
    HWND window = CreateWindowExW(0, wideClass.c_str(), wideTitle.c_str(), 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                  nullptr);
    if (window == nullptr) return 3;
    std::printf("hwnd %llx\n", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)));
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
    if (IsWindow(window)) DestroyWindow(window);
    std::printf("done\n");
    std::fflush(stdout);
    std::_Exit(0);  // the stdin reader may still be blocked
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::string mode = argv[1];
    if (mode == "serve" && argc == 4) return Serve(argv[2], argv[3]);
    if (mode == "register" && argc == 3) {
        std::printf("%u\n", RegisterWindowMessageW(Wide(argv[2]).c_str()));
        return 0;
    }
    if (mode == "post" && argc == 7) {
        HWND window = FindWindowW(Wide(argv[2]).c_str(), Wide(argv[3]).c_str());
        const BOOL result = PostMessageW(window, static_cast<UINT>(std::strtoul(argv[4], nullptr, 0)),
                                         std::strtoull(argv[5], nullptr, 0), std::strtoll(argv[6], nullptr, 0));
        std::printf("posted %llx %d\n", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)), result);
        return 0;
    }
    return 1;
}
