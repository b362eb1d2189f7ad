#pragma once
// The module's own activation context, so that windows created by InitializeDLL's UI thread use the
// module's manifest rather than the host's. The entry points are looked up by name; a system without
// them only loses the visual styles.
#include "platform/types.h"

class CVisualStyles {
public:
    CVisualStyles();
    virtual ~CVisualStyles();
    CVisualStyles(const CVisualStyles&) = delete;
    CVisualStyles& operator=(const CVisualStyles&) = delete;

    HANDLE GetHandle() const { return m_context; }
    BOOL Activate(ULONG_PTR* cookie);
    void Deactivate(ULONG_PTR cookie);

private:
    void Clear();

    HANDLE m_context;
    BOOL (*m_query)(DWORD, HANDLE, void*, ULONG, void*, SIZE_T, SIZE_T*) = nullptr;
    void (*m_addRef)(HANDLE) = nullptr;
    void (*m_release)(HANDLE) = nullptr;
    BOOL (*m_activate)(HANDLE, ULONG_PTR*) = nullptr;
    BOOL (*m_deactivate)(DWORD, ULONG_PTR) = nullptr;
};

// Activates the module's context for the lifetime of a scope.
class CActCtxActivator {
public:
    CActCtxActivator();
    virtual ~CActCtxActivator();
    CActCtxActivator(const CActCtxActivator&) = delete;
    CActCtxActivator& operator=(const CActCtxActivator&) = delete;

private:
    CVisualStyles m_styles;
    ULONG_PTR m_cookie = 0;
    BOOL m_activated = FALSE;
};
