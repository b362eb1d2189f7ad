#pragma once
// The module's Winsock start-up: built when the module is loaded, before the application object,
// and destroyed after it, so that Winsock stays started while anything of the module may use it.
// The count and the start-up's result are process-wide; a failed start-up does not stop the load
// (it shows as failing Winsock calls later).
#include "platform/types.h"

class CWinsockStartup {
public:
    CWinsockStartup();   // Winsock 2.2 on the first of them
    ~CWinsockStartup();  // the clean-up with the last of them
    CWinsockStartup(const CWinsockStartup&) = delete;
    CWinsockStartup& operator=(const CWinsockStartup&) = delete;

    static LONG GetStartupCount();
    static LONG GetStartupResult();
};
