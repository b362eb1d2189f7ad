#pragma once
// A process-wide cache that loads a DLL by name once and resolves exported functions from it.
// A DLL that failed to load is cached as such and not tried again while the module is loaded.
#include "platform/modules.h"
#include "platform/types.h"

// One cached DLL: the module handle (null when loading failed), freed with the entry.
class Dll_Module {
public:
    explicit Dll_Module(HMODULE module) : m_module(module) {}
    Dll_Module(const Dll_Module&) = delete;
    Dll_Module& operator=(const Dll_Module&) = delete;
    virtual ~Dll_Module();

    HMODULE GetModule() const { return m_module; }

private:
    HMODULE m_module;
};

// dllName is trimmed and lower-cased (ASCII rules of the C locale) before it is looked up or loaded;
// functionName is trimmed and taken as ASCII (the low byte of each unit). The address is null unless
// the function is found. The cache's lock is held for the whole call, loads included, so one DLL is
// never loaded twice. Writes no log lines.
BOOL GetDllProcAddress(LPCWSTR dllName, LPCWSTR functionName, FARPROC* address);

// Frees every cached DLL and empties the cache (the module's unload).
void ClearDllProcCache();
