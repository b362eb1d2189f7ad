// The module's activation context.
#include "host/VisualStyles.h"

#include "platform/actctx.h"
#include "platform/modules.h"

namespace {
// Entry points come back as FARPROC; the detour through void(*)() keeps the cast warning-free.
template <class F>
F ProcAs(FARPROC proc) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

// Any address inside this module names the module's context.
const int g_addressInModule = 0;
}  // namespace

CVisualStyles::CVisualStyles() : m_context(INVALID_HANDLE_VALUE) {
    HMODULE kernel = GetModuleHandleW(u"KERNEL32.dll");
    if (kernel == nullptr) return;
    m_query = ProcAs<decltype(m_query)>(GetProcAddress(kernel, "QueryActCtxW"));
    m_addRef = ProcAs<decltype(m_addRef)>(GetProcAddress(kernel, "AddRefActCtx"));
    m_release = ProcAs<decltype(m_release)>(GetProcAddress(kernel, "ReleaseActCtx"));
    m_activate = ProcAs<decltype(m_activate)>(GetProcAddress(kernel, "ActivateActCtx"));
    m_deactivate = ProcAs<decltype(m_deactivate)>(GetProcAddress(kernel, "DeactivateActCtx"));
    // All five entry points or none: with one missing, a context could be activated but not
    // deactivated or released.
    if (!m_query || !m_addRef || !m_release || !m_activate || !m_deactivate) {
        Clear();
        return;
    }
    ACTIVATION_CONTEXT_BASIC_INFORMATION info{};
    SIZE_T written = 0;
    // The first flag makes the query take the third argument as an address inside a module instead
    // of a context handle; the second returns the handle without adding a reference.
    const BOOL ok = m_query(QUERY_ACTCTX_FLAG_ACTCTX_IS_ADDRESS | QUERY_ACTCTX_FLAG_NO_ADDREF,
                            const_cast<int*>(&g_addressInModule), nullptr, ActivationContextBasicInformation, &info,
                            sizeof(info), &written);
    if (ok && written != 0 && info.hActCtx != nullptr && info.hActCtx != INVALID_HANDLE_VALUE) {
        m_context = info.hActCtx;
        // The query added no reference, so the object takes its own here; the destructor's release
        // balances it.
        m_addRef(m_context);
    } else {
        Clear();
    }
}

CVisualStyles::~CVisualStyles() {
    if (m_context != INVALID_HANDLE_VALUE && m_release != nullptr) m_release(m_context);
    m_context = INVALID_HANDLE_VALUE;
}

// Back to the state of an object without a context: Activate then returns FALSE, Deactivate does
// nothing and the destructor releases nothing.
void CVisualStyles::Clear() {
    m_context = INVALID_HANDLE_VALUE;
    m_query = nullptr;
    m_addRef = nullptr;
    m_release = nullptr;
    m_activate = nullptr;
    m_deactivate = nullptr;
}

BOOL CVisualStyles::Activate(ULONG_PTR* cookie) {
    if (m_context == INVALID_HANDLE_VALUE || m_activate == nullptr) return FALSE;
    return m_activate(m_context, cookie);
}

void CVisualStyles::Deactivate(ULONG_PTR cookie) {
    // The cookie must come from a successful Activate on the same thread, because Windows keeps
    // the stack of active contexts per thread.
    if (m_context != INVALID_HANDLE_VALUE && m_deactivate != nullptr) m_deactivate(0, cookie);
}

CActCtxActivator::CActCtxActivator() {
    // Without a context m_activated stays FALSE and the cookie 0, so the destructor leaves the
    // thread's contexts alone.
    if (m_styles.GetHandle() != INVALID_HANDLE_VALUE) m_activated = m_styles.Activate(&m_cookie);
}

CActCtxActivator::~CActCtxActivator() {
    // Runs before the member m_styles is destroyed, so the context is deactivated while its
    // reference is still held.
    if (m_activated && m_styles.GetHandle() != INVALID_HANDLE_VALUE) m_styles.Deactivate(m_cookie);
}
